#!/usr/bin/env python3
"""Hostile peers of the server's own scenarios (scenarios_server.py), beside
those of peers.py and run the same way:

    peers_server.py ROUTINE [ARGUMENTS...]

Each prints what it did and saw and ends by itself within a bounded time.
"""

import os
import socket
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import peers  # noqa: E402
from peers import (  # noqa: E402
    AVAILABLE_PLAYERS,
    GAME_MESSAGE_SIZE,
    REGISTER_ALIAS,
    Connection,
    record,
    routine,
    say,
)


@routine
def flood_connections(address, port, rate, seconds):
    """Opens a connection and closes it at once, rate times a second, for
    seconds. Says "flooding" once the first is through."""
    period = 1.0 / float(rate)
    deadline = time.monotonic() + float(seconds)
    made = failed = 0
    next_at = time.monotonic()
    while time.monotonic() < deadline:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(1.0)
        try:
            sock.connect((address, int(port)))
            made += 1
            if made == 1:
                say("flooding")
        except OSError:
            failed += 1
        finally:
            sock.close()
        next_at += period
        time.sleep(max(0.0, next_at - time.monotonic()))
    say("flood made %d connections, %d failed" % (made, failed))
    return 0


@routine
def stall(address, port, count, seconds):
    """count connections that each send all but the last byte of a record
    and then wait, reading nothing. Says "stalled" once all have sent, and
    for each connection when the server ended it."""
    connections = [Connection(address, int(port)) for _ in range(int(count))]
    partial = record(REGISTER_ALIAS, alias=b"slow")[:GAME_MESSAGE_SIZE - 1]
    for connection in connections:
        connection.send(partial)
    started = time.monotonic()
    say("stalled %d" % len(connections))
    open_ones = set(range(len(connections)))
    deadline = started + float(seconds)
    while open_ones and time.monotonic() < deadline:
        for i in sorted(open_ones):
            sock = connections[i].sock
            sock.settimeout(0.05)
            try:
                data = sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                data = b""
            if not data:
                open_ones.discard(i)
                say("ended %.1f" % (time.monotonic() - started))
    say("still open %d" % len(open_ones))
    return 0


# The look-alikes of "ann" that a player's list once showed as eight "ann"s,
# and the name each stands as in the server's Events line.
LOOKALIKES = [
    "ann\u00a0",
    " ann",
    "\u0430nn",
    "\uff41\uff4e\uff4e",
    "ann\u0323",
    "ann\u3164",
    "ann\u2800",
]


@routine
def lookalikes(address, port, linger):
    """A player with an honest accented name registers, and must be listed
    beside ann; then each look-alike of ann's alias registers from a
    connection of its own, and must be refused to it alone."""
    failures = []
    honest = "Zo\u00eb".encode()
    watcher = Connection(address, int(port))
    watcher.send(record(REGISTER_ALIAS, alias=honest))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        listed = watcher.next_of([AVAILABLE_PLAYERS, REGISTER_ALIAS], timeout=1)
        if listed and listed["type"] == REGISTER_ALIAS:
            failures.append("the accented name was refused")
            break
        if listed and {b"ann", honest} <= set(listed["aliasList"].split(b",")):
            break
    else:
        failures.append("the accented name was never listed beside ann")
    impostors = []
    for alias in LOOKALIKES:
        encoded = alias.encode()
        connection = Connection(address, int(port))
        connection.send(record(REGISTER_ALIAS, alias=encoded))
        answer = connection.next_of([REGISTER_ALIAS], timeout=10)
        if answer is None or answer["alias"] != encoded:
            failures.append("no refusal of %r: %r" % (alias, answer))
        impostors.append(connection)
    say("refusals " + ("ok" if not failures else "; ".join(failures)))
    time.sleep(float(linger))
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(peers.main())
