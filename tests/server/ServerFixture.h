#pragma once

// What the server tests share: a scripted protocol client over real TCP, and
// a fixture that builds the real dialog without showing it, drives it through
// its handlers and polls, and records its message boxes.

#include "Dialog.h"
#include "GameMessage.h"
#include "NetworkIsolation.h"
#include "ServerDialog.h"
#include "ServerTemplate.h"
#include "SocketWatch.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace servertest {

using namespace std::chrono_literals;

// Any seed: the tests read who moves first from START_GAME.
constexpr unsigned TEST_SEED = 20240611;

// A client that speaks the protocol and nothing more. Each connects from an
// address of its own, 127.0.0.host, so the server's event lines tell the
// clients apart.
class TestPeer {
public:
    // receiveBuffer, when given, shrinks the socket's receive buffer before
    // connecting, for a peer meant to stop reading.
    TestPeer(uint8_t host, uint16_t serverPort, int receiveBuffer = 0);
    ~TestPeer();
    TestPeer(TestPeer&& other) noexcept;
    TestPeer& operator=(TestPeer&&) = delete;
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    bool IsConnected() const { return m_connected; }
    // The peer's own port: how the server's sends to it are named.
    uint16_t Port() const { return m_port; }
    std::string AddressText() const;
    const std::string& Alias() const { return m_alias; }

    void Send(const corvane::GameMessage& message);
    void SendBytes(std::span<const uint8_t> bytes);
    void Register(const std::string& alias);
    void Choose(const std::string& alias);
    void Move(int32_t cell);
    void SendDisconnect();
    void Close();

    // The next whole record, waiting at most timeout.
    std::optional<corvane::GameMessage> Next(std::chrono::milliseconds timeout = 3s);
    std::optional<corvane::GameMessageBytes> NextBytes(std::chrono::milliseconds timeout = 3s);
    // True when the server has ended the connection and nothing else came
    // before the end.
    bool IsClosedByServer(std::chrono::milliseconds timeout = 3s);

private:
    int m_fd = -1;
    uint8_t m_host;
    uint16_t m_port = 0;
    bool m_connected = false;
    std::string m_alias;
    std::vector<uint8_t> m_pending;
};

corvane::GameMessage Message(int32_t type);
std::string Describe(const std::optional<corvane::GameMessage>& message);

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Types the port, presses "Enable Server" and expects no box.
    void Enable(const std::string& portText = "8000");
    void Poll(int times = 1);
    // Polls until done() holds, a bounded number of times.
    bool PollUntil(const std::function<bool()>& done);

    // Connects a peer from 127.0.0.host and polls it into the table.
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
    std::vector<TestPeer*> AllPeers();
    std::vector<TestPeer*> ConnectedPeers();

    std::vector<std::string> Events() const;
    std::string EventText() const { return dialog.GetDlgItemText(server::IDC_EVENTS); }
    std::string Text(int id) const { return dialog.GetDlgItemText(id); }
    int ConnectionCount() const { return std::stoi(Text(server::IDC_CONNECTION_COUNT)); }
    int GameCount() const { return std::stoi(Text(server::IDC_GAME_COUNT)); }

    VAvuzavoRaduvavAVERAV dialog{TEST_SEED};
    std::vector<platform::MessageBoxRequest> boxes;
    // What a test's user answers a Yes/No box with.
    int yesNoAnswer = platform::IDYES;
    std::deque<TestPeer> peers; // references stay valid as peers are added
    uint16_t port = 8000;
};

// A server enabled on port 8000 before each test.
class EnabledServerTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Enable();
    }
};

// A game just created, its two players told apart by who moves first.
struct StartedGame {
    TestPeer* first;
    TestPeer* second;
    corvane::GameMessage requesterStart;
    corvane::GameMessage opponentStart;
};

class GameTest : public ServerTest {
protected:
    // The requester chooses the opponent; every connected peer takes its
    // list, then both players their START_GAME.
    StartedGame StartGame(TestPeer& requester, TestPeer& opponent);
    // Plays a move that the server relays: the opponent receives it.
    void PlayRelayed(TestPeer& mover, TestPeer& opponent, int32_t cell);
};

} // namespace servertest
