/*
 * Finds an IPv4 address to represent this machine, from what its host name resolves to and what
 * its network interfaces carry. The two system queries return plain lists, empty on failure, and
 * the choice between them is a separate function that makes no system calls. A separate query
 * returns an interface's name rather than an address.
 */
#include "LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

bool IsLoopback(const Ipv4& address) {
    // Octets are in written order, so this covers the whole 127.x.x.x block, not just 127.0.0.1.
    return address[0] == 127;
}

std::optional<Ipv4> ChooseLocalAddress(const std::vector<Ipv4>& resolvedFromName,
                                       const std::vector<InterfaceAddress>& interfaces) {
    for (const Ipv4& address : resolvedFromName) {
        if (!IsLoopback(address)) {
            return address;
        }
    }
    for (const InterfaceAddress& candidate : interfaces) {
        if (candidate.up && !candidate.loopback && !IsLoopback(candidate.address)) {
            return candidate.address;
        }
    }
    // Only loopback addresses can be left in the list here, and one of those is preferred to no
    // answer.
    if (!resolvedFromName.empty()) {
        return resolvedFromName.front();
    }
    return std::nullopt;
}

static Ipv4 OctetsOf(const sockaddr* address) {
    Ipv4 octets{};
    // sin_addr is in network byte order, so a plain copy puts the first octet at index 0. Callers
    // must have checked for AF_INET.
    std::memcpy(octets.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return octets;
}

std::vector<Ipv4> ResolveHostName() {
    char name[256] = {};
    // The byte held back keeps the name terminated even if it is cut short.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With no socket type given, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) {
        return {};
    }
    std::vector<Ipv4> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const Ipv4 octets = OctetsOf(entry->ai_addr);
            if (std::find(addresses.begin(), addresses.end(), octets) == addresses.end()) {
                addresses.push_back(octets);
            }
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::vector<InterfaceAddress> ListInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    std::vector<InterfaceAddress> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come first.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        interfaces.push_back({OctetsOf(entry->ifa_addr), (entry->ifa_flags & IFF_UP) != 0,
                              (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return interfaces;
}

std::optional<Ipv4> LookUpLocalAddress() {
    return ChooseLocalAddress(ResolveHostName(), ListInterfaceAddresses());
}

// Goes by the loopback flag alone, so the interface may be down or have no IPv4 address. Empty
// when there is none; a failed query returns a message in place of a name.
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

} // namespace platform
