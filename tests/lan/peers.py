#!/usr/bin/env python3
"""Peers that are no Corvane program: probes of the LAN itself, and hostile
peers that speak, or abuse, the game's protocol. Each routine runs in a host
of the LAN as a process of its own:

    peers.py ROUTINE [ARGUMENTS...]

A routine prints what it did and saw, one line at a time, and ends by itself
within a bounded time; its exit status says whether it saw what it expected.
"""

import random
import socket
import struct
import sys
import threading
import time

GAME_MESSAGE_SIZE = 196
ADVERTISEMENT_SIZE = 44
ADVERTISEMENT_PORT = 8009
REGISTER_ALIAS, AVAILABLE_PLAYERS, CHOOSE_OPPONENT, CLIENT_MOVE = 0, 1, 2, 3
OPPONENT_MOVE, START_GAME, END_OF_GAME, CLIENT_DISCONNECT = 4, 5, 6, 7
SERVER_ADVERTISEMENT = 8
RESULT_DRAW, RESULT_WIN, RESULT_LOSE, RESULT_OPPONENT_LEFT = 0, 1, 2, 3

ROUTINES = {}


def routine(function):
    ROUTINES[function.__name__] = function
    return function


def say(*words):
    print(*words, flush=True)


def record(message_type, alias=b"", alias_list=b"", cell=0, result=0, token=0, your_turn=0):
    """One GameMessage, 196 bytes. alias is copied as given, up to 16 bytes,
    so a peer can send an alias without its NUL."""
    data = bytearray(GAME_MESSAGE_SIZE)
    struct.pack_into("<i", data, 0, message_type)
    data[4:4 + min(16, len(alias))] = alias[:16]
    data[20:20 + min(160, len(alias_list))] = alias_list[:160]
    struct.pack_into("<iii", data, 180, cell, result, token)
    data[192] = your_turn
    return bytes(data)


def decode(data):
    message_type, = struct.unpack_from("<i", data, 0)
    cell, result, token = struct.unpack_from("<iii", data, 180)
    return {"type": message_type, "alias": data[4:20].split(b"\0")[0],
            "aliasList": data[20:180].split(b"\0")[0], "cell": cell, "result": result,
            "token": token, "yourTurn": data[192]}


def advertisement(address, port, name=b"Rorezed_evu_Zuvaraz_IZEVUZ", message_type=8):
    data = bytearray(ADVERTISEMENT_SIZE)
    struct.pack_into("<i", data, 0, message_type)
    data[4:4 + min(30, len(name))] = name[:30]
    data[35:39] = socket.inet_aton(address)
    struct.pack_into(">H", data, 40, port)
    return bytes(data)


class Connection:
    """A TCP connection to the server that reads whole records. Its socket
    always has a timeout, so a second reader on a duplicate of it (Drain)
    never turns it blocking under the first."""

    def __init__(self, address=None, port=None, receive_buffer=None, timeout=5, sock=None):
        if sock is None:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if receive_buffer:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            sock.settimeout(timeout)
            sock.connect((address, port))
        self.sock = sock
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def next(self, timeout=5):
        """The next record, or None at the end of the stream or on timeout."""
        deadline = time.monotonic() + timeout
        while len(self.pending) < GAME_MESSAGE_SIZE:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            except OSError:
                return None
            if not chunk:
                return None
            self.pending += chunk
        data, self.pending = self.pending[:GAME_MESSAGE_SIZE], self.pending[GAME_MESSAGE_SIZE:]
        return decode(data)

    def next_of(self, types, timeout=5):
        """The next record of one of the types, skipping the others."""
        deadline = time.monotonic() + timeout
        while True:
            message = self.next(max(0.0, deadline - time.monotonic()))
            if message is None or message["type"] in types:
                return message

    def drain(self, seconds):
        """Every record that arrives within seconds."""
        seen = []
        deadline = time.monotonic() + seconds
        while True:
            message = self.next(max(0.0, deadline - time.monotonic()))
            if message is None:
                return seen
            seen.append(message)

    def close(self):
        """Ends the connection in an orderly way, whatever duplicates of the
        socket a Drain holds."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


# --- Probes of the LAN -----------------------------------------------------


@routine
def listen_broadcast(seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", ADVERTISEMENT_PORT))
    sock.settimeout(float(seconds))
    say("listening")
    try:
        data, sender = sock.recvfrom(1024)
        say("datagram %r from %s" % (data.decode(errors="replace"), sender[0]))
    except socket.timeout:
        say("nothing")
        return 1
    return 0


@routine
def send_broadcast(text):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.sendto(text.encode(), ("255.255.255.255", ADVERTISEMENT_PORT))
    return 0


@routine
def echo_serve(port, seconds):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", int(port)))
    listener.listen(8)
    listener.settimeout(float(seconds))
    try:
        while True:
            connection, _ = listener.accept()
            connection.settimeout(2)
            try:
                connection.sendall(connection.recv(64))
            except OSError:
                pass
            connection.close()
    except socket.timeout:
        return 0


@routine
def reach(address, port, seconds):
    try:
        sock = socket.create_connection((address, int(port)), timeout=float(seconds))
        sock.sendall(b"ping")
        answer = sock.recv(64)
    except OSError as error:
        say("no: %s" % error)
        return 1
    say("answered %r" % answer)
    return 0 if answer == b"ping" else 1


# --- Hostile peers on the game's TCP port ------------------------------------


class Drain(threading.Thread):
    """Reads and keeps every record a connection receives, so the peer is one
    that reads, unlike the sloth."""

    def __init__(self, connection):
        super().__init__(daemon=True)
        self.connection = Connection(sock=connection.sock.dup())
        self.records = []
        self.ended = False
        self.start()

    def run(self):
        while True:
            message = self.connection.next(timeout=3600)
            if message is None:
                self.ended = True
                return
            self.records.append(message)


def choose(alias):
    return record(CHOOSE_OPPONENT, alias=alias.encode())


@routine
def garbage(address, port, seed):
    """Random records and random bytes: every field, and the framing, as
    wrong as chance makes them. Never a CLIENT_DISCONNECT, so the peer stays
    for the whole of its garbage."""
    rng = random.Random(int(seed))
    connection = Connection(address, int(port))
    Drain(connection)
    types = [REGISTER_ALIAS, CHOOSE_OPPONENT, CLIENT_MOVE, AVAILABLE_PLAYERS, OPPONENT_MOVE,
             START_GAME, END_OF_GAME, SERVER_ADVERTISEMENT, 9, -1, 2 ** 31 - 1]
    sent = 0
    for i in range(120):
        if i % 40 == 39:
            blob = bytes(rng.randrange(256) for _ in range(rng.choice([1, 97, 1000])))
            connection.send(blob)
            sent += len(blob)
            continue
        data = bytearray(rng.randrange(256) for _ in range(GAME_MESSAGE_SIZE))
        message_type = rng.choice(types)
        if message_type == REGISTER_ALIAS or rng.random() < 0.5:
            struct.pack_into("<i", data, 0, message_type)
        elif struct.unpack_from("<i", data, 0)[0] == CLIENT_DISCONNECT:
            struct.pack_into("<i", data, 0, 9)
        connection.send(bytes(data))
        sent += len(data)
        time.sleep(0.02)
    say("garbage sent %d bytes" % sent)
    time.sleep(2)
    connection.close()
    return 0


@routine
def trickle(address, port, delay):
    """Two records, one byte at a time."""
    connection = Connection(address, int(port))
    drain = Drain(connection)
    for data in (record(REGISTER_ALIAS, alias=b"trickle"), choose("nobody-t")):
        for i in range(len(data)):
            connection.send(data[i:i + 1])
            time.sleep(float(delay))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if any(m["type"] == AVAILABLE_PLAYERS and b"trickle" in m["aliasList"].split(b",")
               for m in drain.records):
            say("trickle listed")
            connection.close()
            return 0
        time.sleep(0.1)
    say("trickle never listed")
    return 1


@routine
def split(address, port, pause, first=0, count=GAME_MESSAGE_SIZE):
    """count records, s<first> on, each split in two at a different offset:
    record i at offset i. The stream goes out in chunks of 197 bytes with a
    pause after each, so the server finds every partial record in a poll of
    its own. Peers that take different ranges of offsets cover them all
    sooner."""
    first, count = int(first), int(count)
    connection = Connection(address, int(port))
    Drain(connection)
    stream = b"".join(choose("s%03d" % i) for i in range(first, first + count))
    # Record first + j is cut at its offset first + j: 197 j + first bytes in.
    cuts = [0] + [GAME_MESSAGE_SIZE * j + first + j for j in range(count)] + [len(stream)]
    for start, end in zip(cuts, cuts[1:]):
        if end > start:
            connection.send(stream[start:end])
            time.sleep(float(pause))
    say("split sent %d records" % count)
    time.sleep(1)
    connection.close()
    return 0


@routine
def burst(address, port, count, seconds):
    """count records at once, as fast as the connection takes them, then
    stays (reading) for seconds."""
    connection = Connection(address, int(port))
    # When the harness kills this peer, its connection is reset at once,
    # rather than ending with a FIN queued behind thousands of records the
    # server takes one per poll.
    connection.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    Drain(connection)
    data = b"".join(choose("b%04d" % i) for i in range(int(count)))
    sent = 0
    deadline = time.monotonic() + 5
    connection.sock.settimeout(0.2)
    while sent < len(data) and time.monotonic() < deadline:
        try:
            sent += connection.sock.send(data[sent:])
        except socket.timeout:
            pass
    say("burst put %d of %d records on the wire in 5 s" % (sent // GAME_MESSAGE_SIZE,
                                                           int(count)))
    connection.sock.settimeout(float(seconds))
    try:
        connection.sock.sendall(data[sent:])
    except OSError:
        pass
    time.sleep(float(seconds))
    return 0


@routine
def sloth(address, port, seconds):
    """Registers, then never reads a byte; its receive buffer is tiny."""
    connection = Connection(address, int(port), receive_buffer=2048)
    connection.send(record(REGISTER_ALIAS, alias=b"sloth"))
    say("sloth registered")
    time.sleep(float(seconds))
    return 0


@routine
def pump(address, port, count, seconds):
    """count connections that register over and over, each registration
    making the server send the player list to everybody; they read theirs."""
    connections = [Connection(address, int(port)) for _ in range(int(count))]
    for connection in connections:
        Drain(connection)
    deadline = time.monotonic() + float(seconds)
    rounds = 0
    while time.monotonic() < deadline:
        for i, connection in enumerate(connections):
            alias = ("pump%d" % i) if rounds % 2 else ("PUMP%d" % i)
            try:
                connection.send(record(REGISTER_ALIAS, alias=alias.encode()))
            except OSError:
                pass
        rounds += 1
        time.sleep(0.1)
    say("pump sent %d rounds" % rounds)
    return 0


@routine
def churn(address, port, seconds):
    """Connects, registers and closes, over and over, for seconds; every
    close makes the server send the player list to everybody."""
    deadline = time.monotonic() + float(seconds)
    rounds = 0
    while time.monotonic() < deadline:
        try:
            connection = Connection(address, int(port), timeout=2)
            connection.send(record(REGISTER_ALIAS, alias=b"churn%d" % (rounds % 10)))
            connection.next_of([AVAILABLE_PLAYERS], timeout=1)
            connection.close()
        except OSError:
            time.sleep(0.05)
        rounds += 1
    say("churn made %d connections" % rounds)
    return 0


@routine
def storm(address, port, count):
    """count connection attempts in quick batches, each closed at once,
    half with a reset and half with an orderly close."""
    attempts = 0
    batch = 100
    while attempts < int(count):
        sockets = []
        for _ in range(min(batch, int(count) - attempts)):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            try:
                sock.connect((address, int(port)))
            except BlockingIOError:
                pass
            except OSError:
                pass
            sockets.append(sock)
            attempts += 1
        time.sleep(0.3)
        for i, sock in enumerate(sockets):
            if i % 2:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
    say("storm made %d attempts" % attempts)
    return 0


# --- Hostile datagrams on the advertisement port ----------------------------


def junk_datagrams(rng, genuine):
    """Everything on port 8009 that is no advertisement a client may act on."""
    short_prefix = genuine[:rng.choice([4, 10, 35, 40, 43])]  # an 8, but cut short
    wrong_type = bytearray(genuine)
    struct.pack_into("<i", wrong_type, 0, rng.choice([0, 1, 7, 9, -1, 2 ** 31 - 1]))
    big_endian_eight = b"\0\0\0\x08" + genuine[4:]
    too_long = genuine + bytes(rng.randrange(1, 200))
    noise = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 120)))
    return [short_prefix, bytes(wrong_type), big_endian_eight, too_long, noise,
            bytes(rng.randrange(1, 4))]


@routine
def datagram_burst(own_address, dead_address):
    """A short burst on the advertisement port, for clients that are still
    looking for a server: junk of every kind with two spoofed advertisements
    among it, one naming an address nobody answers and one a port nobody
    listens on. It leaves BURST_LENGTH datagrams waiting in each socket."""
    rng = random.Random(8010)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    target = ("255.255.255.255", ADVERTISEMENT_PORT)
    genuine = advertisement(own_address, 8000)
    junk = junk_datagrams(rng, genuine)
    sequence = junk[:3] + [advertisement(dead_address, 8000)] + junk[3:] + \
        [advertisement(own_address, 8000)]
    assert len(sequence) == BURST_LENGTH
    for datagram in sequence:
        sock.sendto(datagram, target)
    say("burst of %d datagrams sent" % len(sequence))
    return 0


BURST_LENGTH = 8


@routine
def flood(own_address, dead_address, seconds, rate):
    """Floods the advertisement port with junk for seconds: first a burst of
    hundreds of datagrams with four spoofed advertisements among them (an
    address nobody answers, a port nobody listens on, the wildcard and the
    broadcast address), then a steady stream at rate datagrams a second."""
    rng = random.Random(8009)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    target = ("255.255.255.255", ADVERTISEMENT_PORT)
    genuine = advertisement(own_address, 8000)
    spoofed = [advertisement(dead_address, 8000), advertisement(own_address, 8000),
               advertisement("0.0.0.0", 8000), advertisement("255.255.255.255", 8000)]
    sent = 0
    for i in range(400):
        if i % 100 == 50:
            sock.sendto(spoofed[i // 100], target)
        sock.sendto(rng.choice(junk_datagrams(rng, genuine)), target)
        sent += 1
    say("flood burst of %d datagrams, %d spoofed advertisements" % (sent, len(spoofed)))
    deadline = time.monotonic() + float(seconds)
    while time.monotonic() < deadline:
        for datagram in junk_datagrams(rng, genuine):
            sock.sendto(datagram, target)
            sent += 1
        time.sleep(6.0 / float(rate))
    say("flood sent %d datagrams" % sent)
    return 0


class Expectations:
    def __init__(self):
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
            say("UNEXPECTED: " + message)


def non_list(records):
    return [m for m in records if m["type"] != AVAILABLE_PLAYERS]


def wait_records(drain, count, seconds=10):
    """Waits until drain holds count records other than player lists."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if len(non_list(drain.records)) >= count:
            break
        time.sleep(0.02)
    return non_list(drain.records)


def wait_listed(drain, alias, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for message in drain.records:
            if message["type"] == AVAILABLE_PLAYERS and alias in message["aliasList"].split(b","):
                return True
        time.sleep(0.02)
    return False


@routine
def referee(address, port, linger):
    """Plays mallory, trudy and carol against the server's rules: refused
    aliases, refused choices, and a game of moves out of turn, onto taken
    cells and off the board, none of which may be relayed or recorded.
    Prints what the server must have logged as a last line "expect <json>"."""
    import json
    expectations = Expectations()
    port = int(port)
    peers = {}
    # One at a time, each registered before the next connects, so they take
    # the server's slots in order after ann (0) and bob (1).
    for name, slot in (("mallory", 2), ("trudy", 3), ("carol", 4)):
        connection = Connection(address, port)
        drain = Drain(connection)
        connection.send(record(REGISTER_ALIAS, alias=name.encode()))
        expectations.check(wait_listed(drain, name.encode()), "%s never listed" % name)
        peers[name] = (connection, drain, slot)
    mallory, trudy, carol = (peers[n][0] for n in ("mallory", "trudy", "carol"))
    lines = ["Alias '%s' Registered" % n for n in ("mallory", "trudy", "carol")]

    # Aliases the server refuses, and one that fills the field without a NUL.
    for alias, shown in ((b"a,b", "a,b"), (b"ctl\x01x", "ctl?x"), (b"\x7fdel", "?del"),
                         (b"tab\there", "tab?here")):
        carol.send(record(REGISTER_ALIAS, alias=alias))
        lines.append("Alias '%s' refused" % shown)
    carol.send(record(REGISTER_ALIAS, alias=b"ABCDEFGHIJKLMNOP"))
    lines.append("Alias 'ABCDEFGHIJKLMNO' Registered")
    expectations.check(wait_listed(peers["carol"][1], b"ABCDEFGHIJKLMNO"),
                       "the 16-byte alias was not listed as its first 15 characters")

    # Choices the server refuses: itself, a playing player, nobody, an
    # alias with a comma, and a requester that never registered.
    trudy.send(choose("trudy"))
    lines.append("ChooseOpponent 'trudy' FAILED")
    for alias in ("ann", "", "no,body"):
        mallory.send(choose(alias))
        lines.append("ChooseOpponent '%s' FAILED" % alias)
    stranger = Connection(address, port)
    Drain(stranger)
    stranger.send(choose("mallory"))
    lines.append("ChooseOpponent 'mallory' FAILED")
    time.sleep(1)
    stranger.close()

    carol.send(record(REGISTER_ALIAS, alias=b"carol"))
    lines.append("Alias 'carol' Registered")
    mallory.send(choose("TRUDY"))
    lines.append("Game 'mallory-trudy' created")
    starts = {}
    for name in ("mallory", "trudy"):
        got = wait_records(peers[name][1], 1)
        expectations.check(len(got) == 1 and got[0]["type"] == START_GAME,
                           "%s: no START_GAME: %s" % (name, got))
        starts[name] = got[0] if got else None
    if not all(starts.values()):
        say("expect " + json.dumps({"lines": lines, "failures": expectations.failures}))
        return 1
    expectations.check(starts["mallory"]["alias"] == b"trudy" and
                       starts["trudy"]["alias"] == b"mallory", "opponents in START_GAME")
    expectations.check((starts["mallory"]["token"], starts["trudy"]["token"]) == (0, 1),
                       "tokens: slot 2 plays 0, slot 3 plays 1")
    expectations.check(starts["mallory"]["yourTurn"] + starts["trudy"]["yourTurn"] == 1,
                       "exactly one moves first")
    first, second = ("mallory", "trudy") if starts["mallory"]["yourTurn"] else ("trudy",
                                                                               "mallory")
    f, s = peers[first], peers[second]
    game = 1  # ann and bob play game 0

    def legal(mover, other, cell, relayed_so_far):
        mover[0].send(record(CLIENT_MOVE, cell=cell))
        got = wait_records(other[1], 1 + relayed_so_far)
        expectations.check(len(got) == 1 + relayed_so_far and got[-1]["type"] == OPPONENT_MOVE
                           and got[-1]["cell"] == cell, "move %d not relayed: %s" % (cell, got))

    def refused(mover, cell, line):
        mover[0].send(record(CLIENT_MOVE, cell=cell))
        lines.append(line)

    legal(f, s, 0, 1)
    legal(s, f, 3, 1)
    legal(f, s, 8, 2)
    legal(s, f, 4, 2)
    # The second player moves again: recorded, it would complete 3-4-5.
    refused(s, 5, "Move out of turn from %d, in game %d" % (s[2], game))
    refused(f, 4, "Could not set cell 4, in game %d" % game)  # taken
    for cell in (9, -1, 2 ** 31 - 1, -2 ** 31):
        refused(f, cell, "Could not set cell %d, in game %d" % (cell, game))
    time.sleep(1.5)  # the server has taken them all by now: nothing came of them
    expectations.check(len(non_list(f[1].records)) == 3 and len(non_list(s[1].records)) == 3,
                       "a refused move reached a player: %s / %s"
                       % (non_list(f[1].records), non_list(s[1].records)))
    legal(f, s, 5, 3)
    legal(s, f, 6, 3)
    f[0].send(record(CLIENT_MOVE, cell=2))  # 2-5-8
    got_f = wait_records(f[1], 5)
    got_s = wait_records(s[1], 6)
    expectations.check([m["type"] for m in got_f] == [START_GAME] + [OPPONENT_MOVE] * 3 +
                       [END_OF_GAME] and [m["cell"] for m in got_f[1:4]] == [3, 4, 6]
                       and got_f[-1]["result"] == RESULT_WIN, "winner got %s" % got_f)
    expectations.check([m["cell"] for m in got_s if m["type"] == OPPONENT_MOVE] == [0, 8, 5, 2]
                       and got_s[-1]["type"] == END_OF_GAME and got_s[-1]["result"] == RESULT_LOSE,
                       "loser got %s" % got_s)
    # The server closes both players once the game is over.
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and not (f[1].ended and s[1].ended):
        time.sleep(0.05)
    expectations.check(f[1].ended and s[1].ended, "the players' connections stayed open")

    # A move from a connection in no game.
    carol.send(record(CLIENT_MOVE, cell=4))
    lines += ["Opponent not found for 4", "Game for connection 4 not found"]
    say("expect " + json.dumps({"lines": lines, "first": first,
                                "failures": expectations.failures}))
    time.sleep(float(linger))  # carol stays, listed, until the scenario has looked
    return 0 if not expectations.failures else 1


# Aliases that another player holds or that are not allowed, each with the
# line the server's Events box must show for it.
REFUSED_ALIASES = [
    (b"ANN", "Alias 'ANN' refused"),
    # A paragraph separator would start a line of its own that forges a
    # disconnection.
    ("\u2029" "10.0.0.1".encode(), None),
    ("\u202e" "nna".encode(), None),
    (b"J\xf6rg", "Alias 'J?rg' refused"),
    # Sixteen bytes without a NUL: the cut at fifteen splits the last letter.
    (b"ABCDEFGHIJKLMN\xc3\xa9", "Alias 'ABCDEFGHIJKLMN?' refused"),
]


@routine
def aliases(address, port, linger):
    """An impostor in a lower slot than ann takes her alias in another letter
    case, then tries aliases that could forge or reorder lines of the
    server's log or are not UTF-8, and leaves with CLIENT_DISCONNECT. The
    server must refuse each and tell the impostor alone. Connects at once,
    and registers once a list shows ann and bob."""
    connection = Connection(address, int(port))
    say("connected")
    failures = []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        message = connection.next_of([AVAILABLE_PLAYERS], timeout=1)
        if message and {b"ann", b"bob"} <= set(message["aliasList"].split(b",")):
            break
    else:
        failures.append("ann and bob were never listed")
    for alias, _ in REFUSED_ALIASES:
        connection.send(record(REGISTER_ALIAS, alias=alias))
        answer = connection.next_of([REGISTER_ALIAS], timeout=10)
        if answer is None or answer["alias"] != alias[:15]:
            failures.append("no refusal of %r: %r" % (alias, answer))
    connection.send(record(CLIENT_DISCONNECT))
    say("refusals " + ("ok" if not failures else "; ".join(failures)))
    time.sleep(float(linger))
    return 0 if not failures else 1


@routine
def junk_flood(own_address, seconds, rate):
    """Junk on the advertisement port at about rate datagrams a second for
    seconds, none of them an advertisement; says "flooding" once it runs."""
    rng = random.Random(8011)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    target = ("255.255.255.255", ADVERTISEMENT_PORT)
    genuine = advertisement(own_address, 8000)
    sent = 0
    deadline = time.monotonic() + float(seconds)
    while time.monotonic() < deadline:
        for datagram in junk_datagrams(rng, genuine):
            sock.sendto(datagram, target)
            sent += 1
        if sent <= 6:
            say("flooding")
        time.sleep(6.0 / float(rate))
    say("junk flood sent %d datagrams" % sent)
    return 0


@routine
def rogue_advertise(address, seconds, rate):
    """Advertises the real server's name with `address`, rate times a second
    for seconds: a rogue, or a server whose address nobody can reach. Says
    "advertising" once it runs."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    target = ("255.255.255.255", ADVERTISEMENT_PORT)
    datagram = advertisement(address, 8000)
    sent = 0
    deadline = time.monotonic() + float(seconds)
    while time.monotonic() < deadline:
        sock.sendto(datagram, target)
        sent += 1
        if sent == 1:
            say("advertising")
        time.sleep(1.0 / float(rate))
    say("rogue sent %d advertisements" % sent)
    return 0


def main():
    name = sys.argv[1]
    return ROUTINES[name](*sys.argv[2:]) or 0


if __name__ == "__main__":
    sys.exit(main())
