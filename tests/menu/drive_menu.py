#!/usr/bin/env python3
"""Drives menu_window under an X server (run it under xvfb-run) with xdotool, one case per run.

Each case starts the program, waits for what the program reports on standard output ("title <text>",
"about <fields>", "quit", "closed"), types keys with xdotool and checks the outcome. Waits are for
conditions; the generous limits only stop a hung case.
"""

import argparse
import queue
import subprocess
import sys
import threading
import time

LIMIT = 60  # seconds before a wait counts as hung


class Failure(Exception):
    pass


def xdotool(*args, timeout=LIMIT):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout)


def visible_windows(name_pattern):
    result = xdotool("search", "--onlyvisible", "--name", name_pattern)
    return set(result.stdout.split())


STARTED = []


class Program:
    def __init__(self, path, page):
        self.process = subprocess.Popen([path, page], stdout=subprocess.PIPE, text=True)
        STARTED.append(self)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, expected):
        """Waits for the report line `expected`; returns the lines seen before it."""
        while True:
            try:
                line = self.lines.get(timeout=LIMIT)
            except queue.Empty:
                raise Failure(f"no {expected!r} within {LIMIT}s; seen {self.seen}")
            if line is None:
                raise Failure(f"program ended before {expected!r}; seen {self.seen}")
            self.seen.append(line)
            if line == expected:
                return

    def wait_exit(self):
        try:
            status = self.process.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"program still running; seen {self.seen}")
        while True:
            line = self.lines.get(timeout=LIMIT)
            if line is None:
                return status
            self.seen.append(line)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.kill()
            self.process.wait()


def focus_window():
    found = xdotool("search", "--sync", "--onlyvisible", "--name", "^menu-window$")
    window = found.stdout.split()[0]
    xdotool("windowfocus", "--sync", window)


def key(*keys):
    for name in keys:
        xdotool("key", "--clearmodifiers", name)


def open_menu(*steps):
    """Opens the menu bar with F10 and moves right once per step, waiting each time for the next menu."""
    before = set()
    for press in ("F10",) + steps:
        key(press)
        deadline = time.monotonic() + LIMIT
        while True:
            shown = visible_windows("^Tarnwell$")
            if shown and shown != before:
                before = shown
                break
            if time.monotonic() > deadline:
                raise Failure(f"no new menu within {LIMIT}s after {press}")
            time.sleep(0.05)


def edit_menu_item(ups):
    """Chooses an Edit item by moving up from the end: 1 Select All, 2 Paste, 3 Copy."""
    open_menu("Right", "Right")
    key(*(["Up"] * ups), "Return")


def expect(condition, message):
    if not condition:
        raise Failure(message)


def case_page_cancels_quit(path):
    program = Program(path, "cancel-quit")
    program.wait_for("title ready")
    focus_window()
    key("ctrl+q")
    program.wait_for("title cancelled:q:1")
    key("F10")
    program.wait_for("title cancelled:F10:2")
    key("ctrl+q")
    program.wait_for("title cancelled:q:3")
    # The page handled each key, and the key presses after the first were delivered after WebKit had
    # answered for it: none of them reached the menu.
    expect(program.running(), "the application ended although the page cancelled Ctrl+Q")
    expect("quit" not in program.seen, "Quit ran although the page cancelled Ctrl+Q")
    expect(not visible_windows("^Tarnwell$"), "the menu bar opened although the page cancelled F10")
    # Keys the page leaves alone still reach the menu.
    key("ctrl+w")
    status = program.wait_exit()
    expect(status == 0 and "closed" in program.seen, f"Ctrl+W did not close the window: {program.seen}")


def case_quit_ends_with_status_zero(path):
    program = Program(path, "plain")
    program.wait_for("title ready")
    focus_window()
    key("ctrl+q")
    status = program.wait_exit()
    expect("quit" in program.seen, f"the quit path did not run: {program.seen}")
    expect(status == 0, f"exit status {status}")


def case_close_window(path):
    program = Program(path, "plain")
    program.wait_for("title ready")
    focus_window()
    key("ctrl+w")
    status = program.wait_exit()
    expect("closed" in program.seen, f"the window was not closed: {program.seen}")
    expect("quit" not in program.seen, "Close Window ran the quit path")
    expect(status == 0, f"exit status {status}")


def case_clipboard(path):
    program = Program(path, "plain")
    program.wait_for("title ready")
    focus_window()
    # From the keyboard, in the first field: select all, copy; paste in the second.
    key("ctrl+a", "ctrl+c")
    program.wait_for("title copied:1:hello menu")
    key("Tab", "ctrl+v")
    program.wait_for("title pasted:hello menu")
    # From the menu bar: Paste into the second field again.
    edit_menu_item(2)
    program.wait_for("title pasted:hello menuhello menu")
    # From the menu bar, back in the first field: Select All, then Copy.
    key("shift+Tab")
    edit_menu_item(1)
    edit_menu_item(3)
    program.wait_for("title copied:2:hello menu")
    key("ctrl+q")
    expect(program.wait_exit() == 0, "exit status")


def case_about(path):
    program = Program(path, "plain")
    program.wait_for("title ready")
    focus_window()
    open_menu()
    key("Return")  # the first item of the application menu: About Tarnwell
    program.wait_for("about name=Tarnwell version=0.1.0 copyright=(none) authors=(none) title=About Tarnwell")
    found = xdotool("search", "--sync", "--onlyvisible", "--name", "^About Tarnwell$")
    expect(found.returncode == 0 and found.stdout.strip(), "no About Tarnwell window on the display")
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    expect('"About Tarnwell"' in tree, "xwininfo does not list the About window")
    key("ctrl+q")
    status = program.wait_exit()
    expect("quit" in program.seen and status == 0, f"Quit from the About dialog: {program.seen}, {status}")


CASES = {
    "page_cancels_quit": case_page_cancels_quit,
    "quit_ends_with_status_zero": case_quit_ends_with_status_zero,
    "close_window": case_close_window,
    "clipboard": case_clipboard,
    "about": case_about,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    try:
        CASES[args.case](args.program)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    finally:
        for program in STARTED:
            program.stop()
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
