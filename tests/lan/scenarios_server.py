"""The server against peers that hold its slots, flood its listening queue,
stall its output or pass for another player: scenarios of scenarios.py,
which imports this module, and runs each as any other. Each is bounded by
its own work; the peers are those of peers_server.py."""

import os
import subprocess
import sys
import threading
import time

from lan import Failure

from __main__ import (  # noqa: F401 the harness that imports this module
    WIN_9,
    Game,
    HeadlessServer,
    Server,
    connect_in_order,
    expect,
    expect_equal,
    expect_moves_relayed,
    figure,
    log,
    now,
    register_all,
    scenario,
    wait_peer_line,
)

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers_server.py")


def server_peer(ctx, host, routine, *arguments):
    """A routine of peers_server.py on host; its output is read as that of
    any peer (ctx.peer_output, wait_peer_line)."""
    out = open(ctx._peer_log(host, routine), "w")
    return host.spawn([sys.executable, PEERS, routine] + [str(a) for a in arguments],
                      stdout=out, stderr=subprocess.STDOUT)


def registered_within(ctx, server, host, name, bound):
    """Starts a client on host, registers it as name, and returns how long
    that took from the moment its program ran, failing past bound."""
    client = ctx.client(host, name)
    started = now()
    client.wait_connected(bound)
    client.register(name)
    server.wait_lines(["Alias '%s' Registered" % name], max(0.5, bound - (now() - started)),
                      "%s registered within %.0f s of its start" % (name, bound))
    took = now() - started
    expect(took <= bound, "%s was registered %.1f s after it started" % (name, took))
    return client, took


def settle_flood(server, flooder, timeout=20):
    """Waits until every connection of the flood that the server took has
    ended, and no more have come for a second, as the last of them reach it
    after the flood."""
    def counts():
        lines = server.lines(server.state())
        return (lines.count("Client %s Connected" % flooder.address),
                lines.count("%s Disconnected" % flooder.address))

    deadline = now() + timeout
    last = None
    while now() < deadline:
        accepted, ended = counts()
        if accepted == ended and (accepted, ended) == last:
            figure("flood_connections_accepted", accepted)
            return
        last = (accepted, ended) if accepted == ended else None
        time.sleep(1.0)
    raise Failure("the flood's connections never settled: %s" % (counts(),))


@scenario
def flood_late_client(ctx):
    """A host opens and closes 50 connections a second. Once the flood has
    run long enough to fill a listening queue that a poll drains one at a
    time, an honest client starts: it connects and is registered within
    5 s, and the flood is still on."""
    server_host, flooder, late = (ctx.net.add_host(n) for n in ("server", "flooder", "late"))
    server = ctx.server(server_host)
    server.enable()
    flood = server_peer(ctx, flooder, "flood_connections", server_host.address, 8000, 50, 40)
    wait_peer_line(ctx, flooder, "flood_connections", "flooding", 10)
    time.sleep(4)  # 200 connections: past a queue of 128 taken ten a second
    client, took = registered_within(ctx, server, late, "late", 5.0)
    figure("late_client_registered_s", "%.1f" % took)
    expect_equal(client.player.boxes(), [], "boxes the late client saw")
    expect(flood.poll() is None, "the flood ended before the late client was in")
    flood.kill()
    flood.wait(10)
    settle_flood(server, flooder)
    server.shutdown()


@scenario
def slow_peers(ctx):
    """Ten connections each send 195 of a record's 196 bytes and wait, so
    they hold every slot. An honest client that starts then is registered
    within 15 s: each stalled connection is lost once its record has waited
    10 s, with the line of any lost connection."""
    server_host, sloth, honest = (ctx.net.add_host(n) for n in ("server", "sloth", "honest"))
    server = ctx.server(server_host)
    server.enable()
    peer = server_peer(ctx, sloth, "stall", server_host.address, 8000, 10, 30)
    wait_peer_line(ctx, sloth, "stall", "stalled", 10)
    server.wait_counts(10, 0, 10)
    client, took = registered_within(ctx, server, honest, "honest", 15.0)
    figure("honest_registered_s", "%.1f" % took)
    lines = Server.lines(server.state())
    expect_equal(lines.count("%s Disconnected" % sloth.address), 10,
                 "stalled connections ended by the server")
    ends = [float(line.split()[1]) for line in
            ctx.peer_output(sloth, "stall").splitlines() if line.startswith("ended ")]
    expect_equal(len(ends), 10, "stalled connections that saw their end")
    figure("stalled_ended_after_s", "%.1f" % max(ends))
    expect(min(ends) >= 9.5, "a stalled connection was ended after %.1f s" % min(ends))
    client.wait_players([])
    server.wait_counts(1, 0)
    peer.kill()
    server.shutdown()


class UnreadHeadlessServer(HeadlessServer):
    """The headless server, whose standard output is left unread while
    reading is off, as behind a paused terminal or a pager."""

    def __init__(self, *arguments):
        self.reading = threading.Event()
        self.reading.set()
        super().__init__(*arguments)

    def _read(self):
        source, gate = self.process.stdout, self.reading

        def gated():
            for raw in source:
                gate.wait()
                yield raw

        self.process.stdout = gated()
        super()._read()


# Enough output that the 64 KiB of the pipe and the reader's own buffer are
# full long before the unread time is over.
UNREAD_S = 12.0


@scenario
def headless_unread_output(ctx):
    """Corvane_Server --headless whose standard output nobody reads for 12 s,
    while a peer's flood of connections makes it write several lines for
    each: ann and bob play on, every move reaching the other board within
    the bound. Once read again, the output holds every line it could keep,
    in order, and says how many it dropped, if any."""
    server_host, host_a, host_b, flooder = (ctx.net.add_host(n)
                                            for n in ("server", "ann", "bob", "flooder"))
    server = UnreadHeadlessServer(ctx.net, server_host, ctx.options.server_program, None)
    server.wait_started()
    ann = ctx.client(host_a, "ann")
    connect_in_order(server, [ann])
    bob = ctx.client(host_b, "bob")
    connect_in_order(server, [bob])
    register_all(server, [ann, bob], ["ann", "bob"])
    game = Game(ann, bob, "0", WIN_9)
    game.start()
    before = len(server.state()["lines"])
    server.reading.clear()
    flood = server_peer(ctx, flooder, "flood_connections", server_host.address, 8000, 100,
                        UNREAD_S + 5)
    wait_peer_line(ctx, flooder, "flood_connections", "flooding", 10)
    unread_from = now()
    while not game.finished and now() - unread_from < UNREAD_S:
        time.sleep(UNREAD_S / len(WIN_9))
        game.step(MOVE_TIMEOUT_S)
    unread = now() - unread_from
    figure("unread_s", "%.1f" % unread)
    expect(unread >= UNREAD_S - 1.5 or game.finished, "the game outran the unread output")
    expect_moves_relayed("unread_output", game)
    server.reading.set()
    while not game.finished:
        game.step(MOVE_TIMEOUT_S)
    flood.kill()
    flood.wait(10)
    settle_flood(server, flooder)
    state = server.wait_counts(0, 0, 20)
    lines = state["lines"][before:]
    written = sum(len(line) + 25 for line in lines)
    figure("lines_while_unread", len(lines))
    expect(written > 72 * 1024, "only %d bytes of lines: the output never blocked" % written)
    dropped = [line for line in lines if " dropped while standard output was blocked" in line]
    figure("drop_notes", len(dropped))
    expect_equal(state["unstamped"], [], "lines without a time stamp")
    server.shutdown()


# A move that the flood holds up longer than this fails the step outright.
MOVE_TIMEOUT_S = 5


@scenario
def lookalike_aliases(ctx):
    """While ann and bob are registered, and a player with an accented name
    beside them, seven connections register aliases that read as "ann":
    with a no-break space, a leading blank, a Cyrillic a, full-width
    letters, a dot below, a Hangul filler and a blank Braille pattern. Each
    is refused to its sender alone, and bob's list shows one "ann"."""
    server_host, host_a, host_b, impostor = (ctx.net.add_host(n)
                                             for n in ("server", "ann", "bob", "impostor"))
    server = ctx.server(server_host)
    server.enable()
    ann = ctx.client(host_a, "ann")
    connect_in_order(server, [ann])
    bob = ctx.client(host_b, "bob")
    connect_in_order(server, [bob])
    register_all(server, [ann, bob], ["ann", "bob"])
    peer = server_peer(ctx, impostor, "lookalikes", server_host.address, 8000, 20)
    result = wait_peer_line(ctx, impostor, "lookalikes", "refusals ", 40)
    expect_equal(result, "ok", "what the impostors were told")
    import peers_server
    refused = ["Alias '%s' refused" % alias for alias in peers_server.LOOKALIKES]
    lines = Server.lines(server.wait_lines(refused, 10))
    expect_equal([line for line in lines if line.startswith("Alias '")],
                 ["Alias 'ann' Registered", "Alias 'bob' Registered",
                  "Alias 'Zo\u00eb' Registered"] + refused, "the registrations, in order")
    bob.wait_players(["ann", "Zo\u00eb"])
    ann.wait_players(["bob", "Zo\u00eb"])
    log("bob's list: %s" % bob.players())
    peer.kill()
    server.wait_counts(2, 0, 20)
    server.shutdown()
