"""The web view's fixed policies: new windows, downloads, crashes, minimum size, back and forward buttons,
media capture and the persistent website-data store."""

import os
import signal
import time

from harness import check, wait_until


def settle(h):
    """Lets the engine finish what the last action started: a short pause, then a round trip to the page."""
    time.sleep(1.5)
    return h.server.eval("location.href")


def test_new_window_requests_are_refused(h):
    h.server.route("/", """<!doctype html><html><head><script src="/agent.js"></script></head><body>
        <a id="blank" href="/opened-by-link" target="_blank">new window</a></body></html>""")
    h.server.route("/opened-by-link", "<p>link</p>")
    h.server.route("/opened-by-script", "<p>script</p>")
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    before = h.display.viewable_toplevels(popups=False)
    check(before == [window], "one window at start: %r" % before)
    address = h.server.eval("location.href")

    check(h.server.eval("window.open('/opened-by-script') === null"), "window.open() gives no window")
    h.server.eval("document.getElementById('blank').click(); true")
    check(settle(h) == address, "the page did not change")
    check(h.display.viewable_toplevels(popups=False) == [window], "no new window")
    check(h.server.requests_for("/opened-by-link") == [] and h.server.requests_for("/opened-by-script") == [],
          "nothing was loaded for a new window")
    check(len(h.server.reports_of("loaded")) == 1, "the page was not reloaded")

    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def test_downloads_save_nothing(h):
    markers = {"/file.bin": "download-link-content-7d1f", "/in-frame": "frame-attachment-52be",
               "/attachment": "attachment-content-93ac"}
    h.server.route("/", """<!doctype html><html><head><script src="/agent.js"></script></head><body>
        <a id="link" href="/file.bin" download="saved.bin">download</a>
        <a id="attachment" href="/attachment">attachment</a></body></html>""")
    h.server.route("/file.bin", markers["/file.bin"] * 64, content_type="application/octet-stream")
    # Binary bytes, so that the engine cannot show them as text.
    for path in ("/in-frame", "/attachment"):
        h.server.route(path, (b"\x00\x01\xfe" + markers[path].encode()) * 64, content_type="application/octet-stream",
                       headers={"Content-Disposition": 'attachment; filename="report.bin"'})
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    address = h.server.eval("location.href")

    # A link with the download attribute does nothing.
    h.server.eval("document.getElementById('link').click(); true")
    check(settle(h) == address, "the page stayed after the download link")

    # An attachment in a frame is not downloaded; the page around it goes on.
    h.server.eval("var frame = document.createElement('iframe'); frame.src = '/in-frame';"
                  "document.body.appendChild(frame); true")
    wait_until(lambda: h.server.requests_for("/in-frame"), 30, "the frame's request")
    check(settle(h) == address, "the page stayed after the attachment in a frame")

    # An attachment as the page itself is not downloaded either (the engine shows it when it can).
    h.server.send("document.getElementById('attachment').click()")
    wait_until(lambda: h.server.requests_for("/attachment"), 30, "the attachment's request")
    time.sleep(1.5)

    for path, marker in markers.items():
        check(h.files_containing(marker) == [], "a file holds the content of %s: %r"
              % (path, h.files_containing(marker)))
    for name in ("saved.bin", "report.bin", "file.bin"):
        found = [os.path.join(d, n) for d, _, files in os.walk(h.root) for n in files if n.startswith(name)]
        check(found == [], "a downloaded file exists: %r" % found)
    check(os.listdir(h.downloads) == [], "the download directory is empty")

    # The window still works and closes normally.
    check(h.display.find_windows("^Tarnwell$") == [window], "the window is still there")
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def test_killed_web_process_reloads_the_page(h):
    app = h.launch()
    app.window()
    h.server.wait_report("loaded")
    web_processes = [pid for pid in app.descendants() if app.process_name(pid).startswith("WebKitWebProces")]
    check(web_processes, "a web-content process runs")
    for pid in web_processes:
        os.kill(pid, signal.SIGKILL)

    h.server.wait_report("loaded", count=2, what="the page to run again")
    pages = h.server.requests_for("/")
    check(len(pages) == 2 and pages[1]["raw_path"] == "/?v=2", "the page was requested again: %r"
          % [p["raw_path"] for p in pages])
    check(h.server.eval("location.search") == "?v=2", "same address")


def test_viewport_never_below_minimum(h):
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")

    # Whatever stands above the web view (the menu bar) is the difference of the heights.
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")
    h.display.run("xdotool", "windowsize", str(window), "1000", "600")
    wait_until(lambda: h.server.eval("[innerWidth, innerHeight]") == [1000, 600 - above], 30,
               "the viewport to follow")

    h.display.run("xdotool", "windowsize", str(window), "400", "300")
    settle(h)
    width, height = h.server.eval("[innerWidth, innerHeight]")
    check(width >= 720 and height >= 480, "viewport %dx%d below the minimum" % (width, height))


def test_mouse_back_button(h):
    h.server.route("/second", """<!doctype html><html><head><script src="/agent.js"></script></head>
        <body style="height: 2000px">second</body></html>""")
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    h.server.send("location.href = '/second'")
    check(h.server.wait_report("loaded", count=2)["href"].endswith("/second"), "the second page")
    wait_until(lambda: [r for r in h.server.reports_of("shown") if r["href"].endswith("/second")], 30,
               "the second page shown")
    shown = len(h.server.reports_of("shown"))

    # A page that cancels the synthesized "mouseup" stays where it is, and sees the event's fields.
    h.server.eval("""window.addEventListener('mouseup', function (e) {
        if (e.button !== 3) { return; }
        e.preventDefault();
        __report('mouseup', {button: e.button, clientX: e.clientX, clientY: e.clientY, pageX: e.pageX,
                             x: e.x, layerY: e.layerY, detail: e.detail, bubbles: e.bubbles,
                             cancelable: e.cancelable, composed: e.composed, trusted: e.isTrusted,
                             target: e.target.tagName, down: window.__down || null});
    }, {once: true});
    window.addEventListener('mousedown', function (e) {
        if (e.button === 3) { window.__down = {buttons: e.buttons, detail: e.detail}; }
    });
    true""")
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")  # the menu bar
    h.display.run("xdotool", "mousemove", "--window", str(window), "300", str(200 + above), "click", "8")
    event = h.server.wait_report("mouseup")["data"]
    check(event["button"] == 3 and event["clientX"] == 300 and event["clientY"] == 200, "position %r" % event)
    check(event["pageX"] == 300 and event["x"] == 300 and event["layerY"] == 200, "other positions %r" % event)
    check(event["bubbles"] and event["cancelable"] and event["composed"], "event flags %r" % event)
    check(event["target"] == "BODY" and event["detail"] == 1, "target and click count %r" % event)
    check(event["down"] == {"buttons": 8, "detail": 1}, "the mousedown before it %r" % event["down"])
    check(settle(h).endswith("/second"), "a cancelled mouseup does not go back")

    # Uncancelled: back in the page's history.
    h.display.run("xdotool", "click", "8")
    back = h.server.wait_report("shown", count=shown + 1, what="going back")
    check(back["href"].endswith("/?v=2"), "back on the first page: %r" % back["href"])

    # And the forward button goes forward again.
    h.display.run("xdotool", "click", "9")
    forward = h.server.wait_report("shown", count=shown + 2, what="going forward")
    check(forward["href"].endswith("/second"), "forward on the second page: %r" % forward["href"])


def test_camera_and_microphone_are_granted(h):
    app = h.launch(TARNWELL_E2E_MOCK_CAPTURE="1")
    app.window()
    h.server.wait_report("loaded")
    kinds = h.server.eval("""navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(
        function (stream) { var kinds = stream.getTracks().map(function (t) { return t.kind; }).sort();
                            stream.getTracks().forEach(function (t) { t.stop(); }); return kinds; },
        function (error) { return 'refused: ' + error.name; })""")
    check(kinds == ["audio", "video"], "capture result %r" % kinds)


def test_website_data_survives_a_restart(h):
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    h.server.eval("document.cookie = 'session=kept-7f3; max-age=86400; secure; samesite=lax';"
                  "localStorage.setItem('stored', 'kept-51c'); true")
    app.close_window(window)
    check(app.wait_exit() == 0, "first run exit status")

    again = h.launch()
    window = again.window()
    h.server.wait_report("loaded", count=2)
    cookie = h.server.requests_for("/")[-1]["headers"].get("cookie", "")
    check("session=kept-7f3" in cookie, "the cookie came back: %r" % cookie)
    check(h.server.eval("localStorage.getItem('stored')") == "kept-51c", "local storage survived")
    check(os.path.isdir(os.path.join(h.data_home, "co.mossgate.tarnwell")), "the data lives in the application's"
          " own directory")
    again.close_window(window)
    check(again.wait_exit() == 0, "second run exit status")


def test_file_input_uses_the_open_dialog(h):
    chosen = os.path.join(h.home, "chosen-file.txt")
    with open(chosen, "w") as f:
        f.write("chosen\n")
    h.server.route("/", """<!doctype html><html><head><script src="/agent.js"></script></head><body>
        <input id="one" type="file" style="position: absolute; left: 20px; top: 20px; width: 200px; height: 40px">
        <input id="many" type="file" multiple
               style="position: absolute; left: 20px; top: 100px; width: 200px; height: 40px">
        <script>
          for (const id of ["one", "many"]) {
            const input = document.getElementById(id);
            input.addEventListener("change", () => __report("change", {id, names: [...input.files].map(f => f.name)}));
            input.addEventListener("cancel", () => __report("cancel", {id}));
          }
        </script></body></html>""")
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")  # the menu bar

    # One file: the dialog opens for a single file, and the chosen file reaches the page.
    h.display.run("xdotool", "mousemove", "--window", str(window), "60", str(40 + above), "click", "1")
    dialog = wait_until(lambda: h.display.find_windows("^Open File$"), 30, "the open dialog")[0]
    h.display.focus_and_keys(dialog, ("key", "ctrl+l"), ("type", chosen), ("key", "Return"))
    change = h.server.wait_report("change")["data"]
    check(change == {"id": "one", "names": ["chosen-file.txt"]}, "chosen: %r" % change)
    wait_until(lambda: not h.display.find_windows("^Open File$"), 30, "the dialog to close")

    # An input that allows several files gets the dialog for several; cancelling hands over nothing.
    h.display.run("xdotool", "mousemove", "--window", str(window), "60", str(120 + above), "click", "1")
    dialog = wait_until(lambda: h.display.find_windows("^Open Files$"), 30, "the open dialog for several")[0]
    h.display.focus_and_keys(dialog, ("key", "Escape"))
    wait_until(lambda: not h.display.find_windows("^Open Files$"), 30, "the dialog to close")
    check(h.server.eval("document.getElementById('many').files.length") == 0, "nothing was chosen")
    check(h.server.reports_of("change")[-1]["data"]["id"] == "one", "no change on the cancelled input")
