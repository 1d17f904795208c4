#pragma once

// Tests that advertise, discover or connect must never reach the machine's
// real network. The test runner starts them in a private network namespace
// that holds only loopback; run by hand anywhere else, they skip.

#include <gtest/gtest.h>

#include <string>

namespace corvane::test {

// The name of the first interface other than loopback, or empty when there is
// none.
std::string FirstNonLoopbackInterface();

} // namespace corvane::test

#define CORVANE_REQUIRE_PRIVATE_NETWORK()                                                          \
    do {                                                                                           \
        const std::string other = ::corvane::test::FirstNonLoopbackInterface();                    \
        if (!other.empty()) {                                                                      \
            GTEST_SKIP() << "interface " << other                                                  \
                         << " reaches a real network; run through scripts/test, which gives the "  \
                            "tests a private network namespace";                                   \
        }                                                                                          \
    } while (false)
