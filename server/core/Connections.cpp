// The connection table: the poll cycle, accepting, receiving and dispatching
// one record per connection per poll, sending, and closing.

#include "ServerCore.h"

#include "Text.h"

namespace server {

using corvane::GameMessage;

namespace {
// Far more than the free slots and the connections that die in the queue
// beside them in one poll.
constexpr int MAX_ACCEPT_CALLS_PER_POLL = 64;
} // namespace

void CServerCore::PollConnections(Clock::time_point now) {
    AcceptConnection();
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        // A connection closed earlier in this poll is skipped; one accepted
        // in it is read at once.
        if (m_Connections[i].inUse) {
            ReceiveMessage(i, now);
        }
    }
    SendQueuedRecords();
    StartPollTimer();
}

void CServerCore::SendQueuedRecords() {
    // One send call hands each connection all that the poll queued for it,
    // and what an earlier send left behind. A loss found here closes a
    // connection, and that close queues records for others (the list, the
    // opponent's END_OF_GAME): a connection not yet sent to in this poll gets
    // them in another pass; one already sent to, at the next poll, so that
    // it never gets two lists in one poll.
    std::array<bool, corvane::MAX_CONNECTIONS> sent{};
    bool lostOne = true;
    while (lostOne) {
        lostOne = false;
        for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
            ConnectionSlot& slot = m_Connections[i];
            if (slot.inUse && !sent[i] && slot.channel.QueuedBytes() > 0) {
                sent[i] = true;
                lostOne = !SendQueued(i) || lostOne;
            }
        }
    }
}

// False when the send lost the connection.
bool CServerCore::SendQueued(int connection) {
    ConnectionSlot& slot = m_Connections[connection];
    const auto sent = slot.channel.Flush(*slot.clientSocket);
    using Status = platform::RecordChannel::SendStatus;
    switch (sent.status) {
    case Status::Sent:
        return true;
    case Status::Failed:
        HandleSocketError(connection, sent.error);
        return slot.inUse;
    case Status::Overrun:
        // Its peer has stopped reading.
        HandleConnectionLoss(connection);
        return false;
    }
    return true;
}

int CServerCore::FindFreeConnectionSlot() const {
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        if (!m_Connections[i].inUse) {
            return i;
        }
    }
    return -1;
}

void CServerCore::AcceptConnection() {
    int i = FindFreeConnectionSlot();
    if (i == -1) {
        // No accept: a waiting client stays queued until a slot frees.
        WriteEventList("Accept refused - Maximum number of Connections reached");
        return;
    }
    // Every waiting connection while a slot is free: taken one a poll, a
    // flood of connections that close at once fills the listening queue
    // ahead of an honest client. The bound only keeps a listener that fails
    // every call with a network error from holding the poll for good.
    for (int calls = 0; i != -1 && calls < MAX_ACCEPT_CALLS_PER_POLL && AcceptOneConnection(i);
         ++calls) {
        i = FindFreeConnectionSlot();
    }
}

// True when another connection may be waiting.
bool CServerCore::AcceptOneConnection(int i) {
    ConnectionSlot& slot = m_Connections[i];
    platform::AcceptResult accepted = m_ListenSocket->Accept();
    if (!accepted.connection) {
        // A connection that died in the queue is no client waiting, and
        // must not stop polling behind a box; the one behind it may live.
        if (platform::IsPendingConnectionError(accepted.error)) {
            return true;
        }
        if (platform::ClassifySocketError(accepted.error) !=
            platform::SocketErrorKind::WouldBlock) {
            Fail(FailureKind::Accept, accepted.error, "Accept failed");
        }
        return false;
    }
    slot.clientAddress = accepted.peer;
    if (const int error = accepted.connection->SetNonBlocking(); error != 0) {
        Fail(FailureKind::ConnectionNonBlocking, error,
             "Could not set non-Blocking behaviour for connection socket");
        return false;
    }
    // Without it a peer that vanishes without a word would hold its slot,
    // and its opponent's game, for good.
    accepted.connection->SetKeepAlive(platform::GAME_KEEPALIVE);
    slot.clientSocket = std::move(accepted.connection);
    slot.channel.Reset();
    slot.inUse = true;
    m_Registry.Admit(i);
    WriteEventList("Client " + corvane::FormatIPv4(platform::AddressOctets(slot.clientAddress)) +
                   " Connected");
    DisplayConnectionCount();
    return true;
}

void CServerCore::ReceiveMessage(int connection, Clock::time_point now) {
    ConnectionSlot& slot = m_Connections[connection];
    const bool wasPartial = slot.channel.PartialBytes() > 0;
    const auto received = slot.channel.ReceiveOnce(*slot.clientSocket);
    using Status = platform::RecordChannel::ReceiveStatus;
    switch (received.status) {
    case Status::Nothing:
    case Status::Partial:
        if (received.status == Status::Partial && !wasPartial) {
            slot.partialSince = now;
        }
        // The receive comes first, so a record that was sent on time but
        // read late, behind a box, is taken whole and not held against its
        // peer.
        if (HasStalled(slot, now)) {
            HandleConnectionLoss(connection);
        }
        return;
    case Status::Failed:
        HandleSocketError(connection, received.error);
        return;
    case Status::Closed:
        // The client closed its end; nothing more will come from it.
        HandleConnectionLoss(connection);
        return;
    case Status::Record:
        DispatchMessage(connection, corvane::DecodeGameMessage(received.record));
        return;
    }
}

bool CServerCore::HasStalled(const ConnectionSlot& slot, Clock::time_point now) const {
    // A peer that sends part of a record and then waits holds a slot that an
    // honest client could play in.
    return slot.channel.PartialBytes() > 0 && now - slot.partialSince > PARTIAL_RECORD_TIMEOUT;
}

void CServerCore::DispatchMessage(int connection, const GameMessage& message) {
    switch (message.messageType) {
    case corvane::REGISTER_ALIAS:
        RegisterAlias(connection, message);
        break;
    case corvane::CHOOSE_OPPONENT:
        ChooseOpponent(connection, message);
        break;
    case corvane::CLIENT_MOVE:
        ClientMove(connection, message);
        break;
    case corvane::CLIENT_DISCONNECT:
        WriteEventList("Client " + m_Registry.Alias(connection) + " Disconnected");
        HandleConnectionLoss(connection);
        break;
    default:
        break; // a type the server does not act on
    }
}

bool CServerCore::IsConnectionInUse(int connection) const {
    return connection >= 0 && connection < corvane::MAX_CONNECTIONS &&
           m_Connections[connection].inUse;
}

void CServerCore::SendToConnection(int connection, const GameMessage& message) {
    if (!IsConnectionInUse(connection)) {
        return;
    }
    // The record goes out at the end of the poll, or before a close; so no
    // loss can interrupt the step that sends it, and a client never finds two
    // lists waiting for it, only the newest.
    platform::RecordChannel& channel = m_Connections[connection].channel;
    const corvane::GameMessageBytes record = corvane::EncodeGameMessage(message);
    if (message.messageType == corvane::AVAILABLE_PLAYERS) {
        channel.QueueReplacing(record);
    } else {
        channel.Queue(record);
    }
}

void CServerCore::HandleSocketError(int connection, int error) {
    if (platform::ClassifySocketError(error) == platform::SocketErrorKind::ConnectionLost) {
        HandleConnectionLoss(connection);
    }
}

void CServerCore::HandleConnectionLoss(int connection) {
    const int game = m_Referee.FindGameForConnection(connection);
    if (game == -1) {
        CloseConnection(connection);
    } else {
        AbandonGame(game, connection);
    }
}

void CServerCore::CloseConnection(int connection) {
    if (!IsConnectionInUse(connection)) {
        return;
    }
    ConnectionSlot& slot = m_Connections[connection];
    // Records sent just before the close, such as END_OF_GAME, go out ahead
    // of the end of the connection, even those still queued.
    slot.channel.Flush(*slot.clientSocket);
    slot.clientSocket->ShutdownBoth();
    slot.clientSocket.reset();
    slot.inUse = false;
    m_Registry.Release(connection);
    slot.channel.Reset();
    DisplayConnectionCount();
    SendAvailablePlayers();
    WriteEventList(corvane::FormatIPv4(platform::AddressOctets(slot.clientAddress)) +
                   " Disconnected");
}

void CServerCore::CloseAllConnections() {
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        if (m_Connections[i].inUse) {
            CloseConnection(i);
        }
    }
    m_ListenSocket.reset();
}

} // namespace server
