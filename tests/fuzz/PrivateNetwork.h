#pragma once

// The targets that build a real dialog open sockets, and the client's binds
// the discovery port: they run only in a network namespace that holds
// nothing but loopback (tests/support/private-net, scripts/fuzz).

#include "LocalAddress.h"

#include <cstdio>
#include <cstdlib>
#include <string>

inline void RequirePrivateNetwork() {
    const std::string other = platform::FirstNonLoopbackInterface();
    if (!other.empty()) {
        std::fprintf(stderr,
                     "interface %s reaches a real network: run through "
                     "tests/support/private-net\n",
                     other.c_str());
        std::exit(2);
    }
}
