#pragma once

// Tests that advertise, discover or connect must never reach the machine's
// real network. The test runner starts them in a private network namespace
// that holds only loopback; run by hand anywhere else, they skip.

#include "LocalAddress.h"

#include <gtest/gtest.h>

#include <string>

#define CORVANE_REQUIRE_PRIVATE_NETWORK()                                                          \
    do {                                                                                           \
        const std::string other = ::platform::FirstNonLoopbackInterface();                         \
        if (!other.empty()) {                                                                      \
            GTEST_SKIP() << "interface " << other                                                  \
                         << " reaches a real network; run through scripts/test, which gives the "  \
                            "tests a private network namespace";                                   \
        }                                                                                          \
    } while (false)
