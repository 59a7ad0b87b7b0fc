"""Nothing is silent: what the shell refuses the page is said in the window, without a window or a file;
paste from another program asks the user; permission queries answer what a request would get."""

import os
import subprocess
import time

from harness import check, wait_until

PAGE = """<!doctype html><html><head><script src="/agent.js"></script></head><body style="margin: 0">
    <a id="blank" href="/elsewhere" target="_blank"
       style="position: absolute; left: 0; top: 0; width: 300px; height: 40px; display: block">new window</a>
    <button id="open" style="position: absolute; left: 0; top: 50px; width: 300px; height: 40px"
      onclick="__report('opened', window.open('/elsewhere') === null)">open</button>
    <a id="attachment" href="/attachment">attachment</a>
    <button id="paste" style="position: absolute; left: 0; top: 100px; width: 300px; height: 80px"
      onclick="navigator.clipboard.readText().then((text) => __report('paste', text),
                                                  (error) => __report('paste', 'refused: ' + error.name))">
      paste</button></body></html>"""


def test_refusals_are_said_once_in_a_while_and_nothing_opens_or_is_saved(h):
    marker = "attachment-content-4e1b"
    h.server.route("/", PAGE)
    h.server.route("/elsewhere", "<p>elsewhere</p>")
    h.server.route("/attachment", (b"\x00\x01" + marker.encode()) * 64, content_type="application/octet-stream",
                   headers={"Content-Disposition": 'attachment; filename="report.bin"'})
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    address = h.server.eval("location.href")

    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")

    def click(y):
        h.display.run("xdotool", "mousemove", "--window", str(window), "150", str(y + above), "click", "1")

    new_window = "Tarnwell does not open new windows"
    click(70)  # window.open() from a click
    check(h.server.wait_report("opened")["data"] is True, "window.open gives no window")
    wait_until(lambda: app.notices() == [new_window], 10, "the new-window notice")
    click(20)  # a target=_blank link, at once: not said again so soon
    time.sleep(1)
    check(app.notices() == [new_window], "said at most once in a few seconds: %r" % app.notices())
    time.sleep(5)
    click(20)
    wait_until(lambda: app.notices().count(new_window) == 2, 10, "the notice again for a target=_blank link")

    h.server.send("document.getElementById('attachment').click()")
    wait_until(lambda: "Tarnwell does not download files" in app.notices(), 20, "the download notice")

    check(h.server.eval("Notification.requestPermission()") == "denied", "notifications refused")
    wait_until(lambda: "Tarnwell does not show notifications" in app.notices(), 10, "the notification notice")

    check(h.server.eval("location.href") == address, "the page did not change")
    check(h.display.viewable_toplevels(popups=False) == [window], "no other window")
    check(h.server.requests_for("/elsewhere") == [], "nothing loaded for a new window")
    check(h.files_containing(marker) == [], "no file holds the attachment")
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def test_paste_from_another_program_asks_and_queries_answer_like_requests(h):
    h.server.route("/", PAGE)
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    query = """Promise.all(["geolocation", "camera", "microphone"].map(
        (name) => navigator.permissions.query({name}).then((s) => s.state)))"""
    # The engine says "prompt" for a kind the page has not asked for yet (its guard against fingerprinting);
    # once asked and refused, "denied", as the request got.
    check(h.server.eval(query) == ["prompt", "granted", "granted"], "before: %r" % h.server.eval(query))
    check(h.server.eval("new Promise((ok) => navigator.geolocation.getCurrentPosition(() => ok('granted'),"
                        " (e) => ok(e.code)))") == 1, "location refused")
    states = h.server.eval(query)
    check(states == ["denied", "granted", "granted"], "after the request: %r" % states)

    # Another X client owns the clipboard.
    text = "copied in another program 7c2e"
    env = dict(os.environ, DISPLAY=h.display.name)
    owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        owner.stdin.write(text.encode())
        owner.stdin.close()
        time.sleep(0.5)
        above = h.display.geometry(window)[1] - h.server.eval("innerHeight")
        for answer, expected in (("alt+p", text), ("Escape", "refused: NotAllowedError")):
            before = len(h.server.reports_of("paste"))
            h.display.run("xdotool", "mousemove", "--window", str(window), "150", str(140 + above), "click", "1")
            question = wait_until(lambda: h.display.find_windows("^Tarnwell wants to paste from the clipboard$"),
                                  30, "the paste question")[0]
            h.display.focus_and_keys(question, ("key", answer))
            report = h.server.wait_report("paste", count=before + 1)
            check(report["data"] == expected, "%s: the page got %r" % (answer, report["data"]))
    finally:
        owner.kill()
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")
