// Registering players and sending the list of free players: the steps, the
// sends and the lines, on the registry's verdicts.

#include "ServerCore.h"

namespace server {

using corvane::GameMessage;

void CServerCore::RegisterAlias(int connection, const GameMessage& message) {
    if (m_Registry.CheckAlias(connection, message.alias).verdict != AliasVerdict::Registered) {
        RefuseAlias(connection, message.alias);
        return;
    }
    WriteEventList("Alias '" + message.alias + "' Registered");
    m_Registry.StoreAlias(connection, message.alias);
    SendAvailablePlayers();
}

void CServerCore::RefuseAlias(int connection, const std::string& alias) {
    WriteEventList("Alias '" + alias + "' refused");
    // The refused alias comes back to its sender alone, so its player can
    // choose another; the connection keeps the alias it had.
    GameMessage refusal;
    refusal.messageType = corvane::REGISTER_ALIAS;
    refusal.alias = alias;
    SendToConnection(connection, refusal);
}

int CServerCore::FindConnectionByAlias(std::string_view alias) const {
    return m_Registry.FindConnectionByAlias(alias);
}

void CServerCore::SendAvailablePlayers() {
    GameMessage message;
    message.messageType = corvane::AVAILABLE_PLAYERS;
    message.aliasList = m_Registry.AvailablePlayers(m_Referee.PlayingConnections());
    m_pObserver->OnLobbyChanged();
    // A send may close a connection, and that close sends a fresh list of its
    // own; this loop then goes on with the slots still in use.
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        if (m_Connections[i].inUse) {
            SendToConnection(i, message);
        }
    }
}

} // namespace server
