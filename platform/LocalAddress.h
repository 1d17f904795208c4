#pragma once

// Finding the address this computer is known by on the LAN.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Ipv4 = std::array<uint8_t, 4>;

struct InterfaceAddress {
    Ipv4 address;
    bool up;
    bool loopback;
};

bool IsLoopback(const Ipv4& address);

// The choice, kept apart from the system so it can be tested:
//  1. the first address the computer's name resolves to that is not loopback;
//  2. else the first address of an interface that is up and not loopback
//     (many Linux hosts map their own name to 127.0.1.1, which no other
//     computer could reach);
//  3. else the first resolved loopback address;
//  4. else nothing.
std::optional<Ipv4> ChooseLocalAddress(const std::vector<Ipv4>& resolvedFromName,
                                       const std::vector<InterfaceAddress>& interfaces);

// The IPv4 addresses the computer's name resolves to, in the resolver's order.
std::vector<Ipv4> ResolveHostName();
// The IPv4 addresses of the computer's interfaces.
std::vector<InterfaceAddress> ListInterfaceAddresses();

std::optional<Ipv4> LookUpLocalAddress();

// The name of the first interface that is not loopback, or empty when only
// loopback is there. Tools that advertise or discover run only where this is
// empty: a network namespace of their own.
std::string FirstNonLoopbackInterface();

} // namespace platform
