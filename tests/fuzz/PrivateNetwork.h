#pragma once

// The targets that build a real dialog open sockets, and the client's binds
// the discovery port: they run only in a network namespace that holds
// nothing but loopback (tests/support/private-net, scripts/fuzz).

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>

inline void RequirePrivateNetwork() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        std::fprintf(stderr, "cannot list the network interfaces\n");
        std::exit(2);
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_LOOPBACK) == 0) {
            std::fprintf(stderr,
                         "interface %s reaches a real network: run through "
                         "tests/support/private-net\n",
                         entry->ifa_name);
            std::exit(2);
        }
    }
    ::freeifaddrs(list);
}
