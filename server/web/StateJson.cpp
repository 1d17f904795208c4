/*
 * Turns the core's tables and the keeper's records into one compact JSON text, built afresh on
 * each call. What is live, such as connections, boards and turns, comes from the core; the names
 * in a game, the past results and the league come from the keeper. Nothing is cached or changed
 * here.
 */
#include "StateJson.h"

#include "Constants.h"
#include "ServerAdvertisement.h"
#include "Text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace web {

namespace {

// Takes the bytes as UTF-8, with invalid ones replaced. The length is passed, so a zero byte does
// not cut the text short.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Has no blank, unlike Board: any token but 1 gives "0", so it suits only a player's token.
QString Mark(int token) {
    return token == 1 ? QStringLiteral("X") : QStringLiteral("0");
}

// Any value but 1 and 0 shows as a space, so cells 1, 0, -1 begin the text with "X0 " and the
// length stays that of the board.
QString Board(const server::Board& board) {
    QString cells;
    for (const int32_t cell : board) {
        cells += cell == 1 ? QLatin1Char('X') : cell == 0 ? QLatin1Char('0') : QLatin1Char(' ');
    }
    return cells;
}

// The port is the one the game server listens on, not the web page's.
QJsonObject Server(const server::CServerCore& core) {
    const platform::SocketAddress address = core.ListeningAddress();
    return {{"name", QString::fromLatin1(corvane::SERVER_NAME)},
            {"address", Text(corvane::FormatIPv4(platform::AddressOctets(address)))},
            {"port", platform::AddressPort(address)}};
}

// A connection without an alias, or in a running game, is left out, so this list can be shorter
// than "clients" says. With connections 0 and 1 in a game and 2 named, only the alias of 2
// appears.
QJsonArray FreePlayers(const server::CServerCore& core) {
    QJsonArray players;
    const auto& connections = core.Connections();
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        const server::ConnectionSlot& slot = connections[i];
        bool playing = false;
        // A slot not in use is skipped whatever connection numbers it holds, or a finished game
        // could hide a free player.
        for (const server::GameSlot& game : core.Games()) {
            playing = playing || (game.inUse && (game.connectionA == i || game.connectionB == i));
        }
        const std::string& alias = core.Players().Alias(i);
        if (slot.inUse && !alias.empty() && !playing) {
            players.append(Text(alias));
        }
    }
    return players;
}

QJsonArray Games(const server::CServerCore& core, const league::CLeagueKeeper& keeper) {
    QJsonArray games;
    for (int g = 0; g < corvane::MAX_GAMES; ++g) {
        const server::GameSlot& game = core.Games()[g];
        if (!game.inUse) {
            continue;
        }
        // The keeper numbers games as the core does, so g serves both. Its names are those from
        // the start of the game: a player who registers another alias meanwhile does not rename
        // the game.
        const league::GamePlayers& players = keeper.PlayersOf(g);
        games.append(QJsonObject{{"name", Text(players.requester + "-" + players.opponent)},
                                 {"x", Text(players.x)},
                                 {"o", Text(players.o)},
                                 {"board", Board(game.board)},
                                 {"next", Mark(core.TokenOf(g, game.playerToMove))}});
    }
    return games;
}

QJsonArray Results(const league::CLeagueKeeper& keeper) {
    QJsonArray results;
    for (const league::GameRecord& game : keeper.RecentResults()) {
        // Given in UTC, the ISO text ends in "Z": 0 seconds becomes 1970-01-01T00:00:00Z.
        const QDateTime at = QDateTime::fromSecsSinceEpoch(game.endedAt, Qt::UTC);
        results.append(QJsonObject{
            {"game", Text(game.requester + "-" + game.opponent)},
            {"requester", Text(game.requester)},
            {"opponent", Text(game.opponent)},
            {"x", Text(game.x)},
            {"o", Text(game.o)},
            {"outcome", QString::fromLatin1(league::OutcomeName(game.outcome))},
            {"by", game.outcome == league::Outcome::Drawn ? QJsonValue() : Text(game.by)},
            {"at", at.toString(Qt::ISODate)}});
    }
    return results;
}

// No rank is sent: a row's place in the array is its place in the table, so the keeper's order
// must be kept.
QJsonArray League(const league::CLeagueKeeper& keeper) {
    QJsonArray league;
    for (const league::Standing& standing : keeper.Standings()) {
        league.append(QJsonObject{{"alias", Text(standing.alias)},
                                  {"played", standing.played},
                                  {"won", standing.won},
                                  {"drawn", standing.drawn},
                                  {"lost", standing.lost},
                                  {"left", standing.left}});
    }
    return league;
}

} // namespace

QByteArray StateJson(const server::CServerCore& core, const league::CLeagueKeeper& keeper) {
    const QJsonObject state{{"server", Server(core)},       {"clients", core.ConnectionCount()},
                            {"players", FreePlayers(core)}, {"games", Games(core, keeper)},
                            {"results", Results(keeper)},   {"league", League(keeper)}};
    // QJsonObject keeps its keys sorted, so an unchanged state gives the same bytes; the page
    // compares them to skip a needless push.
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace web
