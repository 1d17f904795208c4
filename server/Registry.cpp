// The player registry: aliases, the lookup by alias, and the list of free
// players that every connected client receives.

#include "ServerDialog.h"

#include "Text.h"

using namespace server;
using corvane::GameMessage;

void VAvuzavoRaduvavAVERAV::RegisterAlias(int connection, const GameMessage& message) {
    // A comma would split the player in two in every list, and a control
    // character could forge lines in the Events box.
    if (corvane::AliasHasForbiddenCharacter(message.alias)) {
        WriteEventList("Alias '" + corvane::ShowControlCharacters(message.alias) + "' refused");
        return;
    }
    WriteEventList("Alias '" + message.alias + "' Registered");
    m_Connections[connection].alias = message.alias;
    SendAvailablePlayers();
}

int VAvuzavoRaduvavAVERAV::FindConnectionByAlias(std::string_view alias) const {
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        const ConnectionSlot& slot = m_Connections[i];
        if (slot.inUse && corvane::AliasesEqualIgnoringCase(alias, slot.alias)) {
            return i;
        }
    }
    return -1;
}

void VAvuzavoRaduvavAVERAV::SendAvailablePlayers() {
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
