/*
 * Runs games in a fixed table of slots, finding a player's game by scanning for its connection
 * index. CreateGame claims a free slot, CheckMove tests a move, RecordMove writes the token and
 * passes the turn, JudgeMove reads the resulting board, and FreeGame gives the slot back. The
 * order matters: RecordMove repeats neither the turn test nor the empty-cell test, and JudgeMove
 * finds a game only while its slot is in use.
 */
#include "Referee.h"

#include <algorithm>

namespace server {

namespace {

// Gives connectionA for a connection that is not in the game, so callers first look the game up by
// that connection.
int OtherPlayer(const GameSlot& game, int connection) {
    return game.connectionA == connection ? game.connectionB : game.connectionA;
}

} // namespace

bool Referee::IsGameIndex(int game) const {
    return game >= 0 && game < corvane::MAX_GAMES;
}

GameCreation Referee::CreateGame(int requester, int opponent) {
    // A game is between two distinct players, neither of them playing
    // already.
    if (IsInGame(requester)) {
        return {GameRefusal::RequesterPlaying};
    }
    if (opponent == -1) {
        return {GameRefusal::NoOpponent};
    }
    if (opponent == requester) {
        return {GameRefusal::SamePlayer};
    }
    if (IsInGame(opponent)) {
        return {GameRefusal::OpponentPlaying};
    }
    const int g = FindFreeGameSlot();
    if (g == -1) {
        return {GameRefusal::AllGamesInUse};
    }
    GameSlot& game = m_Games[g];
    // A reused slot still holds the last game's players, board and turn, since FreeGame clears
    // only the flag; each field is therefore set anew here.
    game.connectionA = requester;
    game.connectionB = opponent;
    game.inUse = true;
    game.playerToMove = requester;
    game.board.fill(corvane::EMPTY_CELL);
    return {GameRefusal::None, g};
}

void Referee::SetFirstMover(int game, bool requesterFirst) {
    if (IsGameIndex(game) && m_Games[game].inUse) {
        GameSlot& slot = m_Games[game];
        slot.playerToMove = requesterFirst ? slot.connectionA : slot.connectionB;
    }
}

MoveCheck Referee::CheckMove(int connection, int32_t cell) const {
    const int g = FindGameForConnection(connection);
    if (g == -1) {
        return {MoveRefusal::NotInGame};
    }
    const GameSlot& game = m_Games[g];
    if (game.playerToMove != connection) {
        return {MoveRefusal::OutOfTurn, g};
    }
    // The range test must stay on the left, so that the board is indexed only with a cell that
    // exists.
    if (!game::IsCell(cell) || game.board[cell] != corvane::EMPTY_CELL) {
        return {MoveRefusal::BadCell, g};
    }
    return {MoveRefusal::None, g};
}

int Referee::RecordMove(int connection, int32_t cell) {
    const int g = FindGameForConnection(connection);
    if (g == -1) {
        return -1;
    }
    // Overwrites whatever the cell holds, and the turn passes whether or not SetCell accepts, so
    // CheckMove has to have let the move through first.
    SetCell(g, cell, GetToken(g, connection));
    GameSlot& game = m_Games[g];
    game.playerToMove = OtherPlayer(game, connection);
    return g;
}

bool Referee::SetCell(int game, int32_t cell, int32_t token) {
    if (!IsGameIndex(game) || !game::IsCell(cell) || (token != 0 && token != 1)) {
        return false;
    }
    m_Games[game].board[cell] = token;
    return true;
}

bool Referee::HasWinningLine(int game, int32_t token) const {
    return IsGameIndex(game) && game::HasLine(m_Games[game].board, token);
}

MoveJudgement Referee::JudgeMove(int connection) const {
    const int g = FindGameForConnection(connection);
    if (g == -1) {
        return {};
    }
    // A line of the other player's would have ended the game at that
    // player's move, so the board is won by the mover or not at all.
    const game::Verdict verdict = game::Judge(m_Games[g].board);
    if (verdict.outcome == game::Outcome::Drawn) {
        return {MoveOutcome::Drawn, g};
    }
    if (verdict.IsOver() && verdict.Winner() == GetToken(g, connection)) {
        return {MoveOutcome::Won, g};
    }
    return {MoveOutcome::GoingOn, g};
}

// Only the flag changes: the players and board stay readable through Games() until CreateGame
// takes the slot again. Freeing a slot twice does no harm.
void Referee::FreeGame(int game) {
    if (IsGameIndex(game)) {
        m_Games[game].inUse = false;
    }
}

int Referee::FindFreeGameSlot() const {
    for (int g = 0; g < corvane::MAX_GAMES; ++g) {
        if (!m_Games[g].inUse) {
            return g;
        }
    }
    return -1;
}

bool Referee::IsInGame(int connection) const {
    return FindGameForConnection(connection) != -1;
}

// At most one game can match, because CreateGame refuses a player who is already in one. Slots not
// in use are skipped, as they may still name their former players.
int Referee::FindGameForConnection(int connection) const {
    for (int g = 0; g < corvane::MAX_GAMES; ++g) {
        const GameSlot& game = m_Games[g];
        if (game.inUse && (game.connectionA == connection || game.connectionB == connection)) {
            return g;
        }
    }
    return -1;
}

int Referee::GetOpponent(int connection) const {
    const int g = FindGameForConnection(connection);
    return g == -1 ? -1 : OtherPlayer(m_Games[g], connection);
}

int Referee::GetToken(int game, int connection) const {
    if (!IsGameIndex(game)) {
        return 1;
    }
    const int a = m_Games[game].connectionA;
    const int b = m_Games[game].connectionB;
    // If connection 5 chose connection 2, then a is 5 and b is 2: connection 2 gets token 0 and
    // connection 5 gets 1, whoever moves first.
    if ((connection == a && a < b) || (connection == b && b < a)) {
        return 0;
    }
    return 1;
}

ConnectionSet Referee::PlayingConnections() const {
    ConnectionSet playing;
    for (const GameSlot& game : m_Games) {
        if (game.inUse) {
            for (const int player : {game.connectionA, game.connectionB}) {
                // CreateGame sets no upper limit on an index, and bitset's set throws for a
                // position out of range.
                if (player >= 0 && player < corvane::MAX_CONNECTIONS) {
                    playing.set(static_cast<std::size_t>(player));
                }
            }
        }
    }
    return playing;
}

int Referee::GameCount() const {
    return static_cast<int>(std::count_if(m_Games.begin(), m_Games.end(),
                                          [](const GameSlot& game) { return game.inUse; }));
}

} // namespace server
