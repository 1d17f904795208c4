"""The client choosing its server and telling every ending: a rogue that
advertises a dead address, Play Again beside a second server, a server given
by address where no advertisement arrives, and a server killed under a game.
scenarios.py imports these; each is a scenario of its own."""

import time

from game import (CELLS, CLIENT_INPUT_CAPTION, CLIENT_PORT, CONNECT_FAILED,
                  CONNECTION_LOST_IN_GAME, CONNECTION_STATUS, GAME_OVER, OCTETS, PLAY_AGAIN,
                  RECONNECT, SELECT, SERVER_NAME, Client, Game, Server, enabled, expect,
                  expect_equal, text)
from lan import figure, log, now

# The two games these scenarios play: the first mover wins on the 5th move.
SHORT_WIN = [4, 3, 1, 5, 7]


def register(scenario):
    """Adds the scenarios of this module to the harness's table."""
    for function in (rogue_dead_address, play_again_second_server, server_by_address,
                     server_killed_box):
        scenario(function)


def connected_to(state, server_host):
    """The client's window shows a connection to that server."""
    return (text(state, CONNECTION_STATUS) == "Connected to Server" and
            ".".join(text(state, i) for i in OCTETS) == server_host.address)


def rogue_dead_address(ctx):
    """A rogue advertises the server's name with an address nobody answers,
    ten times a second, from before a fresh client starts. The client is on
    the real server within 5 s of its window opening, with one "Connect
    failed" box for the dead address at most, and its window never stands
    still for more than 100 ms: the connect to the dead address runs without
    blocking it."""
    server_host, host_a, rogue = (ctx.net.add_host(n) for n in ("server", "ann", "rogue"))
    server = ctx.server(server_host)
    server.enable()
    dead = ctx.net.unused_address()
    flood = ctx.peer(rogue, "rogue_advertise", dead, 30, 10)
    wait_peer_line(ctx, rogue, "rogue_advertise", "advertising", 10)
    time.sleep(0.5)  # the rogue's advertisements are there before the client is
    ann = ctx.client(host_a, "ann")
    opened = ann.player.wait_event("ready", 10)["t"]
    state = ann.player.wait_for(lambda s: text(s, CONNECTION_STATUS) == "Connected to Server",
                                10, "'Connected to Server'")
    took = now() - opened
    figure("joined_despite_rogue_s", "%.2f" % took)
    ann.expect_shows_server(state, server_host)
    expect(took <= 5.0, "ann was on the server %.1f s after her window opened" % took)
    boxes = ann.player.boxes()
    expect(boxes in ([], [(CONNECT_FAILED, "CDizoverUzivariCLIENT")]),
           "ann's boxes: %s" % boxes)
    expect(flood.poll() is None, "the rogue stopped before ann connected")
    # The rogue goes on: ann stays where she is.
    time.sleep(2)
    state = ann.state()
    expect(connected_to(state, server_host),
           "ann left the server: %s" % text(state, CONNECTION_STATUS))
    stall = state["longestStallMs"]
    figure("longest_stall_ms", stall)
    expect(stall <= ctx.stall_bound_ms, "ann's window stood still for %d ms" % stall)
    flood.kill()
    server.wait_counts(1, 0)
    server.shutdown()


def play_again_second_server(ctx):
    """ann and bob play on the first server; a second one, under the same
    name, advertises from another host before the game ends. Both press
    "Play Again" and both are back on the first server, registered again, and
    the second never saw either of them."""
    first_host, second_host, host_a, host_b = (ctx.net.add_host(n)
                                               for n in ("first", "second", "ann", "bob"))
    first = ctx.server(first_host)
    first.enable()
    ann = ctx.client(host_a, "ann")
    ann.wait_connected(20)
    bob = ctx.client(host_b, "bob")
    bob.wait_connected(20)
    for client in (ann, bob):
        client.expect_shows_server(client.state(), first_host)
        client.register(client.name)
    first.wait_counts(2, 0)
    # A server of its own name, so that it keeps a league of its own.
    second = Server(ctx.net, second_host, ctx.options.server_player, name="second")
    second.enable()
    game = Game(ann, bob, None, SHORT_WIN)
    game.start()
    while game.played < len(game.cells) - 1:
        game.step()
    for client in (ann, bob):
        client.player.hold_boxes()
    at = now()
    game.mover().player.click(CELLS[game.cells[-1]])
    for client in (ann, bob):
        box = client.player.wait_event("box", 10, after=at)
        expect_equal(box["caption"], GAME_OVER, "%s: the box's caption" % client.name)
        client.player.do("answer", button=PLAY_AGAIN)
        client.player.hold_boxes(False)
    for client in (ann, bob):
        state = client.player.wait_for(
            lambda s: text(s, CONNECTION_STATUS) == "Connected to Server" and enabled(s, SELECT),
            10, "back in the lobby")
        shown = ".".join(text(state, i) for i in OCTETS)
        expect_equal(shown, first_host.address, "%s: the server after Play Again" % client.name)
    first.player.wait_for(
        lambda s: all(Server.lines(s).count("Alias '%s' Registered" % a) == 2
                      for a in ("ann", "bob")), 10, "both registered again on the first server")
    first.wait_counts(2, 0)
    expect_equal(Server.lines(second.state()), second.enable_lines,
                 "the second server's Events after it was enabled")
    first.shutdown()
    second.shutdown()


def server_by_address(ctx):
    """Where no advertisement arrives (ann's host drops incoming UDP to port
    8009), Corvane_Client --server ADDRESS connects there at once and keeps
    to it, beside bob who found the server by its advertisement; they play a
    whole game. Started again without --server, ann's client has the server
    in its fields, and Enter there connects."""
    server_host, host_a, host_b = (ctx.net.add_host(n) for n in ("server", "ann", "bob"))
    host_a.run(["nft", "add", "table", "inet", "corvane"])
    host_a.run(["nft", "add chain inet corvane input "
                "{ type filter hook input priority 0 ; policy accept ; }"])
    host_a.run(["nft", "add", "rule", "inet", "corvane", "input", "udp", "dport", "8009", "drop"])
    # The filter holds: a broadcast from the server's host does not reach ann's.
    listener = ctx.peer(host_a, "listen_broadcast", 3)
    wait_peer_line(ctx, host_a, "listen_broadcast", "listening", 10)
    ctx.run_peer(server_host, "send_broadcast", "hello")
    listener.wait(timeout=10)
    expect("hello" not in ctx.peer_output(host_a, "listen_broadcast"),
           "a broadcast reached ann's host through the filter")

    server = ctx.server(server_host)
    server.enable()
    ann = ctx.client(host_a, "ann", "--server", server_host.address)
    state = ann.wait_connected(10)
    expect(connected_to(state, server_host), "ann: the server's address in her window")
    expect_equal(text(state, CLIENT_PORT), "8000", "ann: the port of the server given")
    expect_equal(text(state, SERVER_NAME), "", "ann: no server's name was heard")
    bob = ctx.client(host_b, "bob")
    bob.wait_connected(20)
    server.wait_counts(2, 0)
    for client in (ann, bob):
        client.register(client.name)
    game = Game(ann, bob, None, SHORT_WIN)
    game.start()
    game.play_out()
    server.wait_counts(0, 0)

    again = Client(ctx.net, host_a, ctx.options.client_player, "ann-again",
                   env={"XDG_CONFIG_HOME": ann.player.config_home})
    state = again.state()
    expect_equal(".".join(text(state, i) for i in OCTETS), server_host.address,
                 "the address kept from the last run")
    expect_equal(text(state, CLIENT_PORT), "8000", "the port kept from the last run")
    expect_equal(text(state, CONNECTION_STATUS), "Not connected", "no connect before Enter")
    again.player.do("batch", steps=[{"cmd": "click", "control": CLIENT_PORT},
                                    {"cmd": "key", "key": "Return"}])
    state = again.wait_connected(10)
    expect(connected_to(state, server_host), "ann connected where the fields said")
    server.wait_counts(1, 0)
    server.shutdown()


def server_killed_box(ctx):
    """The server is killed in the middle of a game. ann's client says that
    the connection is lost and the game over, and lives on behind the box
    until she presses OK, which ends it. bob presses Reconnect instead: back
    to Not connected, he finds the server that takes over on another host."""
    server_host, spare_host, host_a, host_b = (ctx.net.add_host(n)
                                               for n in ("server", "spare", "ann", "bob"))
    server = ctx.server(server_host)
    server.enable()
    ann = ctx.client(host_a, "ann")
    ann.wait_connected(20)
    bob = ctx.client(host_b, "bob")
    bob.wait_connected(20)
    for client in (ann, bob):
        client.register(client.name)
    game = Game(ann, bob, None, SHORT_WIN)
    game.start()
    game.step()
    for client in (ann, bob):
        client.player.hold_boxes()
    at = server.player.kill9()
    log("server killed")
    for client in (ann, bob):
        box = client.player.wait_event("box", 10, after=at)
        told = box["t"] - at
        figure("%s_told_s" % client.name, "%.2f" % told)
        expect(told <= 1.0, "%s was told %.2f s after the server died" % (client.name, told))
        expect_equal((box["text"], box["caption"]),
                     (CONNECTION_LOST_IN_GAME, CLIENT_INPUT_CAPTION), "%s: the box" % client.name)
        expect_equal(sorted(box["buttons"]), sorted(["OK", RECONNECT]),
                     "%s: its buttons" % client.name)
    # The process lives while the box is open.
    time.sleep(2)
    expect(ann.player.process.poll() is None and ann.player.closed_event() is None,
           "ann's client ended before she answered")
    pressed = now()
    ann.player.do("ok")
    closed = ann.player.wait_closed(10)
    expect(closed - pressed <= 1.0, "ann's client ended %.1f s after OK" % (closed - pressed))

    bob.player.do("answer", button=RECONNECT)
    # Back to Not connected, he tries the dead server once and is told so in
    # the box of a failed connect, which he answers with OK.
    bob.player.hold_boxes(False)
    bob.player.wait_for(lambda s: enabled(s, OCTETS[0]) and not enabled(s, SELECT), 5,
                        "bob not connected")
    spare = ctx.server(spare_host)
    spare.enable()
    bob.player.wait_for(lambda s: connected_to(s, spare_host), 20, "bob on the new server")
    expect(bob.player.process.poll() is None, "bob's client ended")
    spare.wait_counts(1, 0)
    spare.shutdown()


def wait_peer_line(ctx, host, routine, prefix, timeout):
    deadline = now() + timeout
    while now() < deadline:
        if any(line.startswith(prefix) for line in ctx.peer_output(host, routine).splitlines()):
            return
        time.sleep(0.05)
    raise AssertionError("%s on %s did not say %r within %d s" % (routine, host.name, prefix,
                                                                  timeout))
