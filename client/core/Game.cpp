// The game: its start, the moves of both players, the end, and another game
// after it.

#include "ClientCore.h"

#include "Constants.h"
#include "Text.h"

namespace client {

namespace {

constexpr std::string_view CROSS_TEXT = "X";
constexpr std::string_view NOUGHT_TEXT = "0"; // the digit zero

std::string_view CellMarkText(game::Mark mark) {
    return mark == game::CROSS ? CROSS_TEXT : mark == game::NOUGHT ? NOUGHT_TEXT : "";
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

// The board keeps the records' tokens as its marks.
static_assert(game::EMPTY == corvane::EMPTY_CELL && game::CELLS == corvane::BOARD_CELLS);

void CClientCore::OnStartGame(const corvane::GameMessage& message) {
    m_ChoiceSentAt.reset();
    EnableItem(Item::Select, false);
    m_OpponentAlias = message.alias;
    ShowText(Field::OpponentAlias, message.alias);
    SetMarks(message.token);
    ShowText(Field::MyToken, m_MyToken);
    m_Board = game::EMPTY_BOARD;
    m_DecidingLine.reset();
    m_GameState = GameState::Playing;
    const bool playerFirst = message.yourTurn == 1;
    ShowText(Field::MoveStatus, playerFirst ? "Your Move" : "Opponent's Move");
    ShowText(Field::GameStatus, "Game In Progress");
    if (playerFirst) {
        EnableEmptyCells();
    } else {
        DisableEmptyCells();
    }
    OnGameStarted();
    if (playerFirst && IsGameRunning()) {
        AlertPlayersMove();
    }
}

void CClientCore::SetMarks(int32_t token) {
    m_MyMark = token != 0 ? game::CROSS : game::NOUGHT;
    m_OpponentMark = game::Opponent(m_MyMark);
    m_MyToken = CellMarkText(m_MyMark);
    m_OpponentToken = CellMarkText(m_OpponentMark);
}

bool CClientCore::IsCellPlayable(int cell) const {
    return IsPlayersMove() && game::IsCell(cell) &&
           m_Board[static_cast<std::size_t>(cell)] == game::EMPTY;
}

std::string_view CClientCore::CellText(int cell) const {
    if (!game::IsCell(cell)) {
        return "";
    }
    return CellMarkText(m_Board[static_cast<std::size_t>(cell)]);
}

void CClientCore::OnOpponentMove(const corvane::GameMessage& message) {
    // The client does not check that the cell was free: a mark already
    // there is overwritten, as the server relayed it.
    if (game::IsCell(message.cell)) {
        m_Board[static_cast<std::size_t>(message.cell)] = m_OpponentMark;
    }
    // A move that won or filled the board leaves nothing to play: the end of
    // the game follows it, and no move may go out in between.
    if (game::Judge(m_Board).IsOver()) {
        DisableEmptyCells();
        return;
    }
    ShowText(Field::MoveStatus, "Your Move");
    EnableEmptyCells();
    AlertPlayersMove();
}

void CClientCore::OnEndOfGame(const corvane::GameMessage& message) {
    m_LastResult = message.result;
    const char* text = EndOfGameText(message.result);
    if (text == nullptr && message.result != corvane::RESULT_OPPONENT_LEFT) {
        OnDone();
        return;
    }
    m_GameState = GameState::Over;
    m_bPlayersMove = false;
    std::string shown;
    if (text != nullptr) {
        // The server alone judges; the client only shows which line did it.
        m_DecidingLine = game::Judge(m_Board).line;
        shown = text;
    } else {
        shown = corvane::ShowControlCharacters(m_OpponentAlias) + " left the game.";
    }
    ShowBoard();
    // A key typed just after the last move must not end the program.
    BoxRequest box{BoxKind::GameOver, shown, GAME_OVER_CAPTION, BoxButtons::OkPlayAgain};
    box.defaultAnswer = BoxAnswer::PlayAgain;
    const BoxAnswer answer = ShowMessageBox(box);
    if (answer != BoxAnswer::PlayAgain) {
        OnDone();
    } else if (text != nullptr) {
        PlayAgainAfterGameOver();
    } else {
        ReturnToLobby();
    }
}

void CClientCore::PlayAgainAfterGameOver() {
    // The server has ended this connection with the game. The client leaves
    // it, connects again to the same server at the next tick, and registers
    // the same alias by itself once connected.
    const std::string alias = m_RegisteredAlias;
    if (m_bConnected) {
        SendDisconnectRecord();
        ShowText(Field::ConnectionStatus, "Disconnected");
    }
    CloseSocket();
    StopPollTimer();
    ResetControls();
    m_PlayAgainAlias = alias;
    m_bAfterPlayAgain = true;
    if (!m_Preferred) {
        m_Preferred = Preferred{Server(), Origin::SameServerAgain};
    }
}

void CClientCore::ReturnToLobby() {
    // The opponent left: the server keeps this player connected, registered
    // and free, so the lobby is as the last list left it.
    m_GameState = GameState::NoGame;
    ClearBoard();
    ShowText(Field::MyToken, "");
    ShowText(Field::MoveStatus, "");
    ShowText(Field::OpponentAlias, "");
    m_OpponentAlias.clear();
    ShowText(Field::GameStatus, "No active game");
    EnableItem(Item::PlayerList, true);
    EnableItem(Item::Select, true);
    if (!HighlightedPlayer()) {
        ShowPlayers(m_Players);
    }
    FocusOn(Item::PlayerList);
}

void CClientCore::OnCellClicked(int cell) {
    if (!IsCellPlayable(cell)) {
        return;
    }
    m_Board[static_cast<std::size_t>(cell)] = m_MyMark;
    ShowBoard();
    SendMove(cell);
}

void CClientCore::SendMove(int cell) {
    corvane::GameMessage move;
    move.messageType = corvane::CLIENT_MOVE;
    move.cell = cell;
    if (SendToServer(move) && IsGameRunning()) {
        ShowText(Field::MoveStatus, "Opponent's Move");
        DisableEmptyCells();
    }
}

void CClientCore::ClearBoard() {
    m_Board = game::EMPTY_BOARD;
    m_DecidingLine.reset();
    DisableEmptyCells();
}

void CClientCore::EnableEmptyCells() {
    m_bPlayersMove = true;
    ShowBoard();
}

void CClientCore::DisableEmptyCells() {
    m_bPlayersMove = false;
    ShowBoard();
}

} // namespace client
