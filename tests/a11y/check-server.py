#!/usr/bin/python3
"""The server's window as a screen reader meets it, through the desktop's
accessibility bus (AT-SPI) alone: on a virtual display, with a session bus
of its own, every field is named by its label, the fields beside a label are
labelled by it, Enable Server is pressed through the bus, and when a player
connects the Events box reports the new line and the count reads 1; Shutdown
Server then asks, and Yes through the bus ends the server.

    dbus-run-session -- check-server.py SERVER

Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or no pyatspi here).
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# The accessibility bus keeps its socket in the user's runtime folder, named
# after nothing that tells two runs apart; a folder of this run's own, given
# to the session bus before the bindings below start the accessibility bus,
# keeps a run beside another from joining the other's bus.
RUNTIME = tempfile.mkdtemp(prefix="corvane-a11y-runtime-")
os.environ["XDG_RUNTIME_DIR"] = RUNTIME
if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
    subprocess.run(["dbus-update-activation-environment", "XDG_RUNTIME_DIR=" + RUNTIME],
                   check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as missing:
    print("SKIP: %s" % missing)
    shutil.rmtree(RUNTIME, ignore_errors=True)
    sys.exit(77)

SKIP = 77
FIELDS = {
    "Port (decimal)": True,  # the name, and whether a label stands beside it
    "Local IP address": True,
    "Number of connected clients": True,
    "Number of active games": True,
    "Events": False,  # named by the group box that frames it
}


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def pump(seconds, until=lambda: False):
    """Lets the bus deliver its events for up to seconds, or until until()."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        if until():
            return True
        time.sleep(0.02)
    return until()


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(root, role, name, timeout=10):
    found = []
    pump(timeout, lambda: found.extend(n for n in walk(root) if n.getRoleName() == role
                                       and n.name == name) or bool(found))
    expect(found, "no %s named %r" % (role, name))
    return found[0]


def application(name, timeout=20):
    holder = []

    def look():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                holder.append(app)
                return True
        return False

    expect(pump(timeout, look), "%s did not appear on the accessibility bus" % name)
    return holder[0]


def text_of(node):
    return node.queryText().getText(0, -1)


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    expect("Press" in names or "press" in names, "%r cannot be pressed: %s" % (button.name, names))
    action.doAction(names.index("Press") if "Press" in names else names.index("press"))


def check_fields(dialog):
    texts = [n for n in walk(dialog) if n.getRoleName() == "text"]
    names = sorted(n.name for n in texts)
    expect(names == sorted(FIELDS), "the fields are named %s" % names)
    for field in texts:
        labelled_by = [r.getTarget(i) for r in field.getRelationSet()
                       if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                       for i in range(r.getNTargets())]
        if FIELDS[field.name]:
            expect([t.name for t in labelled_by] == [field.name],
                   "%r is labelled by %s" % (field.name, [t.name for t in labelled_by]))
            expect(labelled_by[0].getRoleName() == "label", "%r's label is a %s"
                   % (field.name, labelled_by[0].getRoleName()))


def run(server_program):
    inserted = []

    def on_insert(event):
        inserted.append((event.source.name if event.source else None, event.any_data))

    pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")
    server = subprocess.Popen([server_program])
    peer = None
    try:
        app = application("Corvane_Server")
        dialog = find(app, "dialog", "Network Game  'Noughts and Crosses'  SERVER")
        check_fields(dialog)

        enable = find(dialog, "push button", "Enable Server")
        press(enable)
        expect(pump(10, lambda: not enable.getState().contains(pyatspi.STATE_SENSITIVE)),
               "Enable Server pressed through the bus did not enable the server")
        fields = {n.name: n for n in walk(dialog) if n.getRoleName() == "text"}
        address = text_of(fields["Local IP address"])
        port = int(text_of(fields["Port (decimal)"]))

        inserted.clear()
        peer = socket.create_connection((address, port), timeout=5)
        expect(pump(10, lambda: any(source == "Events" and line.strip().endswith(" Connected")
                                    for source, line in inserted)),
               "the Events box reported no new line for the player (events: %s)" % inserted)
        line = [l for s, l in inserted if s == "Events"][-1].strip()
        expect(line.startswith("Client "), "the new line reads %r" % line)
        expect(line in text_of(fields["Events"]), "the reported line is not in the box's text")
        count = fields["Number of connected clients"]
        expect(pump(5, lambda: text_of(count) == "1"), "the count reads %r" % text_of(count))

        press(find(dialog, "push button", "Shutdown Server"))
        question = None

        def asked():
            nonlocal question
            for node in walk(app):
                if "Shut down the server? 1 player is connected." in (node.name or ""):
                    question = node
                    return True
            return False

        expect(pump(10, asked), "Shutdown Server asked nothing over the bus")
        box = question
        while box is not None and box.getRoleName() not in ("dialog", "alert"):
            box = box.parent
        expect(box is not None, "the question is in no box")
        press(find(box, "push button", "Yes"))
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Yes through the bus did not end the server")
        peer.settimeout(5)
        expect(peer.recv(1) == b"", "the player's connection stayed open")
    finally:
        if peer is not None:
            peer.close()
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is not installed")
        return SKIP
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        print("SKIP: no session bus; run under dbus-run-session")
        return SKIP
    work = tempfile.mkdtemp(prefix="corvane-a11y-")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             "1280x900x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The display writes its number and the newline after it apart, and ends
    # itself if the second write finds the pipe closed: the number counts
    # once the newline is in, and the pipe stays open while the display runs.
    told = b""
    while not told.endswith(b"\n"):
        chunk = os.read(read_end, 64)
        if not chunk:
            break
        told += chunk
    display = told.decode().strip()
    os.environ.update({
        "DISPLAY": ":" + display,
        "QT_QPA_PLATFORM": "xcb",
        # The bridge to the bus, whether or not a screen reader runs.
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        # As for the window check: the X11 keyboard library fails the
        # sanitizer's strict string checks and keeps its memory to the end.
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                        ":strict_string_checks=0:detect_leaks=0",
    })
    try:
        run(sys.argv[1])
        print("the server's window reads and works through the accessibility bus")
        return 0
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    finally:
        xvfb.terminate()
        xvfb.wait()
        os.close(read_end)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(RUNTIME, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
