#pragma once

// The benchmarks run the server, which broadcasts to 255.255.255.255, and
// clients that connect to whatever they hear. They must only ever do so in a
// network namespace of their own that holds nothing but loopback.

#include <string>

namespace bench {

// Ends the process with a message unless only loopback is present.
void RequirePrivateNetwork();

} // namespace bench
