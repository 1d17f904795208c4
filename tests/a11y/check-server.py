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

import socket
import subprocess
import sys

from bus import (Failure, application, box_saying, expect, find, labels_of, press, pump, pyatspi,
                 run_on_display, text_of, walk)

FIELDS = {
    "Port (decimal)": True,  # the name, and whether a label stands beside it
    "Local IP address": True,
    "Number of connected clients": True,
    "Number of active games": True,
    "Events": False,  # named by the group box that frames it
}


def check_fields(dialog):
    texts = [n for n in walk(dialog) if n.getRoleName() == "text"]
    names = sorted(n.name for n in texts)
    expect(names == sorted(FIELDS), "the fields are named %s" % names)
    for field in texts:
        labelled_by = labels_of(field)
        if FIELDS[field.name]:
            expect(labelled_by == [(field.name, "label")],
                   "%r is labelled by %s" % (field.name, labelled_by))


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
        box = box_saying(app, "Shut down the server? 1 player is connected.")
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
    return run_on_display(run, sys.argv[1], "the server's window")


if __name__ == "__main__":
    sys.exit(main())
