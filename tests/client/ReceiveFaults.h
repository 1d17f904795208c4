#pragma once

// The client tests are linked with recv wrapped (-Wl,--wrap=recv), so a test
// can make the client's next receive fail with an error that no loopback
// connection would give, such as one the network reports.

#include <cstdint>

namespace clienttest {

// The next receive on a socket connected to port serverPort fails with error.
void FailNextReceiveFrom(uint16_t serverPort, int error);

} // namespace clienttest
