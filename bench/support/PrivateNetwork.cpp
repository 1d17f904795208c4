#include "PrivateNetwork.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

std::string FirstNonLoopbackInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return "(unknown: getifaddrs failed)";
    }
    std::string found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if ((entry->ifa_flags & IFF_LOOPBACK) == 0) {
            found = entry->ifa_name;
            break;
        }
    }
    ::freeifaddrs(list);
    return found;
}

void RequirePrivateNetwork() {
    const std::string other = FirstNonLoopbackInterface();
    if (!other.empty()) {
        std::fprintf(stderr,
                     "refusing to run: interface %s reaches a real network; run through "
                     "scripts/bench, which gives every benchmark a private network namespace\n",
                     other.c_str());
        std::exit(77);
    }
}

} // namespace bench
