"""A hostile remote page cannot trap the user: no print dialog around the bridge, no dialog that keeps the
application from ending, full screen that says how to leave it, and no storage access granted on a click."""

import os
import signal
import time

from harness import check, wait_until

FRAMED = """<!doctype html><html><head><script src="/agent.js"></script></head><body style="margin: 0">
    <iframe id="same" src="/frame" style="position: absolute; left: 0; top: 0; width: 400px; height: 200px;
      border: 0"></iframe></body></html>"""
FRAME = """<!doctype html><body style="margin: 0">
    <button id="print" style="width: 400px; height: 200px" onclick="print()">print</button></body>"""


def closes_quickly(app, window, h, what):
    """The close button ends the application with status 0 within 2 s."""
    started = time.monotonic()
    app.close_window(window)
    status = app.wait_exit(timeout=10)
    took = time.monotonic() - started
    check(status == 0, "%s: exit status %r" % (what, status))
    check(took < 2, "%s: the close took %.1f s" % (what, took))


def test_sub_frame_print_opens_no_dialog(h):
    h.server.route("/", FRAMED)
    h.server.route("/frame", FRAME)
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")  # the menu bar
    wait_until(lambda: h.server.eval("frames[0].document.readyState") == "complete", 30, "the frame")

    # The top frame's print() is the bridge's, refused to the remote page: said in the window too.
    check(h.server.eval("print().then(() => 'printed', (e) => String(e))")
          == "Command plugin:webview|print not allowed by ACL", "the top frame's print is refused")
    wait_until(lambda: app.notices() == ["Tarnwell does not print pages"], 10, "the print notice")
    # A sub-frame's, without a gesture, repeatedly; then with one (a click on the frame's button),
    # repeatedly: said once in a few seconds.
    for _ in range(3):
        h.server.eval("frames[0].print(); true")
    for _ in range(3):
        h.display.run("xdotool", "mousemove", "--window", str(window), "200", str(100 + above), "click", "1")
        time.sleep(0.5)
    time.sleep(1)
    check(h.display.viewable_toplevels(popups=False) == [window], "no dialog: %r" % h.display.viewable_toplevels())
    check(app.notices() == ["Tarnwell does not print pages"], "said once: %r" % app.notices())
    check(h.server.eval("document.title !== undefined"), "the page still answers")
    closes_quickly(app, window, h, "after the prints")


def test_print_dialog_never_keeps_the_application_from_ending(h):
    # A local page that may print: its print dialog (a loop of its own) is dismissed by the close button,
    # Quit (Ctrl+Q) and a termination signal alike.
    ends = [("close button", None), ("Ctrl+Q", "ctrl+q"), ("SIGTERM", signal.SIGTERM)]
    for index, (what, how) in enumerate(ends):
        app = h.launch_local(TARNWELL_E2E_GRANT="plugin:webview|print")
        window = app.window()
        h.server.wait_report("loaded", count=index + 1)
        h.server.send("print()")
        dialog = wait_until(lambda: [w for w in h.display.viewable_toplevels(popups=False) if w != window],
                            30, "%s: the print dialog" % what)[0]
        time.sleep(0.5)
        started = time.monotonic()
        if how is None:
            app.close_window(window)
        elif isinstance(how, str):
            h.display.focus_and_keys(window, ("key", how))
        else:
            os.kill(app.proc.pid, how)
        status = app.wait_exit(timeout=10)
        took = time.monotonic() - started
        check(status == 0, "%s: exit status %r" % (what, status))
        check(took < 2, "%s: took %.1f s with the dialog %s up" % (what, took, dialog))
        check(h.display.find_windows("^Tarnwell$") == [], "%s: no window left" % what)


def test_open_dialog_and_script_dialogs_never_keep_the_application_from_ending(h):
    h.server.route("/", """<!doctype html><html><head><script src="/agent.js"></script></head><body>
        <input id="file" type="file" style="position: absolute; left: 20px; top: 20px; width: 200px; height: 40px">
        </body></html>""")
    # The open dialog, ended by a termination signal.
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")
    h.display.run("xdotool", "mousemove", "--window", str(window), "60", str(40 + above), "click", "1")
    wait_until(lambda: h.display.find_windows("^Open File$"), 30, "the open dialog")
    started = time.monotonic()
    os.kill(app.proc.pid, signal.SIGTERM)
    check(app.wait_exit(timeout=10) == 0, "open dialog, SIGTERM: status %r" % app.status)
    check(time.monotonic() - started < 2, "open dialog, SIGTERM: quick")

    # Each script dialog, ended by the close button and by Quit.
    for index, (dialog, end) in enumerate([("alert('stop')", "close"), ("confirm('stay?')", "ctrl+q"),
                                           ("prompt('name?')", "close")]):
        app = h.launch()
        window = app.window()
        h.server.wait_report("loaded", count=index + 2)
        h.server.send(dialog)
        time.sleep(1.5)
        started = time.monotonic()
        if end == "close":
            app.close_window(window)
        else:
            h.display.focus_and_keys(window, ("key", end))
        check(app.wait_exit(timeout=10) == 0, "%s, %s: status %r" % (dialog, end, app.status))
        check(time.monotonic() - started < 2, "%s, %s: quick" % (dialog, end))


def fullscreen_state(h, window):
    return "_NET_WM_STATE_FULLSCREEN" in h.display.atoms(window, "_NET_WM_STATE")


def test_element_full_screen_says_how_to_leave_and_esc_and_f11_always_leave(h):
    h.server.route("/", """<!doctype html><html><head><script src="/agent.js"></script></head>
        <body style="margin: 0; background: #fff">
        <button id="go" style="position: absolute; left: 0; top: 0; width: 300px; height: 100px"
                onclick="document.documentElement.requestFullscreen()">full screen</button>
        <script>
          // A page that takes every key for itself.
          for (const type of ["keydown", "keypress", "keyup"]) {
            addEventListener(type, (event) => {
              if (window.keysFree) { if (type === "keyup") { window.freeKeyUps = (window.freeKeyUps || 0) + 1; } return; }
              event.preventDefault(); event.stopImmediatePropagation(); __report("key", type + " " + event.key); }, true);
          }
        </script></body></html>""")
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")
    for round, key in enumerate(["Escape", "F11", "Escape in a window the user made full screen"]):
        if round == 2:
            # The user makes the window full screen (the page lets F11 through for this), then the page
            # takes every key again.
            h.server.eval("window.keysFree = true")
            h.display.focus_and_keys(window, ("key", "F11"))
            wait_until(lambda: fullscreen_state(h, window), 30, "the window full screen by F11")
            # The key's release may reach the page after the window has gone full screen: the page takes
            # keys again only once it has had it (or after a while, should it never come).
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not h.server.eval("(window.freeKeyUps || 0) > 0"):
                time.sleep(0.05)
            h.server.eval("window.keysFree = false")
            key = "Escape"
        h.display.run("xdotool", "mousemove", "--window", str(window), "150", str(50 + above), "click", "1")
        wait_until(lambda: fullscreen_state(h, window), 30, "%s: full screen" % key)
        if round == 0:
            # The notice is on the screen (for a few seconds), over the top of the white page.
            shot = os.path.join(h.root, "fullscreen.png")

            def notice_drawn():
                h.display.screenshot(shot)
                return int(h.display.run("convert", shot, "-crop", "400x80+600+0", "-format", "%k", "info:")) > 4
            wait_until(notice_drawn, 3, "the notice drawn at the top of the screen")
        wait_until(lambda: h.server.eval("document.fullscreenElement !== null"), 30, "%s: the page's" % key)
        check(app.notices() == ["Press Esc to leave full screen"] * (round + 1), "the notice: %r" % app.notices())
        h.display.focus_and_keys(window, ("key", key))
        wait_until(lambda: h.server.eval("document.fullscreenElement === null"), 30, "%s: the page left" % key)
        if round == 2:
            time.sleep(1)
            check(fullscreen_state(h, window), "the window stays full screen as the user made it")
        else:
            wait_until(lambda: not fullscreen_state(h, window), 30, "%s leaves full screen" % key)
    check(h.server.reports_of("key") == [], "the page saw neither key: %r" % h.server.reports_of("key"))
    closes_quickly(app, window, h, "after full screen")


def test_storage_access_is_refused_to_a_third_party_frame(h):
    third_party = "https://127.0.0.1:%d" % h.server.port
    h.server.route("/", """<!doctype html><html><head><script src="/agent.js"></script></head><body style="margin: 0">
        <iframe src="%s/third" style="position: absolute; left: 0; top: 0; width: 400px; height: 200px; border: 0">
        </iframe><script>addEventListener("message", (e) => __report("access", e.data));</script>
        </body></html>""" % third_party)
    h.server.route("/third", """<!doctype html><body style="margin: 0">
        <button style="width: 400px; height: 200px" onclick="document.requestStorageAccess().then(
          () => parent.postMessage('granted', '*'), () => parent.postMessage('refused', '*'))">access</button>
        </body>""")
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    wait_until(lambda: h.server.requests_for("/third"), 30, "the third-party frame")
    time.sleep(1)
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")
    h.display.run("xdotool", "mousemove", "--window", str(window), "200", str(100 + above), "click", "1")
    answer = h.server.wait_report("access")["data"]
    check(answer == "refused", "storage access: %r" % answer)
    closes_quickly(app, window, h, "after the request")
