// The board: the start of a game, the moves of both players and the end.

#include "ClientDialog.h"

#include "Constants.h"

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
}

void CDizoverUzivariCLIENT::OnEndOfGame(const corvane::GameMessage& message) {
    if (const char* text = EndOfGameText(message.result)) {
        MessageBox(text, "Game Over");
    }
    OnDone();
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

void CDizoverUzivariCLIENT::ClearBoard() {
    for (platform::Control& cell : m_Cells) {
        cell.SetWindowText("");
    }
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
