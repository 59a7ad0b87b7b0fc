"""The application's lifecycle on a desktop: one instance per user, termination signals, the offline page,
and no bus processes left behind when there is no session bus."""

import os
import signal
import subprocess
import time

from harness import UNSET, Server, check, wait_until

# Writes a local-storage key every 20 ms: "<run>:<n>" for n = 0, 1, 2, ... of this document's run.
WRITER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>writer</title><script src="/agent.js"></script></head>
<body><p>writer</p><script>
  var run = Math.random().toString(36).slice(2, 10), written = 0;
  setInterval(function () { localStorage.setItem(run + ":" + written, "x"); written += 1; }, 20);
</script></body></html>
"""

# dbus-daemon, dbus-launch, at-spi-bus-launcher, at-spi2-registryd (process names are cut to 15 bytes).
BUS_PROCESSES = ("dbus-", "at-spi")


def session_bus(h):
    """A private session bus for the test: (daemon process, address)."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              env=dict(os.environ, HOME=h.home))
    return daemon, daemon.stdout.readline().strip()


def bus_processes_of(h):
    """Bus and accessibility processes started with this test's home or display, by name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
            if not name.startswith(BUS_PROCESSES):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if ("HOME=" + h.home).encode() in environ or ("DISPLAY=" + h.display.name).encode() in environ:
            found.append((int(entry), name))
    return found


def root_child(h, window):
    """The child of the root window that holds window: the window itself, or the window manager's frame."""
    tree = h.display.run("xwininfo", "-root", "-children")
    toplevels = [int(line.split()[0], 16) for line in tree.splitlines() if line.strip().startswith("0x")]
    while window not in toplevels:
        parent = [line for line in h.display.run("xwininfo", "-children", "-id", str(window)).splitlines()
                  if "Parent window id:" in line]
        if not parent:
            return None
        window = int(parent[0].split(":")[1].split()[0], 16)
    return window


def focused_toplevel(h):
    """The child of the root window that holds the keyboard focus (xdotool may name a child of it)."""
    return root_child(h, int(h.display.run("xdotool", "getwindowfocus", "-f").split()[0]))


def test_second_start_hands_over_to_the_running_instance(h):
    h.server.route("/", WRITER_PAGE)
    cases = [("without a session bus", None), ("on a session bus", "bus")]
    for index, (road, bus) in enumerate(cases):
        daemon, env = None, {"DBUS_SESSION_BUS_ADDRESS": UNSET}
        if bus:
            daemon, address = session_bus(h)
            env["DBUS_SESSION_BUS_ADDRESS"] = address
        try:
            first = h.launch(**env)
            window = first.window()
            h.server.wait_report("loaded", count=2 * index + 1)
            check(h.server.eval("document.hasFocus()") is True, road + ": the page has the focus at start")
            # Another X client takes the focus; the second start hands over and exits 0, and the running
            # instance presents its window, which takes the focus back.
            other = subprocess.Popen(["xmessage", "-name", "other", "other client"],
                                     env=dict(os.environ, DISPLAY=h.display.name), stderr=subprocess.DEVNULL)
            try:
                other_window = wait_until(lambda: h.display.find_windows("^other$"), 30, "the other client")[0]
                h.display.run("xdotool", "windowfocus", "--sync", str(other_window))
                wait_until(lambda: h.server.eval("document.hasFocus()") is False, 30, road + ": focus moved away")
                pages = len(h.server.requests_for("/"))
                second = h.launch(**env)
                check(second.wait_exit() == 0, road + ": the second start exits with status 0")
                check(second.stderr() == "", road + ": quietly: %r" % second.stderr())
                frame = root_child(h, window)
                wait_until(lambda: focused_toplevel(h) == frame, 30, road + ": the first window presented")
                check(h.server.eval("document.hasFocus()") is True, road + ": the page has the focus again")
            finally:
                other.kill()
                other.wait()
            # Polled: under load a search can meet the other client's window while it is being destroyed.
            deadline = time.monotonic() + 10
            while (found := h.display.find_windows("^Tarnwell$")) != [window] and time.monotonic() < deadline:
                time.sleep(0.1)
            check(found == [window], road + ": one window (%d), found %r" % (window, found))
            check(len(h.server.requests_for("/")) == pages, road + ": the second start loaded no page")
            check(first.proc.poll() is None, road + ": the first instance runs on")

            # Every key the page wrote before the window closed is in the store afterwards.
            run, written = h.server.eval("[run, written]")
            first.close_window(window)
            check(first.wait_exit() == 0, road + ": the first instance ends with status 0")
            reader = h.launch(**env)
            reader_window = reader.window()
            h.server.wait_report("loaded", count=2 * index + 2)
            stored = h.server.eval("""(function (run) { var keys = [];
                for (var i = 0; i < localStorage.length; i++) {
                  var key = localStorage.key(i); if (key.split(":")[0] === run) { keys.push(+key.split(":")[1]); } }
                return keys.sort(function (a, b) { return a - b; }); })(%r)""" % run)
            check(len(stored) >= written and stored == list(range(len(stored))),
                  road + ": %d keys written, stored %d: %r" % (written, len(stored), stored[:5]))
            reader.close_window(reader_window)
            check(reader.wait_exit() == 0, road + ": the reader ends with status 0")
        finally:
            if daemon:
                daemon.terminate()
                daemon.wait()
                # The accessibility bus the test's session bus started for the application goes with it.
                for pid, _ in bus_processes_of(h):
                    try:
                        os.kill(pid, signal.SIGTERM)
                    except ProcessLookupError:
                        pass


def test_termination_signals_end_like_quit(h):
    report = "https://%s/report" % h.server.host()
    signals = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
    for index, number in enumerate(signals):
        app = h.launch_local(TARNWELL_E2E_EXIT_EVENT="1")
        app.window()
        h.server.wait_report("loaded", count=index + 1)
        # The listener reports synchronously: the exit goes on once listeners have returned.
        # What the earlier runs stored is there; this run stores its own just before the signal.
        stored = h.server.eval("Object.keys(localStorage).sort()")
        check(stored == sorted("ended-by-%d" % n for n in signals[:index]), "stored before: %r" % stored)
        h.server.eval("""addEventListener("tarnwell-e2e-exit", function () {
            var request = new XMLHttpRequest(); request.open("POST", %r, false);
            request.send(JSON.stringify({kind: "exit", data: %d})); });
            localStorage.setItem("ended-by-%d", "yes"); true""" % (report, number, number))
        os.kill(app.proc.pid, number)
        status = app.wait_exit()
        check(status == 0, "%s: status %r" % (number.name, status))
        check([r["data"] for r in h.server.reports_of("exit")][index:] == [number],
              "%s: the page saw the exit event: %r" % (number.name, h.server.reports_of("exit")))
        check(h.display.find_windows("^Tarnwell$") == [], "%s: no window left" % number.name)
    app = h.launch_local()
    app.window()
    h.server.wait_report("loaded", count=len(signals) + 1)
    stored = h.server.eval("Object.keys(localStorage).sort()")
    check(stored == sorted("ended-by-%d" % n for n in signals), "the store kept every run's key: %r" % stored)


def test_offline_page_and_its_retries(h):
    # The offline page loads no script from the remote server, which is down: a page script of the test
    # program gives it the agent from a second server.
    agents = Server(os.path.join(h.root, "agents"), certificate=(h.server.cert, h.server.key))
    loader = """document.addEventListener("DOMContentLoaded", function () {
        if (window.__agent) { return; }
        var agent = document.createElement("script"); agent.src = "https://%s/agent.js";
        document.head.appendChild(agent); });""" % agents.host()
    remote = "https://%s/?v=2" % h.server.host()
    try:
        h.server.stop()
        app = h.launch(TARNWELL_E2E_PAGE_SCRIPT=loader)
        window = app.window()

        # The shell's own page stands in for the remote page, at the remote page's address.
        check(agents.wait_report("loaded")["data"]["title"] == "Tarnwell", "the offline page's title")
        text = agents.eval("document.body.innerText")
        check("Tarnwell cannot reach its service" in text and "Retry" in text, "offline page text %r" % text)
        for engine_text in ("Could not connect", "Connection refused", "localhost:"):
            check(engine_text not in text, "no engine text in %r" % text)
        address = agents.eval("location.href")
        check(address == remote, "the address stays the remote page's: %r" % address)

        # The server comes back: the page is back with no key pressed, within the longest retry delay.
        h.server.restart()
        h.server.wait_report("loaded", timeout=90, what="the remote page back by itself")
        check(h.server.eval("location.href") == remote, "the remote page at its address")

        # The Retry button and the reload keys, each after the page has gone offline again. Each is checked
        # after the other has made several retries fail in a row while the server was down: the next
        # retry of the schedule is then at least 32 s away, so a return well before that is the key's or
        # the button's own doing.
        def press(key):
            h.display.focus_and_keys(window, ("key", key))

        def click():
            agents.send("document.getElementById('retry').click()")

        rounds = [("the Retry button", lambda: press("F5"), click), ("F5", click, lambda: press("F5")),
                  ("Ctrl+R", click, lambda: press("ctrl+r"))]
        for attempt, (name, fail_again, retry) in enumerate(rounds):
            h.server.eval("setTimeout(function () { location.reload(); }, 2500); true")
            h.server.stop()
            agents.wait_report("loaded", count=attempt + 2, what="the offline page again")
            for _ in range(6):
                fail_again()
                time.sleep(0.3)
            h.server.restart()
            before = len(h.server.reports_of("loaded"))
            retry()
            h.server.wait_report("loaded", count=before + 1, timeout=25, what="the remote page after " + name)

        # With the remote page shown the reload keys are the page's own: the shell does not reload.
        pages = len(h.server.requests_for("/"))
        h.display.focus_and_keys(window, ("key", "F5"))
        check(h.server.eval("1") == 1 and len(h.server.requests_for("/")) == pages, "F5 left to the page")
        app.close_window(window)
        check(app.wait_exit() == 0, "exit status")
    finally:
        agents.close()


def test_no_bus_processes_left_without_a_session_bus(h):
    app = h.launch(DBUS_SESSION_BUS_ADDRESS=UNSET)
    window = app.window()
    h.server.wait_report("loaded")
    check(bus_processes_of(h) == [], "nothing launched a bus: %r" % bus_processes_of(h))
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")
    check(bus_processes_of(h) == [], "no bus process left: %r" % bus_processes_of(h))
