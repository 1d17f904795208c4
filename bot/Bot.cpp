#include "Bot.h"

#include "ServerAdvertisement.h"
#include "Text.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace bot {

namespace {

using RS = platform::RecordChannel::ReceiveStatus;
using SS = platform::RecordChannel::SendStatus;

// A server that refuses this many aliases in a row will not take any: the
// player leaves and comes back later rather than ask for ever.
constexpr int MAX_ALIAS_ATTEMPTS = 99;
// Datagrams read in one turn, so a flood on the port cannot hold the player.
constexpr int DATAGRAMS_PER_TURN = 64;

// The board keeps the records' tokens as its marks.
static_assert(game::EMPTY == corvane::EMPTY_CELL && game::CELLS == corvane::BOARD_CELLS);

std::string Describe(const platform::SocketAddress& address) {
    return corvane::FormatIPv4(platform::AddressOctets(address)) + ":" +
           std::to_string(platform::AddressPort(address));
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

bool ListHolds(std::string_view list, std::string_view alias) {
    while (true) {
        const std::size_t comma = list.find(',');
        if (corvane::AliasesEqualIgnoringCase(list.substr(0, comma), alias)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list = list.substr(comma + 1);
    }
}

std::ostream& NullStream() {
    static std::ostream discard(nullptr);
    return discard;
}

} // namespace

Bot::Bot(Options options, Environment environment)
    : m_options(std::move(options)), m_environment(std::move(environment)) {
    m_alias = CandidateAlias(m_options.alias, 1);
}

std::ostream& Bot::Say() {
    std::ostream& out =
        m_environment.diagnostics != nullptr ? *m_environment.diagnostics : NullStream();
    return out << "corvane-bot: ";
}

bool Bot::Start(Clock::time_point now) {
    m_now = now;
    if (m_options.server) {
        m_server = platform::MakeSocketAddress(m_options.server->octets, m_options.server->port);
        ConnectToServer();
        return true;
    }
    m_discovery = platform::Socket::Create(platform::Socket::Kind::Udp);
    // Bound to every address and shared, as the client binds it: a socket
    // bound to a unicast address hears no broadcast, and other players on
    // this computer listen on the same port.
    if (!m_discovery.IsValid() || m_discovery.SetNonBlocking(true) != 0 ||
        m_discovery.SetReuseAddress(true) != 0 ||
        m_discovery.Bind(platform::MakeSocketAddress({0, 0, 0, 0}, corvane::ADVERTISEMENT_PORT)) !=
            0) {
        Say() << "cannot listen for the server's advertisement on UDP port "
              << corvane::ADVERTISEMENT_PORT << ": " << ErrorText(platform::LastSocketError())
              << "\n";
        return false;
    }
    m_phase = Phase::Discovering;
    Say() << "looking for a server\n";
    return true;
}

void Bot::Advance(Clock::time_point now) {
    m_now = now;
    if (m_discovery.IsValid()) {
        ReadAdvertisements();
    }
    if (m_phase == Phase::Reconnecting && m_reconnectDue && now >= *m_reconnectDue) {
        ConnectToServer();
    }
    if (m_connected) {
        Flush();
    }
    if (m_connected) {
        ReceiveRecord();
    }
    if (m_connected && m_moveDue && now >= *m_moveDue) {
        PlayMove();
    }
}

Bot::Wait Bot::NextWait() const {
    Wait wait;
    if (m_discovery.IsValid()) {
        wait.descriptors.push_back({m_discovery.Handle(), POLLIN, 0});
    }
    if (m_connected) {
        const short events = m_channel.QueuedBytes() > 0 ? POLLIN | POLLOUT : POLLIN;
        wait.descriptors.push_back({m_connection.Handle(), events, 0});
    }
    for (const auto& due : {m_moveDue, m_reconnectDue}) {
        if (due && (!wait.deadline || *due < *wait.deadline)) {
            wait.deadline = due;
        }
    }
    return wait;
}

void Bot::Stop() {
    if (m_connected) {
        if (m_phase == Phase::Playing) {
            FinishGame(GameResult::Unfinished);
        }
        SendDisconnect();
        m_connection.ShutdownBoth();
        m_connection.Close();
        m_connected = false;
        Say() << "left the server\n";
    }
    m_discovery.Close();
    m_moveDue.reset();
    m_reconnectDue.reset();
}

// Only the first advertisement heard while looking counts; the ones that
// arrive meanwhile are read and dropped, so none is stale when the player
// looks again.
void Bot::ReadAdvertisements() {
    for (int i = 0; i < DATAGRAMS_PER_TURN; ++i) {
        corvane::ServerAdvertisementBytes buffer{};
        const ssize_t received = m_discovery.ReceiveFrom(buffer);
        if (received < 0) {
            if (platform::ClassifySocketError(platform::LastSocketError()) ==
                platform::SocketErrorKind::WouldBlock) {
                return;
            }
            continue; // a datagram too long to be an advertisement
        }
        const auto datagram =
            std::span<const uint8_t>(buffer).first(static_cast<std::size_t>(received));
        if (m_phase != Phase::Discovering ||
            corvane::DatagramMessageType(datagram) != corvane::SERVER_ADVERTISEMENT ||
            datagram.size() < corvane::SERVER_ADVERTISEMENT_SIZE) {
            continue;
        }
        const auto advertisement = corvane::DecodeServerAdvertisement(datagram);
        m_server =
            platform::MakeSocketAddress(advertisement.serverAddress, advertisement.serverPort);
        Say() << "heard the server '" << corvane::ShowControlCharacters(advertisement.serverName)
              << "' at " << Describe(*m_server) << "\n";
        ConnectToServer();
        return;
    }
}

void Bot::ConnectToServer() {
    m_reconnectDue.reset();
    m_channel.Reset();
    m_connection = platform::Socket::Create(platform::Socket::Kind::Tcp);
    if (!m_connection.IsValid() || m_connection.Connect(*m_server, CONNECT_TIMEOUT) != 0 ||
        m_connection.SetNonBlocking(true) != 0) {
        Say() << "cannot connect to " << Describe(*m_server) << ": "
              << ErrorText(platform::LastSocketError()) << "\n";
        m_connection.Close();
        ConnectFailed();
        return;
    }
    // A server that vanishes without a word is found in about 30 s.
    m_connection.SetKeepAlive(platform::GAME_KEEPALIVE);
    m_connected = true;
    m_phase = Phase::Lobby;
    m_attempt = 1;
    m_listed = false;
    Say() << "connected to " << Describe(*m_server) << "\n";
    Register();
}

void Bot::ConnectFailed() {
    if (m_discovery.IsValid()) {
        m_phase = Phase::Discovering;
        Say() << "looking for a server\n";
        return;
    }
    m_phase = Phase::Reconnecting;
    m_reconnectDue = m_now + RETRY_DELAY;
}

// The connection is over, whoever ended it: the player comes back shortly,
// first to the server it knows, and looks for one if that fails.
void Bot::EndConnection() {
    if (m_phase == Phase::Playing) {
        FinishGame(GameResult::Unfinished);
    }
    m_connection.Close();
    m_connected = false;
    m_channel.Reset();
    m_moveDue.reset();
    m_phase = Phase::Reconnecting;
    m_reconnectDue = m_now + RECONNECT_DELAY;
}

void Bot::Register() {
    m_alias = CandidateAlias(m_options.alias, m_attempt);
    corvane::GameMessage registration;
    registration.messageType = corvane::REGISTER_ALIAS;
    registration.alias = m_alias;
    if (!Send(registration)) {
        EndConnection();
    }
}

void Bot::ReceiveRecord() {
    while (true) {
        const platform::RecordChannel::Received received = m_channel.ReceiveOnce(m_connection);
        switch (received.status) {
        case RS::Record:
            Handle(corvane::DecodeGameMessage(received.record));
            return;
        case RS::Partial:
            continue; // the rest of the record may already be there
        case RS::Nothing:
            return;
        case RS::Closed:
            Say() << "the server closed the connection\n";
            SendDisconnect();
            EndConnection();
            return;
        case RS::Failed:
            // Whatever the error, nothing more can be read from this
            // connection, and a player that stays is never chosen again.
            Say() << "lost the connection: " << ErrorText(received.error) << "\n";
            EndConnection();
            return;
        }
    }
}

void Bot::Handle(const corvane::GameMessage& message) {
    switch (message.messageType) {
    case corvane::REGISTER_ALIAS:
        OnAliasRefused(message);
        break;
    case corvane::AVAILABLE_PLAYERS:
        OnAvailablePlayers(message);
        break;
    case corvane::START_GAME:
        OnStartGame(message);
        break;
    case corvane::OPPONENT_MOVE:
        OnOpponentMove(message);
        break;
    case corvane::END_OF_GAME:
        OnEndOfGame(message);
        break;
    default:
        break;
    }
}

// The server answers an alias it refuses with a REGISTER_ALIAS record that
// carries it.
void Bot::OnAliasRefused(const corvane::GameMessage& message) {
    if (m_phase != Phase::Lobby || !corvane::AliasesEqualIgnoringCase(message.alias, m_alias)) {
        return;
    }
    Say() << "the server refused the alias '" << m_alias << "'\n";
    if (m_attempt >= MAX_ALIAS_ATTEMPTS) {
        SendDisconnect();
        EndConnection();
        return;
    }
    ++m_attempt;
    Register();
}

void Bot::OnAvailablePlayers(const corvane::GameMessage& message) {
    if (!m_listed && ListHolds(message.aliasList, m_alias)) {
        m_listed = true;
        Say() << "in the lobby as '" << m_alias << "'\n";
    }
}

void Bot::OnStartGame(const corvane::GameMessage& message) {
    if (m_phase == Phase::Playing) {
        FinishGame(GameResult::Unfinished);
    }
    m_phase = Phase::Playing;
    m_board = EMPTY_BOARD;
    m_mark = message.token != 0 ? 1 : 0;
    m_opponent = message.alias;
    const bool first = message.yourTurn == 1;
    Say() << "playing '" << corvane::ShowControlCharacters(m_opponent) << "' as "
          << (m_mark == 1 ? "X" : "0") << (first ? ", moving first" : ", moving second") << "\n";
    m_moveDue.reset();
    if (first) {
        ScheduleMove();
    }
}

void Bot::OnOpponentMove(const corvane::GameMessage& message) {
    if (m_phase != Phase::Playing) {
        return;
    }
    // The server relays only moves onto free cells; anything else changes no
    // cell, but the move is still the player's.
    if (message.cell >= 0 && message.cell < corvane::BOARD_CELLS &&
        m_board[message.cell] == corvane::EMPTY_CELL) {
        m_board[message.cell] = m_mark == 0 ? 1 : 0;
    }
    ScheduleMove();
}

void Bot::OnEndOfGame(const corvane::GameMessage& message) {
    if (m_phase != Phase::Playing) {
        return;
    }
    const GameResult result = ResultOfEndOfGame(message.result);
    FinishGame(result);
    // An opponent who left leaves this connection open and the player free
    // in the lobby; after any other end the server closes it.
    if (result != GameResult::OpponentLeft) {
        SendDisconnect();
        m_connection.ShutdownBoth();
        EndConnection();
    }
}

void Bot::ScheduleMove() {
    const auto shortest = m_options.pauseMin.count();
    const auto span = static_cast<uint64_t>(m_options.pauseMax.count() - shortest) + 1;
    const auto pause = shortest + static_cast<int64_t>(m_environment.random() % span);
    m_moveDue = m_now + std::chrono::milliseconds(pause);
}

void Bot::PlayMove() {
    m_moveDue.reset();
    if (m_phase != Phase::Playing) {
        return;
    }
    const int cell = game::ChooseMove(m_board, m_mark, m_options.level, m_environment.random());
    if (cell < 0) {
        return;
    }
    m_board[cell] = m_mark;
    corvane::GameMessage move;
    move.messageType = corvane::CLIENT_MOVE;
    move.cell = cell;
    if (!Send(move)) {
        EndConnection();
    }
}

void Bot::FinishGame(GameResult result) {
    m_phase = Phase::Lobby;
    m_moveDue.reset();
    if (m_environment.games != nullptr) {
        const auto when =
            m_environment.wallClock ? m_environment.wallClock() : std::chrono::system_clock::now();
        *m_environment.games << FormatGameLine(when, m_opponent, result) << std::endl;
    }
    Say() << "game against '" << corvane::ShowControlCharacters(m_opponent)
          << "': " << ResultName(result) << "\n";
}

// False when the connection is gone: the send failed with a lost connection,
// or the server has left so much unread that it has stopped reading.
bool Bot::Send(const corvane::GameMessage& message) {
    const auto sent = m_channel.Send(m_connection, corvane::EncodeGameMessage(message));
    switch (sent.status) {
    case SS::Sent:
        return true;
    case SS::Failed:
        return platform::ClassifySocketError(sent.error) !=
               platform::SocketErrorKind::ConnectionLost;
    case SS::Overrun:
        return false;
    }
    return false;
}

void Bot::SendDisconnect() {
    corvane::GameMessage disconnect;
    disconnect.messageType = corvane::CLIENT_DISCONNECT;
    Send(disconnect);
}

void Bot::Flush() {
    if (m_channel.QueuedBytes() == 0) {
        return;
    }
    const auto flushed = m_channel.Flush(m_connection);
    if (flushed.status == SS::Failed &&
        platform::ClassifySocketError(flushed.error) == platform::SocketErrorKind::ConnectionLost) {
        EndConnection();
    }
}

} // namespace bot
