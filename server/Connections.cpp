// The connection table: the poll cycle, accepting, receiving and dispatching
// one record per connection per poll, sending, and closing.

#include "ServerDialog.h"

#include "Text.h"

using namespace server;
using corvane::GameMessage;

void VAvuzavoRaduvavAVERAV::PollConnections() {
    FlushOutgoingQueues();
    AcceptConnection();
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        // A connection closed earlier in this poll is skipped; one accepted
        // in it is read at once.
        if (m_Connections[i].inUse) {
            ReceiveMessage(i);
        }
    }
    StartPollTimer();
}

void VAvuzavoRaduvavAVERAV::FlushOutgoingQueues() {
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        ConnectionSlot& slot = m_Connections[i];
        if (!slot.inUse) {
            continue;
        }
        const auto flushed = slot.channel.Flush(slot.clientSocket);
        if (flushed.status == platform::RecordChannel::SendStatus::Failed) {
            HandleSocketError(i, flushed.error);
        }
    }
}

int VAvuzavoRaduvavAVERAV::FindFreeConnectionSlot() const {
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        if (!m_Connections[i].inUse) {
            return i;
        }
    }
    return -1;
}

void VAvuzavoRaduvavAVERAV::AcceptConnection() {
    const int i = FindFreeConnectionSlot();
    if (i == -1) {
        // No accept: a waiting client stays queued until a slot frees.
        WriteEventList("Accept refused - Maximum number of Connections reached");
        return;
    }
    ConnectionSlot& slot = m_Connections[i];
    platform::Socket accepted = m_ListenSocket.Accept(slot.clientAddress);
    if (!accepted.IsValid()) {
        const int error = platform::LastSocketError();
        if (platform::ClassifySocketError(error) != platform::SocketErrorKind::WouldBlock) {
            MessageBox("Accept failed", SOCKET_FAILURE_CAPTION);
        }
        return;
    }
    if (accepted.SetNonBlocking(true) < 0) {
        MessageBox("Could not set non-Blocking behaviour for connection socket",
                   SOCKET_FAILURE_CAPTION);
        return;
    }
    // Without it a peer that vanishes without a word would hold its slot,
    // and its opponent's game, for good.
    accepted.SetKeepAlive(platform::GAME_KEEPALIVE);
    slot.clientSocket = std::move(accepted);
    slot.channel.Reset();
    slot.inUse = true;
    WriteEventList("Client " + corvane::FormatIPv4(platform::AddressOctets(slot.clientAddress)) +
                   " Connected");
    DisplayConnectionCount();
}

void VAvuzavoRaduvavAVERAV::ReceiveMessage(int connection) {
    ConnectionSlot& slot = m_Connections[connection];
    const auto received = slot.channel.ReceiveOnce(slot.clientSocket);
    using Status = platform::RecordChannel::ReceiveStatus;
    switch (received.status) {
    case Status::Nothing:
    case Status::Partial:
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

void VAvuzavoRaduvavAVERAV::DispatchMessage(int connection, const GameMessage& message) {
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
        WriteEventList("Client " + corvane::ShowControlCharacters(m_Connections[connection].alias) +
                       " Disconnected");
        HandleConnectionLoss(connection);
        break;
    default:
        break; // a type the server does not act on
    }
}

bool VAvuzavoRaduvavAVERAV::IsConnectionInUse(int connection) const {
    return connection >= 0 && connection < corvane::MAX_CONNECTIONS &&
           m_Connections[connection].inUse;
}

void VAvuzavoRaduvavAVERAV::SendToConnection(int connection, const GameMessage& message) {
    // A connection closed by a loss found inside an earlier send of the same
    // step is sent nothing more.
    if (!IsConnectionInUse(connection)) {
        return;
    }
    ConnectionSlot& slot = m_Connections[connection];
    const auto sent = slot.channel.Send(slot.clientSocket, corvane::EncodeGameMessage(message));
    using Status = platform::RecordChannel::SendStatus;
    switch (sent.status) {
    case Status::Sent:
        break;
    case Status::Failed:
        HandleSocketError(connection, sent.error);
        break;
    case Status::Overrun:
        // Its peer has stopped reading.
        HandleConnectionLoss(connection);
        break;
    }
}

void VAvuzavoRaduvavAVERAV::HandleSocketError(int connection, int error) {
    if (platform::ClassifySocketError(error) == platform::SocketErrorKind::ConnectionLost) {
        HandleConnectionLoss(connection);
    }
}

void VAvuzavoRaduvavAVERAV::HandleConnectionLoss(int connection) {
    const int game = FindGameForConnection(connection);
    if (game == -1) {
        CloseConnection(connection);
    } else {
        AbandonGame(game, connection);
    }
}

void VAvuzavoRaduvavAVERAV::CloseConnection(int connection) {
    if (!IsConnectionInUse(connection)) {
        return;
    }
    ConnectionSlot& slot = m_Connections[connection];
    // Records sent just before the close, such as END_OF_GAME, go out ahead
    // of the end of the connection, even those still queued.
    slot.channel.Flush(slot.clientSocket);
    slot.clientSocket.ShutdownBoth();
    slot.clientSocket.Close();
    slot.inUse = false;
    slot.alias.clear();
    slot.channel.Reset();
    DisplayConnectionCount();
    SendAvailablePlayers();
    WriteEventList(corvane::FormatIPv4(platform::AddressOctets(slot.clientAddress)) +
                   " Disconnected");
}

void VAvuzavoRaduvavAVERAV::CloseAllConnections() {
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        if (m_Connections[i].inUse) {
            CloseConnection(i);
        }
    }
    m_ListenSocket.Close();
}
