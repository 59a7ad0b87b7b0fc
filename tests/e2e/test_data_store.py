"""The page's website data on a faulty disk. A full or read-only data folder loses nothing of what the page
stored in earlier runs, the page still sees it, and the window says that this run's data is not kept; a
corrupt cookie database is moved aside, so that cookies are kept again. Standard error stays quiet
meanwhile, also while the page keeps setting cookies.

The faulty disks are small tmpfs file systems mounted on the data folder (root only): a test that cannot
mount one is skipped and says why."""

import errno
import glob
import os
import re
import shutil
import sqlite3
import subprocess
import time

from harness import TestSkipped, check, wait_until

FOLDER = "co.mossgate.tarnwell"
KEYS = 201

STORE_KEYS = """for (let i = 0; i < %d; i++) { localStorage.setItem('key' + i, 'value-' + i); }
document.cookie = 'session=kept-7f3; max-age=86400; secure; samesite=lax';
localStorage.length""" % KEYS
ALL_KEYS_SEEN = """localStorage.length === %d &&
Array.from({length: %d}, (_, i) => localStorage.getItem('key' + i) === 'value-' + i).every(Boolean)""" % (KEYS, KEYS)
# What a page with a log-in does all the time: its cookies change (each change used to cost two lines of
# standard error on a full or corrupt cookie database).
CHURN_COOKIES = """for (let i = 0; i < 100; i++) { document.cookie = 'tick' + (i % 7) + '=' + i + '; max-age=600; secure'; }
true"""
# Standard error of a run in which nothing is wrong carries the engine's few messages about the missing session
# bus and blank lines; a few more may come, a stream may not.
STDERR_BOUND = 12


class Tmpfs:
    """A small tmpfs mounted on path for the test, and unmounted when it ends."""

    def __init__(self, path, size):
        self.path = path
        self.filler = None
        os.makedirs(path, exist_ok=True)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size, "tmpfs", path],
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise TestSkipped("cannot mount a tmpfs on %s (%s): the test needs root"
                              % (path, (result.stderr or "").strip() or "status %d" % result.returncode))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remount("rw")
        if subprocess.run(["umount", self.path], capture_output=True).returncode != 0:
            # A process of a failed run may still hold a file: detach the mount now, it goes when they do.
            subprocess.run(["umount", "-l", self.path], capture_output=True)

    def fill(self):
        """Takes every free byte."""
        self.filler = os.path.join(self.path, "filler")
        descriptor = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            for size in (1 << 20, 4096, 1):
                try:
                    while True:
                        os.write(descriptor, b"\0" * size)
                except OSError as error:
                    check(error.errno == errno.ENOSPC, "filling the disk: %s" % error)
        finally:
            os.close(descriptor)
        check(shutil.disk_usage(self.path).free == 0, "the disk is full")

    def free(self):
        os.remove(self.filler)

    def remount(self, mode):
        wait_until(lambda: subprocess.run(["mount", "-o", "remount," + mode, self.path],
                                          capture_output=True).returncode == 0, 30, "remounting " + mode)


def files_of(folder):
    """Every file under folder with its bytes."""
    found = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def stored_keys(h, folder):
    """The keys of the page's local-storage database on disk, read from a copy (the database, its log)."""
    databases = glob.glob(os.path.join(folder, "storage", "**", "LocalStorage", "localstorage.sqlite3"),
                          recursive=True)
    if len(databases) != 1:
        return None
    copy = os.path.join(h.root, "read-%d" % time.monotonic_ns())
    os.makedirs(copy)
    for suffix in ("", "-wal"):
        if os.path.exists(databases[0] + suffix):
            shutil.copyfile(databases[0] + suffix, os.path.join(copy, "localstorage.sqlite3" + suffix))
    connection = sqlite3.connect(os.path.join(copy, "localstorage.sqlite3"))
    try:
        return {row[0] for row in connection.execute("SELECT key FROM ItemTable")}
    finally:
        connection.close()


def first_run(h, folder):
    """A run on a sound disk that stores the page's keys and a cookie."""
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    check(h.server.eval(STORE_KEYS) == KEYS, "the keys were stored")
    app.close_window(window)
    check(app.wait_exit() == 0, "first run exit status")
    expected = {"key%d" % i for i in range(KEYS)}
    wait_until(lambda: stored_keys(h, folder) == expected, 30, "the keys on disk")


def check_quiet(app, what):
    lines = app.stderr().splitlines()
    check(len(lines) <= STDERR_BOUND, "%s: standard error has %d lines:\n%s" % (what, len(lines), "\n".join(lines[:40])))


def test_a_full_data_folder_keeps_what_the_page_stored(h):
    folder = os.path.join(h.data_home, FOLDER)
    with Tmpfs(folder, "24m") as disk:
        first_run(h, folder)

        disk.fill()
        full = h.launch()
        window = full.window()
        h.server.wait_report("loaded", count=2)
        check(h.server.eval(ALL_KEYS_SEEN), "the page sees every key it stored before")
        cookie = h.server.requests_for("/")[-1]["headers"].get("cookie", "")
        check("session=kept-7f3" in cookie, "the cookie came back: %r" % cookie)
        check(h.server.eval("localStorage.setItem('while-full', 'x'); localStorage.getItem('while-full')") == "x",
              "the page can still write this run")
        h.server.eval(CHURN_COOKIES)
        notice = "Tarnwell cannot save this page's data: %s is full" % folder
        wait_until(lambda: notice in full.notices(), 30, "the notice %r (notices: %r)" % (notice, full.notices()))
        full.close_window(window)
        check(full.wait_exit() == 0, "exit status on a full disk")
        check(full.notices() == [notice], "said once: %r" % full.notices())
        check(stored_keys(h, folder) == {"key%d" % i for i in range(KEYS)}, "the database on disk is whole")
        check_quiet(full, "the run on a full disk")

        disk.free()
        again = h.launch()
        window = again.window()
        h.server.wait_report("loaded", count=3)
        check(h.server.eval(ALL_KEYS_SEEN), "every key is there once space is free again")
        check(h.server.eval("localStorage.getItem('while-full')") is None, "what the full run stored was not kept")
        check(again.notices() == [], "nothing to say: %r" % again.notices())
        again.close_window(window)
        check(again.wait_exit() == 0, "exit status after freeing space")
    check(not glob.glob(os.path.join(h.runtime_dir, FOLDER + ".store-*")), "the working copy went with its run")


def test_a_read_only_data_folder_is_said_and_left_alone(h):
    folder = os.path.join(h.data_home, FOLDER)
    with Tmpfs(folder, "24m") as disk:
        first_run(h, folder)
        # (Remounting waits until the engine's processes of the first run have let go of their files.)
        disk.remount("ro")
        before = files_of(folder)
        app = h.launch()
        window = app.window()
        h.server.wait_report("loaded", count=2)
        check(h.server.eval(ALL_KEYS_SEEN), "the page sees every key it stored before")
        check(h.server.eval("localStorage.setItem('read-only', 'y'); localStorage.getItem('read-only')") == "y",
              "the page's writes are not lost within the run")
        h.server.eval(CHURN_COOKIES)
        notice = "Tarnwell cannot save this page's data: %s is read-only" % folder
        wait_until(lambda: notice in app.notices(), 30, "the notice %r (notices: %r)" % (notice, app.notices()))
        app.close_window(window)
        check(app.wait_exit() == 0, "exit status on a read-only disk")
        check(app.notices() == [notice], "said once: %r" % app.notices())
        check_quiet(app, "the run on a read-only disk")
        after = files_of(folder)
        changed = sorted(name for name in set(before) | set(after) if before.get(name) != after.get(name))
        check(not changed, "the folder is as it was; changed: %r" % changed)


def test_a_corrupt_cookie_database_is_moved_aside(h):
    folder = os.path.join(h.data_home, FOLDER)
    os.makedirs(folder)
    garbage = b"this is not an SQLite database, whatever its name says. " * 200
    with open(os.path.join(folder, "cookies.sqlite"), "wb") as f:
        f.write(garbage)
    stamps = [time.strftime("%Y%m%d-%H%M%S")]

    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    h.server.eval("document.cookie = 'login=kept-9a1; max-age=86400; secure; samesite=lax'; true")
    h.server.eval(CHURN_COOKIES)
    app.close_window(window)
    check(app.wait_exit() == 0, "first run exit status")
    stamps.append(time.strftime("%Y%m%d-%H%M%S"))
    check_quiet(app, "the run that found the corrupt database")
    check(app.notices() == [], "nothing to say: %r" % app.notices())

    aside = [name for name in os.listdir(folder) if name.startswith("cookies.sqlite.")]
    check(len(aside) == 1, "one database moved aside: %r" % os.listdir(folder))
    match = re.fullmatch(r"cookies\.sqlite\.corrupt-(\d{8}-\d{6})", aside[0])
    check(match and stamps[0] <= match.group(1) <= stamps[1], "a dated name: %r" % aside[0])
    with open(os.path.join(folder, aside[0]), "rb") as f:
        check(f.read() == garbage, "the corrupt database is kept as it was")

    again = h.launch()
    window = again.window()
    h.server.wait_report("loaded", count=2)
    cookie = h.server.requests_for("/")[-1]["headers"].get("cookie", "")
    check("login=kept-9a1" in cookie, "the cookie came back: %r" % cookie)
    again.close_window(window)
    check(again.wait_exit() == 0, "second run exit status")
    check([name for name in os.listdir(folder) if name.startswith("cookies.sqlite.")] == aside,
          "a sound database stays where it is")
