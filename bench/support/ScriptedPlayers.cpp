/*
 * Drives all the scripted connections from one epoll loop: wait for input or the next due time,
 * read whole records, then carry out the moves and reconnections that have come due. A record that
 * calls for a move only sets a due time, which the same loop acts on once it has passed. The two
 * players of a pair share one Pair: the sender leaves the cell and send time there, and the
 * receiver turns them into a latency sample. Everything, callbacks included, runs on the caller's
 * thread, so this shared state needs no lock.
 */
#include "ScriptedPlayers.h"

#include "BenchClock.h"
#include "ChildProcess.h"
#include "Framing.h"
#include "GameMessage.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace bench {

// With the cells numbered along the rows from 0, the first mover takes 0, 8, 6, 5, 1 and the
// second 4, 2, 3, 7; neither holds a line.
std::vector<int> DrawGame() {
    return {0, 4, 8, 2, 6, 3, 5, 7, 1};
}

// The fifth move gives the first mover 0, 1, 2 against 3 and 4.
std::vector<int> FirstMoverWinsGame() {
    return {0, 3, 1, 4, 2};
}

// The sixth move gives the second mover 3, 4, 5 against 0, 1 and 8.
std::vector<int> SecondMoverWinsGame() {
    return {0, 3, 1, 4, 8, 5};
}

namespace {

using corvane::GameMessage;

// One connection and its place in the current game. In the time fields 0 means that nothing is due
// or outstanding, so code must rule out 0 before it compares them with the clock.
struct Player {
    int index = 0;
    int pair = 0;
    bool chooser = false; // the first of its pair: it chooses the other
    std::string alias;
    std::string opponentAlias;

    platform::Socket socket;
    // Keeps a partly received record from one read to the next.
    corvane::RecordAssembler incoming;
    bool connected = false;
    int64_t reconnectDueNs = 0;

    bool inGame = false;
    int64_t chooseSentNs = 0; // 0: no choice outstanding
    // Also the index of the next cell in the game's list, so each player has to count its own
    // moves and its opponent's alike.
    int movesPlayed = 0;      // moves of the current game, both players'
    int64_t moveDueNs = 0;    // 0: no move of ours pending
};

struct Pair {
    // Selects the game both players follow; it must rise once a game, or they would play from
    // different lists.
    int gamesFinished = 0;
    // The move on its way, sent by one player and awaited by the other.
    std::optional<int> movingCell;
    int64_t movingSentNs = 0;
    int movingGamesRunning = 0;
};

class Players {
public:
    // Neighbours form pairs: players 2 and 3 are pair 1, with aliases "bench1a" and "bench1b", and
    // the even one chooses. The options are kept by reference and must outlive this object.
    explicit Players(const PlayOptions& options)
        : m_options(options), m_random(std::random_device{}()) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) {
            Fail("epoll_create1: " + std::string(std::strerror(errno)));
        }
        m_players.resize(static_cast<std::size_t>(options.players));
        m_pairs.resize(m_players.size() / 2);
        for (std::size_t i = 0; i < m_players.size(); ++i) {
            Player& p = m_players[i];
            p.index = static_cast<int>(i);
            p.pair = static_cast<int>(i / 2);
            p.chooser = i % 2 == 0;
            p.alias = "bench" + std::to_string(p.pair) + (p.chooser ? "a" : "b");
            p.opponentAlias = "bench" + std::to_string(p.pair) + (p.chooser ? "b" : "a");
        }
    }
    ~Players() { ::close(m_epoll); }

    PlayResult Run() {
        // The relay pairs connections in the order it accepts them, so they
        // are made one after the other.
        for (Player& p : m_players) {
            Connect(p);
        }
        // No START_GAME comes from the relay, so the choosers open here and every later move is
        // set off by the partner's.
        if (m_options.relayOnly) {
            for (Player& p : m_players) {
                if (p.chooser) {
                    ScheduleMove(p);
                }
            }
        }
        std::array<epoll_event, 16> events{};
        while (!Done()) {
            const int timeoutMs = TimeoutMs();
            const int n =
                ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
            // Read once, before any record is handled, so the work done for one player does not
            // lengthen the latency of another served in the same turn.
            const int64_t wokeNs = NowNs();
            if (n < 0 && errno != EINTR) {
                Fail("epoll_wait: " + std::string(std::strerror(errno)));
            }
            for (int i = 0; i < n; ++i) {
                Player& p = m_players[events[static_cast<std::size_t>(i)].data.u32];
                ReadFrom(p, wokeNs);
            }
            // Comes after the reads, so that a reply with no think time leaves in the same turn.
            RunDueActions();
        }
        return m_result;
    }

private:
    // The order matters: reachedDeadline is set only when no other reason to stop came first. With
    // all limits 0 and no onLoop, the loop does not end.
    bool Done() {
        if (m_options.movesWanted > 0 && m_result.moves.size() >= m_options.movesWanted) {
            return true;
        }
        if (m_options.gamesWanted > 0 && m_result.gamesFinished >= m_options.gamesWanted) {
            return true;
        }
        if (m_options.onLoop && m_options.onLoop()) {
            return true;
        }
        if (m_options.deadlineNs > 0 && NowNs() >= m_options.deadlineNs) {
            m_result.reachedDeadline = true;
            return true;
        }
        return false;
    }

    int TimeoutMs() const {
        // The 50 ms cap keeps Done running when no player has anything due.
        int64_t next = NowNs() + 50 * MS;
        for (const Player& p : m_players) {
            if (p.moveDueNs != 0) {
                next = std::min(next, p.moveDueNs);
            }
            if (!p.connected && p.reconnectDueNs != 0) {
                next = std::min(next, p.reconnectDueNs);
            }
        }
        const int64_t left = next - NowNs();
        // Rounded up: 1.2 ms left waits 2 ms. Rounding down would make the loop spin with a zero
        // timeout through the last fraction of a millisecond.
        return left <= 0 ? 0 : static_cast<int>((left + MS - 1) / MS);
    }

    void Connect(Player& p) {
        p.socket = platform::Socket::Create(platform::Socket::Kind::Tcp);
        if (!p.socket.IsValid() ||
            p.socket.Connect(m_options.server, std::chrono::milliseconds(2000)) != 0) {
            // The server may not have taken the last connection yet; try
            // again shortly.
            p.socket = platform::Socket();
            p.reconnectDueNs = NowNs() + 20 * MS;
            return;
        }
        // ReadFrom reads until the socket would block; on a blocking socket it would hang the
        // whole loop there.
        p.socket.SetNonBlocking(true);
        p.connected = true;
        p.reconnectDueNs = 0;
        // Nothing may carry over from the last connection: half a record left here would shift the
        // framing of the new stream, and an old due time would send a move outside a game.
        p.incoming.Reset();
        p.inGame = false;
        p.chooseSentNs = 0;
        p.movesPlayed = 0;
        p.moveDueNs = 0;
        ++m_result.connectionsMade;
        epoll_event event{};
        event.events = EPOLLIN;
        // The event carries the player's index, which Run uses to find the player again.
        event.data.u32 = static_cast<uint32_t>(p.index);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, p.socket.Handle(), &event);
        if (!m_options.relayOnly) {
            GameMessage registration;
            registration.messageType = corvane::REGISTER_ALIAS;
            registration.alias = p.alias;
            Send(p, registration);
        }
    }

    void Disconnect(Player& p) {
        if (p.socket.IsValid()) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, p.socket.Handle(), nullptr);
            p.socket.Close();
        }
        p.socket = platform::Socket();
        p.connected = false;
        p.inGame = false;
        p.moveDueNs = 0;
        // Due at once, so the next RunDueActions reconnects.
        p.reconnectDueNs = NowNs();
    }

    // A record goes out whole or the connection is dropped, since after a partial send the
    // receiver would take the next record's start for the rest of this one. The player may
    // therefore be disconnected on return.
    void Send(Player& p, const GameMessage& message) {
        const corvane::GameMessageBytes bytes = corvane::EncodeGameMessage(message);
        const ssize_t n = p.socket.Send(bytes);
        if (n != static_cast<ssize_t>(bytes.size())) {
            Disconnect(p);
        }
    }

    void ReadFrom(Player& p, int64_t wokeNs) {
        // Tested on each round because Handle may send, and a failed send disconnects the player.
        while (p.connected) {
            // Asks only for the bytes the current record lacks, so one read does not run into the
            // next record.
            const ssize_t n = p.socket.Receive(p.incoming.MissingBytes());
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (n <= 0) {
                Disconnect(p);
                return;
            }
            p.incoming.Commit(static_cast<std::size_t>(n));
            if (p.incoming.IsComplete()) {
                const corvane::GameMessageBytes record = p.incoming.TakeRecord();
                Handle(p, corvane::DecodeGameMessage(record), wokeNs);
            }
        }
    }

    const std::vector<int>& GameOf(const Player& p) const {
        const Pair& pair = m_pairs[static_cast<std::size_t>(p.pair)];
        // The games go round: with three in the list, a pair that has finished three starts again
        // at index 0. The list must not be empty, which PlayGames checks.
        return m_options
            .games[static_cast<std::size_t>(pair.gamesFinished) % m_options.games.size()];
    }

    // A game is in play while its chooser is in it.
    int GamesRunning() const {
        return static_cast<int>(
            std::count_if(m_players.begin(), m_players.end(),
                          [](const Player& p) { return p.chooser && p.inGame; }));
    }

    void Handle(Player& p, const GameMessage& message, int64_t wokeNs) {
        Pair& pair = m_pairs[static_cast<std::size_t>(p.pair)];
        if (m_options.relayOnly) {
            // Whatever the relay forwards is the partner's move.
            TakeMove(pair, message.cell, wokeNs);
            ScheduleMove(p);
            return;
        }
        switch (message.messageType) {
        case corvane::AVAILABLE_PLAYERS:
            // Later lists do not repeat the choice while one is outstanding; after 500 ms without
            // a START_GAME the next list that holds the partner does.
            if (p.chooser && !p.inGame && Lists(message.aliasList, p.opponentAlias) &&
                (p.chooseSentNs == 0 || wokeNs - p.chooseSentNs > 500 * MS)) {
                GameMessage choice;
                choice.messageType = corvane::CHOOSE_OPPONENT;
                choice.alias = p.opponentAlias;
                p.chooseSentNs = wokeNs;
                Send(p, choice);
            }
            break;
        case corvane::START_GAME:
            p.inGame = true;
            p.chooseSentNs = 0;
            p.movesPlayed = 0;
            if (message.yourTurn == 1) {
                ScheduleMove(p);
            }
            break;
        case corvane::OPPONENT_MOVE:
            TakeMove(pair, message.cell, wokeNs);
            ++p.movesPlayed;
            // Once the listed moves are used up nothing is scheduled: the receiver of the fifth
            // move of a five-move game counts 5 and waits for END_OF_GAME.
            if (p.movesPlayed < static_cast<int>(GameOf(p).size())) {
                ScheduleMove(p);
            }
            break;
        case corvane::END_OF_GAME:
            p.inGame = false;
            p.moveDueNs = 0;
            // Only the chooser's record counts, so a game that ends for both players adds one.
            if (p.chooser) {
                ++pair.gamesFinished;
                ++m_result.gamesFinished;
                // The server closes both connections now; both players come
                // back when they see the close.
                if (m_options.onGameFinished) {
                    m_options.onGameFinished(m_result.gamesFinished);
                }
            }
            break;
        default:
            ++m_result.unexpectedRecords;
            break;
        }
    }

    // Compares whole entries between commas, so "bench1a" is not found in "bench1ab". Case
    // matters.
    static bool Lists(const std::string& aliasList, const std::string& alias) {
        std::size_t start = 0;
        while (start <= aliasList.size()) {
            const std::size_t comma = aliasList.find(',', start);
            const std::size_t end = comma == std::string::npos ? aliasList.size() : comma;
            if (aliasList.compare(start, end - start, alias) == 0) {
                return true;
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        return false;
    }

    // A cell that differs from the one on its way gives no sample, but still clears the slot. One
    // slot is enough because the moves of a pair alternate.
    void TakeMove(Pair& pair, int32_t cell, int64_t wokeNs) {
        if (pair.movingCell && *pair.movingCell == cell) {
            m_result.moves.push_back({pair.movingSentNs, wokeNs, pair.movingGamesRunning});
        }
        pair.movingCell.reset();
    }

    void ScheduleMove(Player& p) {
        int64_t think = 0;
        if (m_options.thinkMaxNs > 0) {
            // Both bounds of this distribution are inclusive, hence the - 1.
            std::uniform_int_distribution<int64_t> uniform(0, m_options.thinkMaxNs - 1);
            think = uniform(m_random);
        }
        p.moveDueNs = NowNs() + think;
    }

    void MakeMove(Player& p) {
        Pair& pair = m_pairs[static_cast<std::size_t>(p.pair)];
        int cell = 0;
        if (m_options.relayOnly) {
            // One counter serves all pairs and runs through the board's cells in turn.
            cell = m_relayCell++ % corvane::BOARD_CELLS;
        } else {
            const std::vector<int>& game = GameOf(p);
            // The game may have ended while the player was thinking.
            if (!p.inGame || p.movesPlayed >= static_cast<int>(game.size())) {
                return;
            }
            cell = game[static_cast<std::size_t>(p.movesPlayed)];
            ++p.movesPlayed;
        }
        GameMessage move;
        move.messageType = corvane::CLIENT_MOVE;
        move.cell = cell;
        pair.movingCell = cell;
        pair.movingGamesRunning = m_options.relayOnly ? m_options.players / 2 : GamesRunning();
        // Read last, so that counting the running games stays out of the latency; encoding and
        // sending are part of it.
        pair.movingSentNs = NowNs();
        Send(p, move);
    }

    void RunDueActions() {
        const int64_t now = NowNs();
        for (Player& p : m_players) {
            if (!p.connected && p.reconnectDueNs != 0 && p.reconnectDueNs <= now) {
                Connect(p);
            }
            if (p.connected && p.moveDueNs != 0 && p.moveDueNs <= now) {
                // Cleared before the move is made, so that it is made once.
                p.moveDueNs = 0;
                MakeMove(p);
            }
        }
    }

    const PlayOptions& m_options;
    std::mt19937_64 m_random;
    int m_epoll = -1;
    std::vector<Player> m_players;
    std::vector<Pair> m_pairs;
    int m_relayCell = 0;
    PlayResult m_result;
};

} // namespace

// Rejects an odd count such as 7, which would leave a player without a Pair. The relay needs no
// games, as its cells come from a counter.
PlayResult PlayGames(const PlayOptions& options) {
    if (options.players < 2 || options.players % 2 != 0 || options.players > 10) {
        Fail("the scripted players come in pairs, at most ten");
    }
    if (!options.relayOnly && options.games.empty()) {
        Fail("the scripted players need at least one game to play");
    }
    Players players(options);
    return players.Run();
}

} // namespace bench
