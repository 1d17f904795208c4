"""A virtual LAN on one machine, and the players that run on it.

Each host is a network namespace (and a UTS namespace, so it has a host name
of its own) held open by a process of ours, with a veth link to one bridge
and an address of 10.a.b.0/24. The bridge lives in the network namespace the
harness runs in, which the harness makes sure is a private one holding only
loopback: nothing of the LAN can reach a real network, and everything of it
vanishes when the harness ends. Names and the subnet are drawn afresh for
each run, so runs side by side cannot collide.

Every process the harness starts dies with it (PR_SET_PDEATHSIG), so a run
that is killed leaves nothing behind either; a run that ends on its own takes
everything down itself and checks that nothing remains.

A player is a test program that runs the real Corvane_Server or
Corvane_Client with a driver acting as its user (tests/lan/players). The
harness talks to it over its stdin and stdout, one JSON line each way per
command, and collects the events it reports: the message boxes it saw, the
closing of its dialog, the end of its process.
"""

import ctypes
import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)

SKIP = 77


class Skip(Exception):
    """The scenario cannot run here; the reason says why."""


class Failure(AssertionError):
    """What a user would have seen differs from what the scenario expects."""


class OutOfTime(Exception):
    """The run used up its budget."""


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def now():
    return time.monotonic()  # CLOCK_MONOTONIC, as the players' event times


def log(message):
    print("[%8.3f] %s" % (now() - _START, message), flush=True)


_START = now()


def figure(name, value):
    """A measured figure, one line the report can pick up."""
    print("FIGURE %s = %s" % (name, value), flush=True)


def run(argv, check=True, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                   result.stderr.strip()))
    return result


def interfaces():
    """The interfaces of the network namespace this process is in."""
    return [name for _, name in socket.if_nameindex()]


def own_namespace():
    return os.readlink("/proc/self/ns/net")


def require_lan_privileges():
    """Skips unless this process may build namespaces, bridges and links."""
    if os.geteuid() != 0:
        raise Skip("the virtual LAN needs root (network namespaces, a bridge, veth links); "
                   "CI runs it as root")
    for tool in ("ip", "unshare", "nsenter"):
        if run(["which", tool], check=False).returncode != 0:
            raise Skip("%s is missing (packages iproute2, util-linux)" % tool)
    probe = "cvprobe%04x" % random.randrange(0x10000)
    for kind in (["type", "bridge"], ["type", "veth", "peer", "name", probe + "p"]):
        made = run(["ip", "link", "add", probe] + kind, check=False)
        if made.returncode != 0:
            raise Skip("cannot create a %s here: %s" % (kind[1], made.stderr.strip()))
        run(["ip", "link", "del", probe], check=False)


class Lan:
    """A bridge and the hosts on it; a context manager that removes them all."""

    def __init__(self, workdir):
        if interfaces() != ["lo"]:
            raise RuntimeError("the LAN must be built in a private network namespace that holds "
                               "only loopback, not beside %s" % ", ".join(interfaces()))
        self.workdir = workdir
        self.run_id = "%04x" % random.randrange(0x10000)
        self.subnet = "10.%d.%d" % (random.randrange(1, 255), random.randrange(0, 256))
        self.bridge = "cvb" + self.run_id
        self.hosts = []
        self.processes = []
        self.players = []
        self.captures = []
        self._closed = False

    def __enter__(self):
        run(["ip", "link", "add", self.bridge, "type", "bridge"])
        run(["ip", "link", "set", self.bridge, "up"])
        log("LAN %s.0/24 on bridge %s" % (self.subnet, self.bridge))
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def add_host(self, name):
        host = Host(self, len(self.hosts) + 1, name)
        self.hosts.append(host)
        return host

    def capture(self, host, path):
        """Records the traffic on host's cable into a pcap file."""
        self.captures.append(Capture(host, path))

    def unused_address(self):
        """An address of the subnet that no host holds: nobody answers there."""
        return "%s.%d" % (self.subnet, 250)

    def spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, preexec_fn=_die_with_parent, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        """Kills every process, removes every host and the bridge, and checks
        that none of them is left."""
        if self._closed:
            return
        self._closed = True
        for capture in self.captures:
            capture.stop()
        ended_badly = []
        for player in self.players:
            if player.process.poll() is None:
                player.killed = True  # still running: ended by the harness
            else:
                try:
                    player.expect_clean_exit()
                except Failure as failure:
                    ended_badly.append(str(failure))
        for process in self.processes:
            if process.poll() is None:
                process.kill()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        for host in self.hosts:
            host.close()
            # A namespace can outlive its last process for a while, held by
            # sockets the kernel still winds down (a pulled cable leaves some
            # retransmitting); taking its link away leaves it nothing.
            run(["ip", "link", "del", host.link], check=False)
        run(["ip", "link", "del", self.bridge], check=False)
        self.verify_clean()
        if ended_badly:
            raise RuntimeError("\n".join(ended_badly))

    def verify_clean(self):
        try:
            self._verify_clean()
        finally:
            for host in self.hosts:
                if host.namespace_fd is not None:
                    os.close(host.namespace_fd)
                    host.namespace_fd = None

    def _verify_clean(self):
        left = [p.pid for p in self.processes if p.poll() is None]
        if left:
            raise RuntimeError("processes left behind: %s" % left)
        # A namespace goes once its last process has; its links go with it,
        # which the kernel does a moment later.
        deadline = now() + 10
        while interfaces() != ["lo"] and now() < deadline:
            time.sleep(0.05)
        if interfaces() != ["lo"]:
            raise RuntimeError("links left behind: %s" % interfaces())
        # A killed process can take a moment to be gone on a loaded machine.
        deadline = now() + 10
        left = self._processes_in_hosts()
        while left and now() < deadline:
            time.sleep(0.05)
            left = self._processes_in_hosts()
        if left:
            try:
                with open("/proc/%s/cmdline" % left[0], "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                command = "?"
            raise RuntimeError("process %s (%s) still runs in a host of the LAN"
                               % (left[0], command.strip()))
        log("LAN removed: no host, link, bridge or process left")

    def _processes_in_hosts(self):
        ours = own_namespace()
        hosts = {h.namespace for h in self.hosts} - {ours}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                namespace = os.readlink("/proc/%s/ns/net" % entry)
            except OSError:
                continue
            if namespace in hosts:
                found.append(entry)
        return found


class Host:
    """One computer of the LAN: a namespace, its link to the bridge, an address."""

    def __init__(self, lan, index, name):
        self.lan = lan
        self.index = index
        self.name = name
        self.namespace_fd = None
        self.address = "%s.%d" % (lan.subnet, index)
        self.link = "cv%s%db" % (lan.run_id, index)  # the bridge's end of the cable
        inner = "cv%s%d" % (lan.run_id, index)
        ours = own_namespace()
        self.holder = lan.spawn(["unshare", "--net", "--uts", "--", "sleep", "infinity"])
        deadline = now() + 10
        while now() < deadline:
            try:
                if os.readlink("/proc/%d/ns/net" % self.holder.pid) != ours:
                    break
            except OSError:
                pass
            time.sleep(0.01)
        else:
            raise RuntimeError("host %s: no namespace" % name)
        self.namespace = os.readlink("/proc/%d/ns/net" % self.holder.pid)
        # Held open until the LAN has been checked clean: a namespace that
        # goes frees its number for the next one made, maybe by a run beside
        # this one, whose processes would then seem to be in this host.
        self.namespace_fd = os.open("/proc/%d/ns/net" % self.holder.pid, os.O_RDONLY)
        run(["ip", "link", "add", inner, "type", "veth", "peer", "name", self.link])
        run(["ip", "link", "set", inner, "netns", str(self.holder.pid)])
        run(["ip", "link", "set", self.link, "master", lan.bridge, "up"])
        # The host's name resolves to loopback, as on many Linux machines, so
        # the programs find their LAN address on the interface.
        self.run(["hostname", "localhost"])
        self.run(["ip", "link", "set", "lo", "up"])
        self.run(["ip", "link", "set", inner, "name", "eth0"])
        self.run(["ip", "addr", "add", self.address + "/24", "dev", "eth0"])
        self.run(["ip", "link", "set", "eth0", "up"])
        # The limited broadcast needs a route; the LAN has no router.
        self.run(["ip", "route", "add", "default", "dev", "eth0"])
        log("host %s at %s" % (name, self.address))

    def enter(self, argv):
        pid = self.holder.pid
        return ["nsenter", "--net=/proc/%d/ns/net" % pid, "--uts=/proc/%d/ns/uts" % pid,
                "--"] + list(argv)

    def run(self, argv, check=True, **kwargs):
        return run(self.enter(argv), check=check, **kwargs)

    def spawn(self, argv, **kwargs):
        return self.lan.spawn(self.enter(argv), **kwargs)

    def cut_cable(self):
        """The cable comes out: the bridge's end of the link goes down."""
        run(["ip", "link", "set", self.link, "down"])

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait()


class Capture(threading.Thread):
    """Records every frame that passes a host's cable, both ways, into a
    pcap file: the records of a run, for the fuzz corpora."""

    ETH_P_ALL = 0x0003

    def __init__(self, host, path):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW,
                                  socket.htons(self.ETH_P_ALL))
        self.sock.bind((host.link, 0))
        self.sock.settimeout(0.2)
        self.out = open(path, "wb")
        # pcap: version 2.4, snap length 65535, Ethernet.
        self.out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        self.running = True
        self.start()

    def run(self):
        while self.running:
            try:
                frame = self.sock.recv(65535)
            except socket.timeout:
                continue
            except OSError:
                break
            stamp = time.time()
            self.out.write(struct.pack("<IIII", int(stamp), int((stamp % 1) * 1e6),
                                       len(frame), len(frame)))
            self.out.write(frame)
        self.out.close()

    def stop(self):
        self.running = False
        self.join(timeout=5)
        self.sock.close()


class Player:
    """One player program on a host, and what it has reported."""

    def __init__(self, lan, host, executable, name, env=None, wait=True, args=()):
        self.lan = lan
        self.host = host
        self.name = name
        self.log_path = os.path.join(lan.workdir, "%s.log" % name)
        self._log = open(self.log_path, "w")
        environment = dict(os.environ)
        environment["QT_QPA_PLATFORM"] = "offscreen"
        environment.setdefault("XDG_RUNTIME_DIR", lan.workdir)
        # What a player keeps between runs stays in the run's directory, one
        # folder a player, and never reaches the user's own settings or data:
        # the client's last server, the server's league.
        environment["XDG_CONFIG_HOME"] = os.path.join(lan.workdir, "config-%s" % name)
        self.data_home = os.path.join(lan.workdir, "%s-data" % name)
        environment["XDG_DATA_HOME"] = self.data_home
        environment.update(env or {})
        self.config_home = environment["XDG_CONFIG_HOME"]
        self.process = host.spawn([executable] + list(args), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=self._log, env=environment)
        self.started_at = now()
        self._cond = threading.Condition()
        self._replies = {}
        self._next_id = 0
        self.events = []
        self.eof_at = None
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        lan.players.append(self)
        if wait:
            self.ready()

    def ready(self, timeout=60):
        """Waits until the driver runs on the program's event loop."""
        self.wait_event("ready", timeout=timeout)
        return self

    @property
    def pid(self):
        return self.process.pid

    def _read(self):
        for raw in self.process.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            with self._cond:
                if line.get("reply"):
                    self._replies[line.get("id")] = line
                else:
                    self.events.append(line)
                self._cond.notify_all()
        with self._cond:
            self.eof_at = now()
            self._cond.notify_all()

    # Commands.

    def command(self, cmd, timeout=15, **arguments):
        with self._cond:
            self._next_id += 1
            ident = self._next_id
        request = dict(arguments, cmd=cmd, id=ident)
        try:
            self.process.stdin.write((json.dumps(request) + "\n").encode())
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise PlayerGone("%s: gone before '%s'" % (self.name, cmd))
        deadline = now() + timeout
        with self._cond:
            while ident not in self._replies:
                if self.eof_at is not None:
                    raise PlayerGone("%s: gone before answering '%s'" % (self.name, cmd))
                left = deadline - now()
                if left <= 0:
                    raise Failure("%s: no answer to '%s' in %.0f s" % (self.name, cmd, timeout))
                self._cond.wait(left)
            return self._replies.pop(ident)

    def do(self, cmd, **arguments):
        """A command that must succeed."""
        reply = self.command(cmd, **arguments)
        if not reply.get("ok"):
            raise Failure("%s: %s %s failed: %s" % (self.name, cmd, arguments,
                                                    reply.get("error", reply)))
        return reply

    def dump(self):
        return self.do("dump")["state"]

    def click(self, control):
        return self.do("click", control=control)

    def type(self, control, text, replace=True):
        return self.do("type", control=control, text=text, replace=replace)

    def key(self, name):
        return self.do("key", key=name)

    def hold_boxes(self, hold=True):
        self.do("boxes", mode="hold" if hold else "auto")

    # Waiting.

    def wait_for(self, predicate, timeout, what):
        """Polls the player's state until predicate holds; returns the state."""
        deadline = now() + timeout
        state = None
        while True:
            try:
                state = self.dump()
            except PlayerGone:
                raise Failure("%s: ended while waiting for %s (last state: %s)"
                              % (self.name, what, summary(state)))
            if predicate(state):
                return state
            if now() > deadline:
                raise Failure("%s: no %s within %.0f s; state: %s"
                              % (self.name, what, timeout, summary(state)))
            time.sleep(0.05)

    def wait_event(self, kind, timeout, predicate=None, after=0.0):
        deadline = now() + timeout
        with self._cond:
            while True:
                for event in self.events:
                    if (event.get("event") == kind and event.get("t", 0) >= after
                            and (predicate is None or predicate(event))):
                        return event
                if self.eof_at is not None and kind not in ("closed", "exit"):
                    raise Failure("%s: ended before '%s'" % (self.name, kind))
                left = deadline - now()
                if left <= 0:
                    raise Failure("%s: no '%s' event within %.0f s" % (self.name, kind, timeout))
                self._cond.wait(min(left, 0.5))

    def events_of(self, kind):
        with self._cond:
            return [e for e in self.events if e.get("event") == kind]

    def boxes(self):
        return [(e["text"], e["caption"]) for e in self.events_of("box")]

    def closed_event(self):
        found = self.events_of("closed")
        return found[0] if found else None

    def wait_closed(self, timeout):
        """Waits for the dialog to end and the program to exit cleanly;
        returns the time the dialog ended."""
        event = self.wait_event("closed", timeout)
        self.wait_exit(timeout)
        return event["t"]

    def wait_exit(self, timeout):
        """Waits for the program to end, which must be with status 0: a
        sanitizer's report ends it otherwise."""
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("%s: the program did not end within %.0f s" % (self.name, timeout))
        self.expect_clean_exit()
        return self.process.returncode

    def expect_clean_exit(self):
        code = self.process.returncode
        if code is not None and code != 0 and not self.killed:
            raise Failure("%s: the program ended with status %d:\n%s"
                          % (self.name, code, self.log_tail(60)))

    killed = False

    def kill9(self):
        at = now()
        self.killed = True
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=10)
        return at

    def log_tail(self, lines=30):
        try:
            with open(self.log_path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""


class PlayerGone(Failure):
    pass


def summary(state):
    """A short view of a player's state for messages."""
    if not state:
        return "none"
    if not state.get("dialog"):
        return json.dumps({k: state.get(k) for k in ("closed", "boxesOpen")})
    controls = state.get("controls", {})
    shown = {}
    for ident, control in sorted(controls.items()):
        if control.get("kind") == "multiline":
            lines = control.get("lines", [])
            shown[ident] = lines[-12:] if len(lines) > 12 else lines
        elif control.get("kind") == "list":
            shown[ident] = {"items": control.get("items"), "selected": control.get("selected"),
                            "enabled": control.get("enabled")}
        else:
            shown[ident] = [control.get("text"), control.get("enabled")]
    return json.dumps({"closed": state.get("closed"), "boxesOpen": state.get("boxesOpen"),
                       "controls": shown})


def install_budget(seconds):
    """Ends the run with OutOfTime after seconds, from wherever it waits."""

    def out_of_time(signum, frame):
        raise OutOfTime("the scenario ran out of its %d s" % seconds)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(seconds)


def reexec_in_private_namespace(argv):
    """Runs the harness again in a network namespace of its own unless it
    already is in one that holds only loopback."""
    if interfaces() == ["lo"]:
        return
    private_net = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                               "private-net")
    os.execv(private_net, [private_net, sys.executable] + argv)
