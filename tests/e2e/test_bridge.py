"""The page bridge, page events, the asset scheme and the menu's Quit, in the real window."""

import json

from harness import check, wait_until

# Runs an invoke and gives ["ok", value] or ["error", value].
INVOKE = """__WEFT_INTERNALS__.invoke(%s, %s, %s).then(function (v) { return ["ok", v]; },
                                                   function (e) { return ["error", e]; })"""


def invoke(h, command, payload="{}", options="{}"):
    return h.server.eval(INVOKE % ('"%s"' % command, payload, options))


def test_remote_page_is_refused(h):
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    check(h.server.eval("isWeft === true && __WEFT_INTERNALS__.metadata.currentWindow.label") == "main",
          "the bridge's globals are in the remote page")

    check(invoke(h, "plugin:window|title") == ["error", "Command plugin:window|title not allowed by ACL"],
          "window title refused")

    # The "ipc" scheme itself, read cross-origin from the remote page: its protocol errors.
    raw = """fetch("ipc://localhost/plugin%%3Awindow%%7Ctitle", %s).then(function (r) {
        return r.text().then(function (t) { return [r.status, r.headers.get("Content-Type"), t]; }); })"""
    check(h.server.eval(raw % '{method: "POST", headers: {"Content-Type": "application/json"}, body: "{}"}')
          == [500, "text/plain", "missing Weft-Invoke-Key header"], "a request without the invoke key")
    check(h.server.eval(raw % '{method: "GET"}') == [405, "text/plain", "only POST and OPTIONS are allowed"],
          "a GET request")

    for command in ("plugin:event|listen", "plugin:app|version"):
        check(invoke(h, command)[1] == "Command %s not allowed by ACL" % command, command + " refused")
    check(invoke(h, "plugin:__WEFT_CHANNEL__|fetch", "null") == ["error", "missing channel id header"],
          "the channel fetch is never refused, and fails without its header")

    # Nobody can hold the close: the window closes and the application ends.
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def test_local_page_events_and_close_hold(h):
    app = h.launch_local()
    window = app.window()
    h.server.wait_report("loaded")
    check(h.server.eval("location.href").startswith("weft://localhost/index.html"), "served by the shell")
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")  # the menu bar

    names = ["weft://resize", "weft://move", "weft://close-requested", "weft://blur", "weft://focus"]
    ids = h.server.eval("""Promise.all(%s.map(
        function (name) {
          return __WEFT_INTERNALS__.invoke("plugin:event|listen", {event: name,
            target: {kind: "Window", label: "main"},
            handler: __WEFT_INTERNALS__.transformCallback(function (e) { __report("event", e); })});
        }))""" % json.dumps(names))
    check(len(ids) == len(names) and all(isinstance(i, int) for i in ids), "listening: %r" % ids)

    def event(name, count=1):
        return wait_until(lambda: [r["data"] for r in h.server.reports_of("event")
                                   if r["data"]["event"] == name][count - 1:], 30, name)[-1]

    h.display.run("xdotool", "windowsize", str(window), "1000", "700")
    resize = wait_until(lambda: [r["data"]["payload"] for r in h.server.reports_of("event")
                                 if r["data"]["event"] == "weft://resize"
                                 and r["data"]["payload"] == {"width": 1000, "height": 700 - above}], 30,
                        "the resize event")
    check(resize, "resize payload")

    h.display.run("xdotool", "windowmove", str(window), "120", "80")
    moved = event("weft://move")
    check(moved["payload"] == {"x": 120, "y": 80}, "move payload %r" % moved)

    # A modal dialog takes the focus from the window; the window gets it back (given by the harness, as a
    # window manager would once the dialog has gone).
    h.server.eval("""var input = document.createElement("input"); input.type = "file";
        input.style = "position: absolute; left: 20px; top: 20px; width: 200px; height: 40px";
        document.body.appendChild(input); true""")
    h.display.run("xdotool", "mousemove", "--window", str(window), "60", str(40 + above), "click", "1")
    check(event("weft://blur")["payload"] is None, "blur payload")
    dialog = wait_until(lambda: h.display.find_windows("^Open File$"), 30, "the open dialog")[0]
    h.display.focus_and_keys(dialog, ("key", "Escape"))
    wait_until(lambda: not h.display.find_windows("^Open File$"), 30, "the dialog to close")
    h.display.run("xdotool", "windowfocus", str(window))
    check(event("weft://focus")["payload"] is None, "focus payload")

    # A page listens for close requests: the close is held and the page is told.
    app.close_window(window)
    held = event("weft://close-requested")
    check(held["payload"] is None, "close-requested payload")
    check(h.server.eval("1") == 1 and app.proc.poll() is None, "the application still runs")
    windows = h.display.find_windows("^Tarnwell$")
    check(windows == [window], "the window stays: %r, not %r" % (windows, window))

    # Without the listener the next close ends the application.
    h.server.eval("__WEFT_INTERNALS__.invoke('plugin:event|unlisten', {event: 'weft://close-requested', "
                  "eventId: %d})" % ids[2])
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def test_local_page_assets_and_services(h):
    app = h.launch_local()
    app.window()
    h.server.wait_report("loaded")
    reply = h.server.eval("""fetch("weft://localhost/x?y=1#z").then(function (r) {
        return r.text().then(function (text) {
          return [r.status, r.headers.get("Content-Type"), text.indexOf("local page") >= 0]; }); })""")
    check(reply == [200, "text/html", True], "the fallback page: %r" % reply)
    # The shell's own addresses all serve the placeholder page, with the web view's origin in the reply.
    for address in ["weft://localhost", "weft://localhost/", "weft://localhost/index.html"]:
        reply = h.server.eval("""fetch(%s).then(function (r) {
            return [r.status, r.headers.get("Content-Type"), r.headers.get("Access-Control-Allow-Origin")]; })"""
                              % json.dumps(address))
        check(reply == [200, "text/html", "weft://localhost"], "%s: %r" % (address, reply))

    # A local page in the main window is admitted by the access-control list and reaches the services.
    check(invoke(h, "plugin:window|title") == ["ok", "Tarnwell"], "the window service answers a local page")
    check(invoke(h, "plugin:app|name") == ["ok", "Tarnwell"], "the app service answers a local page")
    check(invoke(h, "plugin:tray|get_by_id") == ["error", "Command get_by_id not found"], "no tray service")


def test_asset_scheme_from_the_remote_page(h):
    app = h.launch()
    app.window()
    h.server.wait_report("loaded")
    # The reply names the remote page's origin, so the cross-origin read succeeds.
    reply = h.server.eval("""fetch("weft://localhost/").then(function (r) { return [r.status, r.ok]; },
                                                            function (e) { return String(e); })""")
    check(reply == [200, True], "read from the remote page: %r" % reply)


def test_quit_key_ends_the_application(h):
    app = h.launch()
    app.window()
    h.server.wait_report("loaded")
    h.server.eval("document.body.focus(); true")
    h.display.run("xdotool", "key", "ctrl+q")
    check(app.wait_exit() == 0, "Quit ends the application with status 0")


def test_message_handler_fallback(h):
    # The page's policy forbids connecting to the "ipc" scheme. The transport sends from the bridge's own
    # script world, which the page's connect-src does not bind: the scheme still answers. A header name that
    # fetch refuses makes the request fail: the transport falls back to the script message handler, and the
    # answer comes back as a script the shell runs in the page.
    h.server.route("/", """<!doctype html><html><head><script src="/agent.js"></script></head>
        <body>fallback</body></html>""", headers={"Content-Security-Policy": "connect-src 'self'"})
    app = h.launch()
    app.window()
    h.server.wait_report("loaded")
    check(invoke(h, "plugin:window|title") == ["error", "Command plugin:window|title not allowed by ACL"],
          "answered by the scheme despite the policy")
    check(h.server.eval("""(function () {
        var seen = []; var warn = console.warn;
        console.warn = function () { seen.push(Array.prototype.join.call(arguments, " ")); };
        window.__warnings = seen; return true; })()"""), "warnings recorded")
    check(invoke(h, "plugin:window|title", "{}", '{headers: {"a b": "1"}}')
          == ["error", "Command plugin:window|title not allowed by ACL"], "answered through the message handler")
    warnings = h.server.eval("__warnings")
    check(len(warnings) == 1 and warnings[0].startswith(
        "IPC custom protocol failed, Weft will now use the postMessage interface instead"), "the warning: %r" % warnings)
    check(invoke(h, "plugin:__WEFT_CHANNEL__|fetch", "null") == ["error", "missing channel id header"],
          "a second request takes the same road")
    check(h.server.eval("__warnings.length") == 1, "the road is not tried again")
