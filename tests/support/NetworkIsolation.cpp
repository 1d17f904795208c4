/*
 * Finds the first network interface that is not loopback, and returns an empty string when there
 * is none.
 */
#include "NetworkIsolation.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace corvane::test {

std::string FirstNonLoopbackInterface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        // Not empty, so a failed lookup cannot pass for a loopback-only machine.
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

} // namespace corvane::test
