// The state as JSON: its shape, field by field, for a server with free
// players, a game in play, results and a league; and aliases that travel as
// the very characters their players typed.

#include "StateJson.h"
#include "LeagueKeeper.h"
#include "ServerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>

using namespace servertest;

namespace {

constexpr int64_t ENDED = 1718130605; // 2024-06-11T18:30:05Z

// A parse error is reported but does not stop the test; the caller then gets an empty object and
// its own checks fail as well.
QJsonObject Parse(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_TRUE(document.isObject());
    return document.object();
}

// Compared as a set, so the order of the fields does not matter, but a missing or an extra one
// fails.
std::set<QString> Keys(const QJsonObject& object) {
    const QStringList keys = object.keys();
    return {keys.begin(), keys.end()};
}

// Attaches a league keeper to the server when the fixture is built, before any player connects, so
// it is there for every game. Its clock always gives ENDED, which makes the time of each result
// predictable.
class StateJson : public GameTest {
protected:
    QJsonObject State() { return Parse(web::StateJson(server, keeper)); }

    league::CLeagueKeeper keeper{server, [] { return ENDED; }};
};

// Plays one game to a win and leaves a second one open, so that every part of the state has
// something in it, then checks each part's exact keys and values. Who moves first is read from the
// game, so the expected winner and marks are worked out and not fixed.
TEST_F(StateJson, HoldsTheServerTheLobbyEveryGameTheResultsAndTheLeague) {
    ConnectPeers(5);
    RegisterAll({"ann", "bob", "cat", "dan", "eve"});
    // ann beats bob; then cat chooses dan, and plays one move; eve waits.
    const StartedGame first = StartGame(peers[0], peers[1]);
    // The first player takes 0, 1 and 2, the top row, and the second 3 and 4, so the fifth move
    // wins.
    PlayRelayed(*first.first, *first.second, 0);
    PlayRelayed(*first.second, *first.first, 3);
    PlayRelayed(*first.first, *first.second, 1);
    PlayRelayed(*first.second, *first.first, 4);
    // The winning move is sent with Move because PlayRelayed would demand OPPONENT_MOVE as the
    // other player's next record. The end shows in the game count instead.
    first.first->Move(2);
    ASSERT_TRUE(PollUntil([&] { return GameCount() == 0; }));
    const std::string winner = first.first->Alias();
    const std::string loser = first.second->Alias();
    // StartGame expects the list as each connected peer's next record, so whatever the first game
    // left unread is taken out here.
    for (TestPeer& peer : peers) {
        while (peer.Next()) {
        }
    }
    const StartedGame second = StartGame(peers[2], peers[3]);
    PlayRelayed(*second.first, *second.second, 4);

    const QJsonObject state = State();
    EXPECT_EQ(Keys(state),
              (std::set<QString>{"server", "clients", "players", "games", "results", "league"}));
    const QJsonObject serverInfo = state["server"].toObject();
    EXPECT_EQ(Keys(serverInfo), (std::set<QString>{"name", "address", "port"}));
    EXPECT_EQ(serverInfo["name"].toString(), "Rorezed_evu_Zuvaraz_IZEVUZ");
    EXPECT_EQ(serverInfo["address"].toString(), "127.0.0.1");
    EXPECT_EQ(serverInfo["port"].toInt(), 8000);
    EXPECT_EQ(state["clients"].toInt(), 3) << "the two players of the won game were closed";
    // Players in a game are not listed as free, so cat and dan are absent.
    EXPECT_EQ(state["players"].toArray(), QJsonArray{"eve"});

    const QJsonArray games = state["games"].toArray();
    ASSERT_EQ(games.size(), 1);
    const QJsonObject game = games[0].toObject();
    EXPECT_EQ(Keys(game), (std::set<QString>{"name", "x", "o", "board", "next"}));
    // The name joins the requester and the opponent, in that order.
    EXPECT_EQ(game["name"].toString(), "cat-dan");
    // cat has the lower slot, so she plays 0.
    EXPECT_EQ(game["o"].toString(), "cat");
    EXPECT_EQ(game["x"].toString(), "dan");
    const QString firstMark = second.first == &peers[2] ? "0" : "X";
    const QString secondMark = firstMark == "0" ? "X" : "0";
    // The one move went to cell 4, so the mark stands in the middle with four spaces on either
    // side.
    EXPECT_EQ(game["board"].toString(), "    " + firstMark + "    ");
    EXPECT_EQ(game["next"].toString(), secondMark);

    const QJsonArray results = state["results"].toArray();
    ASSERT_EQ(results.size(), 1);
    const QJsonObject result = results[0].toObject();
    EXPECT_EQ(Keys(result), (std::set<QString>{"game", "requester", "opponent", "x", "o", "outcome",
                                               "by", "at"}));
    EXPECT_EQ(result["game"].toString(), "ann-bob");
    EXPECT_EQ(result["requester"].toString(), "ann");
    EXPECT_EQ(result["opponent"].toString(), "bob");
    // The marks follow the slots, not the outcome: ann is in slot 0 and plays 0 whether she won or
    // lost.
    EXPECT_EQ(result["x"].toString(), "bob");
    EXPECT_EQ(result["o"].toString(), "ann");
    EXPECT_EQ(result["outcome"].toString(), "won");
    EXPECT_EQ(result["by"].toString(), QString::fromStdString(winner));
    EXPECT_EQ(result["at"].toString(), "2024-06-11T18:30:05Z");

    const QJsonArray league = state["league"].toArray();
    ASSERT_EQ(league.size(), 2);
    // The winner is expected ahead of the loser.
    const QJsonObject best = league[0].toObject();
    EXPECT_EQ(Keys(best), (std::set<QString>{"alias", "played", "won", "drawn", "lost", "left"}));
    EXPECT_EQ(best["alias"].toString(), QString::fromStdString(winner));
    EXPECT_EQ(best["played"].toInt(), 1);
    EXPECT_EQ(best["won"].toInt(), 1);
    EXPECT_EQ(best["lost"].toInt(), 0);
    EXPECT_EQ(league[1].toObject()["alias"].toString(), QString::fromStdString(loser));
    EXPECT_EQ(league[1].toObject()["lost"].toInt(), 1);
}

// Looks first at a server that nobody has joined, where the lists must be present and empty rather
// than left out, then plays a full board without a line.
TEST_F(StateJson, ADrawHasNobodyByItAndAnEmptyServerHasEmptyLists) {
    QJsonObject state = State();
    EXPECT_EQ(state["clients"].toInt(), 0);
    for (const char* list : {"players", "games", "results", "league"}) {
        EXPECT_TRUE(state[list].isArray() && state[list].toArray().isEmpty()) << list;
    }
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    const StartedGame game = StartGame(peers[0], peers[1]);
    // The first player gets 0, 8, 7, 2 and 3, the second 4, 1, 6 and 5. With F and S for the two,
    // the rows are FSF, FSS and SFF, so no row, column or diagonal belongs to one player.
    const int cells[] = {0, 4, 8, 1, 7, 6, 2, 5, 3};
    // Only eight of the nine moves are relayed; the last ends the game and is sent on its own
    // below.
    for (int i = 0; i < 8; ++i) {
        PlayRelayed(i % 2 == 0 ? *game.first : *game.second,
                    i % 2 == 0 ? *game.second : *game.first, cells[i]);
    }
    state = State();
    // Only cell 3 is still free.
    EXPECT_EQ(state["games"].toArray()[0].toObject()["board"].toString().count(' '), 1);
    game.first->Move(cells[8]);
    ASSERT_TRUE(PollUntil([&] { return GameCount() == 0; }));
    const QJsonObject result = State()["results"].toArray()[0].toObject();
    EXPECT_EQ(result["outcome"].toString(), "drawn");
    // The field must be there as null or be missing; both read as null here only if Qt is asked
    // for isNull, since an absent key gives an undefined value that fails this check.
    EXPECT_TRUE(result["by"].isNull());
}

// The aliases hold what JSON or HTML treats specially: tags, a quote with a backslash, an entity,
// letters outside ASCII and a closing script tag. Each must come back unchanged after parsing,
// with no escaping left in it.
TEST_F(StateJson, CarriesEveryAliasAsTheCharactersItsPlayerTyped) {
    const std::vector<std::string> aliases = {"<b>x</b>", "\"q\"\\", "&amp;", "\xC3\xA9t\xC3\xA9",
                                              "</script>"};
    ConnectPeers(static_cast<int>(aliases.size()));
    RegisterAll(aliases);
    const QJsonArray players = State()["players"].toArray();
    ASSERT_EQ(players.size(), static_cast<qsizetype>(aliases.size()));
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        // Converted back to UTF-8, so the comparison is byte for byte with what was registered, in
        // the order of registration.
        EXPECT_EQ(players[static_cast<qsizetype>(i)].toString().toStdString(), aliases[i]);
    }
    // Checked on the raw text, since parsing would hide a line break between fields.
    const QByteArray raw = web::StateJson(server, keeper);
    EXPECT_FALSE(raw.contains("\n")) << "one line of JSON";
}

} // namespace
