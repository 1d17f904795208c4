#include "ServerFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <thread>
#include <utility>

namespace servertest {

using corvane::GameMessage;

TestPeer::TestPeer(uint8_t host, uint16_t serverPort, int receiveBuffer) : m_host(host) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return;
    }
    // Each record leaves at once, so the server finds it at its next poll.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (receiveBuffer > 0) {
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000000u | host);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(serverPort);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        return;
    }
    socklen_t length = sizeof local;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
    m_port = ntohs(local.sin_port);
    m_connected = true;
}

TestPeer::~TestPeer() {
    Close();
}

TestPeer::TestPeer(TestPeer&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_host(other.m_host), m_port(other.m_port),
      m_connected(std::exchange(other.m_connected, false)), m_alias(std::move(other.m_alias)),
      m_pending(std::move(other.m_pending)) {}

std::string TestPeer::AddressText() const {
    return "127.0.0." + std::to_string(m_host);
}

void TestPeer::SendBytes(std::span<const uint8_t> bytes) {
    ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

void TestPeer::Send(const GameMessage& message) {
    SendBytes(corvane::EncodeGameMessage(message));
}

void TestPeer::Register(const std::string& alias) {
    GameMessage message = Message(corvane::REGISTER_ALIAS);
    message.alias = alias;
    Send(message);
    m_alias = alias;
}

void TestPeer::Choose(const std::string& alias) {
    GameMessage message = Message(corvane::CHOOSE_OPPONENT);
    message.alias = alias;
    Send(message);
}

void TestPeer::Move(int32_t cell) {
    GameMessage message = Message(corvane::CLIENT_MOVE);
    message.cell = cell;
    Send(message);
}

void TestPeer::SendDisconnect() {
    Send(Message(corvane::CLIENT_DISCONNECT));
}

void TestPeer::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_connected = false;
}

static bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) > 0;
}

std::optional<GameMessage> TestPeer::Next(std::chrono::milliseconds timeout) {
    const auto bytes = NextBytes(timeout);
    if (!bytes) {
        return std::nullopt;
    }
    return corvane::DecodeGameMessage(*bytes);
}

std::optional<corvane::GameMessageBytes> TestPeer::NextBytes(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pending.size() < corvane::GAME_MESSAGE_SIZE) {
        if (m_fd < 0 || !WaitReadable(m_fd, deadline)) {
            return std::nullopt;
        }
        uint8_t buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return std::nullopt;
        }
        m_pending.insert(m_pending.end(), buffer, buffer + n);
    }
    corvane::GameMessageBytes record;
    std::copy_n(m_pending.begin(), record.size(), record.begin());
    m_pending.erase(m_pending.begin(), m_pending.begin() + corvane::GAME_MESSAGE_SIZE);
    return record;
}

bool TestPeer::IsClosedByServer(std::chrono::milliseconds timeout) {
    if (!m_pending.empty() || m_fd < 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (WaitReadable(m_fd, deadline)) {
        uint8_t byte = 0;
        const ssize_t n = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n > 0) {
            m_pending.push_back(byte);
            return false;
        }
    }
    return false;
}

GameMessage Message(int32_t type) {
    GameMessage message;
    message.messageType = type;
    return message;
}

std::string Describe(const std::optional<GameMessage>& message) {
    if (!message) {
        return "nothing";
    }
    std::ostringstream text;
    text << "type " << message->messageType << " alias '" << message->alias << "' list '"
         << message->aliasList << "' cell " << message->cell << " result " << message->result
         << " token " << message->token << " yourTurn " << int{message->yourTurn};
    return text.str();
}

void ServerTest::SetUp() {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    platform::SetMessageBoxHook([this](const platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        return request.buttons == platform::BoxButtons::YesNo ? yesNoAnswer : platform::IDOK;
    });
    ASSERT_TRUE(dialog.Create());
    ClearSendLog();
}

void ServerTest::TearDown() {
    platform::SetMessageBoxHook(nullptr);
}

void ServerTest::Enable(const std::string& portText) {
    dialog.SetDlgItemText(server::IDC_PORT, portText);
    dialog.ClickDlgItem(server::IDC_ENABLE_SERVER);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text;
}

void ServerTest::Poll(int times) {
    for (int i = 0; i < times; ++i) {
        dialog.OnTimer(corvane::POLL_TIMER);
    }
}

bool ServerTest::PollUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        Poll();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TestPeer& ServerTest::Connect(uint8_t host) {
    const int before = ConnectionCount();
    TestPeer& peer = peers.emplace_back(host, port);
    EXPECT_TRUE(peer.IsConnected()) << "from " << peer.AddressText();
    EXPECT_TRUE(PollUntil([&] { return ConnectionCount() > before; }))
        << peer.AddressText() << " was never accepted";
    return peer;
}

void ServerTest::ConnectPeers(int n) {
    for (int i = 0; i < n; ++i) {
        Connect(static_cast<uint8_t>(11 + i));
    }
}

std::vector<TestPeer*> ServerTest::AllPeers() {
    std::vector<TestPeer*> all;
    for (TestPeer& peer : peers) {
        all.push_back(&peer);
    }
    return all;
}

std::vector<TestPeer*> ServerTest::ConnectedPeers() {
    std::vector<TestPeer*> connected;
    for (TestPeer& peer : peers) {
        if (peer.IsConnected()) {
            connected.push_back(&peer);
        }
    }
    return connected;
}

void ServerTest::ExpectListEverywhere(const std::string& list, const std::vector<TestPeer*>& at) {
    for (TestPeer* peer : at) {
        const auto received = peer->Next();
        ASSERT_TRUE(received.has_value()) << peer->AddressText() << " received no list";
        EXPECT_EQ(received->messageType, corvane::AVAILABLE_PLAYERS)
            << peer->AddressText() << ": " << Describe(received);
        EXPECT_EQ(received->aliasList, list) << peer->AddressText();
    }
}

void ServerTest::ExpectNothingElseWasSent(TestPeer& marker) {
    const std::size_t before = Events().size();
    marker.Register(marker.Alias());
    ASSERT_TRUE(PollUntil([&] { return Events().size() > before; }));
    for (TestPeer* peer : ConnectedPeers()) {
        const auto received = peer->Next();
        EXPECT_TRUE(received && received->messageType == corvane::AVAILABLE_PLAYERS)
            << peer->AddressText() << " was sent something else first: " << Describe(received);
    }
}

std::optional<GameMessage> ServerTest::PollFor(TestPeer& peer) {
    for (int i = 0; i < 100; ++i) {
        Poll();
        if (auto received = peer.Next(20ms)) {
            return received;
        }
    }
    return std::nullopt;
}

void ServerTest::Register(TestPeer& peer, const std::string& alias) {
    const std::size_t before = Events().size();
    peer.Register(alias);
    ASSERT_TRUE(PollUntil([&] { return Events().size() > before; }));
    for (TestPeer* other : ConnectedPeers()) {
        const auto received = other->Next();
        ASSERT_TRUE(received.has_value()) << other->AddressText() << " received no list";
        ASSERT_EQ(received->messageType, corvane::AVAILABLE_PLAYERS) << Describe(received);
    }
}

void ServerTest::RegisterAll(const std::vector<std::string>& aliases) {
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        Register(peers[i], aliases[i]);
    }
}

std::vector<std::string> ServerTest::Events() const {
    std::vector<std::string> lines;
    const std::string text = EventText();
    if (text.empty()) {
        return lines;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 2;
    }
}

StartedGame GameTest::StartGame(TestPeer& requester, TestPeer& opponent) {
    StartedGame game{};
    requester.Choose(opponent.Alias());
    const int gamesBefore = GameCount();
    EXPECT_TRUE(PollUntil([&] { return GameCount() > gamesBefore; })) << "no game was created";
    for (TestPeer* peer : ConnectedPeers()) {
        const auto list = peer->Next();
        EXPECT_TRUE(list && list->messageType == corvane::AVAILABLE_PLAYERS)
            << peer->AddressText() << ": " << Describe(list);
    }
    const auto requesterStart = requester.Next();
    const auto opponentStart = opponent.Next();
    EXPECT_TRUE(requesterStart && requesterStart->messageType == corvane::START_GAME)
        << Describe(requesterStart);
    EXPECT_TRUE(opponentStart && opponentStart->messageType == corvane::START_GAME)
        << Describe(opponentStart);
    if (requesterStart && opponentStart) {
        game.requesterStart = *requesterStart;
        game.opponentStart = *opponentStart;
        const bool requesterFirst = requesterStart->yourTurn == 1;
        game.first = requesterFirst ? &requester : &opponent;
        game.second = requesterFirst ? &opponent : &requester;
    }
    return game;
}

void GameTest::PlayRelayed(TestPeer& mover, TestPeer& opponent, int32_t cell) {
    mover.Move(cell);
    const auto relayed = PollFor(opponent);
    ASSERT_TRUE(relayed.has_value()) << "move " << cell << " was not relayed";
    EXPECT_EQ(relayed->messageType, corvane::OPPONENT_MOVE) << Describe(relayed);
    EXPECT_EQ(relayed->cell, cell);
}

} // namespace servertest
