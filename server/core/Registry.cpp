// The player registry: aliases, the lookup by alias, and the list of free
// players that every connected client receives.

#include "ServerCore.h"

#include "Text.h"

using namespace server;
using corvane::GameMessage;

void CServerCore::RegisterAlias(int connection, const GameMessage& message) {
    // A comma would split the player in two in every list, a control
    // character could forge lines in the Events box, and an alias that
    // another player holds would let its bearer take games meant for them.
    if (corvane::AliasHasForbiddenCharacter(message.alias) ||
        IsAliasTaken(connection, message.alias)) {
        RefuseAlias(connection, message.alias);
        return;
    }
    WriteEventList("Alias '" + message.alias + "' Registered");
    m_Connections[connection].alias = message.alias;
    SendAvailablePlayers();
}

bool CServerCore::IsAliasTaken(int connection, std::string_view alias) const {
    // The empty alias is nobody's: it only takes a player off the list.
    if (alias.empty()) {
        return false;
    }
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        const ConnectionSlot& slot = m_Connections[i];
        if (i != connection && slot.inUse && corvane::AliasesEqualIgnoringCase(alias, slot.alias)) {
            return true;
        }
    }
    return false;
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
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        const ConnectionSlot& slot = m_Connections[i];
        if (slot.inUse && corvane::AliasesEqualIgnoringCase(alias, slot.alias)) {
            return i;
        }
    }
    return -1;
}

void CServerCore::SendAvailablePlayers() {
    std::string list;
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        const ConnectionSlot& slot = m_Connections[i];
        if (slot.inUse && !IsInGame(i) && !slot.alias.empty()) {
            list += slot.alias;
            list += ',';
        }
    }
    if (!list.empty()) {
        list.pop_back();
    }
    m_pObserver->OnLobbyChanged();
    GameMessage message;
    message.messageType = corvane::AVAILABLE_PLAYERS;
    message.aliasList = list;
    // A send may close a connection, and that close sends a fresh list of its
    // own; this loop then goes on with the slots still in use.
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        if (m_Connections[i].inUse) {
            SendToConnection(i, message);
        }
    }
}
