"""What the checks of a window through the desktop's accessibility bus
(AT-SPI) share: a runtime folder and a virtual display of their own, and the
walks, waits and presses a screen reader's user makes.

Import it before anything else of the bus: it points the bus at this run's
own runtime folder first. SKIP is the exit status of a check that cannot run
here (no Xvfb, no session bus, no bindings).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77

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
    sys.exit(SKIP)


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


def labels_of(node):
    """The names and roles of what node is labelled by."""
    return [(target.name, target.getRoleName()) for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]


def box_saying(app, words, timeout=10):
    """The message box whose text holds words, once it is open."""
    said = []

    def look():
        for node in walk(app):
            if words in (node.name or ""):
                said.append(node)
                return True
        return False

    expect(pump(timeout, look), "no box says %r" % words)
    box = said[0]
    while box is not None and box.getRoleName() not in ("dialog", "alert"):
        box = box.parent
    expect(box is not None, "%r is in no box" % words)
    return box


def run_on_display(check, program, name):
    """Runs check(program) on a virtual display of its own, with Qt's bridge
    to the bus on; the exit status of the check."""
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
        check(program)
        print("%s reads and works through the accessibility bus" % name)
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
