"""The two programs as their users see them: the server's window and a
client's window, read from the players' dumps, and a game played move by
move on two real clients with every step checked on both windows."""

import os
import re
import subprocess
import threading
import time

import lan
from lan import Failure, log, now

# Server dialog 1084.
SERVER_CAPTION = "Network Game  'Noughts and Crosses'  SERVER"
SHUTDOWN = 1086
SERVER_PORT = 1066
LOCAL_ADDRESS = 1088
CONNECTION_COUNT = 1089
ENABLE = 1090
EVENTS = 1083
GAME_COUNT = 1091
CLEAR_EVENTS = 1092
ACCEPT_REFUSED = "Accept refused - Maximum number of Connections reached"

# Client dialog 1060.
CLIENT_CAPTION = "Networked   'Noughts and Crosses'   CLIENT"
DONE = 1061
OCTETS = (1062, 1063, 1064, 1065)
CLIENT_PORT = 1066
DISCONNECT = 1068
ALIAS = 1069
REGISTER = 1070
PLAYERS = 1071
SELECT = 1072
CELLS = tuple(1073 + i for i in range(9))
MY_TOKEN = 1082
MOVE_STATUS = 1083
OPPONENT = 1084
GAME_STATUS = 1085
CONNECTION_STATUS = 2036
SERVER_NAME = 2037

ADVERTISED_NAME = "Rorezed_evu_Zuvaraz_IZEVUZ"
GAME_OVER = "Game Over"
WIN = "Well done! You won"
LOSE = "Unlucky - You lost"
DRAW = "The game was a draw"
CONNECT_FAILED = ("Connect failed !\n\nIs server address correct ?\nIs port correct ?\n"
                  "Is server running ?")
CLIENT_INPUT_CAPTION = "'Noughts and Crosses' Client"
OPPONENT_LEFT = "%s left the game."
LEAVE_QUESTION = "Leave the game against %s? It ends the game for both of you."
PLAY_AGAIN = "Play Again"
RECONNECT = "Reconnect"
CONNECTION_LOST = "The connection to the server was lost."
CONNECTION_LOST_IN_GAME = "The connection to the server was lost.\nThe game is over."

LINES = ((0, 1, 2), (3, 4, 5), (6, 7, 8), (0, 3, 6), (1, 4, 7), (2, 5, 8), (0, 4, 8), (2, 4, 6))


def shutdown_question(players):
    """What the server asks before it ends the connections of players."""
    if players == 1:
        return "Shut down the server? 1 player is connected."
    return "Shut down the server? %d players are connected." % players


def control(state, ident):
    return state["controls"][str(ident)]


def text(state, ident):
    return control(state, ident).get("text")


def enabled(state, ident):
    return control(state, ident)["enabled"]


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s: expected %r, got %r" % (what, expected, actual))


def judge(cells):
    """The outcome of a sequence of moves, the first mover's first: (index of
    the move that ends the game, 'win' or 'draw'), or None while it goes on."""
    board = [None] * 9
    for i, cell in enumerate(cells):
        board[cell] = i % 2
        if any(all(board[c] == i % 2 for c in line) for line in LINES):
            return i, "win"
        if all(b is not None for b in board):
            return i, "draw"
    return None


WEB_PORT = 8001


class Server:
    def __init__(self, net, host, executable, args=(), name="server", web_port=WEB_PORT):
        self.host = host
        self.web_port = web_port
        self.player = lan.Player(net, host, executable, name, args=args)
        # What enabling writes first: where the league is, and the page.
        self.enable_lines = []

    @property
    def league_file(self):
        return os.path.join(self.player.data_home, "corvane", "league.sqlite3")

    def page_url(self):
        return "http://%s:%d/" % (self.host.address, self.web_port)

    def state(self):
        return self.player.dump()

    @staticmethod
    def lines(state):
        return list(control(state, EVENTS)["lines"])

    @staticmethod
    def counts(state):
        return int(text(state, CONNECTION_COUNT)), int(text(state, GAME_COUNT))

    def enable(self, port=None):
        if port is not None:
            self.player.type(SERVER_PORT, str(port))
        before = self.lines(self.state())
        self.player.click(ENABLE)
        state = self.player.wait_for(lambda s: not enabled(s, ENABLE), 10, "Enable Server done")
        expect(not enabled(state, SERVER_PORT), "the port field stays enabled after Enable Server")
        expect_equal(self.player.boxes(), [], "server boxes on Enable Server")
        self.enable_lines = self.lines(state)[len(before):]
        if self.web_port:
            expect_equal(self.enable_lines[-1:], ["Web page at %s" % self.page_url()],
                         "the line of the web page")
        log("server enabled at %s" % self.host.address)
        return state

    def wait_lines(self, wanted, timeout, what=None):
        """Waits until every line of wanted is in the Events box."""
        wanted = list(wanted)
        return self.player.wait_for(lambda s: all(w in self.lines(s) for w in wanted), timeout,
                                    what or "Events lines %s" % wanted)

    def shutdown(self, timeout=10):
        """Presses "Shutdown Server": every connection still open is closed
        and logged, then the program ends, cleanly."""
        before = self.state()
        open_connections = self.counts(before)[0]
        self.player.click(SHUTDOWN)
        self.player.wait_closed(timeout)
        closed = self.player.closed_event()["state"]
        lines = self.lines(closed)[len(self.lines(before)):]
        expect_equal(len([l for l in lines if l.endswith(" Disconnected")]), open_connections,
                     "connections closed by Shutdown Server")
        expect_equal(self.counts(closed)[0], 0, "connections left at shutdown")

    def wait_counts(self, connections, games, timeout=10):
        return self.player.wait_for(lambda s: self.counts(s) == (connections, games), timeout,
                                    "counts %d connected, %d games" % (connections, games))


class HeadlessServer:
    """Corvane_Server --headless on a host: no window and no driver, only the
    lines it writes. It offers what the scenarios ask of Server."""

    STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*)$")
    COUNTS = re.compile(r"^Connected clients: (\d+), active games: (\d+)$")

    def __init__(self, net, host, executable, port=None, league_file=None, name=None, args=()):
        self.host = host
        self.name = name or "headless-server"
        self._lines = []
        self._counts = None
        self._cond = threading.Condition()
        self._err = open(os.path.join(net.workdir, "%s.log" % self.name), "a")
        # The league stays in the run, as the unit's state directory would
        # hold it.
        self.league_file = league_file or os.path.join(net.workdir, "%s-league.sqlite3"
                                                       % self.name)
        argv = ([executable, "--headless", "--league-file", self.league_file] +
                (["--port", str(port)] if port else []) + list(args))
        self.process = host.spawn(argv, stdout=subprocess.PIPE, stderr=self._err)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            stamped = self.STAMP.match(line)
            with self._cond:
                if not stamped:
                    self._lines.append(("unstamped", line))
                else:
                    counts = self.COUNTS.match(stamped.group(1))
                    if counts:
                        self._counts = (int(counts.group(1)), int(counts.group(2)))
                    else:
                        self._lines.append(("event", stamped.group(1)))
                self._cond.notify_all()

    def state(self):
        with self._cond:
            return {"lines": [text for kind, text in self._lines],
                    "unstamped": [text for kind, text in self._lines if kind == "unstamped"],
                    "counts": self._counts}

    def page_url(self):
        return "http://%s:%d/" % (self.host.address, WEB_PORT)

    @staticmethod
    def lines(state):
        return [line for line in state["lines"] if not line.startswith("Listening on ")]

    @staticmethod
    def counts(state):
        return state["counts"]

    def _wait(self, predicate, timeout, what):
        deadline = now() + timeout
        while True:
            state = self.state()
            if predicate(state):
                return state
            if self.process.poll() is not None:
                raise Failure("the headless server ended (status %s) while waiting for %s"
                              % (self.process.returncode, what))
            if now() > deadline:
                raise Failure("headless server: no %s within %.0f s; last lines: %s"
                              % (what, timeout, state["lines"][-5:]))
            time.sleep(0.05)

    def wait_started(self, timeout=10):
        state = self._wait(lambda s: any(l.startswith("Listening on ") for l in s["lines"]),
                           timeout, "'Listening on'")
        log("headless server listening at %s" % self.host.address)
        return state

    def wait_lines(self, wanted, timeout, what=None):
        wanted = list(wanted)
        return self._wait(lambda s: all(w in self.lines(s) for w in wanted), timeout,
                          what or "Events lines %s" % wanted)

    def wait_counts(self, connections, games, timeout=10):
        return self._wait(lambda s: s["counts"] == (connections, games), timeout,
                          "counts %d connected, %d games" % (connections, games))

    def kill9(self):
        """Ends it at once, as a pulled plug would: nothing is closed."""
        self.process.kill()
        self.process.wait(timeout=10)

    def shutdown(self, timeout=10):
        """SIGTERM: every connection still open is closed and logged, and the
        server ends with status 0."""
        before = self.state()
        open_connections = before["counts"][0]
        self.process.terminate()
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the headless server did not end within %d s of SIGTERM" % timeout)
        self._reader.join(timeout)
        after = self.state()
        closed = [l for l in self.lines(after)[len(self.lines(before)):]
                  if l.endswith(" Disconnected")]
        expect_equal(status, 0, "the headless server's exit status after SIGTERM")
        expect_equal(len(closed), open_connections, "connections closed at SIGTERM")
        expect_equal(after["counts"][0], 0, "connections left at SIGTERM")
        expect_equal(after["unstamped"], [], "lines without a time stamp")


class Client:
    def __init__(self, net, host, executable, name, wait=True, arguments=(), env=None):
        self.host = host
        self.name = name
        self.alias = None
        self.player = lan.Player(net, host, executable, name, wait=wait, args=arguments,
                                 env=env)

    def state(self):
        return self.player.dump()

    def wait_connected(self, timeout=20):
        state = self.player.wait_for(
            lambda s: text(s, CONNECTION_STATUS) == "Connected to Server", timeout,
            "'Connected to Server'")
        return state

    def expect_shows_server(self, state, server_host, port="8000"):
        expect_equal(text(state, SERVER_NAME), ADVERTISED_NAME, "%s: server name" % self.name)
        octets = [text(state, i) for i in OCTETS]
        expect_equal(".".join(octets), server_host.address, "%s: server address" % self.name)
        expect_equal(text(state, CLIENT_PORT), port, "%s: server port" % self.name)
        for ident in OCTETS + (CLIENT_PORT,):
            expect(not enabled(state, ident), "%s: address and port stay disabled" % self.name)
        expect(enabled(state, DISCONNECT) and enabled(state, ALIAS) and enabled(state, REGISTER),
               "%s: Disconnect, the alias and Register are usable once connected" % self.name)

    def register(self, alias):
        self.alias = alias
        self.player.type(ALIAS, alias)
        self.player.click(REGISTER)
        state = self.player.wait_for(lambda s: not enabled(s, REGISTER), 10, "registration sent")
        expect(not enabled(state, ALIAS), "%s: the alias edit stays enabled" % self.name)
        expect(enabled(state, PLAYERS) and enabled(state, SELECT),
               "%s: the player list is not usable after registering" % self.name)
        return state

    def players(self, state=None):
        state = state or self.state()
        return control(state, PLAYERS)["items"]

    def wait_players(self, expected, timeout=10):
        expected = sorted(expected, key=str.lower)
        return self.player.wait_for(lambda s: control(s, PLAYERS)["items"] == expected, timeout,
                                    "player list %s" % expected)

    def choose(self, alias):
        """Highlights the alias and presses Select, as one quick user does."""
        self.player.do("batch", steps=[{"cmd": "select", "control": PLAYERS, "text": alias},
                                       {"cmd": "click", "control": SELECT}])

    @staticmethod
    def board(state):
        return [text(state, c) for c in CELLS]

    @staticmethod
    def enabled_cells(state):
        return [i for i, c in enumerate(CELLS) if enabled(state, c)]

    @staticmethod
    def cursor_cell(state):
        """The cell under the keyboard's cursor, or None."""
        cells = [i for i, c in enumerate(CELLS) if control(state, c).get("cursorHighlight")]
        expect(len(cells) <= 1, "more than one cell under the cursor: %s" % cells)
        return cells[0] if cells else None

    @staticmethod
    def line_cells(state):
        return [i for i, c in enumerate(CELLS) if control(state, c).get("lineHighlight")]

    def in_game(self, state):
        return text(state, GAME_STATUS) == "Game In Progress"


class Game:
    """A game between two real clients, driven move by move. Every step is
    checked on both windows: the marks of the whole board, whose move it is,
    and which cells can be clicked; the last move brings the right box to
    each, and both clients end."""

    def __init__(self, requester, opponent, requester_token, cells, label=None, keys=False):
        self.requester = requester
        self.opponent = opponent
        # "0" or "X": the lower connection index plays 0. None when the test
        # cannot know the indices; the two tokens must differ all the same.
        self.requester_token = requester_token
        self.cells = list(cells)
        # With keys, each player moves with the numeric keypad, whose keys
        # lie as the cells do (7 8 9 the top row); with keys="arrows", by
        # moving the board's cursor with the arrow keys and pressing Space.
        self.keys = keys
        self.label = label or "%s-%s" % (requester.alias, opponent.alias)
        outcome = judge(self.cells)
        expect(outcome is not None and outcome[0] == len(self.cells) - 1,
               "the moves of %s must end the game on the last move" % self.label)
        self.outcome = outcome[1]
        self.first = self.second = None
        self.played = 0
        self.marks = {}
        self.ended_at = None
        # Seconds from each click to the mark on the opponent's board, for
        # every move but the last, which ends the game instead.
        self.relays = []

    def start(self, timeout=10):
        self.requester.player.wait_for(
            lambda s: self.opponent.alias in control(s, PLAYERS)["items"], timeout,
            "%s in the player list" % self.opponent.alias)
        self.started_at = now()
        self.requester.choose(self.opponent.alias)
        a = self.requester.player.wait_for(self.requester.in_game, timeout, "the game to start")
        b = self.opponent.player.wait_for(self.opponent.in_game, timeout, "the game to start")
        expect_equal(text(a, OPPONENT), self.opponent.alias, "%s: opponent" % self.requester.name)
        expect_equal(text(b, OPPONENT), self.requester.alias, "%s: opponent" % self.opponent.name)
        mine = self.requester_token or text(a, MY_TOKEN)
        other = "X" if mine == "0" else "0"
        expect(mine in ("0", "X"), "%s: token %r" % (self.requester.name, mine))
        expect_equal(text(a, MY_TOKEN), mine, "%s: token" % self.requester.name)
        expect_equal(text(b, MY_TOKEN), other, "%s: token" % self.opponent.name)
        self.marks = {self.requester: mine, self.opponent: other}
        moves = (text(a, MOVE_STATUS), text(b, MOVE_STATUS))
        expect(sorted(moves) == ["Opponent's Move", "Your Move"],
               "%s: exactly one player moves first, got %s" % (self.label, moves))
        for state, who in ((a, self.requester), (b, self.opponent)):
            expect(not enabled(state, SELECT), "%s: Select stays usable in a game" % who.name)
            expect_equal(Client.board(state), [""] * 9, "%s: board at the start" % who.name)
            mine = text(state, MOVE_STATUS) == "Your Move"
            expect_equal(Client.enabled_cells(state), list(range(9)) if mine else [],
                         "%s: usable cells at the start" % who.name)
        if moves[0] == "Your Move":
            self.first, self.second = self.requester, self.opponent
        else:
            self.first, self.second = self.opponent, self.requester
        log("%s started; %s moves first" % (self.label, self.first.name))

    def expected_board(self):
        board = [""] * 9
        for i, cell in enumerate(self.cells[:self.played]):
            board[cell] = self.marks[self.first if i % 2 == 0 else self.second]
        return board

    def mover(self):
        return self.first if self.played % 2 == 0 else self.second

    def waiter(self):
        return self.second if self.played % 2 == 0 else self.first

    @property
    def finished(self):
        return self.played == len(self.cells)

    def step(self, timeout=10):
        """Plays the next move and checks both windows afterwards."""
        mover, waiter = self.mover(), self.waiter()
        cell = self.cells[self.played]
        before = mover.state()
        expect_equal(text(before, MOVE_STATUS), "Your Move", "%s: move status" % mover.name)
        empty = [i for i, m in enumerate(self.expected_board()) if m == ""]
        expect_equal(Client.enabled_cells(before), empty, "%s: usable cells" % mover.name)
        if self.keys == "arrows":
            mover.player.do("batch", steps=[{"cmd": "key", "key": k}
                                            for k in arrows(Client.cursor_cell(before), cell)])
        elif self.keys:
            mover.player.key("KP_%d" % ((2 - cell // 3) * 3 + cell % 3 + 1))
        else:
            mover.player.click(CELLS[cell])
        clicked = now()
        self.played += 1
        if self.finished:
            self._finish(timeout)
            return
        board = self.expected_board()
        a = mover.player.wait_for(lambda s: text(s, MOVE_STATUS) == "Opponent's Move", timeout,
                                  "the move handed over")
        expect_equal(Client.board(a), board, "%s: board after its move" % mover.name)
        expect_equal(Client.enabled_cells(a), [], "%s: cells after its move" % mover.name)
        b = waiter.player.wait_for(
            lambda s: Client.board(s) == board and text(s, MOVE_STATUS) == "Your Move", timeout,
            "the opponent's move in cell %d" % cell)
        self.relays.append(now() - clicked)
        expect_equal(Client.enabled_cells(b), [i for i, m in enumerate(board) if m == ""],
                     "%s: usable cells on its move" % waiter.name)

    def _finish(self, timeout):
        mover, waiter = self.mover_of_last(), self.waiter_of_last()
        board = self.expected_board()
        if self.outcome == "win":
            expected = {mover: WIN, waiter: LOSE}
        else:
            expected = {mover: DRAW, waiter: DRAW}
        for who in (mover, waiter):
            box = who.player.wait_event("box", timeout, after=self.started_at)
            expect_equal((box["text"], box["caption"]), (expected[who], GAME_OVER),
                         "%s: the box at the end" % who.name)
            # The box opens over the final position: the last move is on
            # both boards when it shows.
            expect_equal(Client.board(box["state"]), board, "%s: board behind the box" % who.name)
        for who in (mover, waiter):
            who.player.wait_closed(timeout)
            shown = [(e["text"], e["caption"]) for e in who.player.events_of("box")
                     if e["t"] >= self.started_at]
            expect_equal(shown, [(expected[who], GAME_OVER)],
                         "%s: every box it showed in the game" % who.name)
        self.ended_at = now()
        log("%s over: %s" % (self.label, self.outcome))

    def mover_of_last(self):
        return self.first if (len(self.cells) - 1) % 2 == 0 else self.second

    def waiter_of_last(self):
        return self.second if (len(self.cells) - 1) % 2 == 0 else self.first

    def play_out(self, timeout=10):
        while not self.finished:
            self.step(timeout)


def arrows(start, cell):
    """The keys that move the cursor from start to cell and play it."""
    expect(start is not None, "no cursor on the board")
    rows, columns = cell // 3 - start // 3, cell % 3 - start % 3
    return (["Down"] * rows + ["Up"] * -rows + ["Right"] * columns + ["Left"] * -columns +
            ["Space"])


def play_side_by_side(games, timeout=10):
    """One move of each game in turn, until every game is over."""
    while any(not g.finished for g in games):
        for game in games:
            if not game.finished:
                game.step(timeout)
