#pragma once

// What the tests of the server's rules share: the server core on the network
// in memory, with a view that remembers what it was shown (RecordingServer),
// and scripted protocol clients, each the far end of one connection. Nothing
// waits and nothing touches a socket: a poll handles what the peers sent
// before it, and what the server sent is there for them when it returns.

#include "GameMessage.h"
#include "MemoryNetwork.h"
#include "RecordingServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace servertest {

// Any seed: the tests read who moves first from START_GAME.
constexpr unsigned TEST_SEED = 20240611;
constexpr uint16_t TEST_PORT = 8000;

// A client that speaks the protocol and nothing more. Each connects from an
// address of its own, 127.0.0.host, so the server's event lines tell the
// clients apart. Destroying it closes its end.
class TestPeer {
public:
    TestPeer(platform::MemoryNetwork& network, const platform::SocketAddress& server, uint8_t host);
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    // Neither refused, nor closed by either end.
    bool IsConnected() const;
    std::string AddressText() const;
    const std::string& Alias() const { return m_alias; }
    platform::MemoryPeer& End() { return *m_end; }

    void Send(const corvane::GameMessage& message);
    void SendBytes(std::span<const uint8_t> bytes);
    void Register(const std::string& alias);
    void Choose(const std::string& alias);
    void Move(int32_t cell);
    void SendDisconnect();
    // An orderly close; Reset is an abortive one.
    void Close();
    void Reset();

    // The next whole record the server sent that this peer has not read.
    std::optional<corvane::GameMessage> Next();
    std::optional<corvane::GameMessageBytes> NextBytes();
    // True when the server has ended the connection and every record it
    // sent before the end has been read.
    bool IsClosedByServer();

    // Every record the server sent to this peer since the log was last
    // cleared, read or not, in the order of the stream.
    std::vector<corvane::GameMessage> SentRecords();
    // The server's send calls to this peer since the log was last cleared.
    std::size_t SendCalls() const { return m_end->SendCalls() - m_sendCallsAtClear; }
    // The bytes the server handed over to this peer, ever.
    std::size_t BytesReceived() const { return m_bytesReceived; }
    void ClearLog();

private:
    // Takes what the server sent into whole records.
    void Collect();

    platform::MemoryPeer* m_end;
    uint8_t m_host;
    bool m_closed = false;
    std::string m_alias;
    std::vector<uint8_t> m_partial;
    std::vector<corvane::GameMessageBytes> m_records;
    std::size_t m_read = 0;
    std::size_t m_logStart = 0;
    std::size_t m_sendCallsAtClear = 0;
    std::size_t m_bytesReceived = 0;
};

corvane::GameMessage Message(int32_t type);
std::string Describe(const std::optional<corvane::GameMessage>& message);

class ServerTest : public ::testing::Test {
protected:
    ServerTest();

    // Listens on port 8000 and expects no box.
    void Enable();
    void Poll(int times = 1);
    // Polls until done() holds, at most a few times: every poll handles all
    // that is waiting, so the work a test queues never needs many.
    bool PollUntil(const std::function<bool()>& done);

    // A peer from 127.0.0.host, waiting to be accepted.
    TestPeer& AddPeer(uint8_t host);
    // A peer from 127.0.0.host, polled into the table.
    TestPeer& Connect(uint8_t host);
    // Connects n peers from 127.0.0.11 on; they take slots 0..n-1.
    void ConnectPeers(int n);
    // Registers the peer and takes the list that every peer receives.
    void Register(TestPeer& peer, const std::string& alias);
    // Registers peers[i] as aliases[i], in order.
    void RegisterAll(const std::vector<std::string>& aliases);
    // Every peer's next record is AVAILABLE_PLAYERS with the list.
    void ExpectListEverywhere(const std::string& list, const std::vector<TestPeer*>& at);
    // The marker registers its alias again, so every connected peer is sent a
    // list; that list being each one's next record shows that nothing else
    // was sent to anybody before it.
    void ExpectNothingElseWasSent(TestPeer& marker);
    // Polls until the peer has a record, a bounded number of times.
    std::optional<corvane::GameMessage> PollFor(TestPeer& peer);
    // Forgets what every peer was sent so far.
    void ClearSendLog();
    std::vector<TestPeer*> AllPeers();
    std::vector<TestPeer*> ConnectedPeers();

    const std::vector<std::string>& Events() const { return server.Events(); }
    std::vector<std::string> EventsSince(std::size_t mark) const;
    const std::vector<ReportedFailure>& Failures() const { return server.Failures(); }
    // The counts as the view shows them.
    int ConnectionCount() const { return server.ShownConnectionCount(); }
    int GameCount() const { return server.ShownGameCount(); }
    platform::SocketAddress ServerAddress() const { return server.ListeningAddress(); }

    platform::MemoryNetwork network;
    RecordingServer server{network, TEST_SEED};
    std::deque<TestPeer> peers; // references stay valid as peers are added
};

// A server enabled on port 8000 before each test.
class EnabledServerTest : public ServerTest {
protected:
    void SetUp() override { Enable(); }
};

// A game just created, its two players told apart by who moves first.
struct StartedGame {
    TestPeer* first;
    TestPeer* second;
    corvane::GameMessage requesterStart;
    corvane::GameMessage opponentStart;
};

class GameTest : public EnabledServerTest {
protected:
    // The requester chooses the opponent; every connected peer takes its
    // list, then both players their START_GAME.
    StartedGame StartGame(TestPeer& requester, TestPeer& opponent);
    // Plays a move that the server relays: the opponent receives it.
    void PlayRelayed(TestPeer& mover, TestPeer& opponent, int32_t cell);
};

} // namespace servertest
