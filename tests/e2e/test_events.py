"""Page events between a page and the shell, in the real window: listen, unlisten, emit and emit_to.

The remote page's refusal of "plugin:event|listen" is checked with the other refusals in test_bridge.py.
"""

import json

from harness import check

PAGE = "events/index.html"


def start(h):
    app = h.launch_local(PAGE)
    app.window()
    h.server.wait_report("loaded")
    return app


def listen(h, name, event, target):
    """Subscribes from the page; returns {"ok": id} or {"error": text}."""
    return h.server.eval("listenAs(%s, %s, %s)" % (json.dumps(name), json.dumps(event), json.dumps(target)))


def call(h, command, payload):
    return h.server.eval("call(%s, %s)" % (json.dumps("plugin:event|" + command), json.dumps(payload)))


def delivered_to(h, name, count):
    """Waits until listener name has had count deliveries; returns the last of them."""
    return h.server.eval("delivered(%s, %d)" % (json.dumps(name), count))


def test_listen_then_emit(h):
    start(h)
    listened = listen(h, "first", "my-event", {"kind": "Any"})
    check(isinstance(listened.get("ok"), int), "listen answers an event id: %r" % listened)
    event_id = listened["ok"]

    # Each payload comes back as the same JSON value; an emit without one delivers null.
    payloads = [5, None, {"nested": [1, "two", None, True], "text": "\u00e9\"</script>"}]
    for count, payload in enumerate(payloads, start=1):
        emitted = call(h, "emit", {"event": "my-event"} if payload is None
                       else {"event": "my-event", "payload": payload})
        check(emitted == {"ok": None}, "emit answers null: %r" % emitted)
        got = delivered_to(h, "first", count)
        check(got == {"name": "first", "event": "my-event", "payload": payload, "id": event_id},
              "delivery of %r: %r" % (payload, got))
    check(h.server.eval("deliveries(function () { return true; }).length") == 3, "one delivery per emit")

    # The name test: letters and digits of any script and "-", "/", ":", "_"; the empty name passes.
    refusal = ("invalid args `event` for command `listen`: Event name must include only alphanumeric "
               "characters, `-`, `/`, `:` and `_`.")
    for name, admitted in [("", True), ("\u00e9v\u00e9nement/\u540d:\u0661_x-y", True), ("weft://resize", True),
                           ("my event", False), ("my.event", False)]:
        answer = listen(h, "named", name, {"kind": "Any"})
        if admitted:
            check(isinstance(answer.get("ok"), int) and answer["ok"] > event_id, "%r admitted: %r" % (name, answer))
        else:
            check(answer == {"error": refusal}, "%r refused: %r" % (name, answer))
    check(call(h, "emit", {"event": "my event", "payload": 1}) == {"error": refusal.replace("`listen`", "`emit`")},
          "emit tests the name too")


# Listeners of one page, in the order they subscribe to "table-event".
LISTENERS = [
    ("any", {"kind": "Any"}),
    ("app", {"kind": "App"}),
    ("anylabel-main", {"kind": "AnyLabel", "label": "main"}),
    ("window-main", {"kind": "Window", "label": "main"}),
    ("webview-main", {"kind": "Webview", "label": "main"}),
    ("webviewwindow-main", {"kind": "WebviewWindow", "label": "main"}),
    ("anylabel-other", {"kind": "AnyLabel", "label": "other"}),
    ("window-other", {"kind": "Window", "label": "other"}),
]
EVERYONE = [name for name, _ in LISTENERS]

# An emission (None: emit to everyone; else emit_to that target) and the listeners it reaches. "any" is
# reached by every emission, and all listeners reached are called from one delivery, so once "any" has its
# copy the others have theirs or get none.
EMISSIONS = [
    (None, EVERYONE),
    ({"kind": "Any"}, EVERYONE),
    ({"kind": "App"}, ["any", "app"]),
    ({"kind": "AnyLabel", "label": "main"},
     ["any", "anylabel-main", "window-main", "webview-main", "webviewwindow-main"]),
    ({"kind": "Window", "label": "main"}, ["any", "anylabel-main", "window-main"]),
    ({"kind": "Webview", "label": "main"}, ["any", "anylabel-main", "webview-main"]),
    ({"kind": "WebviewWindow", "label": "main"}, ["any", "anylabel-main", "webviewwindow-main"]),
    ({"kind": "Window", "label": "other"}, ["any", "anylabel-other", "window-other"]),
    ({"kind": "AnyLabel", "label": "Main"}, ["any"]),  # labels compare exactly
    ({"kind": "Webview", "label": "nobody"}, ["any"]),
]


def test_emit_to_targets(h):
    start(h)
    ids = {}
    for name, target in LISTENERS:
        answer = listen(h, name, "table-event", target)
        check(isinstance(answer.get("ok"), int), "listen %s: %r" % (name, answer))
        ids[name] = answer["ok"]
    check(sorted(ids.values()) == [ids[name] for name in EVERYONE] and len(set(ids.values())) == len(ids),
          "each listen takes the next id: %r" % ids)

    for tag, (target, expected) in enumerate(EMISSIONS):
        if target is None:
            answer = call(h, "emit", {"event": "table-event", "payload": tag})
        else:
            answer = call(h, "emit_to", {"target": target, "event": "table-event", "payload": tag})
        check(answer == {"ok": None}, "emission to %r answers null: %r" % (target, answer))
        delivered_to(h, "any", tag + 1)
        got = h.server.eval("deliveries(function (d) { return d.payload === %d; })" % tag)
        check([d["name"] for d in got] == expected,
              "emission to %r reached %r, not %r" % (target, [d["name"] for d in got], expected))
        check(all(d["id"] == ids[d["name"]] and d["event"] == "table-event" for d in got),
              "each listener sees its own id: %r" % got)

    for target in [{"kind": "Window"}, {"kind": "Everyone"}, "Any"]:
        answer = call(h, "emit_to", {"target": target, "event": "table-event"})
        check(answer.get("error", "").startswith("invalid args `target` for command `emit_to`: "),
              "the target %r is refused: %r" % (target, answer))


def test_unlisten_and_reload(h):
    start(h)
    first = listen(h, "first", "gone-event", {"kind": "Any"})["ok"]
    second = listen(h, "second", "gone-event", {"kind": "Window", "label": "main"})["ok"]
    check(call(h, "emit", {"event": "gone-event", "payload": 1}) == {"ok": None}, "emit")
    delivered_to(h, "first", 1)
    delivered_to(h, "second", 1)

    # The shell forgets the first listener; the page keeps its callback, so were its id still listed, it
    # would run.
    check(call(h, "unlisten", {"event": "gone-event", "eventId": first}) == {"ok": None}, "unlisten answers null")
    check(call(h, "unlisten", {"event": "gone-event", "eventId": first}) == {"ok": None},
          "unlistening again changes nothing")
    for tag, (command, payload) in enumerate([
            ("emit", {"event": "gone-event"}),
            ("emit_to", {"target": {"kind": "Any"}, "event": "gone-event"}),
            ("emit_to", {"target": {"kind": "Window", "label": "main"}, "event": "gone-event"})], start=2):
        check(call(h, command, dict(payload, payload=tag)) == {"ok": None}, command)
        delivered_to(h, "second", tag)
        check(h.server.eval("deliveries(function (d) { return d.name === 'first' && d.payload === %d; })" % tag)
              == [], "%s after unlisten still called the first listener" % command)

    # Ids are never reused.
    again = listen(h, "again", "gone-event", {"kind": "Any"})["ok"]
    check(again > second, "a later listen takes a new id: %d after %d" % (again, second))

    # A reload empties the page's listener table while the shell keeps its entries: emissions skip the old
    # ids and reach the new page's listener with its own id.
    h.server.send("location.reload()")
    h.server.wait_report("loaded", count=2)
    fresh = listen(h, "fresh", "gone-event", {"kind": "Any"})["ok"]
    check(fresh > again, "ids keep counting across reloads")
    check(call(h, "emit", {"event": "gone-event", "payload": 9}) == {"ok": None}, "emit after reload")
    check(delivered_to(h, "fresh", 1)["id"] == fresh, "the new page's listener has its own id")
    check(h.server.eval("received.length") == 1, "only the new page's listener was called")
