// Figure 9: the moves of an honest game between two real client dialogs,
// from a click on one board until the mark shows on the other, side by
// side: on a quiet server, while six peers pump player lists, and while one
// host connects, registers and closes in a loop. Each case has a server of
// its own and plays whole games until at least 20 moves were clicked or its
// time is up; a move whose mark never showed counts as longer than any.

#include "AttackPeers.h"
#include "BenchClock.h"
#include "ClientPlayers.h"
#include "Figures.h"
#include "ResultTable.h"
#include "ScriptedPlayers.h"
#include "ServerHostControl.h"
#include "Statistics.h"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using std::chrono::milliseconds;

namespace {

struct Attack {
    const char* name;
    std::optional<AttackPeers::Kind> kind;
};

struct HonestMoves {
    std::vector<double> latencies; // infinite for a mark that never showed
    int games = 0;
    int attackRegistrations = 0;
};

// Plays one game after another until enough moves were clicked or the time
// is up; the players close their dialogs at the deadline.
void PlayHonestGames(const Settings& settings, const std::string& tag, std::size_t movesWanted,
                     int64_t deadlineNs, HonestMoves& moves) {
    for (int round = 0; moves.latencies.size() < movesWanted; ++round) {
        const int64_t left = deadlineNs - NowNs();
        if (left <= 1000 * MS) {
            return;
        }
        PlayerPair pair = StartPlayerPair({settings.workDir, tag + std::to_string(round),
                                           DrawGame(), 100, static_cast<int>(left / MS)});
        for (ChildProcess& player : pair.processes) {
            if (!player.Wait(milliseconds(left / MS + 20'000))) {
                player.Stop();
            }
        }
        const PlayerLog a = ReadPlayerLog(pair.logA);
        const PlayerLog b = ReadPlayerLog(pair.logB);
        for (const MarkedClick& move : JoinClicksWithMarks(a, b)) {
            moves.latencies.push_back(move.markNs < 0
                                          ? std::numeric_limits<double>::infinity()
                                          : static_cast<double>(move.markNs - move.clickNs));
        }
        ++moves.games;
    }
}

int64_t BudgetNs(const Settings& settings) {
    return (settings.quick ? 6'000 : 120'000) * MS;
}

HonestMoves MeasureUnder(const Settings& settings, const Attack& attack) {
    ServerHost server(settings.workDir, std::string("attack-") + attack.name + "-server", 0);
    const platform::SocketAddress address = server.Enable();
    std::unique_ptr<AttackPeers> peers;
    if (attack.kind) {
        peers = std::make_unique<AttackPeers>(*attack.kind, address);
        std::this_thread::sleep_for(milliseconds(1000)); // the attack is under way
    }
    HonestMoves moves;
    // Short names, as the aliases are cut to 15 bytes and the server refuses
    // an alias another player holds: "hl0a" is the first honest player under
    // the list pump.
    PlayHonestGames(settings, std::string("h") + attack.name[0], settings.quick ? 4 : 20,
                    NowNs() + BudgetNs(settings), moves);
    moves.attackRegistrations = peers ? peers->Registrations() : 0;
    peers.reset();
    server.Quit();
    return moves;
}

std::string Describe(const HonestMoves& moves) {
    const Summary s = Summarize(moves.latencies);
    std::size_t lost = 0;
    for (double latency : moves.latencies) {
        lost += latency == std::numeric_limits<double>::infinity() ? 1 : 0;
    }
    auto duration = [](double ns) {
        return ns == std::numeric_limits<double>::infinity() ? std::string("never")
                                                             : FormatDuration(ns);
    };
    std::string text = "median " + duration(s.median) + ", p99 " + duration(s.p99) +
                       " (n=" + std::to_string(s.count) + " moves, " + std::to_string(moves.games) +
                       " games";
    if (lost > 0) {
        text += "; " + std::to_string(lost) + " never reached the other board";
    }
    if (moves.attackRegistrations > 0) {
        text += "; " + std::to_string(moves.attackRegistrations) + " hostile registrations";
    }
    return text + ")";
}

} // namespace

int RunAttack(const Settings& settings) {
    const Attack attacks[] = {
        {"none", std::nullopt},
        {"list-pump", AttackPeers::Kind::ListPump},
        {"churn", AttackPeers::Kind::ConnectionChurn},
    };
    const char* rows[] = {
        "9. Honest game, click to mark on the other board: no attack",
        "9. Honest game, click to mark: six peers re-register every 100 ms (list pump)",
        "9. Honest game, click to mark: one host connects, registers and closes in a loop",
    };
    for (std::size_t i = 0; i < std::size(attacks); ++i) {
        const HonestMoves moves = MeasureUnder(settings, attacks[i]);
        const bool attacked = attacks[i].kind.has_value();
        if (moves.latencies.empty() && !attacked) {
            Fail("no honest move was clicked on a quiet server; see " + settings.workDir);
        }
        if (moves.latencies.empty()) {
            // The players never got as far as a game: the attack held off
            // their registration or the start of the game.
            EmitRow({rows[i],
                     "no move within " + FormatDuration(static_cast<double>(BudgetNs(settings))) +
                         ": the game never started (" + std::to_string(moves.games) +
                         " attempts; " + std::to_string(moves.attackRegistrations) +
                         " hostile registrations)",
                     "p99 ≤ 350 ms, at least 20 moves", "", Verdict::Missed});
            continue;
        }
        const Summary s = Summarize(moves.latencies);
        EmitRow({rows[i], Describe(moves), attacked ? "p99 ≤ 350 ms, at least 20 moves" : "", "",
                 attacked ? VerdictOf(s.p99 <= 350 * MS && s.count >= 20) : Verdict::ForTheRecord});
    }
    return 0;
}

} // namespace bench
