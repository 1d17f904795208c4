#pragma once

// The referee: the game table, who plays whom with which token, whose move
// it is, and what each move makes of the board. It holds its own table and
// answers with verdicts; the server core does the sending, the closing and
// the Events lines that a verdict calls for.

#include "Constants.h"
#include "GameRules.h"
#include "Registry.h"

#include <array>
#include <cstdint>

namespace server {

// One game between two connections, known by their indices.
struct GameSlot {
    int connectionA = 0; // the requester, whose CHOOSE_OPPONENT created the game
    int connectionB = 0; // the chosen opponent
    bool inUse = false;
    Board board{};
    int playerToMove = 0; // connection index of the player whose move it is
};

enum class GameRefusal {
    None,
    NoOpponent,       // no connection was named
    SamePlayer,       // the requester named itself
    RequesterPlaying, // already in a game
    OpponentPlaying,
    AllGamesInUse,
};

struct GameCreation {
    GameRefusal refusal = GameRefusal::None;
    int game = -1; // the new game's index when created
    bool Created() const { return refusal == GameRefusal::None; }
    bool operator==(const GameCreation&) const = default;
};

enum class MoveRefusal {
    None,
    NotInGame, // the mover plays no game: relaying and recording report it
    OutOfTurn,
    BadCell, // off the board, or taken
};

struct MoveCheck {
    MoveRefusal refusal = MoveRefusal::None;
    int game = -1;
    bool operator==(const MoveCheck&) const = default;
};

// A board after a player's move, as that player sees it.
enum class MoveOutcome {
    NoGame,
    GoingOn,
    Won, // the mover holds a line
    Drawn,
};

struct MoveJudgement {
    MoveOutcome outcome = MoveOutcome::NoGame;
    int game = -1;
    bool operator==(const MoveJudgement&) const = default;
};

class Referee {
public:
    using GameTable = std::array<GameSlot, corvane::MAX_GAMES>;

    // A game of requester against opponent in the lowest free slot, its
    // board empty and the requester to move until SetFirstMover says.
    GameCreation CreateGame(int requester, int opponent);
    void SetFirstMover(int game, bool requesterFirst);

    // Whether the move may be relayed and recorded; changes nothing.
    MoveCheck CheckMove(int connection, int32_t cell) const;
    // The mover's token on the cell, and the turn to the other player; -1
    // when the mover plays no game.
    int RecordMove(int connection, int32_t cell);
    // False, changing nothing, for a game, cell or token out of range.
    bool SetCell(int game, int32_t cell, int32_t token);
    MoveJudgement JudgeMove(int connection) const;
    bool HasWinningLine(int game, int32_t token) const;

    void FreeGame(int game);

    int FindFreeGameSlot() const;
    bool IsInGame(int connection) const;
    int FindGameForConnection(int connection) const;
    // The other player's connection index, or -1.
    int GetOpponent(int connection) const;
    // 0 for the player with the lower connection index, whoever chose whom;
    // 1 for the other, and for a connection that is not a player.
    int GetToken(int game, int connection) const;
    ConnectionSet PlayingConnections() const;
    int GameCount() const;
    const GameTable& Games() const { return m_Games; }

private:
    bool IsGameIndex(int game) const;

    GameTable m_Games;
};

} // namespace server
