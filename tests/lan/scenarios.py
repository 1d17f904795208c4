#!/usr/bin/env python3
"""Whole-system scenarios: the real server and clients on hosts of a virtual
LAN, driven as their users drive them, and what those users see.

    scenarios.py --server-player P --client-player P [--budget S] SCENARIO

Exit status: 0 passed, 1 failed, 77 skipped (no privileges for a LAN here).
Must run as root in a network namespace that holds only loopback; run by
hand elsewhere, it moves itself into one first (tests/support/private-net).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

# The harness runs from the source tree, which it leaves as it found it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import lan  # noqa: E402
import scenarios_client  # noqa: E402
from game import *  # noqa: E402,F401,F403
from lan import Failure, figure, log, now  # noqa: E402

SCENARIOS = {}


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


class Context:
    """What a scenario works with: the LAN and the two player programs."""

    def __init__(self, net, options):
        self.net = net
        self.options = options
        # The longest a client's window may stand still where it must answer
        # throughout; a sanitized build runs each step several times slower.
        self.stall_bound_ms = int(os.environ.get("CORVANE_LAN_STALL_BOUND_MS", "100"))
        self.peers_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers.py")

    def server(self, host):
        if self.options.capture:
            # Everything of the game passes the server's cable, and every
            # broadcast reaches it.
            self.net.capture(host, os.path.join(self.options.capture,
                                                "%s.pcap" % self.options.scenario))
        return Server(self.net, host, self.options.server_player)

    def headless_server(self, host, port=None):
        """Corvane_Server --headless, the program itself."""
        return HeadlessServer(self.net, host, self.options.server_program, port)

    def client(self, host, name, *arguments):
        return Client(self.net, host, self.options.client_player, name, arguments=arguments)

    def clients(self, hosts_and_names):
        """Starts the clients side by side and waits until all run."""
        started = [Client(self.net, host, self.options.client_player, name, wait=False)
                   for host, name in hosts_and_names]
        for client in started:
            client.player.ready()
        return started

    def _peer_log(self, host, routine):
        return os.path.join(self.net.workdir, "peer-%s-%s.log" % (host.name, routine))

    def peer(self, host, routine, *arguments):
        """A peer routine of peers.py, running on host; returns its process."""
        out = open(self._peer_log(host, routine), "w")
        return host.spawn([sys.executable, self.peers_script, routine] +
                          [str(a) for a in arguments], stdout=out, stderr=subprocess.STDOUT)

    def run_peer(self, host, routine, *arguments, timeout=30):
        """Runs a peer routine on host to its end."""
        return host.run([sys.executable, self.peers_script, routine] +
                        [str(a) for a in arguments], check=False, timeout=timeout)

    def peer_output(self, host, routine):
        with open(self._peer_log(host, routine), errors="replace") as f:
            return f.read()


def connect_in_order(server, clients, timeout=20):
    """Waits for each client to be connected, showing the server, and
    accepted by it. Clients started one after the other take the server's
    slots in that order; started together, in any order."""
    for client in clients:
        state = client.wait_connected(timeout)
        client.expect_shows_server(state, server.host)
        server.wait_lines(["Client %s Connected" % client.host.address], timeout)


def register_all(server, clients, aliases, timeout=10):
    for client, alias in zip(clients, aliases):
        client.register(alias)
        server.wait_lines(["Alias '%s' Registered" % alias], timeout)


# ---------------------------------------------------------------------------


@scenario
def harness(ctx):
    """The LAN itself: a broadcast crosses the bridge to every host, TCP
    connects across it, nothing beyond the LAN can be reached, and a pulled
    cable cuts a host off."""
    hosts = [ctx.net.add_host("h%d" % i) for i in range(1, 4)]
    listeners = [ctx.peer(h, "listen_broadcast", 10) for h in hosts[1:]]
    echo = ctx.peer(hosts[2], "echo_serve", 7000, 20)
    for host in hosts[1:]:
        wait_peer_line(ctx, host, "listen_broadcast", "listening", 10)
    ctx.run_peer(hosts[0], "send_broadcast", "hello")
    for listener, host in zip(listeners, hosts[1:]):
        listener.wait(timeout=10)
        expect("hello" in ctx.peer_output(host, "listen_broadcast"),
               "a broadcast from %s did not reach %s" % (hosts[0].name, host.name))
    expect(ctx.run_peer(hosts[1], "reach", hosts[2].address, 7000, 2).returncode == 0,
           "TCP across the bridge failed")
    expect(ctx.run_peer(hosts[1], "reach", "192.0.2.1", 7000, 1).returncode != 0,
           "a host reached an address beyond the LAN")
    hosts[2].cut_cable()
    expect(ctx.run_peer(hosts[1], "reach", hosts[2].address, 7000, 2).returncode != 0,
           "a host whose cable is pulled still answered")
    echo.kill()
    log("broadcast, TCP, isolation and the pulled cable behave")

    # A run that runs out of its budget, and one that is killed outright,
    # leave nothing behind either.
    for ending in ("budget", "kill"):
        # Building the LAN takes long on a loaded machine: the budget that
        # runs out starts once the LAN is built, so it always runs out while
        # the run hangs.
        nested = [sys.executable, os.path.abspath(__file__),
                  "--server-player", ctx.options.server_player,
                  "--client-player", ctx.options.client_player,
                  "--server-program", ctx.options.server_program,
                  "--budget", "120"] + (["--hang-for", "3"] if ending == "budget" else []) + [
                  # A run killed outright cannot remove its directory: it
                  # goes with this run's.
                  "--workdir", ctx.net.workdir, "hang"]
        run = subprocess.Popen(nested, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
        pids = []
        for line in run.stdout:
            if line.startswith("HANGING "):
                pids = [int(p) for p in line.split()[1:]]
                break
        expect(pids, "the nested run built nothing")
        if ending == "kill":
            run.kill()
        output = run.communicate(timeout=30)[0]
        if ending == "budget":
            expect(run.returncode == 1 and "LAN removed" in output,
                   "the nested run did not clean up after its budget: %s" % output)
        deadline = now() + 10
        while any(os.path.exists("/proc/%d" % p) for p in pids) and now() < deadline:
            time.sleep(0.05)
        left = [p for p in pids if os.path.exists("/proc/%d" % p)]
        expect(not left, "processes outlived a run ended by its %s: %s" % (ending, left))
        log("a run ended by its %s left none of its %d processes" % (ending, len(pids)))


def hang(ctx):
    """Builds a small LAN with a server and a client, says which processes
    it made, and waits to be ended (for the harness scenario)."""
    hosts = [ctx.net.add_host(n) for n in ("server", "ann")]
    ctx.server(hosts[0]).enable()
    ctx.client(hosts[1], "ann").wait_connected()
    print("HANGING " + " ".join(str(p.pid) for p in ctx.net.processes), flush=True)
    if ctx.options.hang_for:
        # What is left of the run's budget, from now: it runs out here.
        lan.install_budget(ctx.options.hang_for)
    time.sleep(3600)


SCENARIOS["hang"] = hang


def whole_game(ctx, cells, outcome, keys=False):
    server_host, host_a, host_b = (ctx.net.add_host(n) for n in ("server", "ann", "bob"))
    server = ctx.server(server_host)
    state = server.state()
    expect_equal(state["caption"], SERVER_CAPTION, "server caption")
    expect_equal(text(state, LOCAL_ADDRESS), server_host.address, "server's local address")
    expect_equal(text(state, SERVER_PORT), "8000", "server's port field")
    expect_equal(Server.counts(state), (0, 0), "server counts at start")
    expect_equal(Server.lines(state), [], "server Events at start")
    server.enable()
    expect_equal(server.enable_lines, ["League file %s: 0 games" % server.league_file,
                                       "Web page at %s" % server.page_url()],
                 "what Enable Server writes")

    ann = ctx.client(host_a, "ann")
    started = now()
    state = ann.state()
    expect_equal(state["caption"], CLIENT_CAPTION, "client caption")
    connect_in_order(server, [ann])
    figure("discovery_and_connect_s", "%.2f" % (now() - started))
    bob = ctx.client(host_b, "bob")
    connect_in_order(server, [bob])
    server.wait_counts(2, 0)

    ann.register("ann")
    server.wait_lines(["Alias 'ann' Registered"], 10)
    ann.wait_players([])
    bob.register("bob")
    server.wait_lines(["Alias 'bob' Registered"], 10)
    ann.wait_players(["bob"])
    state = bob.wait_players(["ann"])
    expect_equal(control(state, PLAYERS)["selected"], 0, "bob: the first entry is highlighted")

    # ann holds slot 0, so she plays 0 whoever chooses.
    game = Game(ann, bob, "0", cells, keys=keys)
    game.start()
    server.wait_lines(["Game 'ann-bob' created"], 10)
    server.wait_counts(2, 1)
    expect_equal(ann.players(), [], "ann's list during the game")
    game.play_out()
    expect_equal(game.outcome, outcome, "outcome of the moves")
    state = server.wait_counts(0, 0)
    a, b = host_a.address, host_b.address
    result = ("Game 'ann-bob' won by %s" % game.mover_of_last().alias if outcome == "win"
              else "Game 'ann-bob' drawn")
    expected = server.enable_lines + [
        "Client %s Connected" % a, "Client %s Connected" % b, "Alias 'ann' Registered",
        "Alias 'bob' Registered", "Game 'ann-bob' created", result,
        # The server closes the requester first, then the opponent.
        "%s Disconnected" % a, "%s Disconnected" % b]
    expect_equal(Server.lines(state), expected, "server Events")
    figure("game_%s_moves" % outcome, len(cells))
    server.shutdown()


@scenario
def whole_game_win(ctx):
    """Discovery to the outcome: bob completes the 2-4-6 diagonal."""
    whole_game(ctx, [0, 4, 8, 2, 1, 6], "win")


@scenario
def whole_game_draw(ctx):
    """Discovery to the outcome: nine moves, no line, all made on the
    numeric keypad."""
    whole_game(ctx, [0, 4, 8, 1, 7, 6, 2, 5, 3], "draw", keys=True)


SHORT_WIN = [4, 3, 1, 5, 7]  # the first mover wins on the 5th move
WIN_6 = [4, 8, 0, 6, 3, 7]  # the second mover wins on the 6th
WIN_7 = [3, 2, 7, 4, 8, 0, 6]
WIN_8 = [0, 4, 7, 5, 1, 2, 3, 8]
WIN_9 = [6, 8, 4, 2, 7, 3, 5, 0, 1]  # a full board with a line is a win
DRAW_9 = [0, 8, 3, 5, 7, 1, 2, 6, 4]


def slots_from_events(lines, clients):
    """Each client's connection index, read from the server's "Connected"
    lines of a table that filled from empty: None where two clients share an
    address and so cannot be told apart."""
    order = [line[len("Client "):-len(" Connected")] for line in lines
             if line.startswith("Client ") and line.endswith(" Connected")]
    slots = {}
    for client in clients:
        found = [i for i, address in enumerate(order) if address == client.host.address]
        slots[client] = found[0] if len(found) == 1 else None
    return slots


def token_of(slots, requester, opponent):
    a, b = slots[requester], slots[opponent]
    if a is None or b is None:
        return None
    return "0" if a < b else "X"


@scenario
def full_house(ctx):
    """Ten clients on nine hosts (two share one, and so the discovery port)
    fill the server and play five games at once to the end. An eleventh
    client waits, refused, until the first game ends and frees two slots;
    then it is served and plays a game of its own."""
    server = ctx.server(ctx.net.add_host("server"))
    hosts = [ctx.net.add_host("c%d" % i) for i in range(1, 11)]
    server.enable()
    aliases = ["p%02d" % i for i in range(1, 11)]
    placement = [hosts[i] for i in range(8)] + [hosts[8], hosts[8]]
    clients = ctx.clients(zip(placement, aliases))
    for client in clients:
        state = client.wait_connected(30)
        client.expect_shows_server(state, server.host)
    state = server.wait_counts(10, 0, 20)
    for client, alias in zip(clients, aliases):
        client.register(alias)
    server.wait_lines(["Alias '%s' Registered" % a for a in aliases], 20)
    for client in clients:
        client.wait_players([a for a in aliases if a != client.alias], 15)
    log("ten players registered, each sees the nine others")

    # The table is full: every poll refuses to accept, and the eleventh
    # client, whose connect completes in the listening queue, waits there.
    waiting = ctx.client(hosts[9], "p11")
    state = waiting.wait_connected(30)
    waiting.register("p11")
    full = server.state()
    expect_equal(Server.counts(full), (10, 0), "server counts while full")
    expect(ACCEPT_REFUSED in Server.lines(full), "no '%s' while full" % ACCEPT_REFUSED)
    expect("Client %s Connected" % hosts[9].address not in Server.lines(full),
           "the eleventh client was accepted into a full table")
    refused_before = Server.lines(full).count(ACCEPT_REFUSED)

    slots = slots_from_events(Server.lines(full), clients)
    pairs = [(0, 1, SHORT_WIN), (2, 3, DRAW_9), (4, 5, WIN_6), (6, 8, WIN_9), (7, 9, WIN_8)]
    games = []
    for a, b, cells in pairs:
        game = Game(clients[a], clients[b], token_of(slots, clients[a], clients[b]), cells)
        game.start()
        games.append(game)
    state = server.wait_counts(10, 5)
    # The last game's list reaches the players of the other games by their
    # next poll, which may come just after the last two are in their game.
    for client in clients:
        client.wait_players([], 10)
    log("five games at once")

    started = now()
    play_side_by_side(games)
    figure("five_games_s", "%.1f" % (now() - started))

    # The first game ended first; the waiting client got one of its slots.
    first_over = ["%s Disconnected" % clients[0].host.address,
                  "%s Disconnected" % clients[1].host.address]
    state = server.wait_lines(["Client %s Connected" % hosts[9].address,
                               "Alias 'p11' Registered"], 20)
    lines = Server.lines(state)
    accepted = lines.index("Client %s Connected" % hosts[9].address)
    expect(all(lines.index(line) < accepted for line in first_over),
           "the eleventh client was accepted before a slot was free")
    expect(ACCEPT_REFUSED not in lines[accepted:], "accepts refused after a slot was free")
    expect(lines[:accepted].count(ACCEPT_REFUSED) > refused_before,
           "the refusals stopped while the eleventh client waited")
    figure("accept_refused_lines", lines.count(ACCEPT_REFUSED))
    state = server.wait_counts(1, 0, 20)

    partner = ctx.client(hosts[9], "p12")  # a second client on that host too
    partner.wait_connected(30)
    partner.register("p12")
    waiting.wait_players(["p12"])
    partner.wait_players(["p11"])
    # p11 took slot 0 or 1 of the first game, p12 the other or a later one.
    last = Game(waiting, partner, None, DRAW_9)
    last.start()
    last.play_out()
    state = server.wait_counts(0, 0)
    expect_equal(Server.lines(state).count("Game 'p11-p12' created"), 1, "the last game")
    server.shutdown()


def new_lines(before, state):
    return Server.lines(state)[len(before):]


def leave(ctx, how):
    """A player leaves in the middle of a game, answering Yes where the
    client asks first. The opponent is told in a box, and his window closes
    within 1 s once he presses OK; the server's counts and lists follow; a
    new game starts in the freed slots while the other game goes on."""
    server = ctx.server(ctx.net.add_host("server"))
    hosts = [ctx.net.add_host("h%d" % i) for i in range(1, 6)]
    server.enable()
    ann, bob, cat, dan, gus = ctx.clients(zip(hosts, ["ann", "bob", "cat", "dan", "gus"]))
    connect_in_order(server, [ann, bob, cat, dan, gus])
    slots = slots_from_events(Server.lines(server.state()), [ann, bob, cat, dan, gus])
    register_all(server, [ann, bob, cat, dan, gus], ["ann", "bob", "cat", "dan", "gus"])
    gus.wait_players(["ann", "bob", "cat", "dan"])
    left_game = Game(ann, bob, token_of(slots, ann, bob), WIN_9)
    other_game = Game(cat, dan, token_of(slots, cat, dan), DRAW_9)
    left_game.start()
    other_game.start()
    gus.wait_players([])
    for _ in range(3):
        left_game.step()
        other_game.step()
    server.wait_counts(5, 2)
    before = Server.lines(server.state())

    # ann leaves with the game half played.
    log("ann leaves: %s" % how)
    at = now()
    if how == "disconnect":
        ann.player.click(DISCONNECT)
    elif how == "done":
        ann.player.click(DONE)
    elif how == "escape":
        ann.player.key("Escape")
    elif how == "kill":
        at = ann.player.kill9()
    closed = bob.player.wait_closed(10)
    figure("opponent_told_s", "%.3f" % (closed - at))
    expect(closed - at <= 1.0, "bob's window closed %.2f s after ann left" % (closed - at))
    expect_equal(bob.player.boxes(), [(OPPONENT_LEFT % "ann", GAME_OVER)], "boxes bob saw")

    leaver = ann.host.address
    if how == "disconnect":
        # ann's client stays: it resets its board and connects again at the
        # next advertisement, as a new, unregistered connection.
        state = ann.wait_connected(10)
        expect_equal(Client.board(state), [""] * 9, "ann's board after Disconnect")
        expect_equal(text(state, GAME_STATUS), "No active game", "ann's game status")
        expect_equal(text(state, OPPONENT), "", "ann's opponent after Disconnect")
        expect_equal(text(state, ALIAS), "ann", "ann's alias keeps its text")
        # She was asked first, as "Done" asks.
        expect_equal(ann.player.boxes(), [(LEAVE_QUESTION % "bob", CLIENT_INPUT_CAPTION)],
                     "boxes ann saw")
        expected_connections = 4
    else:
        if how != "kill":
            ann.player.wait_closed(10)
            expect_equal(ann.player.boxes(), [(LEAVE_QUESTION % "bob", CLIENT_INPUT_CAPTION)],
                         "boxes ann saw")
        expected_connections = 3
    # bob leaves once he has pressed OK on his box.
    server.wait_lines(["Client bob Disconnected", "%s Disconnected" % bob.host.address], 10)
    state = server.wait_counts(expected_connections, 1)
    lines = new_lines(before, state)
    told = ["Client ann Disconnected"] if how in ("disconnect", "done") else []
    gone = told + ["%s Disconnected" % leaver]
    expect_equal([line for line in lines if line.endswith(" Disconnected")][:len(gone)], gone,
                 "the server's lines for ann")
    # bob was told, and his client left by itself.
    expect("Client bob Disconnected" in lines and "%s Disconnected" % bob.host.address in lines,
           "bob's client did not leave the server: %s" % lines)

    # New players take the freed slots and play while cat and dan go on.
    eve, fay = ctx.clients([(hosts[0], "eve"), (hosts[1], "fay")])
    for client in (eve, fay):
        client.wait_connected(20)
    register_all(server, [eve, fay], ["eve", "fay"])
    # No ghost of ann or bob in anybody's list.
    gus.wait_players(["eve", "fay"])
    new_game = Game(eve, fay, None, WIN_7)
    new_game.start()
    server.wait_counts(expected_connections + 2, 2)
    play_side_by_side([new_game, other_game])
    state = server.wait_counts(expected_connections - 2, 0)
    expect_equal(Server.lines(state).count("Game 'eve-fay' created"), 1, "the new game")
    gus.player.click(DONE)
    gus.player.wait_closed(10)
    if how == "disconnect":
        ann.player.click(DONE)
        ann.player.wait_closed(10)
    server.wait_counts(0, 0)
    server.shutdown()


@scenario
def leave_disconnect(ctx):
    """ann presses "Disconnect" in the middle of a game."""
    leave(ctx, "disconnect")


@scenario
def leave_done(ctx):
    """ann presses "Done" in the middle of a game."""
    leave(ctx, "done")


@scenario
def leave_escape(ctx):
    """ann presses Escape, which closes her window without a word."""
    leave(ctx, "escape")


@scenario
def leave_kill(ctx):
    """ann's client is killed (SIGKILL) in the middle of a game."""
    leave(ctx, "kill")


@scenario
def cable_pulled(ctx):
    """The cable of a playing host is pulled while it is that player's move:
    the server finds the connection dead by keepalive and tells the other
    player; the cut-off client finds its server gone the same way."""
    server_host, host_a, host_b = (ctx.net.add_host(n) for n in ("server", "ann", "bob"))
    server = ctx.server(server_host)
    server.enable()
    ann, bob = ctx.clients([(host_a, "ann"), (host_b, "bob")])
    connect_in_order(server, [ann, bob])
    slots = slots_from_events(Server.lines(server.state()), [ann, bob])
    register_all(server, [ann, bob], ["ann", "bob"])
    game = Game(ann, bob, token_of(slots, ann, bob), WIN_9)
    game.start()
    while game.mover() is not ann or game.played < 2:
        game.step()
    before = Server.lines(server.state())
    log("pulling ann's cable on her move")
    at = now()
    host_a.cut_cable()
    lost = "%s Disconnected" % host_a.address
    state = server.wait_lines([lost], 45, "the server to find ann gone")
    detected = now()
    closed = bob.player.wait_closed(10)
    figure("server_detects_s", "%.1f" % (detected - at))
    figure("opponent_told_s", "%.1f" % (closed - at))
    expect(detected - at <= 40, "the server took %.1f s to find ann gone" % (detected - at))
    expect(closed - detected <= 1.0, "bob was told %.1f s after" % (closed - detected))
    expect_equal(bob.player.boxes(), [(OPPONENT_LEFT % "ann", GAME_OVER)], "boxes bob saw")
    expect_equal(new_lines(before, state)[:2], ["Game 'ann-bob' abandoned by ann", lost],
                 "the server's first lines after the cut")
    server.wait_counts(0, 0)
    # ann's own client finds its server unreachable by keepalive as well, and
    # says so; OK ends it.
    gone = ann.player.wait_closed(45)
    figure("cut_client_detects_s", "%.1f" % (gone - at))
    expect_equal(ann.player.boxes(), [(CONNECTION_LOST_IN_GAME, CLIENT_INPUT_CAPTION)],
                 "boxes ann saw")
    server.shutdown()


@scenario
def server_gone(ctx):
    """The server is killed (SIGKILL). Every connected client, whether
    playing, registered or only connected, tells its player within 1 s that
    the connection was lost, the two players that the game is over too, and
    closes once OK is pressed."""
    server_host = ctx.net.add_host("server")
    hosts = [ctx.net.add_host("h%d" % i) for i in range(1, 5)]
    server = ctx.server(server_host)
    server.enable()
    names = ["ann", "bob", "cat", "dan", "eve"]
    clients = ctx.clients(zip(hosts + [hosts[3]], names))
    ann, bob, cat, dan, eve = clients
    for client in clients:
        client.wait_connected(20)
    server.wait_counts(5, 0)
    register_all(server, [ann, bob, cat, eve], ["ann", "bob", "cat", "eve"])
    game = Game(ann, bob, None, WIN_9)
    game.start()
    game.step()
    game.step()
    server.wait_counts(5, 1)
    at = server.player.kill9()
    log("server killed")
    latest = 0.0
    for client in clients:
        # The driver presses OK on each box a moment after it opens.
        closed = client.player.wait_closed(10)
        latest = max(latest, closed - at)
        expect(closed - at <= 1.0, "%s closed %.2f s after the server died"
               % (client.name, closed - at))
        told = CONNECTION_LOST_IN_GAME if client in (ann, bob) else CONNECTION_LOST
        expect_equal(client.player.boxes(), [(told, CLIENT_INPUT_CAPTION)],
                     "boxes %s saw" % client.name)
    figure("last_client_closed_s", "%.3f" % latest)


def real_game_setup(ctx, extra_hosts):
    """A server, ann and bob connected and registered, and hosts for the
    peers; ann holds slot 0 and bob slot 1."""
    server = ctx.server(ctx.net.add_host("server"))
    host_a, host_b = ctx.net.add_host("ann"), ctx.net.add_host("bob")
    hosts = [ctx.net.add_host(name) for name in extra_hosts]
    server.enable()
    ann = ctx.client(host_a, "ann")
    connect_in_order(server, [ann])
    bob = ctx.client(host_b, "bob")
    connect_in_order(server, [bob])
    register_all(server, [ann, bob], ["ann", "bob"])
    return server, ann, bob, hosts


def play_slowly(game, pause, timeout=20):
    """The real game, a move every pause seconds, while the peers do their
    worst; every move is checked as in a quiet game."""
    while not game.finished:
        time.sleep(pause)
        game.step(timeout)


def expect_printable(lines):
    for line in lines:
        bad = [c for c in line if ord(c) < 0x20 or ord(c) == 0x7F]
        expect(not bad, "an Events line holds control characters: %r" % line)


RECORD_SIZE = 196  # bytes of a GameMessage


def subsequence(lines, prefix):
    return [line for line in lines if line.startswith(prefix)]


@scenario
def hostile_streams(ctx):
    """Hostile peers on the TCP port while ann and bob play: garbage, a
    trickle of single bytes, records split at every offset, a burst of
    10,000 records, a peer that never reads, and 1,000 connection attempts.
    The game ends as a quiet one would; the server takes every record in
    order, drops the peer that stopped reading, and its counts come back to
    the truth."""
    server, ann, bob, hosts = real_game_setup(
        ctx, ["garbage", "trickle", "split", "split2", "burst", "sloth", "storm"])
    garbage, trickle, split, split2, burst, sloth, storm = hosts
    address, port = server.host.address, 8000
    game = Game(ann, bob, "0", WIN_9)
    game.start()
    server.wait_counts(2, 1)

    peers = {
        "sloth": ctx.peer(sloth, "sloth", address, port, 200),
        "burst": ctx.peer(burst, "burst", address, port, 10000, 200),
    }
    server.wait_lines(["Alias 'sloth' Registered"], 10)
    peers.update({
        "garbage": ctx.peer(garbage, "garbage", address, port, 5),
        "trickle": ctx.peer(trickle, "trickle", address, port, 0.01),
        # Two peers share the offsets, each a poll per record: half the wait.
        "split": ctx.peer(split, "split", address, port, 0.12, 0, RECORD_SIZE // 2),
        "split2": ctx.peer(split2, "split", address, port, 0.12, RECORD_SIZE // 2,
                           RECORD_SIZE - RECORD_SIZE // 2),
    })
    # The split peers hold their slots before the storm fills the queue of
    # connections to accept, which the server takes one a poll: behind it,
    # their partial records would wait in the queue instead of a poll each.
    server.wait_lines(["Client %s Connected" % h.address for h in (split, split2)], 20)
    peers["storm"] = ctx.peer(storm, "storm", address, port, 1000)
    started = now()
    play_slowly(game, 0.6)
    figure("real_game_s", "%.1f" % (now() - started))

    for name, host, routine in (("trickle", trickle, "trickle"), ("split", split, "split"),
                                ("split2", split2, "split"), ("storm", storm, "storm"),
                                ("garbage", garbage, "garbage")):
        code = peers[name].wait(timeout=60)
        expect(code == 0, "peer %s: %s" % (name, ctx.peer_output(host, routine)))
    split_lines = ["ChooseOpponent 's%03d' FAILED" % i for i in range(RECORD_SIZE)]
    state = server.wait_lines(["Alias 'trickle' Registered",
                               "ChooseOpponent 'nobody-t' FAILED"] + split_lines, 40)
    lines = Server.lines(state)
    # Each peer's records in its order; the two peers' interleave.
    taken_split = subsequence(lines, "ChooseOpponent 's")
    half = RECORD_SIZE // 2
    expect_equal([line for line in taken_split if line in split_lines[:half]], split_lines[:half],
                 "the first peer's split records, in order")
    expect_equal([line for line in taken_split if line in split_lines[half:]], split_lines[half:],
                 "the second peer's split records, in order")
    expect_equal(len(taken_split), RECORD_SIZE, "split records taken")
    # The burst is read one record per poll, in order, none lost or torn.
    taken = subsequence(lines, "ChooseOpponent 'b")
    expect(len(taken) >= 100, "only %d records of the burst taken" % len(taken))
    expect_equal(taken, ["ChooseOpponent 'b%04d' FAILED" % i for i in range(len(taken))],
                 "the burst's records, in order")
    figure("burst_records_taken_meanwhile", len(taken))

    # The storm: every attempt the server accepted is closed again. Attempts
    # still queued when the storm ended are accepted one a poll after it, so
    # the count settles only once none has come for a second.
    storm_address = storm.address
    settling = {"accepted": -1, "since": now()}

    def storm_settled(s):
        shown = Server.lines(s)
        accepted = shown.count("Client %s Connected" % storm_address)
        if accepted != settling["accepted"]:
            settling.update(accepted=accepted, since=now())
        return (shown.count("%s Disconnected" % storm_address) == accepted and
                now() - settling["since"] >= 1.0)

    server.player.wait_for(storm_settled, 30, "every stormed connection closed")
    accepted = settling["accepted"]
    figure("storm_connections_accepted", accepted)
    expect(accepted > 0, "no connection of the storm reached the server")

    # The server still serves while the sloth waits to be dropped: a new pair
    # plays a quick game. The burst's records still waiting in the server's
    # socket are read one per poll, but the first list sent after its reset,
    # at cat's registration, finds it gone.
    peers["burst"].kill()
    cat, dan = ctx.clients([(hosts[0], "cat"), (hosts[1], "dan")])
    cat.wait_connected(20)
    dan.wait_connected(20)
    register_all(server, [cat, dan], ["cat", "dan"])
    last = Game(cat, dan, None, SHORT_WIN)
    last.start()
    last.play_out()

    # A peer whose window stays shut is timed out like one that vanished,
    # within the keepalive's bound of its window closing.
    at = now()
    state = server.wait_lines(["%s Disconnected" % sloth.address], 60,
                              "the server to drop the peer that never reads")
    figure("sloth_dropped_after_s", "%.1f" % (now() - at))
    peers["sloth"].kill()
    lines = Server.lines(state)
    expect_printable(lines)
    expect_equal(lines.count("Game 'ann-bob' created"), 1, "games created")
    figure("events_lines", len(lines))
    server.wait_counts(0, 0)
    server.shutdown()


def wait_peer_line(ctx, host, routine, prefix, timeout):
    deadline = now() + timeout
    while now() < deadline:
        for line in ctx.peer_output(host, routine).splitlines():
            if line.startswith(prefix):
                return line[len(prefix):]
        time.sleep(0.1)
    raise Failure("peer %s said no '%s' within %.0f s: %s"
                  % (routine, prefix, timeout, ctx.peer_output(host, routine)))


@scenario
def hostile_referee(ctx):
    """Peers that break the rules while ann and bob play: aliases with a
    comma or a control character, one of 16 bytes without a NUL, choices of
    oneself, of a playing player, of nobody, by an unregistered connection,
    and a game of moves out of turn, onto taken cells and off the board. The
    server refuses and logs each, relays and records none, and the peers'
    game and the real one both end as the moves say."""
    import json
    server, ann, bob, (rogue,) = real_game_setup(ctx, ["rogue"])
    game = Game(ann, bob, "0", WIN_9)
    game.start()
    before = len(Server.lines(server.state()))
    peer = ctx.peer(rogue, "referee", server.host.address, 8000, 30)
    for _ in range(6):
        time.sleep(1.0)
        game.step(20)
    report = json.loads(wait_peer_line(ctx, rogue, "referee", "expect ", 40))
    expect_equal(report["failures"], [], "what the rule-breaking peers received")
    state = server.state()
    lines = Server.lines(state)[before:]
    for line in set(report["lines"]):
        expect_equal(lines.count(line), report["lines"].count(line),
                     "times the server logged %r" % line)
    expect(lines.index("Game 'mallory-trudy' created") < lines.index(
        "Could not set cell 9, in game 1"), "moves judged before their game began")
    for refused in ("Alias 'a,b' Registered", "Alias 'ctl\x01x' Registered"):
        expect(refused not in lines, "the server registered a refused alias")
    expect_printable(Server.lines(state))
    # Only carol is free now, as her own alias; the refused ones never were.
    for client in (ann, bob):
        client.wait_players(["carol"])
    play_slowly(game, 0.5)
    # carol is still connected when the server shuts down.
    server.wait_counts(1, 0)
    server.shutdown()
    peer.kill()


@scenario
def hostile_datagrams(ctx):
    """While ann and bob look for the server, a burst waits in their discovery
    sockets ahead of the server's first advertisement: junk, short datagrams,
    wrong types, and two spoofed advertisements, one naming an address nobody
    answers. A client takes one datagram a second, so each finds the real
    server once it has read past the burst; the dead address costs it at most
    the 3 s connect bound, each spoofed one at most one "Connect failed" box,
    never two at once. Then the port is flooded with hundreds of datagrams a
    second for the whole game, which ends as the moves say."""
    server_host, host_a, host_b, flooder = (ctx.net.add_host(n)
                                            for n in ("server", "ann", "bob", "flooder"))
    server = ctx.server(server_host)
    ann, bob = ctx.clients([(host_a, "ann"), (host_b, "bob")])
    # bob reads each box for a while before he presses OK; ticks go on
    # behind it, and must not start another attempt and another box.
    bob.player.hold_boxes()
    dead = ctx.net.unused_address()
    result = ctx.run_peer(flooder, "datagram_burst", flooder.address, dead)
    expect_equal(result.returncode, 0, "the burst was sent")
    at = now()
    server.enable()
    spoofed = {dead, flooder.address}
    found = {}
    while len(found) < 2 and now() - at < 40:
        for client in (ann, bob):
            if client not in found and text(client.state(), CONNECTION_STATUS) == \
                    "Connected to Server":
                found[client] = now() - at
        shown = bob.player.events_of("box")
        if len(shown) > len(bob.player.events_of("box_closed")) and now() - shown[-1]["t"] > 2.5:
            bob.player.do("ok")
        time.sleep(0.05)
    # Discovery goes on behind a box: bob may be on the server with it still
    # open.
    while len(bob.player.events_of("box")) > len(bob.player.events_of("box_closed")):
        bob.player.do("ok")
        time.sleep(0.1)
    bob.player.hold_boxes(False)
    for client in (ann, bob):
        state = client.state()
        expect(client in found, "%s did not find the server within 40 s of a burst on the "
               "advertisement port; it shows: %s" % (client.name, lan.summary(state)))
        figure("%s_found_server_s" % client.name, "%.1f" % found[client])
        client.expect_shows_server(state, server_host)
        boxes = client.player.events_of("box")
        for box in boxes:
            expect_equal((box["text"], box["caption"]), (CONNECT_FAILED, "CDizoverUzivariCLIENT"),
                         "%s: a box in the burst" % client.name)
            shown = ".".join(text(box["state"], i) for i in OCTETS)
            log("%s: 'Connect failed' for the spoofed %s" % (client.name, shown))
            expect(shown in spoofed, "%s: a failed connect to %s" % (client.name, shown))
            expect_equal(box["open"], 1, "%s: boxes open at once" % client.name)
        expect(len(boxes) <= len(spoofed), "%s: %d boxes for %d spoofed advertisements"
               % (client.name, len(boxes), len(spoofed)))
        stall = state["longestStallMs"] / 1000.0
        figure("%s_longest_freeze_s" % client.name, "%.2f" % stall)
        figure("%s_connect_failed_boxes" % client.name, len(boxes))
        expect(stall <= 3.5, "%s: the window froze for %.1f s" % (client.name, stall))
    connected = ["Client %s Connected" % h.address for h in (host_a, host_b)]
    state = server.wait_lines(connected, 10)
    expect_equal(sorted(Server.lines(state)), sorted(server.enable_lines + connected),
                 "the server's Events: the two clients and nothing else")
    slots = slots_from_events(Server.lines(server.state()), [ann, bob])
    flood = ctx.peer(flooder, "flood", flooder.address, dead, 60, 200)
    wait_peer_line(ctx, flooder, "flood", "flood burst", 10)
    register_all(server, [ann, bob], ["ann", "bob"])
    game = Game(ann, bob, token_of(slots, ann, bob), DRAW_9)
    game.start()
    play_slowly(game, 0.3)
    expect(flood.poll() is None, "the flood ended before the game did")
    flood.kill()
    server.wait_counts(0, 0)
    server.shutdown()


# --- An honest game beside peers that misbehave on purpose ---------------

# No move of an honest game may take longer than this to reach the other
# board, whatever the peers do; a quiet LAN takes a tenth of a second or two.
MOVE_BOUND_S = 2.0


def expect_moves_relayed(name, game):
    """Prints the game's relay figures and holds each move to the bound."""
    relays = sorted(game.relays)
    figure("%s_relay_median_s" % name, "%.2f" % relays[len(relays) // 2])
    figure("%s_relay_max_s" % name, "%.2f" % relays[-1])
    expect(relays[-1] <= MOVE_BOUND_S, "%s: a move took %.1f s to reach the other board"
           % (name, relays[-1]))


def expect_plain(lines):
    """No Events line holds a character that breaks, reorders or hides
    text: controls, format characters, separators, noncharacters."""
    import unicodedata
    for line in lines:
        bad = [c for c in line
               if unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp")
               or 0xFDD0 <= ord(c) <= 0xFDEF or (ord(c) & 0xFFFE) == 0xFFFE]
        expect(not bad, "an Events line holds %r: %r" % (bad, line))


def game_beside(ctx, name, routine, *arguments, ready_line):
    """ann and bob play a whole game while a peer runs routine; every move
    reaches the other board within the bound."""
    server, ann, bob, (host,) = real_game_setup(ctx, [name])
    peer = ctx.peer(host, routine, server.host.address, 8000, *arguments)
    server.wait_lines([ready_line], 20, "the %s to run" % name)
    game = Game(ann, bob, "0", WIN_9)
    game.start()
    play_slowly(game, 0.2)
    expect_moves_relayed(name, game)
    expect(peer.poll() is None, "the %s ended before the game did" % name)
    peer.kill()
    # Every connection of the peer ends with it; the server hears each end
    # at its next receive.
    server.wait_counts(0, 0, 20)
    server.shutdown()


@scenario
def hostile_list_pump(ctx):
    """Six peers re-register every 100 ms, alternating the letter case of
    their aliases so that every list differs, while ann and bob play."""
    game_beside(ctx, "pump", "pump", 6, 120, ready_line="Alias 'PUMP5' Registered")


@scenario
def hostile_churn(ctx):
    """One host connects, registers and closes, over and over, while ann and
    bob play; each close sends everybody a list."""
    game_beside(ctx, "churn", "churn", 120, ready_line="Alias 'churn3' Registered")


@scenario
def hostile_aliases(ctx):
    """An impostor in a lower slot than ann registers her alias in another
    letter case, then aliases that would forge a line of the Events box
    (a paragraph separator before an address), reorder it (a right-to-left
    override) or are not UTF-8, and leaves. Each is refused and told to the
    impostor alone; ann keeps her name, and bob's choice of her reaches her.
    A real player who asks for a taken alias sees the refusal."""
    server_host, impostor_host, host_a, host_b = (ctx.net.add_host(n) for n in
                                                  ("server", "impostor", "ann", "bob"))
    server = ctx.server(server_host)
    server.enable()
    impostor = ctx.peer(impostor_host, "aliases", server_host.address, 8000, 30)
    server.wait_lines(["Client %s Connected" % impostor_host.address], 10)
    ann = ctx.client(host_a, "ann")
    connect_in_order(server, [ann])
    bob = ctx.client(host_b, "bob")
    connect_in_order(server, [bob])
    register_all(server, [ann, bob], ["ann", "bob"])
    result = wait_peer_line(ctx, impostor_host, "aliases", "refusals ", 30)
    expect_equal(result, "ok", "what the impostor was told")
    refused = ["Alias 'ANN' refused", "Alias '?10.0.0.1' refused", "Alias '?nna' refused",
               "Alias 'J?rg' refused", "Alias 'ABCDEFGHIJKLMN?' refused"]
    gone = ["Client  Disconnected", "%s Disconnected" % impostor_host.address]
    lines = Server.lines(server.wait_lines(refused + gone, 10))
    expect_equal(subsequence(lines, "Alias '"),
                 ["Alias 'ann' Registered", "Alias 'bob' Registered"] + refused,
                 "the registrations, in order")
    expect("10.0.0.1 Disconnected" not in lines, "a forged line reached the Events box")
    expect_plain(lines)
    # A real player who picks a taken alias is told so and may pick again.
    carol = ctx.client(ctx.net.add_host("carol"), "carol")
    carol.wait_connected(20)
    carol.player.type(ALIAS, "Ann")
    carol.player.click(REGISTER)
    box = carol.player.wait_event("box", 10)
    expect_equal((box["text"], box["caption"]),
                 ("The server refused the alias 'Ann'. It is taken or not allowed; choose "
                  "another.", "'Noughts and Crosses' Client"), "carol: the refusal")
    state = carol.player.wait_for(lambda s: enabled(s, REGISTER) and not s["boxesOpen"], 10,
                                  "Register usable again")
    expect(enabled(state, ALIAS) and text(state, ALIAS) == "Ann" and not carol.players(state),
           "carol: the alias edit keeps its text and the list is empty: %s" % lan.summary(state))
    carol.register("carol")
    ann.wait_players(["bob", "carol"])
    bob.wait_players(["ann", "carol"])
    game = Game(bob, ann, "X", SHORT_WIN)
    game.start()
    game.play_out()
    expect("Game 'bob-ann' created" in Server.lines(server.state()), "the game went elsewhere")
    server.wait_counts(1, 0)
    server.shutdown()
    impostor.kill()


@scenario
def discovery_flood(ctx):
    """Junk floods the advertisement port, tens of datagrams a second, from
    before the client starts until it has connected: it still connects
    within 2 s of the server's first advertisement, which goes out a second
    after "Enable Server"."""
    server_host, host_a, flooder = (ctx.net.add_host(n) for n in ("server", "ann", "flooder"))
    server = ctx.server(server_host)
    flood = ctx.peer(flooder, "junk_flood", flooder.address, 60, 40)
    wait_peer_line(ctx, flooder, "junk_flood", "flooding", 10)
    ann = ctx.client(host_a, "ann")
    time.sleep(3)  # the junk of three ticks waits in ann's socket
    server.enable()
    at = now()
    state = ann.wait_connected(20)
    took = now() - at
    figure("connected_after_enable_s", "%.2f" % took)
    ann.expect_shows_server(state, server_host)
    expect(took <= 1.0 + 2.0, "ann connected %.1f s after Enable Server" % took)
    expect_equal(ann.player.boxes(), [], "boxes ann saw")
    expect(flood.poll() is None, "the flood ended before ann connected")
    flood.kill()
    server.wait_counts(1, 0)
    server.shutdown()


# --- The server without a window -------------------------------------------


@scenario
def headless_game(ctx):
    """Corvane_Server --headless on a host without a display: two real
    clients find it and play a whole game, every event is on its standard
    output with a time stamp, and SIGTERM closes the connection still open
    and ends it with status 0."""
    server_host, host_a, host_b, host_c = (ctx.net.add_host(n)
                                           for n in ("server", "ann", "bob", "carol"))
    server = ctx.headless_server(server_host)
    server.wait_started()
    ann = ctx.client(host_a, "ann")
    connect_in_order(server, [ann])
    bob = ctx.client(host_b, "bob")
    connect_in_order(server, [bob])
    register_all(server, [ann, bob], ["ann", "bob"])
    game = Game(ann, bob, "0", WIN_9)
    game.start()
    game.play_out()
    state = server.wait_counts(0, 0)
    expect("Game 'ann-bob' created" in server.lines(state), "the game was not logged")
    carol = ctx.client(host_c, "carol")
    connect_in_order(server, [carol])
    server.wait_counts(1, 0)
    server.shutdown()
    carol.player.wait_closed(10)


# ---------------------------------------------------------------------------
# The computer player, corvane-bot, on the LAN beside the real programs.


def bot_server(ctx, host):
    """Starts the server that the bot scenarios play on, the one without a
    window as on a LAN party's spare machine, and returns it; they may kill
    it (kill9). They look at it only through its clients and the bots."""
    server = ctx.headless_server(host)
    server.wait_started()
    return server


class Bot:
    """corvane-bot on a host of the LAN: its lines per game (stdout) and what
    it says it does (stderr)."""

    def __init__(self, ctx, host, name, *arguments):
        program = os.environ.get("CORVANE_BOT")
        expect(program, "CORVANE_BOT does not name the corvane-bot program")
        self.name = name
        self.host = host
        self.out_path = os.path.join(ctx.net.workdir, "bot-%s.out" % name)
        self.err_path = os.path.join(ctx.net.workdir, "bot-%s.err" % name)
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = host.spawn([program] + list(arguments), stdout=out, stderr=err)
        log("bot %s on %s: %s" % (name, host.name, " ".join(arguments) or "(defaults)"))

    def _read(self, path):
        with open(path, errors="replace") as f:
            return f.read()

    def games(self):
        return self._read(self.out_path).splitlines()

    def said(self):
        return self._read(self.err_path)

    def wait_said(self, text, timeout, times=1):
        deadline = now() + timeout
        while self.said().count(text) < times:
            expect(self.process.poll() is None, "bot %s ended (status %s): %s"
                   % (self.name, self.process.returncode, self.said()))
            if now() > deadline:
                raise Failure("bot %s did not say %r %d times within %.0f s: %s"
                              % (self.name, text, times, timeout, self.said()))
            time.sleep(0.05)

    def wait_games(self, count, timeout):
        deadline = now() + timeout
        while len(self.games()) < count:
            if now() > deadline:
                raise Failure("bot %s wrote %d game lines, not %d, within %.0f s: %s"
                              % (self.name, len(self.games()), count, timeout, self.said()))
            time.sleep(0.05)
        return self.games()

    def expect_game(self, line, opponent, result):
        import re
        expect(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t%s\t%s" % (re.escape(opponent),
                                                                           re.escape(result)),
                            line), "bot %s: the line for its game: %r" % (self.name, line))

    def stop(self, timeout=10):
        """SIGTERM: it leaves the server and ends, with status 0."""
        import signal
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("bot %s did not end within %.0f s of SIGTERM" % (self.name, timeout))
        expect_equal(code, 0, "bot %s: exit status after SIGTERM" % self.name)


# What the bot's result is, for the box its human opponent saw.
BOT_RESULT = {WIN: "computer lost", LOSE: "computer won", DRAW: "draw"}


def play_against_bot(client, alias, timeout=40):
    """The client's user chooses the bot and, on each of their moves, clicks
    the first free cell, until the game is over. Returns the text of the box
    that ended it; the client then ends."""
    client.player.wait_for(lambda s: alias in control(s, PLAYERS)["items"], 15,
                           "%s in the player list" % alias)
    started = now()
    client.choose(alias)
    state = client.player.wait_for(client.in_game, 10, "the game against %s" % alias)
    expect_equal(text(state, OPPONENT), alias, "%s: opponent" % client.name)

    def the_box():
        shown = [e for e in client.player.events_of("box") if e["t"] >= started]
        return shown[0] if shown else None

    clicks = 0
    while the_box() is None:
        expect(now() - started < timeout, "%s: the game against %s did not end within %.0f s"
               % (client.name, alias, timeout))
        try:
            state = client.state()
        except lan.PlayerGone:
            break
        free = Client.enabled_cells(state)
        if text(state, MOVE_STATUS) == "Your Move" and free:
            client.player.command("click", control=CELLS[free[0]])
            clicks += 1
        time.sleep(0.05)
    box = the_box()
    expect(box is not None, "%s: the game ended without a box" % client.name)
    expect_equal(box["caption"], GAME_OVER, "%s: the box's caption" % client.name)
    expect(box["text"] in BOT_RESULT, "%s: the box said %r" % (client.name, box["text"]))
    marks = [m for m in Client.board(box["state"]) if m]
    expect(len(marks) >= 5, "%s: the game over %d marks" % (client.name, len(marks)))
    client.player.wait_closed(10)
    log("%s against %s: %r after %d moves of %s" % (client.name, alias, box["text"], clicks,
                                                      client.name))
    return box["text"]


@scenario
def bot_whole_game(ctx):
    """ann plays the computer player to the end on her real client: the bot
    finds the server by itself, answers each move after its pause, never
    loses, writes one line for the game, and is back in the lobby for bob."""
    server_host, bot_host, host_a, host_b = (ctx.net.add_host(n)
                                             for n in ("server", "robot", "ann", "bob"))
    bot_server(ctx, server_host)
    bot = Bot(ctx, bot_host, "computer")
    bot.wait_said("in the lobby as 'Perfect Machine'", 20)
    ann = ctx.client(host_a, "ann")
    ann.wait_connected(20)
    ann.register("ann")
    started = now()
    shown = play_against_bot(ann, "Perfect Machine")
    figure("game_against_bot_s", "%.1f" % (now() - started))
    expect(shown != WIN, "ann beat the perfect computer player")
    (line,) = bot.wait_games(1, 10)
    bot.expect_game(line, "ann", BOT_RESULT[shown])
    # The server closed the game's connection; the bot is listed again.
    bob = ctx.client(host_b, "bob")
    bob.wait_connected(20)
    bob.register("bob")
    bob.wait_players(["Perfect Machine"], 15)
    bot.stop()
    expect("left the server" in bot.said(), "the bot did not say it left: %s" % bot.said())


@scenario
def bot_shared_server(ctx):
    """Two computer players and a human share one server: one found by
    advertisement, one given the server's address. Both ask for the same
    alias; the server refuses the second, which takes "Computer-2". The bots
    never choose each other; ann plays the casual one to the end, and bob
    then finds both in the lobby again."""
    server_host, host_p, host_c, host_a, host_b = (
        ctx.net.add_host(n) for n in ("server", "perfect", "casual", "ann", "bob"))
    bot_server(ctx, server_host)
    perfect = Bot(ctx, host_p, "perfect", "--alias", "Computer", "--pause", "0")
    perfect.wait_said("in the lobby as 'Computer'", 20)
    casual = Bot(ctx, host_c, "casual", "--server", server_host.address, "--level", "casual",
                 "--alias", "Computer", "--pause", "0")
    casual.wait_said("in the lobby as 'Computer-2'", 20)
    ann = ctx.client(host_a, "ann")
    ann.wait_connected(20)
    ann.register("ann")
    ann.wait_players(["Computer", "Computer-2"], 20)
    shown = play_against_bot(ann, "Computer-2")
    (line,) = casual.wait_games(1, 10)
    casual.expect_game(line, "ann", BOT_RESULT[shown])
    bob = ctx.client(host_b, "bob")
    bob.wait_connected(20)
    bob.register("bob")
    bob.wait_players(["Computer", "Computer-2"], 15)
    expect_equal(perfect.games(), [], "games of the bot nobody chose")
    for bot in (perfect, casual):
        bot.stop()


@scenario
def bot_server_restart(ctx):
    """The server dies under a waiting computer player, and a new one starts
    on another host: the bot finds the new server by its advertisement,
    registers again, and a newcomer sees it in the lobby."""
    old_host, new_host, bot_host, host_a = (ctx.net.add_host(n)
                                            for n in ("old", "new", "robot", "ann"))
    old = bot_server(ctx, old_host)
    bot = Bot(ctx, bot_host, "computer", "--pause", "0")
    bot.wait_said("in the lobby as 'Perfect Machine'", 20)
    old.kill9()
    log("the old server killed")
    # It tries the server it knew, finds nobody there, and looks again.
    bot.wait_said("looking for a server", 15, times=2)
    bot_server(ctx, new_host)
    bot.wait_said("heard the server 'Rorezed_evu_Zuvaraz_IZEVUZ' at %s:8000" % new_host.address,
                  15)
    bot.wait_said("in the lobby as 'Perfect Machine'", 15, times=2)
    ann = ctx.client(host_a, "ann")
    state = ann.wait_connected(20)
    ann.expect_shows_server(state, new_host)
    ann.register("ann")
    ann.wait_players(["Perfect Machine"], 15)
    bot.stop()


# ---------------------------------------------------------------------------
# Another game, and leaving one: what a player meets after the outcome and
# before leaving a running game.


def wait_box(player, after, text, caption, buttons, timeout=10):
    box = player.player.wait_event("box", timeout, after=after)
    expect_equal((box["text"], box["caption"]), (text, caption), "%s: the box" % player.name)
    expect_equal(sorted(box["buttons"]), sorted(buttons), "%s: its buttons" % player.name)
    return box


@scenario
def play_again(ctx):
    """ann and bob finish a game, and both press "Play Again" on the Game
    Over box, which shows the winning line: each client finds the server
    again, registers its alias by itself and is back in the lobby, and they
    play a second game with the arrow keys and Space. After a click on a
    cell, a stray Space or Enter changes nothing."""
    server, ann, bob, _ = real_game_setup(ctx, [])
    expect_equal(server.state()["desktopFileName"], "org.corvane.Server", "server's desktop entry")
    for client in (ann, bob):
        state = client.state()
        expect_equal(state["focus"], PLAYERS, "%s: focus once registered" % client.name)
        expect_equal(state["desktopFileName"], "org.corvane.Client",
                     "%s: desktop entry" % client.name)
    game = Game(ann, bob, "0", SHORT_WIN)
    game.start()
    mover = game.mover()
    game.step()
    state = mover.state()
    expect(state["focus"] not in (DONE, DISCONNECT, REGISTER, SELECT),
           "%s: a push button took the focus after a click on a cell" % mover.name)
    for key in ("Space", "Return"):
        mover.player.key(key)
    time.sleep(0.3)
    for client in (ann, bob):
        state = client.state()
        expect(client.in_game(state), "%s: a stray key ended the game" % client.name)
        expect_equal(Client.board(state), game.expected_board(), "%s: board" % client.name)
    while game.played < len(game.cells) - 1:
        game.step()

    for client in (ann, bob):
        client.player.hold_boxes()
    at = now()
    game.mover().player.click(CELLS[game.cells[-1]])
    for client, result in ((game.mover(), WIN), (game.waiter(), LOSE)):
        box = wait_box(client, at, result, GAME_OVER, ["OK", PLAY_AGAIN])
        expect_equal(Client.line_cells(box["state"]), [1, 4, 7],
                     "%s: the cells highlighted behind the box" % client.name)
        client.player.do("answer", button=PLAY_AGAIN)
        client.player.hold_boxes(False)
    for client in (ann, bob):
        state = client.player.wait_for(
            lambda s: text(s, CONNECTION_STATUS) == "Connected to Server" and enabled(s, SELECT),
            20, "back in the lobby")
        expect_equal(Client.board(state), [""] * 9, "%s: board after Play Again" % client.name)
        expect(not enabled(state, ALIAS) and not enabled(state, REGISTER),
               "%s: registered again by itself" % client.name)
        expect_equal(state["focus"], PLAYERS, "%s: focus back in the lobby" % client.name)
    # A client shows its registration sent before the server has read it.
    server.player.wait_for(
        lambda s: all(Server.lines(s).count("Alias '%s' Registered" % a) == 2
                      for a in ("ann", "bob")), 10, "both registered again")
    server.wait_counts(2, 0)
    second = Game(bob, ann, None, WIN_6, keys="arrows")
    second.start()
    second.play_out()
    server.wait_counts(0, 0)
    server.shutdown()


@scenario
def leave_confirm(ctx):
    """Leaving a running game asks first: No to "Done" and to Escape keeps
    the game going, Yes to "Done" ends it. bob is told in a box and presses
    "Play Again", which takes him straight back to the lobby on the same
    connection; there he plays a newcomer. "Shutdown Server" asks while a
    player is connected, and No keeps it running."""
    server, ann, bob, (spare,) = real_game_setup(ctx, ["spare"])
    game = Game(ann, bob, "0", WIN_9)
    game.start()
    game.step()
    game.step()
    ann.player.hold_boxes()
    bob.player.hold_boxes()
    for leave_by in ("click", "Escape"):
        at = now()
        if leave_by == "click":
            ann.player.do("click", control=DONE, later=True)
        else:
            ann.player.do("key", key="Escape", later=True)
        wait_box(ann, at, LEAVE_QUESTION % "bob", CLIENT_INPUT_CAPTION, ["Yes", "No"])
        ann.player.do("answer", button="No")
    game.step()
    expect(bob.in_game(bob.state()), "bob's game ended although ann said No")

    at = now()
    ann.player.do("click", control=DONE, later=True)
    wait_box(ann, at, LEAVE_QUESTION % "bob", CLIENT_INPUT_CAPTION, ["Yes", "No"])
    ann.player.do("answer", button="Yes")
    ann.player.wait_closed(10)
    wait_box(bob, at, OPPONENT_LEFT % "ann", GAME_OVER, ["OK", PLAY_AGAIN])
    bob.player.do("answer", button=PLAY_AGAIN)
    bob.player.hold_boxes(False)
    state = bob.player.wait_for(lambda s: text(s, GAME_STATUS) == "No active game", 10,
                                "bob back in the lobby")
    expect_equal(Client.board(state), [""] * 9, "bob's board in the lobby")
    expect(enabled(state, SELECT) and enabled(state, PLAYERS) and not enabled(state, REGISTER),
           "bob is not registered and free in the lobby")
    expect_equal(text(state, CONNECTION_STATUS), "Connected to Server", "bob's connection")
    expect_equal(state["focus"], PLAYERS, "bob's focus in the lobby")
    server.wait_counts(1, 0)

    cat = ctx.client(spare, "cat")
    cat.wait_connected()
    cat.register("cat")
    bob.wait_players(["cat"])
    rematch = Game(bob, cat, None, SHORT_WIN)
    rematch.start()
    rematch.play_out()
    server.wait_counts(0, 0)

    dan = ctx.client(spare, "dan")
    dan.wait_connected()
    server.wait_counts(1, 0)
    server.player.hold_boxes()
    at = now()
    server.player.do("click", control=SHUTDOWN, later=True)
    box = server.player.wait_event("box", 10, after=at)
    expect_equal(box["text"], shutdown_question(1), "the server's question")
    expect_equal(sorted(box["buttons"]), ["No", "Yes"], "its buttons")
    server.player.do("answer", button="No")
    server.wait_counts(1, 0)
    expect(not server.state()["closed"], "the server closed although No was pressed")
    server.player.hold_boxes(False)
    server.shutdown()


scenarios_client.register(scenario)

import scenarios_ux  # noqa: E402,F401 its scenarios register themselves
import scenarios_server  # noqa: E402,F401 the server's scenarios against hostile peers


# ---------------------------------------------------------------------------

import scenarios_web  # noqa: E402,F401 the server's web page in a browser


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server-player", required=True)
    parser.add_argument("--client-player", required=True)
    parser.add_argument("--server-program", required=True,
                        help="Corvane_Server itself, for the scenarios without a window")
    parser.add_argument("--budget", type=int, default=150)
    parser.add_argument("--hang-for", type=int, metavar="S",
                        help="hang: the budget left once the LAN is built (default: the whole)")
    parser.add_argument("--keep-logs", action="store_true")
    parser.add_argument("--workdir", metavar="DIR",
                        help="make the run's directory for logs in DIR (default: /tmp)")
    parser.add_argument("--capture", metavar="DIR",
                        help="record the server's traffic into DIR/SCENARIO.pcap")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    options = parser.parse_args()

    if os.geteuid() != 0:
        print("SKIP: the virtual LAN needs root (network namespaces, a bridge, veth links); "
              "CI runs it as root")
        return lan.SKIP
    lan.reexec_in_private_namespace(sys.argv)
    try:
        lan.require_lan_privileges()
    except lan.Skip as reason:
        print("SKIP: %s" % reason)
        return lan.SKIP

    workdir = tempfile.mkdtemp(prefix="corvane-lan-", dir=options.workdir)
    lan.install_budget(options.budget)
    status = 1
    net = None
    try:
        with lan.Lan(workdir) as net:
            try:
                SCENARIOS[options.scenario](Context(net, options))
            finally:
                # The cleanup is bounded by itself; the budget must not cut
                # it short.
                signal_off()
                if options.keep_logs:
                    keep_last_states(net, workdir)
        status = 0
        log("PASS %s" % options.scenario)
    except Exception as error:  # noqa: B902 every failure ends the run the same way
        log("FAIL %s: %s" % (options.scenario, error))
        traceback.print_exc()
    finally:
        if net is not None:
            try:
                net.close()
            except RuntimeError as error:
                log("FAIL cleanup: %s" % error)
                status = 1
            if status != 0:
                for player in net.players:
                    print("--- %s (stderr) ---\n%s" % (player.name, player.log_tail()))
        signal_off()
        if not options.keep_logs:
            shutil.rmtree(workdir, ignore_errors=True)
    return status


def keep_last_states(net, workdir):
    import json
    for player in net.players:
        try:
            state = player.dump()
        except Failure:
            continue
        with open(os.path.join(workdir, "%s.state.json" % player.name), "w") as out:
            json.dump(state, out, indent=1)


def signal_off():
    import signal
    signal.alarm(0)


if __name__ == "__main__":
    sys.exit(main())
