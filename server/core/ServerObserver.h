#pragma once

// Whoever watches the server beside its view: the web page and the league.
// The core tells it of every change that a spectator could see, each at the
// moment it happens, with the tables already changed (and, for a judged
// game, still holding the game). An observer reads the tables through the
// core's public accessors and must not call back into the core's rules.

namespace server {

enum class GameOutcome {
    Won,       // a move completed a line
    Drawn,     // a move filled the board without a line
    Abandoned, // a player left during the game
};

class ServerObserver {
public:
    virtual ~ServerObserver() = default;

    // A connection came or went, or the list of free players may differ.
    virtual void OnLobbyChanged() {}
    // Game slot `game` now holds a new game.
    virtual void OnGameStarted(int /*game*/) {}
    // A move was recorded on the board of `game`.
    virtual void OnMove(int /*game*/, int /*cell*/) {}
    // The server has judged `game`, which is still in its slot, and has told
    // neither player yet. `connection` is the winner for Won, the leaver for
    // Abandoned, and the last mover for Drawn.
    virtual void OnGameJudged(int /*game*/, GameOutcome /*outcome*/, int /*connection*/) {}

    // The observer of a core that nobody watches.
    static ServerObserver& None() {
        static ServerObserver none;
        return none;
    }
};

} // namespace server
