#!/usr/bin/python3
"""The client's window as a screen reader meets it, through the desktop's
accessibility bus (AT-SPI): on a virtual display, with a session bus of its
own, every field is named by its label or by what it holds and each cell by
its place and its mark; "Play the Computer", pressed through the bus, starts
a game with no network, which the bus alone plays to its end, every move of
the player a press of a cell, hearing whose move it is and the outcome
announced; the arrow keys report the highlighted cell as the focus of the
board; Play Again, the box's default, starts another game, and Done asks
before it ends the client.

    dbus-run-session -- check-client.py CLIENT

Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool or pyatspi).
"""

import shutil
import subprocess
import sys

from bus import (SKIP, Failure, application, box_saying, expect, find, labels_of, press, pump,
                 pyatspi, run_on_display, text_of, walk)

CAPTION = "Networked   'Noughts and Crosses'   CLIENT"
COMPUTER = "Casual Computer"
# Each field's name, and the label that stands for it, if one does.
FIELDS = {
    "Server IP address, first number": "Server IP address",
    "Server IP address, second number": None,
    "Server IP address, third number": None,
    "Server IP address, fourth number": None,
    "Port (decimal)": "Port (decimal)",
    "Player Alias": None,  # named by the group box that frames it
    "Your token is": "Your token is",
    "Move Status": "Move Status",
    "Opponent alias": "Opponent alias",
    "Game Status": "Game Status",
    "Connection status": None,
    "Server name": None,
}
OUTCOMES = ("The game was a draw", "Well done! You won", "Unlucky - You lost")


def cell_name(cell, mark):
    return "Row %d, column %d: %s" % (cell // 3 + 1, cell % 3 + 1, mark)


class Window:
    """The client's window as the bus shows it, and what the bus told."""

    def __init__(self, app):
        self.app = app
        self.dialog = find(app, "dialog", CAPTION)
        self.fields = {n.name: n for n in walk(self.dialog) if n.getRoleName() == "text"}
        self.events = []
        for kind in ("object:state-changed:focused", "object:state-changed:showing",
                     "object:property-change:accessible-name"):
            pyatspi.Registry.registerEventListener(self.hear, kind)

    def hear(self, event):
        source = event.source
        try:
            self.events.append((event.type, source.getRoleName(), source.name, event.detail1))
        except Exception:  # a box gone by the time its event is read
            pass

    def cells(self):
        """The nine cells, first to last."""
        buttons = [n for n in walk(self.dialog) if n.getRoleName() == "push button"
                   and (n.name or "").startswith("Row ")]
        expect(len(buttons) == 9, "the board has %d cells" % len(buttons))
        return buttons

    def text(self, name):
        return text_of(self.fields[name])

    def announced(self):
        return [name for kind, role, name, shown in self.events
                if kind == "object:state-changed:showing" and role == "notification" and shown]

    def focused_cells(self):
        return [name for kind, role, name, focused in self.events
                if kind == "object:state-changed:focused" and focused and role == "push button"
                and name.startswith("Row ")]

    def open_box(self):
        for node in walk(self.app):
            if node.getRoleName() in ("alert", "dialog") and node.name != CAPTION:
                return node
        return None


def check_fields(window):
    names = sorted(window.fields)
    expect(names == sorted(FIELDS), "the fields are named %s" % names)
    for name, label in FIELDS.items():
        labelled_by = labels_of(window.fields[name])
        expect(labelled_by == ([(label, "label")] if label else []),
               "%r is labelled by %s" % (name, labelled_by))
    find(window.dialog, "list", "Available Players")
    for cell, button in enumerate(window.cells()):
        expect(button.name == cell_name(cell, "empty"), "cell %d is named %r" % (cell, button.name))
        expect(not button.getState().contains(pyatspi.STATE_FOCUSABLE),
               "%r takes the keyboard's focus" % button.name)


def press_key(key):
    """A key typed at the window, which has the keyboard's focus."""
    subprocess.run(["xdotool", "key", key], check=True)


def give_keys_to(window):
    """The window takes the keys typed: the bus asks for the focus, as no
    window manager gives it."""
    done = find(window.dialog, "push button", "Done")
    expect(done.queryComponent().grabFocus(), "the bus could not give the window the focus")
    expect(pump(5, lambda: done.getState().contains(pyatspi.STATE_FOCUSED)),
           "Done did not take the focus")


def check_highlight(window):
    """The arrow keys move the board's highlight, which the bus reports as
    the board's focus, while the keyboard's focus stays where it was."""
    give_keys_to(window)
    press_key("Right")  # from the centre
    expect(pump(5, lambda: window.focused_cells()[-1:] and
                window.focused_cells()[-1].startswith("Row 2, column 3:")),
           "the arrow key reported no cell as the focus: %s" % window.focused_cells())
    press_key("Up")
    expect(pump(5, lambda: window.focused_cells()[-1].startswith("Row 1, column 3:")),
           "Up reported %s" % window.focused_cells()[-1])
    cells = window.cells()
    expect(cells[2].getState().contains(pyatspi.STATE_FOCUSED), "the highlighted cell is not focused")
    expect(not cells[5].getState().contains(pyatspi.STATE_FOCUSED), "the cell left stays focused")
    done = find(window.dialog, "push button", "Done")
    expect(done.getState().contains(pyatspi.STATE_FOCUSED), "the keyboard's focus moved")


def marked_cells(window):
    return sum(1 for button in window.cells() if not button.name.endswith(": empty"))


def play_to_the_end(window):
    """Presses a free cell through the bus whenever it is the player's move,
    until a box tells the outcome; returns the box."""
    box = None
    for _ in range(9):
        expect(pump(20, lambda: window.open_box() is not None or
                    window.text("Move Status") == "Your Move"),
               "neither the player's move nor a box came")
        box = window.open_box()
        if box is not None:
            return box
        free = [(cell, button) for cell, button in enumerate(window.cells())
                if button.name.endswith(": empty")
                and button.getState().contains(pyatspi.STATE_SENSITIVE)]
        expect(free, "the player's move with no cell to play")
        cell, button = free[0]
        mark = window.text("Your token is")
        marks_before = marked_cells(window)
        press(button)
        expect(pump(10, lambda: window.cells()[cell].name == cell_name(cell, mark)),
               "the cell pressed reads %r" % window.cells()[cell].name)
        # The computer may answer before the bus is read again, so its own
        # mark on the board shows the hand-over as well as the status does.
        expect(pump(10, lambda: window.open_box() is not None or
                    window.text("Move Status") == "Opponent's Move" or
                    marked_cells(window) >= marks_before + 2),
               "the move was not handed to the computer")
    expect(pump(20, lambda: window.open_box() is not None), "no box told the outcome")
    return window.open_box()


def run(client_program):
    client = subprocess.Popen([client_program])
    try:
        window = Window(application("Corvane_Client"))
        check_fields(window)

        press(find(window.dialog, "push button", "Play the Computer"))
        expect(pump(10, lambda: window.text("Opponent alias") == COMPUTER),
               "Play the Computer pressed through the bus started no game against %s" % COMPUTER)
        expect(pump(5, lambda: "Playing the computer" in window.announced()),
               "the start of the game was not announced: %s" % window.announced())
        expect(pump(20, lambda: window.text("Move Status") == "Your Move"),
               "the player's move never came")
        expect(pump(5, lambda: "Your Move" in window.announced()),
               "whose move it is was not announced: %s" % window.announced())
        check_highlight(window)

        box = play_to_the_end(window)
        outcomes = [o for o in OUTCOMES if any(o == n.name for n in walk(box))]
        expect(len(outcomes) == 1, "the box tells no outcome")
        expect(pump(5, lambda: outcomes[0] in window.announced()),
               "the outcome was not announced: %s" % window.announced())
        expect("Opponent's Move" in window.announced(), "the computer's move was not announced")
        again = find(box, "push button", "Play Again")
        expect(again.getState().contains(pyatspi.STATE_IS_DEFAULT),
               "Play Again is not the box's default")

        press(again)
        expect(pump(20, lambda: window.open_box() is None and
                    window.text("Move Status") in ("Your Move", "Opponent's Move")),
               "Play Again started no new game")
        expect(window.text("Opponent alias") == COMPUTER, "the new game is against %r"
               % window.text("Opponent alias"))
        expect(pump(5, lambda: sum(c.name.endswith(": X") or c.name.endswith(": 0")
                                   for c in window.cells()) <= 1),
               "the new game's board is not empty: %s" % [c.name for c in window.cells()])

        press(find(window.dialog, "push button", "Done"))
        question = box_saying(window.app, "Leave the game against %s?" % COMPUTER)
        press(find(question, "push button", "Yes"))
        try:
            client.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("Yes through the bus did not end the client")
    finally:
        if client.poll() is None:
            client.kill()
            client.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if shutil.which("xdotool") is None:
        print("SKIP: xdotool is not installed")
        return SKIP
    return run_on_display(run, sys.argv[1], "the client's window")


if __name__ == "__main__":
    sys.exit(main())
