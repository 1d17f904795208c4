// Which server the client joins: the advertisements it hears, dead, refusing
// and rogue addresses among them, servers typed or named, and the back-off
// that passes over a server whose connect failed.

#include "CoreFixture.h"

#include <algorithm>

using namespace corvane;
using namespace corvane::test;
using namespace client;
using namespace std::chrono_literals;

namespace {

using Mode = ScriptedServer::Mode;

// A server's behaviour comes from the mode it is served with, not from its address: the cases
// below serve DEAD as Silent and REFUSING as Refuse, while a back-off test serves REAL as Refuse
// first and as Accept later.
constexpr platform::Ipv4 REAL{10, 0, 0, 10};
constexpr platform::Ipv4 SECOND{10, 0, 0, 11};
constexpr platform::Ipv4 DEAD{10, 0, 0, 66};
constexpr platform::Ipv4 REFUSING{10, 0, 0, 67};

struct Served {
    platform::Ipv4 address;
    ScriptedServer::Mode mode;
};

// Advertisements of one address, every `every` from `from` on.
struct Advertiser {
    platform::Ipv4 address;
    Clock::duration every;
    // An offset from the start that decides who is heard first: {REAL, 1s, 300ms} advertises at
    // 300 ms, 1300 ms, 2300 ms and so on.
    Clock::duration from = 0ms;
};

struct ChoiceCase {
    const char* name;
    std::vector<Served> servers;
    std::vector<Advertiser> advertisers;
    // Left empty, the client has to find its server by the advertisements alone.
    std::optional<ServerEndpoint> typed; // Enter in the fields at the start
    platform::Ipv4 joins;
    // Of the start. 5 s is the most a player should wait; a dead address
    // costs the first tick and one connect time-out, and no tick more.
    Clock::duration within;
    // Checked twice: against the boxes with the connect-failed text and against all boxes, so a
    // box of another kind fails the case too.
    std::size_t connectFailedBoxes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerChoice : public CoreTest, public ::testing::WithParamInterface<ChoiceCase> {
protected:
    // Called once before each 100 ms run. Advertisers due in the same step send in list order, so
    // the earlier entry is heard first.
    void Advertise(const std::vector<Advertiser>& advertisers, TimePoint start) {
        for (const Advertiser& a : advertisers) {
            // Negative before the advertiser's offset, which is why the sign is tested below: the
            // remainder of -300 ms by 1 s is -300 ms, less than any step, and would send too
            // early.
            const auto since = now - start - a.from;
            // Must not exceed the 100 ms by which the test's loop advances, or two passes would
            // fall in the same window and advertise twice in one period.
            const auto step = std::chrono::milliseconds(POLL_TIMER_PERIOD_MS);
            // One advertisement in each of its periods, at the step the
            // period begins in.
            if (since >= 0ms && since % a.every < step) {
                SendDatagram(network, AdvertisementOf(a.address, DEFAULT_SERVER_PORT));
            }
        }
    }
};

} // namespace

TEST_P(ServerChoice, JoinsTheServerItShouldWithinItsTime) {
    const ChoiceCase& c = GetParam();
    // Filled before StartUp, so that the client's first connect already meets the mode its case
    // asks for.
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (const Served& served : c.servers) {
        servers.push_back(std::make_unique<ScriptedServer>(network, served.address,
                                                           DEFAULT_SERVER_PORT, served.mode));
    }
    core.StartUp();
    // Taken before the typed server is entered, so the limit of a typed case counts from Enter.
    const TimePoint start = now;
    if (c.typed) {
        std::string octets[4];
        for (int i = 0; i < 4; ++i) {
            octets[i] = std::to_string(c.typed->address[i]);
        }
        core.ConnectToTypedServer(octets, std::to_string(c.typed->port));
    }
    std::optional<Clock::duration> joined;
    // Goes on for the full 20 s after a join, so that later advertisements of other servers get
    // their chance to draw the client away; the checks after the loop then prove that it stayed.
    while (now - start < 20s) {
        Advertise(c.advertisers, start);
        Run(100ms);
        if (!joined && core.IsConnected()) {
            // Read after a run of 100 ms, so the time is rounded up to a whole step: a limit of
            // 200 ms allows two passes.
            joined = now - start;
            ASSERT_EQ(core.Server(), (ServerEndpoint{c.joins, DEFAULT_SERVER_PORT}))
                << "joined another server";
        }
    }
    ASSERT_TRUE(joined) << "joined no server in 20 s";
    EXPECT_LE(*joined, c.within);
    EXPECT_TRUE(core.IsConnected()) << "and stays";
    EXPECT_EQ(core.Server(), (ServerEndpoint{c.joins, DEFAULT_SERVER_PORT}));
    const auto failed =
        std::count_if(core.boxes.begin(), core.boxes.end(), [](const BoxRequest& box) {
            return box.kind == BoxKind::ConnectFailed && box.text == CONNECT_FAILED_TEXT;
        });
    EXPECT_EQ(static_cast<std::size_t>(failed), c.connectFailedBoxes);
    EXPECT_EQ(core.boxes.size(), c.connectFailedBoxes) << "no other box";
}

INSTANTIATE_TEST_SUITE_P(
    EachAdvertisement, ServerChoice,
    ::testing::Values(
        ChoiceCase{"TheRealServerAlone", {{REAL, Mode::Accept}}, {{REAL, 1s}}, {}, REAL, 1200ms, 0},
        ChoiceCase{"ADeadAddressHeardFirst",
                   {{REAL, Mode::Accept}, {DEAD, Mode::Silent}},
                   {{DEAD, 1s}, {REAL, 1s, 300ms}},
                   {},
                   REAL,
                   4500ms,
                   1},
        ChoiceCase{"ARogueWithADeadAddressTenTimesASecond",
                   {{REAL, Mode::Accept}, {DEAD, Mode::Silent}},
                   {{DEAD, 100ms}, {REAL, 1s, 500ms}},
                   {},
                   REAL,
                   4500ms,
                   1},
        ChoiceCase{"ARogueWithARefusingAddressTenTimesASecond",
                   {{REAL, Mode::Accept}, {REFUSING, Mode::Refuse}},
                   {{REFUSING, 100ms}, {REAL, 1s, 500ms}},
                   {},
                   REAL,
                   5s,
                   1},
        ChoiceCase{"AnAddressNobodyServes",
                   {{REAL, Mode::Accept}},
                   {{{10, 0, 0, 99}, 100ms}, {REAL, 1s, 500ms}},
                   {},
                   REAL,
                   5s,
                   1},
        ChoiceCase{"TwoServersTheFirstHeardIsJoined",
                   {{REAL, Mode::Accept}, {SECOND, Mode::Accept}},
                   {{REAL, 1s}, {SECOND, 1s, 500ms}},
                   {},
                   REAL,
                   1200ms,
                   0},
        ChoiceCase{"ATypedServerWithoutAnyAdvertisement",
                   {{SECOND, Mode::Accept}},
                   {},
                   ServerEndpoint{SECOND, DEFAULT_SERVER_PORT},
                   SECOND,
                   200ms,
                   0},
        ChoiceCase{"ATypedServerAmidARogueAndAnotherServer",
                   {{REAL, Mode::Accept}, {SECOND, Mode::Accept}, {DEAD, Mode::Silent}},
                   {{DEAD, 100ms}, {REAL, 1s}},
                   ServerEndpoint{SECOND, DEFAULT_SERVER_PORT},
                   SECOND,
                   200ms,
                   0},
        ChoiceCase{"ATypedServerThatRefusesThenDiscovery",
                   {{REAL, Mode::Accept}, {REFUSING, Mode::Refuse}},
                   {{REAL, 1s, 500ms}},
                   ServerEndpoint{REFUSING, DEFAULT_SERVER_PORT},
                   REAL,
                   2s,
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The back-off.

namespace {

// Drives the back-off through the whole client by repeated advertisements; the last test exercises
// ServerBackOff by itself.
class ServerBackOffInUse : public CoreTest {
protected:
    // The times of the connects the client began to `server`, while it is
    // advertised every 100 ms, over `span`.
    std::vector<Clock::duration> AttemptsWhileAdvertised(const platform::Ipv4& server,
                                                         Clock::duration span) {
        std::vector<Clock::duration> times;
        const TimePoint start = now;
        const auto address = platform::MakeSocketAddress(server, DEFAULT_SERVER_PORT);
        // Starts from the present count, so connects begun before this call, by StartUp or an
        // earlier leg of the test, are not reported.
        std::size_t seen = network.ConnectAttempts(address);
        while (now - start < span) {
            SendDatagram(network, AdvertisementOf(server, DEFAULT_SERVER_PORT));
            Run(100ms);
            // Adds one time for each new attempt, rounded up to the end of its 100 ms step; two
            // attempts within one step would get the same time.
            for (; seen < network.ConnectAttempts(address); ++seen) {
                times.push_back(now - start);
            }
        }
        return times;
    }
};

std::vector<Clock::duration> Gaps(const std::vector<Clock::duration>& times) {
    std::vector<Clock::duration> gaps;
    // Starting at 1 leaves no gaps for an empty list or a single time, and avoids subtracting from
    // an unsigned size of zero.
    for (std::size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
    }
    return gaps;
}

} // namespace

TEST_F(ServerBackOffInUse, PassesOverAFailedServerFiveSecondsDoublingToSixty) {
    ScriptedServer refusing(network, REFUSING, DEFAULT_SERVER_PORT, Mode::Refuse);
    core.StartUp();
    // The six waits add up to 195 s, and at most 1.2 s of slack on each makes about 202 s, so 260
    // s holds all seven attempts they need.
    const std::vector<Clock::duration> attempts = AttemptsWhileAdvertised(REFUSING, 260s);
    const std::vector<Clock::duration> gaps = Gaps(attempts);
    // Each failure waits its back-off, and the attempt after it comes with
    // the first tick past it.
    const std::vector<Clock::duration> waits = {5s, 10s, 20s, 40s, 60s, 60s};
    // Stops the test here if attempts are too few, since the loop below indexes gaps by the length
    // of waits.
    ASSERT_GE(gaps.size(), waits.size()) << "attempts: " << attempts.size();
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_GE(gaps[i], waits[i]) << "gap " << i;
        EXPECT_LE(gaps[i], waits[i] + 1200ms) << "gap " << i;
    }
    EXPECT_EQ(core.BoxTexts(), std::vector<std::string>{CONNECT_FAILED_TEXT})
        << "one box for the whole run of failures";
}

TEST_F(ServerBackOffInUse, ASuccessForgetsTheFailures) {
    ScriptedServer server(network, REAL, DEFAULT_SERVER_PORT, Mode::Refuse);
    const auto address = platform::MakeSocketAddress(REAL, DEFAULT_SERVER_PORT);
    core.StartUp();
    // The gaps of 6, 11 and 21 s are the waits of 5, 10 and 20 s, each carried on to the next
    // tick.
    AttemptsWhileAdvertised(REAL, 40s); // failed at 1 s, 7 s, 18 s and 39 s
    ASSERT_EQ(network.ConnectAttempts(address), 4u);

    // Changes how the address answers from now on; the ScriptedServer object stays as it is.
    network.Serve(address, Mode::Accept);
    // The fourth failure, at 39 s, waits 40 s, until 79 s. This leg runs from 40 s to 85 s and so
    // covers the next attempt.
    AttemptsWhileAdvertised(REAL, 45s);
    ASSERT_TRUE(core.IsConnected()) << "tried again once its 40 s were over";
    core.OnDisconnect();

    network.Serve(address, Mode::Refuse);
    // Ten seconds tell the two outcomes apart: a fresh back-off of 5 s leaves room for a second
    // attempt, while remembered failures would make the next wait 60 s and allow just one.
    const std::vector<Clock::duration> again = AttemptsWhileAdvertised(REAL, 10s);
    ASSERT_EQ(again.size(), 2u) << "at once, and after 5 s as at first";
    EXPECT_LE(Gaps(again)[0], 6200ms);
    EXPECT_EQ(core.BoxTexts(), (std::vector<std::string>{CONNECT_FAILED_TEXT, CONNECT_FAILED_TEXT}))
        << "a new run of failures, a new box";
}

TEST_F(ServerBackOffInUse, ANamedServerIsKeptToAndTriedAgainAfterItsBackOff) {
    ScriptedServer named(network, SECOND, 9000, Mode::Refuse);
    ScriptedServer other(network, REAL);
    // Set before StartUp, which itself begins the connect: the count is checked below with no time
    // run in between.
    core.SetNamedServer({SECOND, 9000});
    core.StartUp();
    const auto address = platform::MakeSocketAddress(SECOND, 9000);
    EXPECT_EQ(network.ConnectAttempts(address), 1u) << "at once, without an advertisement";
    for (int second = 0; second < 20; ++second) {
        other.Advertise();
        Run(1s);
    }
    EXPECT_EQ(other.ConnectAttempts(), 0u) << "no advertisement is taken";
    EXPECT_EQ(network.ConnectAttempts(address), 3u) << "at 0 s, after 5 s and after 10 more";
    network.Serve(address, Mode::Accept);
    // The third attempt came after 15 s or a little later and waits 20 s, so the next is due soon
    // after 35 s; this run lasts until 45 s.
    Run(25s);
    EXPECT_TRUE(core.IsConnected());
    EXPECT_EQ(core.Server(), (ServerEndpoint{SECOND, 9000}));
}

TEST_F(ServerBackOffInUse, ATypedServerInBackOffIsTriedOnceItsTimeIsOver) {
    ScriptedServer typed(network, SECOND, DEFAULT_SERVER_PORT, Mode::Refuse);
    core.StartUp();
    const std::string octets[4] = {"10", "0", "0", "11"};
    core.ConnectToTypedServer(octets, "");
    Run(200ms);
    ASSERT_EQ(typed.ConnectAttempts(), 1u);
    // The server would now accept, so an attempt hurried by the second Enter would succeed and
    // raise the count.
    network.Serve(platform::MakeSocketAddress(SECOND, DEFAULT_SERVER_PORT), Mode::Accept);
    core.ConnectToTypedServer(octets, "8000");
    Run(200ms);
    EXPECT_EQ(typed.ConnectAttempts(), 1u) << "Enter does not hurry the back-off";
    // Brings the time to 6.4 s, past the 5 s wait and the tick after it. Enter is not pressed
    // again: the client has to remember the typed server.
    Run(6s);
    EXPECT_EQ(typed.ConnectAttempts(), 2u);
    EXPECT_TRUE(core.IsConnected());
}

TEST_F(ServerBackOffInUse, KeepsNoMoreThanItsShareOfFailedServers) {
    ServerBackOff backOff(5s, 60s);
    const TimePoint t0{};
    // The counter is a uint8_t and also the last octet, so MOST_SERVERS + 10 must not exceed 255,
    // or the loop would never end.
    for (uint8_t i = 0; i < ServerBackOff::MOST_SERVERS + 10; ++i) {
        backOff.Failed({{10, 1, 0, i}, 8000}, t0 + std::chrono::seconds(i));
    }
    // Asks whether an entry is still kept, not whether it is waiting: the first server's 5 s ran
    // out during the loop, so IsWaiting could not show that it was dropped.
    EXPECT_FALSE(backOff.WaitsUntil({{10, 1, 0, 0}, 8000})) << "the oldest went";
    // Asked at the very moment of the newest failure, when its wait has just begun.
    EXPECT_TRUE(backOff.IsWaiting({{10, 1, 0, ServerBackOff::MOST_SERVERS + 9}, 8000},
                                  t0 + std::chrono::seconds(ServerBackOff::MOST_SERVERS + 9)));
}
