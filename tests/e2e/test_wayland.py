"""Start-up, viewport, bridge and close on Wayland: a headless Weston, which leaves the title bar to GTK
(client-side decorations). No X server: the tests reach the application through its pages only."""

import json

from harness import check, wait_until


def call(h, command, payload=None):
    return h.server.eval("call(%s, %s)" % (json.dumps(command), json.dumps(payload or {})))


def test_remote_page_viewport_and_refusal(h):
    h.server.route("/", """<!doctype html><html><head><meta charset="utf-8"><script src="/agent.js"></script>
        </head><body>remote</body></html>""")
    app = h.launch()
    h.server.wait_report("loaded")
    pages = h.server.requests_for("/")
    check([p["raw_path"] for p in pages] == ["/?v=2"], "one plain request for the page: %r" % pages)
    # The title bar GTK draws is not taken from the content area.
    check(h.server.eval("[innerWidth, innerHeight]") == [1280, 860], "viewport %r"
          % h.server.eval("[innerWidth, innerHeight]"))
    refused = h.server.eval("__WEFT_INTERNALS__.invoke('plugin:window|title', {}).then("
                            "function () { return 'answered'; }, function (e) { return e; })")
    check(refused == "Command plugin:window|title not allowed by ACL", "refusal %r" % refused)
    check(app.proc.poll() is None, "still running")


def test_local_page_bridge_events_and_close(h):
    app = h.launch_local("events/index.html", TARNWELL_E2E_GRANT="plugin:window|close")
    h.server.wait_report("loaded")
    check(h.server.eval("[innerWidth, innerHeight]") == [1280, 860], "viewport")
    answers = {name: call(h, "plugin:window|" + name) for name in ("title", "inner_size", "outer_position")}
    check(answers["title"] == {"ok": "Tarnwell"}, "title %r" % answers["title"])
    check(answers["inner_size"] == {"ok": {"width": 1280, "height": 860}}, "inner size %r" % answers["inner_size"])
    # Wayland clients are not told where their windows are.
    check(answers["outer_position"] == {"error": "outer_position needs the window `main` to be shown on an X11 "
                                                 "display"}, "outer position %r" % answers["outer_position"])

    listened = h.server.eval("listenAs('mine', 'my-event', {kind: 'Any'})")
    check("ok" in listened, "listen %r" % listened)
    check(call(h, "plugin:event|emit", {"event": "my-event", "payload": {"n": 1}}) == {"ok": None}, "emit")
    got = h.server.eval("delivered('mine', 1)")
    check(got == {"name": "mine", "event": "my-event", "payload": {"n": 1}, "id": listened["ok"]}, "delivery %r" % got)

    # Closing the window (no page holds the close) ends the application with status 0.
    h.server.send("call('plugin:window|close', {})")
    check(app.wait_exit() == 0, "exit status %r: %s" % (app.status, app.stderr()))
    wait_until(lambda: app.proc.poll() is not None, 5, "the process to end")
