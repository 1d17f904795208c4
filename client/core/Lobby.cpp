// The lobby: registering an alias, the list of free players and the choice of
// an opponent.

#include "ClientCore.h"

#include "AliasList.h"
#include "AliasRules.h"
#include "Constants.h"
#include "Text.h"

#include <algorithm>

namespace client {

namespace {

// The list names this alias, in any letter case.
bool ListHolds(std::string_view list, std::string_view alias) {
    while (true) {
        const std::size_t comma = list.find(',');
        if (corvane::AliasesEqualIgnoringCase(list.substr(0, comma), alias)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

} // namespace

void CClientCore::OnRegisterAlias() {
    const std::string alias = AliasText();
    if (alias.empty()) {
        ShowInputError("Alias name cannot be blank");
        return;
    }
    // The server refuses the same aliases; refused here, the player learns
    // why.
    if (const auto problem = corvane::FindAliasProblem(corvane::CutAliasToWire(alias));
        problem != corvane::AliasProblem::None) {
        ShowInputError(corvane::DescribeAliasProblem(problem));
        return;
    }
    RegisterAlias(alias);
}

bool CClientCore::RegisterAlias(const std::string& alias) {
    corvane::GameMessage registration;
    registration.messageType = corvane::REGISTER_ALIAS;
    registration.alias = corvane::CutAliasToWire(alias);
    if (!SendToServer(registration)) {
        return false;
    }
    m_RegisteredAlias = registration.alias;
    m_RegistrationSentAt = Now();
    m_bListed = false;
    // The focus moves to the list before the alias and its button go grey,
    // so that it passes over nothing on its way.
    EnableItem(Item::PlayerList, true);
    EnableItem(Item::Select, true);
    FocusOn(Item::PlayerList);
    EnableItem(Item::Alias, false);
    EnableItem(Item::Register, false);
    return true;
}

void CClientCore::ShowAvailablePlayers(const corvane::GameMessage& message) {
    // The server lists this client under the alias it registered, which is
    // what the list is compared with.
    m_Players = OtherPlayersInAliasList(message.aliasList, m_RegisteredAlias);
    ShowPlayers(m_Players);
    if (m_RegisteredAlias.empty()) {
        return;
    }
    RegistrationAnswered();
    if (!m_bListed && ListHolds(message.aliasList, m_RegisteredAlias)) {
        m_bListed = true;
        OnListed(m_RegisteredAlias);
    }
    ChooseLocalOpponentIfListed();
}

void CClientCore::RegistrationAnswered() {
    if (!m_RegistrationSentAt) {
        return;
    }
    m_RegistrationSentAt.reset();
    // A server that answers works, whatever became of the last connections.
    if (m_RegistrationTimeout) {
        m_BackOff.Succeeded(Server());
    }
}

void CClientCore::OnSelectPlayer() {
    // A second Enter, double click or press of the button while the server
    // has not answered the first would only be refused.
    if (IsChoiceAwaitingAnswer()) {
        return;
    }
    const std::optional<std::string> selected = HighlightedPlayer();
    if (!selected) {
        ShowInputError("No player selected");
        return;
    }
    ChooseOpponent(*selected);
}

void CClientCore::ChooseOpponent(const std::string& alias) {
    corvane::GameMessage choice;
    choice.messageType = corvane::CHOOSE_OPPONENT;
    choice.alias = corvane::CutAliasToWire(alias);
    if (SendToServer(choice)) {
        m_ChoiceSentAt = Now();
    }
}

void CClientCore::ChooseLocalOpponentIfListed() {
    // On a server of this process there is only the one opponent to play.
    if (!m_Local || m_RegisteredAlias.empty() || m_GameState != GameState::NoGame ||
        IsChoiceAwaitingAnswer()) {
        return;
    }
    const bool listed = std::any_of(m_Players.begin(), m_Players.end(), [&](const std::string& p) {
        return corvane::AliasesEqualIgnoringCase(p, m_Local->opponent);
    });
    if (listed) {
        ChooseOpponent(m_Local->opponent);
    }
}

bool CClientCore::IsChoiceAwaitingAnswer() const {
    return m_ChoiceSentAt && Now() - *m_ChoiceSentAt < CHOICE_ANSWER_TIMEOUT;
}

void CClientCore::OnAliasRefused(const corvane::GameMessage& message) {
    // The server answers an alias it refuses with a record that carries it;
    // one that names another alias is about no registration of this one.
    if (m_RegisteredAlias.empty() ||
        !corvane::AliasesEqualIgnoringCase(message.alias, m_RegisteredAlias)) {
        return;
    }
    RegistrationAnswered();
    // Back to where the player chooses an alias: the typed text stays, to be
    // changed, and nobody can be chosen under an alias the server has not
    // taken.
    m_RegisteredAlias.clear();
    m_bListed = false;
    m_Players.clear();
    ShowPlayers(m_Players);
    EnableItem(Item::PlayerList, false);
    EnableItem(Item::Select, false);
    EnableItem(Item::Alias, true);
    EnableItem(Item::Register, true);
    FocusOn(Item::Alias);
    ShowMessageBox({BoxKind::AliasRefused,
                    "The server refused the alias '" +
                        corvane::ShowControlCharacters(message.alias) +
                        "'. It is taken or not allowed; choose another.",
                    CLIENT_CAPTION});
}

void CClientCore::ShowInputError(std::string_view text) {
    ShowMessageBox({BoxKind::InputError, std::string(text), CLIENT_CAPTION});
}

} // namespace client
