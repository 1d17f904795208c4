/*
 * Drives the server core over a network in memory, one poll at a time, and plays its clients by
 * script. A TestPeer queues encoded messages on its end and cuts the bytes that come back into
 * fixed-size records, which the tests read one by one. The fixtures add peers, poll, and check
 * those records. Reading follows the order of the stream, so a helper that expects a list or a
 * START_GAME needs the earlier records to have been read. Helpers wait on the events and counts
 * the view was shown, never on time.
 */
#include "ServerFixture.h"

#include <algorithm>
#include <sstream>

namespace servertest {

using corvane::GameMessage;

namespace {

// Far more polls than any step of a test needs: a poll takes one record from
// each connection, and no test queues more than a few at once.
constexpr int MOST_POLLS = 50;

} // namespace

// The source port is the same for every peer, so the host byte alone tells two of them apart. The
// server takes the connection up only at a later poll.
TestPeer::TestPeer(platform::MemoryNetwork& network, const platform::SocketAddress& server,
                   uint8_t host)
    : m_end(&network.Connect(server, platform::MakeSocketAddress({127, 0, 0, host}, 40000))),
      m_host(host) {}

// Uses m_end, which belongs to the network, so a peer must be destroyed before its network.
// ServerTest declares its peers after the network for that order.
TestPeer::~TestPeer() {
    Close();
}

// A server that has only shut down its sending side still counts as connected here, though
// IsClosedByServer may already be true.
bool TestPeer::IsConnected() const {
    return !m_closed && !m_end->IsRefused() && !m_end->ServerClosed();
}

std::string TestPeer::AddressText() const {
    return "127.0.0." + std::to_string(m_host);
}

void TestPeer::SendBytes(std::span<const uint8_t> bytes) {
    m_end->Send(bytes);
}

void TestPeer::Send(const GameMessage& message) {
    SendBytes(corvane::EncodeGameMessage(message));
}

void TestPeer::Register(const std::string& alias) {
    GameMessage message = Message(corvane::REGISTER_ALIAS);
    message.alias = alias;
    Send(message);
    // Remembered when sent, not when the server accepts it. StartGame and ExpectNothingElseWasSent
    // later read it through Alias().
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
    if (!m_closed) {
        m_end->Close();
        m_closed = true;
    }
}

// Setting m_closed keeps the destructor from closing an end that was already reset.
void TestPeer::Reset() {
    m_end->Reset();
    m_closed = true;
}

// Each reading method calls this first, so a test never has to fetch bytes itself. Records are
// only appended, which keeps the positions m_read and m_logStart valid.
void TestPeer::Collect() {
    const std::vector<uint8_t> bytes = m_end->Take();
    m_bytesReceived += bytes.size();
    m_partial.insert(m_partial.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    // Cuts off whole records only: with two and a half records waiting, two are stored and the
    // half stays in m_partial until a later call completes it. Since at never passes the size, the
    // unsigned subtraction cannot wrap.
    for (; m_partial.size() - at >= corvane::GAME_MESSAGE_SIZE; at += corvane::GAME_MESSAGE_SIZE) {
        corvane::GameMessageBytes record;
        std::copy_n(m_partial.begin() + static_cast<std::ptrdiff_t>(at), record.size(),
                    record.begin());
        m_records.push_back(record);
    }
    m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(at));
}

std::optional<GameMessage> TestPeer::Next() {
    const auto bytes = NextBytes();
    if (!bytes) {
        return std::nullopt;
    }
    return corvane::DecodeGameMessage(*bytes);
}

std::optional<corvane::GameMessageBytes> TestPeer::NextBytes() {
    Collect();
    if (m_read == m_records.size()) {
        return std::nullopt;
    }
    return m_records[m_read++];
}

// Unread records or a partial one keep this false even after the server has ended the connection,
// so a test must read everything with Next first.
bool TestPeer::IsClosedByServer() {
    Collect();
    return m_read == m_records.size() && m_partial.empty() &&
           (m_end->ServerShutDown() || m_end->ServerClosed());
}

std::vector<GameMessage> TestPeer::SentRecords() {
    Collect();
    std::vector<GameMessage> sent;
    for (std::size_t i = m_logStart; i < m_records.size(); ++i) {
        sent.push_back(corvane::DecodeGameMessage(m_records[i]));
    }
    return sent;
}

// Moves only the start of the log. Unread records stay unread, and Next still returns them.
void TestPeer::ClearLog() {
    Collect();
    m_logStart = m_records.size();
    m_sendCallsAtClear = m_end->SendCalls();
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

ServerTest::ServerTest() {
    server.SetLocalAddress({127, 0, 0, 1}, TEST_PORT);
}

void ServerTest::Enable() {
    ASSERT_TRUE(server.OpenListenSocket(TEST_PORT));
    ASSERT_TRUE(server.StartListening());
    // The streamed text is evaluated only when the assertion fails, so front() is not called on an
    // empty list.
    ASSERT_TRUE(Failures().empty()) << Failures().front().text;
}

void ServerTest::Poll(int times) {
    for (int i = 0; i < times; ++i) {
        server.OnPollTimer();
    }
}

// Polls before it asks, so at least one poll runs even if done() held from the start.
bool ServerTest::PollUntil(const std::function<bool()>& done) {
    for (int i = 0; i < MOST_POLLS; ++i) {
        Poll();
        if (done()) {
            return true;
        }
    }
    return false;
}

TestPeer& ServerTest::AddPeer(uint8_t host) {
    return peers.emplace_back(network, ServerAddress(), host);
}

TestPeer& ServerTest::Connect(uint8_t host) {
    const int before = ConnectionCount();
    TestPeer& peer = AddPeer(host);
    EXPECT_TRUE(peer.IsConnected()) << "from " << peer.AddressText();
    Poll();
    EXPECT_EQ(ConnectionCount(), before + 1) << peer.AddressText() << " was not accepted";
    return peer;
}

// Three peers get hosts 11, 12 and 13. A second call in the same test would start at 11 again and
// repeat those addresses.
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

std::vector<std::string> ServerTest::EventsSince(std::size_t mark) const {
    const auto& all = Events();
    // A mark past the end is cut to the size, so mark 5 with three events gives an empty result.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
}

void ServerTest::ClearSendLog() {
    for (TestPeer& peer : peers) {
        peer.ClearLog();
    }
}

// Reads one record per peer and does not poll, so the server must have sent the list before the
// call.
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
    // Counted before the marker registers, so the wait ends at the event its own message causes.
    const std::size_t before = Events().size();
    marker.Register(marker.Alias());
    ASSERT_TRUE(PollUntil([&] { return Events().size() > before; }));
    for (TestPeer* peer : ConnectedPeers()) {
        const auto received = peer->Next();
        EXPECT_TRUE(received && received->messageType == corvane::AVAILABLE_PLAYERS)
            << peer->AddressText() << " was sent something else first: " << Describe(received);
    }
}

// Returns the oldest unread record, which may have arrived before the call.
std::optional<GameMessage> ServerTest::PollFor(TestPeer& peer) {
    for (int i = 0; i < MOST_POLLS; ++i) {
        Poll();
        if (auto received = peer.Next()) {
            return received;
        }
    }
    return std::nullopt;
}

void ServerTest::Register(TestPeer& peer, const std::string& alias) {
    const std::size_t before = Events().size();
    peer.Register(alias);
    ASSERT_TRUE(PollUntil([&] { return Events().size() > before; }));
    // Takes the list from every connected peer, the registering one included. A list left unread
    // would turn up as the next record in a later check.
    for (TestPeer* other : ConnectedPeers()) {
        const auto received = other->Next();
        ASSERT_TRUE(received.has_value()) << other->AddressText() << " received no list";
        ASSERT_EQ(received->messageType, corvane::AVAILABLE_PLAYERS) << Describe(received);
    }
}

// Needs at least as many peers as aliases, connected beforehand.
void ServerTest::RegisterAll(const std::vector<std::string>& aliases) {
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        Register(peers[i], aliases[i]);
    }
}

StartedGame GameTest::StartGame(TestPeer& requester, TestPeer& opponent) {
    // Starts with null players, and they stay null if either START_GAME is missing, since the
    // expectations here do not stop the test.
    StartedGame game{};
    requester.Choose(opponent.Alias());
    // Choose has only queued its message, so the count read here is still the one from before the
    // new game.
    const int gamesBefore = GameCount();
    EXPECT_TRUE(PollUntil([&] { return GameCount() > gamesBefore; })) << "no game was created";
    // The list comes before START_GAME in each player's stream, so it has to be read first.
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
        // Only the requester's yourTurn decides the order; any value but 1 makes the opponent
        // first.
        const bool requesterFirst = requesterStart->yourTurn == 1;
        game.first = requesterFirst ? &requester : &opponent;
        game.second = requesterFirst ? &opponent : &requester;
    }
    return game;
}

// The opponent must have no unread records, or PollFor would return an older one in place of the
// move. It does not suit a move after which the opponent's next record is something else.
void GameTest::PlayRelayed(TestPeer& mover, TestPeer& opponent, int32_t cell) {
    mover.Move(cell);
    const auto relayed = PollFor(opponent);
    ASSERT_TRUE(relayed.has_value()) << "move " << cell << " was not relayed";
    EXPECT_EQ(relayed->messageType, corvane::OPPONENT_MOVE) << Describe(relayed);
    EXPECT_EQ(relayed->cell, cell);
}

} // namespace servertest
