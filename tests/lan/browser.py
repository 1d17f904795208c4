#!/usr/bin/python3
"""A viewer of the server's web page: Debian's Chromium, headless, driven
through chromedriver with Selenium, on a host of the LAN (or wherever it is
started). Like the players, it takes one JSON command per line on stdin and
answers each with one JSON line on stdout; times are on CLOCK_MONOTONIC,
which the harness shares.

    browser.py --workdir DIR --server ADDRESS

Commands:
  {"cmd": "open", "url": U}               loads the page
  {"cmd": "read"}                         what the page shows, as its reader
                                          sees it (see READ_PAGE)
  {"cmd": "wait_live", "within": S}       waits until the page has the
                                          server's state
  {"cmd": "wait_board", "game": NAME, "board": "X0 ...", "within": S}
                                          waits until the page shows that
                                          game with that board; answers with
                                          the time it first saw it
  {"cmd": "screenshot", "path": P, "width": W, "height": H, "dark": BOOL,
   "full": BOOL}                          a picture of the page
  {"cmd": "quit"}
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Everything the page shows, read from its elements' text: what a person
# reading the page would see, not what the page was sent.
READ_PAGE = """
const text = (node) => node ? node.textContent : null;
const all = (selector, root) => Array.from((root || document).querySelectorAll(selector));
const shown = (id) => !document.getElementById(id).hidden;
return {
    status: text(document.getElementById("status")),
    live: document.getElementById("status").classList.contains("live"),
    name: text(document.getElementById("server-name")),
    where: text(document.getElementById("server-where")),
    clients: text(document.getElementById("clients")),
    players: all("#players li").map(text),
    games: all("#games .game").map((game) => ({
        name: text(game.querySelector(".game-name")),
        board: all(".cell", game).map((cell) => cell.textContent || " ").join(""),
        sides: all(".side", game).map((side) => ({
            mark: text(side.querySelector(".mark")),
            alias: text(side.querySelector(".alias")),
            toMove: side.classList.contains("to-move"),
        })),
    })),
    results: all("#results li .what").map(text),
    league: shown("league")
        ? all("#league-rows tr").map((row) => all("td", row).map(text)) : [],
    markup: {
        bold: document.querySelectorAll("main b, header b").length,
        scripts: document.scripts.length,
    },
};
"""


def answer(reply):
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()


def start_chromium(workdir, server):
    profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=workdir)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-extensions", "--disable-dev-shm-usage",
                     "--user-data-dir=" + profile, "--window-size=1200,900",
                     # The page is opened by the server's address; every name
                     # the browser would look up for itself (its update and
                     # sign-in services) fails at once instead of waiting for
                     # an answer that never comes.
                     "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE " + server):
        options.add_argument(argument)
    # Its sandbox cannot run as root; as anybody else it stays.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service(executable_path=CHROMEDRIVER,
                      log_path=os.path.join(workdir, "chromedriver.log"))
    return webdriver.Chrome(service=service, options=options), profile


def wait_board(driver, game, board, timeout):
    deadline = time.monotonic() + timeout
    last = None
    while True:
        page = driver.execute_script(READ_PAGE)
        for shown in page["games"]:
            if shown["name"] == game and shown["board"] == board:
                return {"ok": True, "t": time.monotonic()}
        last = page["games"]
        if time.monotonic() > deadline:
            return {"ok": False, "error": "no game %r with board %r; the page shows %s"
                                          % (game, board, json.dumps(last))}
        time.sleep(0.01)


def wait_live(driver, within):
    deadline = time.monotonic() + within
    while not driver.execute_script(READ_PAGE)["live"]:
        if time.monotonic() > deadline:
            return {"ok": False, "error": "the page did not get the server's state"}
        time.sleep(0.05)
    return {"ok": True}


def wait_painted(driver):
    """Returns once the page has laid itself out and painted at its new size:
    two animation frames after the change."""
    driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def screenshot(driver, command):
    dark = bool(command.get("dark"))
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
    width, height = int(command["width"]), int(command["height"])
    mobile = width < 600
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
    wait_painted(driver)
    if command.get("full"):
        height = driver.execute_script("return document.documentElement.scrollHeight")
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
        wait_painted(driver)
    driver.save_screenshot(command["path"])
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    return {"ok": True}


def execute(driver, command):
    cmd = command.get("cmd")
    if cmd == "open":
        driver.get(command["url"])
        return {"ok": True}
    if cmd == "read":
        return {"ok": True, "page": driver.execute_script(READ_PAGE), "t": time.monotonic()}
    if cmd == "wait_board":
        return wait_board(driver, command["game"], command["board"],
                          float(command.get("within", 5)))
    if cmd == "wait_live":
        return wait_live(driver, float(command.get("within", 10)))
    if cmd == "screenshot":
        return screenshot(driver, command)
    return {"ok": False, "error": "unknown command %r" % cmd}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--server", required=True, help="the address of the page's server")
    options = parser.parse_args()
    driver, profile = start_chromium(options.workdir, options.server)
    answer({"event": "ready", "t": time.monotonic()})
    try:
        for line in sys.stdin:
            try:
                command = json.loads(line)
            except ValueError:
                continue
            if command.get("cmd") == "quit":
                answer({"reply": True, "id": command.get("id"), "ok": True})
                break
            try:
                reply = execute(driver, command)
            except Exception as error:  # noqa: B902 every failure goes back to the harness
                reply = {"ok": False, "error": "%s: %s" % (type(error).__name__, error)}
            reply.update(reply=True, id=command.get("id"))
            answer(reply)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
