// The server without a window: what it writes where, how it starts and
// fails, that an output nobody reads never stops it, and how it shuts down.
// It runs on the in-memory network; each poll is driven by hand.

#include "HeadlessServer.h"

#include "GameMessage.h"
#include "MemoryNetwork.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::MemoryNetwork;

// A stream the server writes to, read back by the test.
class CapturedStream {
public:
    // The temporary file has no lasting name to clean up: it is removed when the destructor closes
    // it.
    CapturedStream() : m_file(std::tmpfile()) {}
    ~CapturedStream() { std::fclose(m_file); }
    // The object owns its FILE, and a copy would close it a second time.
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    int Fd() { return fileno(m_file); }

    // Reads from the beginning each time, so repeated calls return all lines so far and not just
    // the new ones. Text after the last newline is left out.
    std::vector<std::string> Lines() {
        std::fflush(m_file);
        std::rewind(m_file);
        std::vector<std::string> lines;
        std::string line;
        // The character is held as an int so that EOF stays distinct from a byte of 0xFF.
        for (int c; (c = std::fgetc(m_file)) != EOF;) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        // The descriptor handed to the server shares its file position with this stream. Without
        // going back to the end, the server's next line would overwrite the earlier ones.
        std::fseek(m_file, 0, SEEK_END);
        return lines;
    }

    // The lines without their time stamps, each of which must be ISO 8601.
    std::vector<std::string> Texts() {
        static const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)$)");
        std::vector<std::string> texts;
        for (const std::string& line : Lines()) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, stamped)) << "no time stamp: " << line;
            // A line without a stamp has already failed the check above. It is kept whole so that
            // the caller's comparison still shows it in its place.
            texts.push_back(match.size() > 1 ? match[1].str() : line);
        }
        return texts;
    }

private:
    std::FILE* m_file;
};

// The bytes a client sends to register under an alias, as a vector ready for a peer's Send.
std::vector<uint8_t> Registration(const std::string& alias) {
    corvane::GameMessage message;
    message.messageType = corvane::REGISTER_ALIAS;
    message.alias = alias;
    const auto bytes = corvane::EncodeGameMessage(message);
    return {bytes.begin(), bytes.end()};
}

// Compares whole lines, so a wanted text that is merely part of a longer line does not count.
bool Holds(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

std::vector<uint8_t> Bytes(const corvane::GameMessage& message) {
    const auto bytes = corvane::EncodeGameMessage(message);
    return {bytes.begin(), bytes.end()};
}

// What the pipe holds now, without waiting.
std::string ReadAvailable(int fd) {
    std::string text;
    char chunk[65536];
    // The loop ends when read returns 0 or fails, as it does on an empty non-blocking pipe. On a
    // blocking descriptor it would hang while the writing end stays open.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// Each test gets a fresh network, two captured streams and a server that has not been started.
// Connect needs a successful Start first, because it asks the server for its listening address,
// and a new client waits until a Poll accepts it.
class HeadlessServer : public ::testing::Test {
protected:
    platform::MemoryPeer& Connect() { return network.Connect(server->ListeningAddress()); }
    void Poll() { server->OnPollTimer(server::Clock::now()); }

    MemoryNetwork network;
    CapturedStream out;
    CapturedStream err;
    // Declared last because its initialiser uses the members above. It is also destroyed first,
    // while the network and both streams still exist.
    std::unique_ptr<CHeadlessServer> server =
        std::make_unique<CHeadlessServer>(network, 1, out.Fd(), err.Fd());
};

} // namespace

TEST_F(HeadlessServer, ListensAtOnceAndWritesEveryEventLineAndEachNewCountWithATimeStamp) {
    ASSERT_TRUE(server->Start(8000));
    EXPECT_TRUE(err.Lines().empty());
    std::vector<std::string> texts = out.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Connected clients: 0, active games: 0");
    // Searching backwards from position 0 tests for a prefix. The address that follows is left
    // open, and the port is looked for separately.
    EXPECT_EQ(texts[1].rfind("Listening on ", 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find(" port 8000"), std::string::npos) << texts[1];
    // The stamp is now, in UTC.
    const QDateTime stamped = QDateTime::fromString(
        QString::fromStdString(out.Lines()[0].substr(0, out.Lines()[0].find(' '))),
        Qt::ISODateWithMs);
    ASSERT_TRUE(stamped.isValid());
    // A minute leaves room for a slow run, yet still catches local time stamped as UTC: one hour
    // of offset would be 3'600'000 milliseconds.
    EXPECT_LT(std::abs(stamped.msecsTo(QDateTime::currentDateTimeUtc())), 60'000);

    platform::MemoryPeer& ann = Connect();
    Poll();
    ann.Send(Registration("ann"));
    Poll();
    Poll(); // changes nothing: no line
    texts = out.Texts();
    // The first two lines came from Start and were checked above. Comparing the whole remainder
    // also proves that the last poll wrote nothing.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.end()),
              (std::vector<std::string>{"Client 127.0.0.1 Connected",
                                        "Connected clients: 1, active games: 0",
                                        "Alias 'ann' Registered"}));
}

TEST_F(HeadlessServer, AStartThatCannotListenSaysWhyNamingThePortAndTheOption) {
    struct Case {
        const char* what;
        MemoryNetwork::Call call;
        int error;
        std::string said;
    };
    // Each case makes one network call fail with one error. A port in use or a privileged port
    // gets its own sentence with advice to choose another, while the other errors are told in the
    // system's words, starting in lower case.
    const Case cases[] = {
        {"port in use", MemoryNetwork::Call::ListenerBind, EADDRINUSE,
         "Cannot listen on port 8000: it is in use. Choose another with --port."},
        {"privileged port", MemoryNetwork::Call::ListenerBind, EACCES,
         "Cannot listen on port 8000: a port below 1024 needs the administrator's rights. "
         "Choose another with --port."},
        {"address not here", MemoryNetwork::Call::ListenerBind, EADDRNOTAVAIL,
         "Cannot listen on port 8000: cannot assign requested address."},
        {"no socket", MemoryNetwork::Call::OpenListener, EMFILE,
         "Cannot listen on port 8000: too many open files."},
        {"listen", MemoryNetwork::Call::Listen, EOPNOTSUPP,
         "Cannot listen on port 8000: operation not supported."},
    };
    for (const Case& c : cases) {
        MemoryNetwork own;
        CapturedStream ownOut;
        CapturedStream ownErr;
        CHeadlessServer headless(own, 1, ownOut.Fd(), ownErr.Fd());
        // Set before Start, so that the failure hits the call Start makes.
        own.FailNext(c.call, c.error);
        EXPECT_FALSE(headless.Start(8000)) << c.what;
        EXPECT_FALSE(headless.IsServerEnabled()) << c.what;
        // Read with Lines and not Texts: a failed start is told without a time stamp, unlike a
        // failure once the server is running.
        EXPECT_EQ(ownErr.Lines(), std::vector<std::string>{c.said}) << c.what;
        for (const std::string& line : ownOut.Lines()) {
            EXPECT_EQ(line.find("Listening"), std::string::npos) << c.what << ": " << line;
        }
    }
}

TEST_F(HeadlessServer, ASecondServerOnTheSamePortIsToldItIsInUse) {
    ASSERT_TRUE(server->Start(8000));
    CapturedStream otherOut;
    CapturedStream otherErr;
    // Both servers share one in-memory network, so the port is really taken here and no failure
    // has to be arranged.
    CHeadlessServer other(network, 2, otherOut.Fd(), otherErr.Fd());
    EXPECT_FALSE(other.Start(8000));
    EXPECT_EQ(otherErr.Lines(), std::vector<std::string>{"Cannot listen on port 8000: it is in "
                                                         "use. Choose another with --port."});
}

TEST_F(HeadlessServer, AFailureAfterStartingIsALineOfItsLogAndTheServerGoesOn) {
    ASSERT_TRUE(server->Start(8000));
    Connect();
    // The client is already waiting when accept fails. The failure must not lose it, which the
    // second poll shows by taking it.
    network.FailNext(MemoryNetwork::Call::Accept, EMFILE);
    Poll();
    EXPECT_EQ(err.Texts(), (std::vector<std::string>{"Cannot accept a waiting connection: too "
                                                     "many open files. The next poll tries "
                                                     "again."}));
    Poll();
    EXPECT_EQ(server->ConnectionCount(), 1) << "the next poll takes the waiting client";
}

TEST_F(HeadlessServer, NoFailureNamesAClassOfTheProgram) {
    using server::FailureKind;
    for (const FailureKind kind :
         {FailureKind::ListenSocketCreate, FailureKind::ListenSocketNonBlocking, FailureKind::Bind,
          FailureKind::Listen, FailureKind::Accept, FailureKind::ConnectionNonBlocking,
          FailureKind::AdvertisementSocketCreate, FailureKind::AdvertisementBroadcast,
          FailureKind::AdvertisementSend}) {
        for (const bool started : {false, true}) {
            // Every kind of failure is described both before and after starting. The text carried
            // in the failure must stay out of the sentence, and the reason has to come from the
            // error number.
            const std::string said =
                DescribeFailure({kind, ENETDOWN, "the box's text"}, 8001, started);
            EXPECT_EQ(said.find("VAvuzavoRaduvavAVERAV"), std::string::npos) << said;
            EXPECT_EQ(said.find("the box's text"), std::string::npos) << said;
            EXPECT_NE(said.find("network is down"), std::string::npos)
                << said << ": the system's reason is named";
            if (kind == FailureKind::Bind || kind == FailureKind::Listen) {
                EXPECT_NE(said.find("port 8001"), std::string::npos) << said;
            }
        }
    }
}

TEST_F(HeadlessServer, ServesOnWhileNobodyReadsItsOutputAndThenWritesEveryLineInOrder) {
    int ends[2];
    // Non-blocking at both ends: a full pipe refuses a write instead of stopping the server, and
    // an empty one ends ReadAvailable instead of stopping the test.
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096); // fills after a few dozen lines
    CapturedStream ownErr;
    MemoryNetwork own;
    CHeadlessServer headless(own, 1, ends[1], ownErr.Fd());
    ASSERT_TRUE(headless.Start(8000));
    const auto poll = [&] { headless.OnPollTimer(server::Clock::now()); };

    platform::MemoryPeer& ann = own.Connect(headless.ListeningAddress());
    platform::MemoryPeer& bob = own.Connect(headless.ListeningAddress());
    poll();
    // Many more lines than the pipe holds, none of them read.
    for (int i = 0; i < 300; ++i) {
        // The alias alternates between ann0 and ann1, so the check at the end can notice a lost
        // line or two neighbours out of order.
        ann.Send(Registration("ann" + std::to_string(i % 2)));
        poll();
    }
    bob.Send(Registration("bob"));
    poll();
    // Guards the premise of the test. A stamped registration line takes 49 bytes, so 300 of them
    // make 14'700, far beyond the 4096 asked of the pipe, and the rest must be waiting in the
    // server.
    ASSERT_GT(headless.Output().PendingBytes(), 4096u) << "the pipe never filled";
    corvane::GameMessage choice;
    choice.messageType = corvane::CHOOSE_OPPONENT;
    choice.alias = "bob";
    // From here a whole game step runs while the output is still stuck: an opponent is chosen, a
    // move is made, and the move must reach the other player.
    ann.Send(Bytes(choice));
    poll();
    corvane::GameMessage move;
    move.messageType = corvane::CLIENT_MOVE;
    move.cell = 4;
    (void)ann.Take();
    (void)bob.Take();
    const auto& game = headless.GameReferee().Games()[0];
    ASSERT_TRUE(game.inUse);
    // The test does not assume who begins. It asks the referee and sends the move from that
    // player, so the relayed copy is expected at the other one.
    platform::MemoryPeer& mover = game.playerToMove == 0 ? ann : bob;
    platform::MemoryPeer& other = game.playerToMove == 0 ? bob : ann;
    mover.Send(Bytes(move));
    poll();
    const std::vector<uint8_t> relayed = other.Take();
    // Exactly one record must have arrived. The test stops here otherwise, because the copy below
    // writes into a record of fixed size.
    ASSERT_EQ(relayed.size(), corvane::GAME_MESSAGE_SIZE) << "the move was not relayed";
    corvane::GameMessageBytes record{};
    std::copy(relayed.begin(), relayed.end(), record.begin());
    EXPECT_EQ(corvane::DecodeGameMessage(record).cell, 4);

    // Read at last: every line is there, in order, none dropped.
    std::string text = ReadAvailable(ends[0]);
    // Draining and reading have to alternate. The test is the pipe's sole reader, so the server
    // can hand over no more than fits until the test empties the pipe again.
    while (headless.Output().HasPending()) {
        headless.DrainOutput(100);
        text += ReadAvailable(ends[0]);
    }
    EXPECT_FALSE(headless.Output().HasPending());
    std::vector<std::string> registered;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
        // The space before the word skips the time stamp, and "'ann" leaves out bob's
        // registration. Adding one to the position then drops that space.
        const std::size_t at = line.find(" Alias 'ann");
        if (at != std::string::npos) {
            registered.push_back(line.substr(at + 1));
        }
    }
    // The count is settled before the order, so that a shortfall is reported as such. After that,
    // line i must name ann0 for even i and ann1 for odd i.
    ASSERT_EQ(registered.size(), 300u);
    for (std::size_t i = 0; i < registered.size(); ++i) {
        EXPECT_EQ(registered[i], "Alias 'ann" + std::to_string(i % 2) + "' Registered") << i;
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

// Two clients are connected so that closing just the first would be noticed. Shutdown is followed
// by no poll: the closed connections, the log lines and the released port must all be there when
// it returns.
TEST_F(HeadlessServer, ShutdownClosesEveryConnectionAsTheButtonDoes) {
    ASSERT_TRUE(server->Start(8000));
    platform::MemoryPeer& ann = Connect();
    Poll();
    platform::MemoryPeer& bob = Connect();
    Poll();
    ASSERT_EQ(server->ConnectionCount(), 2);
    server->Shutdown();
    EXPECT_TRUE(ann.ServerClosed() && bob.ServerClosed());
    const auto texts = out.Texts();
    EXPECT_EQ(texts.back(), "127.0.0.1 Disconnected");
    EXPECT_TRUE(Holds(texts, "Connected clients: 0, active games: 0"));
    EXPECT_FALSE(network.IsListening(server->LocalAddress()));
}
