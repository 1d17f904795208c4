// The board: the start of a game, the moves of both players and the end.

#include "ClientDialog.h"

#include "Board.h"
#include "ClientTemplate.h"
#include "Constants.h"
#include "Text.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

const std::string GAME_IN_PROGRESS = "Game In Progress";
const std::string CROSS = "X";
const std::string NOUGHT = "0"; // the digit zero

// The keypad as the board lies: 7 8 9 the top row, 4 5 6 the middle, 1 2 3
// the bottom. -1 for a key that is no cell.
int CellForKeypadDigit(int digit) {
    if (digit < 1 || digit > 9) {
        return -1;
    }
    const int row = 2 - (digit - 1) / 3;
    const int column = (digit - 1) % 3;
    return row * 3 + column;
}

constexpr int CENTRE_CELL = 4;
constexpr const char* GAME_OVER_CAPTION = "Game Over";
constexpr const char* CLIENT_CAPTION = "'Noughts and Crosses' Client";

const char* EndOfGameText(int32_t result) {
    switch (result) {
    case corvane::RESULT_DRAW:
        return "The game was a draw";
    case corvane::RESULT_WIN:
        return "Well done! You won";
    case corvane::RESULT_LOSE:
        return "Unlucky - You lost";
    default:
        return nullptr; // the opponent left, or a result this client does not know
    }
}

} // namespace

void CDizoverUzivariCLIENT::OnStartGame(const corvane::GameMessage& message) {
    m_SelectButton.EnableWindow(false);
    m_OpponentAliasEdit.SetWindowText(message.alias);
    if (message.token != 0) {
        m_MyToken = CROSS;
        m_OpponentToken = NOUGHT;
    } else {
        m_MyToken = NOUGHT;
        m_OpponentToken = CROSS;
    }
    m_MyTokenEdit.SetWindowText(m_MyToken);
    if (message.yourTurn == 1) {
        m_MoveStatusEdit.SetWindowText("Your Move");
        EnableEmptyCells();
    } else {
        m_MoveStatusEdit.SetWindowText("Opponent's Move");
        DisableEmptyCells();
    }
    m_GameStatusEdit.SetWindowText(GAME_IN_PROGRESS);
    ShowCursorAt(CENTRE_CELL);
    if (message.yourTurn == 1) {
        AlertIfInactive();
    }
}

bool CDizoverUzivariCLIENT::IsGameRunning() const {
    // The game status is the client's one record of whether a game runs.
    return m_GameStatusEdit.GetWindowText() == GAME_IN_PROGRESS;
}

void CDizoverUzivariCLIENT::OnOpponentMove(const corvane::GameMessage& message) {
    if (message.cell >= 0 && message.cell < corvane::BOARD_CELLS) {
        platform::Control& cell = m_Cells[static_cast<std::size_t>(message.cell)];
        cell.SetWindowText(m_OpponentToken);
        cell.EnableWindow(false);
    }
    m_MoveStatusEdit.SetWindowText("Your Move");
    EnableEmptyCells();
    AlertIfInactive();
}

void CDizoverUzivariCLIENT::OnEndOfGame(const corvane::GameMessage& message) {
    const char* text = EndOfGameText(message.result);
    if (text == nullptr && message.result != corvane::RESULT_OPPONENT_LEFT) {
        OnDone();
        return;
    }
    SetCellHighlight(m_Cells[static_cast<std::size_t>(m_CursorCell)].Id(),
                     client::CellHighlight::Cursor, false);
    std::string shown;
    if (text != nullptr) {
        HighlightDecidingLine();
        shown = text;
    } else {
        shown =
            corvane::ShowControlCharacters(m_OpponentAliasEdit.GetWindowText()) + " left the game.";
    }
    const int answer = MessageBox(shown, GAME_OVER_CAPTION,
                                  platform::OwnButton{"Play Again", client::IDPLAYAGAIN});
    if (answer != client::IDPLAYAGAIN) {
        OnDone();
    } else if (text != nullptr) {
        PlayAgainAfterGameOver();
    } else {
        ReturnToLobby();
    }
}

void CDizoverUzivariCLIENT::HighlightDecidingLine() {
    // The server alone judges; the client only shows which line did it.
    game::Board board = game::EMPTY_BOARD;
    for (std::size_t c = 0; c < board.size(); ++c) {
        const std::string mark = m_Cells[c].GetWindowText();
        board[c] = mark == CROSS ? game::CROSS : mark == NOUGHT ? game::NOUGHT : game::EMPTY;
    }
    const game::Verdict verdict = game::Judge(board);
    if (!verdict.line) {
        return;
    }
    for (int c : *verdict.line) {
        SetCellHighlight(m_Cells[static_cast<std::size_t>(c)].Id(), client::CellHighlight::Line,
                         true);
    }
}

void CDizoverUzivariCLIENT::PlayAgainAfterGameOver() {
    // The server has ended this connection with the game. The client leaves
    // it, finds the server again as at the start, and registers the same
    // alias by itself once connected.
    const std::string alias = m_RegisteredAlias;
    if (m_bConnected) {
        corvane::GameMessage disconnect;
        disconnect.messageType = corvane::CLIENT_DISCONNECT;
        // Unlike "Disconnect", a connection the server has closed already is
        // no reason to close the window: the result is not looked at.
        m_ServerChannel.Send(m_ServerSocket, corvane::EncodeGameMessage(disconnect));
        m_ConnectionStatus.SetWindowText("Disconnected");
    }
    CloseSocket();
    StopPollTimer();
    ResetControls();
    m_PlayAgainAlias = alias;
}

void CDizoverUzivariCLIENT::ReturnToLobby() {
    // The opponent left: the server keeps this player connected, registered
    // and free, so the lobby is as the last list left it.
    ClearBoard();
    m_MyTokenEdit.SetWindowText("");
    m_MoveStatusEdit.SetWindowText("");
    m_OpponentAliasEdit.SetWindowText("");
    m_GameStatusEdit.SetWindowText("No active game");
    m_PlayerList.EnableWindow(true);
    m_SelectButton.EnableWindow(true);
    if (m_PlayerList.GetCurSel() < 0) {
        m_PlayerList.SetCurSel(0);
    }
    SetFocusTo(m_PlayerList.Id());
}

bool CDizoverUzivariCLIENT::ConfirmLeavingGame() {
    // Polling waits while the player decides, so the game cannot end behind
    // the question.
    const bool polling = IsTimerRunning(corvane::POLL_TIMER);
    StopPollTimer();
    const int answer =
        MessageBox("Leave the game against " +
                       corvane::ShowControlCharacters(m_OpponentAliasEdit.GetWindowText()) +
                       "? It ends the game for both of you.",
                   CLIENT_CAPTION, platform::BoxButtons::YesNo);
    if (answer == platform::IDYES) {
        return true;
    }
    if (polling && !IsEnded()) {
        StartPollTimer();
    }
    return false;
}

void CDizoverUzivariCLIENT::OnCellClicked(int cell) {
    m_Cells[static_cast<std::size_t>(cell)].SetWindowText(m_MyToken);
    m_Cells[static_cast<std::size_t>(cell)].EnableWindow(false);
    SendMove(cell);
}

void CDizoverUzivariCLIENT::SendMove(int cell) {
    corvane::GameMessage move;
    move.messageType = corvane::CLIENT_MOVE;
    move.cell = cell;
    if (SendToServer(move)) {
        m_MoveStatusEdit.SetWindowText("Opponent's Move");
        DisableEmptyCells();
    }
}

bool CDizoverUzivariCLIENT::OnKeypadDigit(int digit) {
    const int cell = CellForKeypadDigit(digit);
    // A free cell is enabled exactly while it is the player's move.
    if (cell < 0 || !m_Cells[static_cast<std::size_t>(cell)].IsWindowEnabled()) {
        return false;
    }
    OnCellClicked(cell);
    return true;
}

bool CDizoverUzivariCLIENT::OnNavigationKey(platform::NavigationKey key) {
    if (!IsGameRunning()) {
        return false;
    }
    int row = m_CursorCell / 3;
    int column = m_CursorCell % 3;
    switch (key) {
    case platform::NavigationKey::Left:
        column = std::max(0, column - 1);
        break;
    case platform::NavigationKey::Right:
        column = std::min(2, column + 1);
        break;
    case platform::NavigationKey::Up:
        row = std::max(0, row - 1);
        break;
    case platform::NavigationKey::Down:
        row = std::min(2, row + 1);
        break;
    case platform::NavigationKey::Space:
        // Space plays the cell, and never presses a button during a game.
        if (m_Cells[static_cast<std::size_t>(m_CursorCell)].IsWindowEnabled()) {
            OnCellClicked(m_CursorCell);
        }
        return true;
    }
    ShowCursorAt(row * 3 + column);
    return true;
}

void CDizoverUzivariCLIENT::ShowCursorAt(int cell) {
    SetCellHighlight(m_Cells[static_cast<std::size_t>(m_CursorCell)].Id(),
                     client::CellHighlight::Cursor, false);
    m_CursorCell = cell;
    SetCellHighlight(m_Cells[static_cast<std::size_t>(cell)].Id(), client::CellHighlight::Cursor,
                     true);
}

void CDizoverUzivariCLIENT::ClearBoard() {
    for (platform::Control& cell : m_Cells) {
        cell.SetWindowText("");
        SetCellHighlight(cell.Id(), client::CellHighlight::Cursor, false);
        SetCellHighlight(cell.Id(), client::CellHighlight::Line, false);
    }
    m_CursorCell = CENTRE_CELL;
    DisableEmptyCells();
}

void CDizoverUzivariCLIENT::EnableEmptyCells() {
    for (platform::Control& cell : m_Cells) {
        if (cell.GetWindowText().empty()) {
            cell.EnableWindow(true);
        }
    }
}

void CDizoverUzivariCLIENT::DisableEmptyCells() {
    for (platform::Control& cell : m_Cells) {
        if (cell.GetWindowText().empty()) {
            cell.EnableWindow(false);
        }
    }
}

void CDizoverUzivariCLIENT::SetCellHighlight(int id, client::CellHighlight highlight, bool on) {
    client::SetCellHighlight(ControlWidget(id), highlight, on);
}

bool CDizoverUzivariCLIENT::IsCellHighlighted(int id, client::CellHighlight highlight) const {
    return client::IsCellHighlighted(ControlWidget(id), highlight);
}
