// The lobby: registering an alias, the list of free players and the choice of
// an opponent.

#include "ClientDialog.h"

#include "AliasList.h"
#include "AliasRules.h"
#include "Constants.h"
#include "Text.h"

#include <string>

namespace {
constexpr const char* INPUT_ERROR_CAPTION = "'Noughts and Crosses' Client";
}

void CDizoverUzivariCLIENT::OnRegisterAlias() {
    const std::string alias = m_AliasEdit.GetWindowText();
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
    corvane::GameMessage registration;
    registration.messageType = corvane::REGISTER_ALIAS;
    registration.alias = corvane::CutAliasToWire(alias);
    if (SendToServer(registration)) {
        m_RegisteredAlias = registration.alias;
        m_AliasEdit.EnableWindow(false);
        m_RegisterButton.EnableWindow(false);
        m_PlayerList.EnableWindow(true);
        m_SelectButton.EnableWindow(true);
        SetFocusTo(m_PlayerList.Id());
    }
}

void CDizoverUzivariCLIENT::ShowAvailablePlayers(const corvane::GameMessage& message) {
    while (m_PlayerList.GetCount() > 0) {
        m_PlayerList.DeleteString(0);
    }
    // The server lists this client under the alias it registered, which is
    // what the list is compared with.
    for (const std::string& player :
         client::OtherPlayersInAliasList(message.aliasList, m_RegisteredAlias)) {
        m_PlayerList.AddString(player);
    }
    m_PlayerList.SetCurSel(0);
}

void CDizoverUzivariCLIENT::OnSelectPlayer() {
    const int selected = m_PlayerList.GetCurSel();
    if (selected < 0) {
        ShowInputError("No player selected");
        return;
    }
    corvane::GameMessage choice;
    choice.messageType = corvane::CHOOSE_OPPONENT;
    choice.alias = corvane::CutAliasToWire(m_PlayerList.GetText(selected));
    SendToServer(choice);
}

void CDizoverUzivariCLIENT::OnAliasRefused(const corvane::GameMessage& message) {
    // Back to where the player chooses an alias: the typed text stays, to be
    // changed, and nobody can be chosen under an alias the server has not
    // taken.
    m_RegisteredAlias.clear();
    while (m_PlayerList.GetCount() > 0) {
        m_PlayerList.DeleteString(0);
    }
    m_PlayerList.EnableWindow(false);
    m_SelectButton.EnableWindow(false);
    m_AliasEdit.EnableWindow(true);
    m_RegisterButton.EnableWindow(true);
    SetFocusTo(m_AliasEdit.Id());
    ShowInputError("The server refused the alias '" +
                   corvane::ShowControlCharacters(message.alias) +
                   "'. It is taken or not allowed; choose another.");
}

void CDizoverUzivariCLIENT::ShowInputError(std::string_view text) {
    MessageBox(text, INPUT_ERROR_CAPTION);
}
