"""Scenarios of what a player meets around the game: the questions a
program asks before it ends every game it holds."""

import sys

from game import SERVER_CAPTION, Server, expect, expect_equal, shutdown_question
from lan import now

# The runner that imports this module: its registry and its helpers. It runs
# as a script, so it is __main__, unless something imported it by name.
runner = sys.modules.get("scenarios") or sys.modules["__main__"]
scenario = runner.scenario


def ask_to_shut_down(server, press, players, answer):
    """Presses Escape ("key") or the window's close button ("close_window")
    on the server and answers the question that must come."""
    at = now()
    if press == "key":
        server.player.do("key", key="Escape", later=True)
    else:
        server.player.do(press)
    box = server.player.wait_event("box", 10, after=at)
    expect_equal(box["text"], shutdown_question(players), "the question after %s" % press)
    expect_equal(box["caption"], SERVER_CAPTION, "its caption")
    expect_equal(sorted(box["buttons"]), ["No", "Yes"], "its buttons")
    server.player.do("answer", button=answer)


@scenario
def server_escape_asks(ctx):
    """With ann connected, Escape and the close button of the server's
    window ask "Shut down the server? 1 player is connected.", as Shutdown
    Server does, and No keeps the server serving: bob still connects and
    registers. With both connected the question counts two, and Yes closes
    both connections before the server ends, so both client windows close."""
    server = ctx.server(ctx.net.add_host("server"))
    ann_host, bob_host = ctx.net.add_host("ann"), ctx.net.add_host("bob")
    server.enable()
    ann = ctx.client(ann_host, "ann")
    runner.connect_in_order(server, [ann])
    server.player.hold_boxes()
    for press in ("key", "close_window"):
        ask_to_shut_down(server, press, 1, "No")
        state = server.wait_counts(1, 0)
        expect(not state["closed"], "the server ended although No was pressed after %s" % press)

    bob = ctx.client(bob_host, "bob")
    runner.connect_in_order(server, [bob])
    runner.register_all(server, [ann, bob], ["ann", "bob"])
    before = Server.lines(server.state())
    ask_to_shut_down(server, "key", 2, "Yes")
    server.player.wait_closed(10)
    closed = server.player.closed_event()["state"]
    lines = Server.lines(closed)[len(before):]
    expect_equal(sorted(line for line in lines if line.endswith(" Disconnected")),
                 sorted("%s Disconnected" % host.address for host in (ann_host, bob_host)),
                 "the connections Yes closed")
    for client in (ann, bob):
        client.player.wait_closed(10)
