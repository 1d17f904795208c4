"""The server's web page in a real browser on the LAN: a viewer's computer
runs Debian's Chromium (tests/lan/browser.py), and what its page shows is
checked against what the players and the server see.

scenarios.py imports this module, whose scenarios register themselves with
its decorator.
"""

import json
import os
import subprocess
import threading
import time

import __main__ as harness  # scenarios.py, run as the program
import lan
from game import ADVERTISED_NAME, Game, HeadlessServer, Server, expect, expect_equal
from lan import Failure, figure, log, now

scenario = harness.scenario

# Debian's Python, which has Debian's Selenium, whatever python3 is first on
# the PATH.
PYTHON = "/usr/bin/python3"
BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser.py")
BROWSER_PACKAGES = {"/usr/bin/chromium": "chromium", "/usr/bin/chromedriver": "chromium-driver",
                    "/usr/lib/python3/dist-packages/selenium": "python3-selenium"}

# How soon a move must be on the page.
MOVE_SHOWN_WITHIN_S = 1.0


class Browser:
    """Chromium on a host of the LAN, with the page of one server open."""

    def __init__(self, ctx, host, server_address):
        missing = [package for path, package in BROWSER_PACKAGES.items()
                   if not os.path.exists(path)]
        expect(not missing, "the browser scenarios need %s (scripts/test installs them)"
               % " ".join(missing))
        self.name = "browser-%s" % host.name
        self.workdir = os.path.join(ctx.net.workdir, self.name)
        os.makedirs(self.workdir, exist_ok=True)
        environment = dict(os.environ, HOME=self.workdir,
                           XDG_CONFIG_HOME=os.path.join(self.workdir, "config"),
                           XDG_CACHE_HOME=os.path.join(self.workdir, "cache"))
        self._log = open(os.path.join(self.workdir, "browser.log"), "w")
        # The browser runs as the first process of a PID namespace of its
        # own: whenever it ends, however, the kernel ends Chromium and its
        # driver with it, and nothing outlives the run.
        self.process = host.spawn(
            ["unshare", "--pid", "--fork", "--kill-child", PYTHON, BROWSER,
             "--workdir", self.workdir, "--server", server_address],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log, env=environment)
        self._cond = threading.Condition()
        self._replies = {}
        self._ready = False
        self._ended = False
        self._next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        deadline = now() + 60
        with self._cond:
            while not self._ready:
                expect(not self._ended, "%s ended before it was ready:\n%s"
                       % (self.name, self.log_tail()))
                expect(now() < deadline, "%s was not ready within 60 s" % self.name)
                self._cond.wait(0.5)
        log("%s ready on %s" % (self.name, host.name))

    def _read(self):
        for raw in self.process.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            with self._cond:
                if line.get("event") == "ready":
                    self._ready = True
                elif line.get("reply"):
                    self._replies[line.get("id")] = line
                self._cond.notify_all()
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def log_tail(self, lines=20):
        with open(os.path.join(self.workdir, "browser.log"), errors="replace") as f:
            return "".join(f.readlines()[-lines:])

    def command(self, cmd, timeout=30, **arguments):
        with self._cond:
            self._next_id += 1
            ident = self._next_id
        self.process.stdin.write((json.dumps(dict(arguments, cmd=cmd, id=ident)) + "\n").encode())
        self.process.stdin.flush()
        deadline = now() + timeout
        with self._cond:
            while ident not in self._replies:
                expect(not self._ended, "%s ended during '%s':\n%s"
                       % (self.name, cmd, self.log_tail()))
                expect(now() < deadline, "%s: no answer to '%s' in %.0f s"
                       % (self.name, cmd, timeout))
                self._cond.wait(0.5)
            reply = self._replies.pop(ident)
        expect(reply.get("ok"), "%s: %s failed: %s" % (self.name, cmd, reply.get("error")))
        return reply

    def open(self, url):
        self.command("open", url=url)

    def read(self):
        return self.command("read")["page"]

    def wait_page(self, predicate, timeout, what):
        """Reads the page until predicate holds; returns what it shows."""
        deadline = now() + timeout
        while True:
            page = self.read()
            if predicate(page):
                return page
            if now() > deadline:
                raise Failure("%s: the page shows no %s within %.0f s; it shows %s"
                              % (self.name, what, timeout, json.dumps(page)))
            time.sleep(0.1)

    def wait_board(self, game, board, timeout):
        """The time at which the page first showed the board."""
        return self.command("wait_board", timeout=timeout + 10, game=game, board=board,
                            within=timeout)["t"]

    def screenshot(self, path, width, height, dark=False, full=False):
        self.command("screenshot", path=path, width=width, height=height, dark=dark, full=full)

    def quit(self):
        self.command("quit")
        self.process.wait(timeout=30)


def shown_board(board):
    """A board as Game keeps it (marks, "" for empty) as the page reads."""
    return "".join(mark or " " for mark in board)


def league_rows(page):
    """{alias: (played, won, drawn, lost, left)} from the page's table."""
    return {row[1]: tuple(int(n) for n in row[2:]) for row in page["league"]}


def play_and_watch(browser, game, label):
    """Plays the game move by move; after each move, waits for the page to
    show the board as it now stands. Returns how long each move took to
    appear."""
    shown_after = []
    while not game.finished:
        clicked = now()
        game.step()
        if game.finished:
            break
        seen = browser.wait_board(label, shown_board(game.expected_board()), 5)
        shown_after.append(seen - clicked)
    return shown_after


@scenario
def web_lobby(ctx):
    """A viewer on another computer opens the server's page: it names the
    server, where players connect and how many are connected, and lists the
    free players as the clients do; an alias written as markup shows as
    those very characters."""
    server_host, viewer_host, host_a, host_b, host_c = (
        ctx.net.add_host(n) for n in ("server", "viewer", "ann", "bob", "cat"))
    server = ctx.server(server_host)
    server.enable()
    browser = Browser(ctx, viewer_host, server_host.address)
    browser.open(server.page_url())
    page = browser.wait_page(lambda p: p["live"], 10, "live state")
    expect_equal(page["name"], ADVERTISED_NAME, "the server's name")
    expect_equal(page["where"], "Players connect to %s, port 8000." % server_host.address,
                 "where players connect")
    expect_equal((page["clients"], page["players"]), ("0", []), "the lobby of an idle server")

    ann, bob, cat = ctx.clients([(host_a, "ann"), (host_b, "bob"), (host_c, "cat")])
    for client in (ann, bob, cat):
        client.wait_connected(20)
    ann.register("ann")
    bob.register("Bob")
    cat.register("<b>x</b>")
    ann.wait_players(["Bob", "<b>x</b>"])
    page = browser.wait_page(lambda p: len(p["players"]) == 3, 5, "three free players")
    # Sorted as a client sorts them, whatever their letter case.
    expect_equal(page["players"], ["<b>x</b>", "ann", "Bob"], "the free players")
    expect_equal(page["clients"], "3", "the clients")
    expect_equal(page["markup"]["bold"], 0, "elements made from an alias")
    expect_equal(page["games"], [], "the games")
    expect_equal(page["league"], [], "the league of a new server")
    browser.quit()
    server.shutdown()


@scenario
def web_board_follows_moves(ctx):
    """A viewer watches ann and bob's game: after every move the page shows
    the board as the players' windows do, within a second, pushed by the
    server; then the game leaves the page and its result comes."""
    server_host, viewer_host, host_a, host_b = (
        ctx.net.add_host(n) for n in ("server", "viewer", "ann", "bob"))
    server = ctx.server(server_host)
    server.enable()
    browser = Browser(ctx, viewer_host, server_host.address)
    browser.open(server.page_url())
    ann, bob = ctx.clients([(host_a, "ann"), (host_b, "bob")])
    harness.connect_in_order(server, [ann, bob])
    harness.register_all(server, [ann, bob], ["ann", "bob"])
    game = Game(ann, bob, None, harness.DRAW_9)
    game.start()
    page = browser.wait_page(lambda p: len(p["games"]) == 1, 5, "the game")
    shown = page["games"][0]
    expect_equal(shown["name"], "ann-bob", "the game's name")
    expect_equal(shown["board"], " " * 9, "the board at the start")
    marks = {side["alias"]: side["mark"] for side in shown["sides"]}
    expect_equal(marks, {ann.name: game.marks[ann], bob.name: game.marks[bob]}, "the marks")
    to_move = [side["alias"] for side in shown["sides"] if side["toMove"]]
    expect_equal(to_move, [game.first.name], "whose move it is")

    shown_after = play_and_watch(browser, game, "ann-bob")
    worst = max(shown_after)
    figure("web_move_shown_after_s_max", "%.3f" % worst)
    figure("web_move_shown_after_s_median", "%.3f" % sorted(shown_after)[len(shown_after) // 2])
    expect(worst <= MOVE_SHOWN_WITHIN_S, "a move took %.2f s to reach the page" % worst)
    page = browser.wait_page(lambda p: not p["games"] and p["results"], 5, "the result")
    expect_equal(page["results"], ["ann and bob drew"], "the results")
    browser.quit()
    server.shutdown()


def play_two_games(ctx, server, hosts):
    """ann beats "<b>x</b>" (whoever of them moves first wins), then bob and
    carol draw. Returns the winner and the loser of the first game."""
    ann, markup = ctx.clients([(hosts[0], "ann"), (hosts[1], "markup")])
    harness.connect_in_order(server, [ann, markup])
    harness.register_all(server, [ann, markup], ["ann", "<b>x</b>"])
    first = Game(ann, markup, None, harness.SHORT_WIN)
    first.start()
    first.play_out()
    winner, loser = first.mover_of_last(), first.waiter_of_last()
    bob, carol = ctx.clients([(hosts[2], "bob"), (hosts[3], "carol")])
    harness.connect_in_order(server, [bob, carol])
    harness.register_all(server, [bob, carol], ["bob", "carol"])
    second = Game(bob, carol, None, harness.DRAW_9)
    second.start()
    second.play_out()
    return winner.alias, loser.alias


@scenario
def web_league_after_two_games(ctx):
    """Two games on the server without a window; the viewer's page, open
    throughout, then holds both results, newest first, and a league that
    counts each player's game, an alias written as markup among them."""
    server_host, viewer_host = ctx.net.add_host("server"), ctx.net.add_host("viewer")
    hosts = [ctx.net.add_host(n) for n in ("ann", "markup", "bob", "carol")]
    server = ctx.headless_server(server_host)
    server.wait_started()
    browser = Browser(ctx, viewer_host, server_host.address)
    browser.open(server.page_url())
    browser.wait_page(lambda p: p["live"], 10, "live state")
    winner, loser = play_two_games(ctx, server, hosts)
    page = browser.wait_page(lambda p: len(p["results"]) == 2, 5, "two results")
    expect_equal(page["results"], ["bob and carol drew", "%s beat %s" % (winner, loser)],
                 "the results, newest first")
    expect_equal(league_rows(page), {winner: (1, 1, 0, 0, 0), loser: (1, 0, 0, 1, 0),
                                     "bob": (1, 0, 1, 0, 0), "carol": (1, 0, 1, 0, 0)},
                 "the league")
    expect_equal(page["league"][0][1], winner, "the league's leader")
    expect_equal(page["markup"]["bold"], 0, "elements made from an alias")
    lines = server.lines(server.state())
    for line in ("Game 'ann-<b>x</b>' won by %s" % winner, "Game 'bob-carol' drawn"):
        expect(line in lines, "the server wrote no %r" % line)
    browser.quit()
    server.shutdown()


@scenario
def web_league_survives_sigkill(ctx):
    """The server without a window is killed outright just after a game;
    started again on the same league file, it shows the viewer, whose page
    reconnects by itself, the same league and result."""
    server_host, viewer_host, host_a, host_b = (
        ctx.net.add_host(n) for n in ("server", "viewer", "ann", "bob"))
    server = ctx.headless_server(server_host)
    server.wait_started()
    browser = Browser(ctx, viewer_host, server_host.address)
    browser.open(server.page_url())
    ann, bob = ctx.clients([(host_a, "ann"), (host_b, "bob")])
    harness.connect_in_order(server, [ann, bob])
    harness.register_all(server, [ann, bob], ["ann", "bob"])
    game = Game(ann, bob, None, harness.SHORT_WIN)
    game.start()
    game.play_out()
    winner, loser = game.mover_of_last().alias, game.waiter_of_last().alias
    # The players have their result: at once, the plug is pulled.
    server.kill9()
    log("server killed after the game")
    page = browser.wait_page(lambda p: not p["live"], 10, "the lost connection")
    restarted = HeadlessServer(ctx.net, server_host, ctx.options.server_program,
                               league_file=server.league_file, name="restarted-server")
    restarted.wait_started()
    restarted.wait_lines(["League file %s: 1 games" % server.league_file], 5)
    page = browser.wait_page(lambda p: p["live"] and p["league"], 20, "the league again")
    expect_equal(league_rows(page), {winner: (1, 1, 0, 0, 0), loser: (1, 0, 0, 1, 0)},
                 "the league after the restart")
    expect_equal(page["results"], ["%s beat %s" % (winner, loser)], "the result")
    browser.quit()
    restarted.shutdown()


FETCH = """
import sys, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1], timeout=3) as answer:
        print(answer.status)
except Exception as error:
    print("no: %s" % error)
"""


def fetch_status(host, url):
    """The HTTP status a program on host gets for url, or what went wrong."""
    return host.run([PYTHON, "-c", FETCH, url], check=False, timeout=20).stdout.strip()


@scenario
def web_options(ctx):
    """--web-port moves the page and --no-web turns it off, in the window
    and without one; a page whose port is taken says so, and its server
    plays on without it."""
    hosts = [ctx.net.add_host(n) for n in ("moved", "off", "quiet", "taken", "ann", "bob")]
    moved = Server(ctx.net, hosts[0], ctx.options.server_player, args=["--web-port", "8101"],
                   name="moved", web_port=8101)
    moved.enable()
    off = Server(ctx.net, hosts[1], ctx.options.server_player, args=["--no-web"], name="off",
                 web_port=None)
    off.enable()
    expect_equal(off.enable_lines, ["League file %s: 0 games" % off.league_file],
                 "what a window without its page writes")
    quiet = HeadlessServer(ctx.net, hosts[2], ctx.options.server_program, name="quiet",
                           args=["--no-web"])
    quiet.wait_started()
    # Something else holds port 8001 on the last server's computer.
    holder = ctx.peer(hosts[3], "echo_serve", 8001, 60)
    deadline = now() + 10
    while ctx.run_peer(hosts[4], "reach", hosts[3].address, 8001, 1).returncode != 0:
        expect(now() < deadline, "port 8001 of the last server's computer is not taken")
        time.sleep(0.1)
    taken = HeadlessServer(ctx.net, hosts[3], ctx.options.server_program, name="taken")
    taken.wait_started()
    taken.wait_lines(["Web page not started: port 8001 is in use"], 5)

    viewer = hosts[4]
    expect_equal(fetch_status(viewer, "http://%s:8101/api/state" % hosts[0].address), "200",
                 "the moved page")
    expect("no:" in fetch_status(viewer, "http://%s:8001/" % hosts[0].address),
           "the moved page still answers on 8001")
    for server in (off, quiet):
        expect("no:" in fetch_status(viewer, "http://%s:8001/" % server.host.address),
               "a server with --no-web serves a page")
    expect(not any(line.startswith("Web page") for line in quiet.lines(quiet.state())),
           "a server with --no-web writes of a page")
    for server in (moved, off, quiet):
        server.shutdown()
    # The server whose page could not start, now the only one, plays on.
    ann, bob = ctx.clients([(hosts[4], "ann"), (hosts[5], "bob")])
    harness.connect_in_order(taken, [ann, bob])
    harness.register_all(taken, [ann, bob], ["ann", "bob"])
    game = Game(ann, bob, None, harness.SHORT_WIN)
    game.start()
    game.play_out()
    holder.kill()
    taken.shutdown()
