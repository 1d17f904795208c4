// The game table and the referee: pairing two players, the first-mover draw,
// relaying, recording and judging moves, and ending or abandoning a game.

#include "ServerCore.h"

#include "Text.h"

#include <cstdlib>

using namespace server;
using corvane::GameMessage;

namespace {

int OtherPlayer(const GameSlot& game, int connection) {
    return game.connectionA == connection ? game.connectionB : game.connectionA;
}

} // namespace

void CServerCore::ChooseOpponent(int connection, const GameMessage& message) {
    if (!CreateGame(connection, message)) {
        WriteEventList("ChooseOpponent '" + message.alias + "' FAILED");
    }
}

bool CServerCore::CreateGame(int connection, const GameMessage& message) {
    // A game is between two distinct registered players, neither of them
    // playing already.
    if (IsInGame(connection) || m_Connections[connection].alias.empty()) {
        return false;
    }
    const int opponent = FindConnectionByAlias(message.alias);
    if (opponent == -1 || opponent == connection || m_Connections[opponent].alias.empty()) {
        return false;
    }
    if (IsInGame(opponent)) {
        return false;
    }
    const int g = FindFreeGameSlot();
    if (g == -1) {
        return false;
    }
    GameSlot& game = m_Games[g];
    game.connectionA = connection;
    game.connectionB = opponent;
    game.inUse = true;
    DisplayGameCount();
    const bool requesterFirst = ChooseFirstMover();
    game.playerToMove = requesterFirst ? connection : opponent;
    game.board.fill(corvane::EMPTY_CELL);
    // Both players are in the game now, so the list leaves them out.
    SendAvailablePlayers();

    GameMessage start;
    start.messageType = corvane::START_GAME;
    start.alias = m_Connections[opponent].alias;
    start.token = GetToken(g, connection);
    start.yourTurn = requesterFirst ? 1 : 0;
    SendToConnection(connection, start);
    start.alias = m_Connections[connection].alias;
    start.token = GetToken(g, opponent);
    start.yourTurn = requesterFirst ? 0 : 1;
    SendToConnection(opponent, start);

    WriteEventList("Game '" + m_Connections[game.connectionA].alias + "-" +
                   m_Connections[game.connectionB].alias + "' created");
    m_pObserver->OnGameStarted(g);
    return true;
}

bool CServerCore::ChooseFirstMover() {
    return std::rand() % 1000 > 499;
}

int CServerCore::FindFreeGameSlot() const {
    for (int g = 0; g < corvane::MAX_GAMES; ++g) {
        if (!m_Games[g].inUse) {
            return g;
        }
    }
    return -1;
}

bool CServerCore::IsInGame(int connection) const {
    return FindGameForConnection(connection) != -1;
}

int CServerCore::FindGameForConnection(int connection) const {
    for (int g = 0; g < corvane::MAX_GAMES; ++g) {
        const GameSlot& game = m_Games[g];
        if (game.inUse && (game.connectionA == connection || game.connectionB == connection)) {
            return g;
        }
    }
    return -1;
}

int CServerCore::GetOpponent(int connection) const {
    const int g = FindGameForConnection(connection);
    return g == -1 ? -1 : OtherPlayer(m_Games[g], connection);
}

int CServerCore::GetToken(int game, int connection) const {
    // The player with the lower connection index plays 0, whoever chose whom.
    const int a = m_Games[game].connectionA;
    const int b = m_Games[game].connectionB;
    if ((connection == a && a < b) || (connection == b && b < a)) {
        return 0;
    }
    return 1;
}

void CServerCore::ClientMove(int connection, const GameMessage& message) {
    if (RefuseIllegalMove(connection, message.cell)) {
        return;
    }
    // The opponent learns of the move before it is judged, so on a winning
    // or drawing move its OPPONENT_MOVE comes ahead of its END_OF_GAME.
    RelayMove(connection, message.cell);
    RecordMove(connection, message.cell);
    if (!CheckForWin(connection)) {
        CheckForDraw(connection);
    }
}

bool CServerCore::RefuseIllegalMove(int connection, int32_t cell) {
    const int g = FindGameForConnection(connection);
    if (g == -1) {
        return false; // relaying and recording report a move from outside any game
    }
    const GameSlot& game = m_Games[g];
    if (game.playerToMove != connection) {
        WriteEventList("Move out of turn from " + std::to_string(connection) + ", in game " +
                       std::to_string(g));
        return true;
    }
    if (!IsCellOnBoard(cell) || game.board[cell] != corvane::EMPTY_CELL) {
        WriteEventList("Could not set cell " + std::to_string(cell) + ", in game " +
                       std::to_string(g));
        return true;
    }
    return false;
}

void CServerCore::RelayMove(int connection, int32_t cell) {
    const int opponent = GetOpponent(connection);
    if (opponent == -1) {
        WriteEventList("Opponent not found for " + std::to_string(connection));
        return;
    }
    GameMessage move;
    move.messageType = corvane::OPPONENT_MOVE;
    move.cell = cell;
    SendToConnection(opponent, move);
}

void CServerCore::RecordMove(int connection, int32_t cell) {
    const int g = FindGameForConnection(connection);
    if (g == -1) {
        WriteEventList("Game for connection " + std::to_string(connection) + " not found");
        return;
    }
    SetCell(g, cell, GetToken(g, connection));
    GameSlot& game = m_Games[g];
    game.playerToMove = OtherPlayer(game, connection);
    m_pObserver->OnMove(g, cell);
}

void CServerCore::SetCell(int game, int32_t cell, int32_t token) {
    if (game >= 0 && game < corvane::MAX_GAMES && IsCellOnBoard(cell) &&
        (token == 0 || token == 1)) {
        m_Games[game].board[cell] = token;
        return;
    }
    WriteEventList("Could not set cell " + std::to_string(cell) + ", in game " +
                   std::to_string(game));
}

bool CServerCore::HasWinningLine(int game, int32_t token) const {
    return HasLine(m_Games[game].board, token);
}

void CServerCore::SendEndOfGame(int connection, int32_t result) {
    GameMessage end;
    end.messageType = corvane::END_OF_GAME;
    end.result = result;
    SendToConnection(connection, end);
}

bool CServerCore::CheckForWin(int connection) {
    const int g = FindGameForConnection(connection);
    if (g == -1) {
        return false;
    }
    if (!HasWinningLine(g, GetToken(g, connection))) {
        return false;
    }
    m_pObserver->OnGameJudged(g, GameOutcome::Won, connection);
    SendEndOfGame(connection, corvane::RESULT_WIN);
    // A loss found in the send above may have ended the game already; the
    // opponent is then -1 and is sent nothing.
    SendEndOfGame(GetOpponent(connection), corvane::RESULT_LOSE);
    EndGame(g);
    return true;
}

bool CServerCore::CheckForDraw(int connection) {
    const int g = FindGameForConnection(connection);
    if (g == -1) {
        return false;
    }
    if (!IsBoardFull(m_Games[g].board)) {
        return false;
    }
    m_pObserver->OnGameJudged(g, GameOutcome::Drawn, connection);
    SendEndOfGame(connection, corvane::RESULT_DRAW);
    SendEndOfGame(GetOpponent(connection), corvane::RESULT_DRAW);
    EndGame(g);
    return true;
}

void CServerCore::EndGame(int game) {
    GameSlot& slot = m_Games[game];
    // The requester's connection goes first, whoever made the last move.
    if (m_Connections[slot.connectionA].inUse) {
        CloseConnection(slot.connectionA);
    }
    if (m_Connections[slot.connectionB].inUse) {
        CloseConnection(slot.connectionB);
    }
    slot.inUse = false;
    DisplayGameCount();
}

void CServerCore::AbandonGame(int game, int connection) {
    GameSlot& slot = m_Games[game];
    if (connection == slot.connectionA || connection == slot.connectionB) {
        m_pObserver->OnGameJudged(game, GameOutcome::Abandoned, connection);
    }
    if (connection == slot.connectionA) {
        CloseConnection(connection);
        SendEndOfGame(slot.connectionB, corvane::RESULT_OPPONENT_LEFT);
    } else if (connection == slot.connectionB) {
        CloseConnection(connection);
        SendEndOfGame(slot.connectionA, corvane::RESULT_OPPONENT_LEFT);
    } else {
        return;
    }
    slot.inUse = false;
    DisplayGameCount();
}
