#pragma once

// What the page shows, as the JSON that GET /api/state returns and every
// viewer is pushed:
//
//   {"server": {"name", "address", "port"}, "clients": N,
//    "players": [alias, ...],                         the free players
//    "games": [{"name", "x", "o", "board", "next"}],  every running game
//    "results": [{"game", "requester", "opponent", "x", "o", "outcome", "by",
//                 "at"}],                                      newest first
//    "league": [{"alias", "played", "won", "drawn", "lost", "left"}]}
//
// A board is nine characters, row by row from the top left, each "X", "0"
// or " "; "next" is the mark to move. An outcome is "won", "drawn" or
// "abandoned", "by" the winner or the player who left (null for a draw),
// "at" the time it ended (ISO 8601, UTC). A game's name is its requester's
// alias, "-", and its opponent's, as the server's Events name it.

#include "LeagueKeeper.h"
#include "ServerCore.h"

#include <QByteArray>

namespace web {

QByteArray StateJson(const server::CServerCore& core, const league::CLeagueKeeper& keeper);

} // namespace web
