#pragma once

// Scripted players: up to ten TCP connections, driven from one thread with
// epoll, that speak the game protocol the way a client does, only without a
// window: each registers an alias, the first of each pair chooses the second,
// and every pair plays legal games one after another, reconnecting after the
// server has closed both connections at the end of each game. The player who
// waits reads the moment a record arrives, so the time from sending
// CLIENT_MOVE to receiving OPPONENT_MOVE is what the server adds.
//
// Against the baseline relay the players skip the lobby: the relay pairs
// connections as it accepts them, and the pair just trades moves.

#include "Socket.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

struct RelayedMove {
    int64_t sentNs;     // just before CLIENT_MOVE was sent
    int64_t receivedNs; // when the opponent's read of OPPONENT_MOVE returned
    int gamesRunning;   // games in play when it was sent, this one included
};

struct PlayOptions {
    platform::SocketAddress server{};
    int players = 10; // an even number up to ten
    // Each move waits a think time drawn uniformly from [0, thinkMaxNs), so
    // that moves land evenly over the server's poll cycle; 0 moves at once.
    int64_t thinkMaxNs = 0;
    bool relayOnly = false; // the baseline relay: no lobby, no referee
    // The games to play, each a list of cells in the order they are played;
    // a pair plays them in turn. Every one must be legal and end the game.
    std::vector<std::vector<int>> games;
    // Stop after this many relayed moves, or this many finished games (0: no
    // limit), or at the deadline.
    std::size_t movesWanted = 0;
    int gamesWanted = 0;
    int64_t deadlineNs = 0;
    // Called after each finished game with the count so far; it may block
    // (the players simply wait meanwhile).
    std::function<void(int)> onGameFinished;
    // Called on every turn of the players' loop, at least every 50 ms; true
    // stops the players.
    std::function<bool()> onLoop;
};

struct PlayResult {
    std::vector<RelayedMove> moves;
    int gamesFinished = 0;
    int connectionsMade = 0;
    int unexpectedRecords = 0;
    bool reachedDeadline = false;
};

PlayResult PlayGames(const PlayOptions& options);

// Games that end on the last listed move.
std::vector<int> DrawGame();            // nine moves, no line
std::vector<int> FirstMoverWinsGame();  // five moves
std::vector<int> SecondMoverWinsGame(); // six moves

} // namespace bench
