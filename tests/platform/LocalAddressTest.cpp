/*
 * Checks the order in which ChooseLocalAddress picks: the first resolved address that is not
 * loopback, then an interface that is up and not loopback, then a resolved loopback address, and
 * nullopt when there is none of these.
 */
#include "LocalAddress.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
const Ipv4 LAN = {192, 168, 1, 20};
const Ipv4 OTHER_LAN = {10, 0, 0, 7};
const Ipv4 LOOP = {127, 0, 1, 1};
const Ipv4 LOCALHOST = {127, 0, 0, 1};
} // namespace

TEST(LocalAddressChoice, PrefersTheFirstResolvedAddressThatIsNotLoopback) {
    EXPECT_EQ(ChooseLocalAddress({LOOP, LAN, OTHER_LAN}, {{OTHER_LAN, true, false}}), LAN);
}

TEST(LocalAddressChoice, FallsBackToAnInterfaceThatIsUpWhenTheNameGivesOnlyLoopback) {
    const std::vector<InterfaceAddress> interfaces = {
        {LOCALHOST, true, true}, {LAN, false, false}, {OTHER_LAN, true, false}};
    EXPECT_EQ(ChooseLocalAddress({LOOP}, interfaces), OTHER_LAN);
    EXPECT_EQ(ChooseLocalAddress({}, interfaces), OTHER_LAN) << "a name that resolves not at all";
}

TEST(LocalAddressChoice, TakesAResolvedLoopbackAddressOnlyWhenNoInterfaceServes) {
    EXPECT_EQ(ChooseLocalAddress({LOOP, LOCALHOST}, {{LOCALHOST, true, true}, {LAN, false, false}}),
              LOOP);
}

TEST(LocalAddressChoice, FailsWhenThereIsNothingAtAll) {
    EXPECT_EQ(ChooseLocalAddress({}, {{LOCALHOST, true, true}}), std::nullopt);
    EXPECT_EQ(ChooseLocalAddress({}, {}), std::nullopt);
}
