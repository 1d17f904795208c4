/*
 * Ends the process with status 77 and a message naming the interface if anything but loopback is
 * found; otherwise returns, so callers run it before opening sockets.
 */
#include "PrivateNetwork.h"

#include "LocalAddress.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

void RequirePrivateNetwork() {
    const std::string other = platform::FirstNonLoopbackInterface();
    if (!other.empty()) {
        std::fprintf(stderr,
                     "refusing to run: interface %s reaches a real network; run through "
                     "scripts/bench, which gives every benchmark a private network namespace\n",
                     other.c_str());
        std::exit(77);
    }
}

} // namespace bench
