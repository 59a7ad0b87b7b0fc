"""The page bridge's wire protocol, written by hand from a local page: the "ipc" scheme's request checks, the
invoke key, channel messages on both roads, sub-frames and hostile bodies."""

import json
import os
import time

from harness import UNSET, check

PAGE = "bridge/index.html"
WRONG_KEY_LINE = "invoke key"


def launch(h):
    """The application on the bridge test page with the test service; gives the app and its invoke key."""
    key_file = os.path.join(h.root, "invoke-key")
    app = h.launch_local(PAGE, TARNWELL_E2E_INVOKE_KEY_FILE=key_file, TARNWELL_E2E_TEST_SERVICE="1")
    app.window()
    h.server.wait_report("loaded")
    with open(key_file) as f:
        key = f.read()
    check(len(key) == 20, "a 16-byte key in Z85 is 20 characters: %r" % key)
    return app, key


def send(h, command, init):
    """A hand-written "ipc" request: [status, Content-Type, Weft-Response, body]. init is script text."""
    return h.server.eval("send(%s, %s)" % (json.dumps(command), init))


def post(key, changes, body='"{\\"a\\":1}"', method="POST"):
    return "{method: %s, headers: headers(%s, %s), body: %s}" % (
        json.dumps(method), json.dumps(key), json.dumps(changes), body)


def test_scheme_request_checks(h):
    app, key = launch(h)
    echo = "plugin:e2e|echo"
    ok = [200, "application/json", "ok", '{"a":1}']

    def failed(text):
        return [500, "text/plain", None, text]

    numeric = "Weft %s header value must be a numeric string"
    cases = [
        # Callback identifiers: unsigned 32-bit decimal, one leading "+" allowed.
        ("callback +12", {"Weft-Callback": "+12"}, ok),
        ("error +12", {"Weft-Error": "+12"}, ok),
        ("callback at the 32-bit limit", {"Weft-Callback": "4294967295"}, ok),
        ("callback -12", {"Weft-Callback": "-12"}, failed(numeric % "callback")),
        ("callback 12a", {"Weft-Callback": "12a"}, failed(numeric % "callback")),
        ("callback empty", {"Weft-Callback": ""}, failed(numeric % "callback")),
        ("callback ++12", {"Weft-Callback": "++12"}, failed(numeric % "callback")),
        ("callback past the 32-bit limit", {"Weft-Callback": "4294967296"}, failed(numeric % "callback")),
        ("error -12", {"Weft-Error": "-12"}, failed(numeric % "error")),
        ("error empty", {"Weft-Error": ""}, failed(numeric % "error")),
        ("error past the 32-bit limit", {"Weft-Error": "4294967296"}, failed(numeric % "error")),
        ("callback not ASCII", {"Weft-Callback": "1\u00e9"}, failed("Weft callback header value must be a string")),
        # Missing headers, each found in its turn.
        ("no invoke key", {"Weft-Invoke-Key": None}, failed("missing Weft-Invoke-Key header")),
        ("invoke key not ASCII", {"Weft-Invoke-Key": key + "\u00e9"},
         failed("Weft invoke key header value must be a string")),
        ("no callback", {"Weft-Callback": None}, failed("missing Weft-Callback header")),
        ("no error", {"Weft-Error": None}, failed("missing Weft-Error header")),
        ("no callback, no error", {"Weft-Callback": None, "Weft-Error": None},
         failed("missing Weft-Callback header")),
        # Content types: parsed before the headers are checked, acted on after.
        ("text/plain", {"Content-Type": "text/plain"}, failed("content type text/plain is not implemented")),
        ("text/plain without a callback", {"Content-Type": "text/plain", "Weft-Callback": None},
         failed("missing Weft-Callback header")),
        ("not a MIME type", {"Content-Type": "json"}, failed("unknown content type")),
        ("not a MIME type, no key", {"Content-Type": "json", "Weft-Invoke-Key": None},
         failed("unknown content type")),
        ("JSON with parameters, upper case", {"Content-Type": "Application/JSON; charset=utf-8"}, ok),
    ]
    for name, changes, expected in cases:
        reply = send(h, echo, post(key, changes))
        check(reply == expected, "%s: %r, expected %r" % (name, reply, expected))

    bodies = [
        # An empty JSON body reaches the command as an empty object.
        ("empty JSON body", post(key, {}, body='""'), [200, "application/json", "ok", "{}"]),
        # Without a content type the body is raw bytes (an array buffer gets no type from the engine).
        ("no content type", post(key, {"Content-Type": None}, body="new Uint8Array([0, 1, 254, 255])"),
         [200, "application/octet-stream", "ok", [0, 1, 254, 255]]),
        ("a content type that is not ASCII is none", post(key, {"Content-Type": "application/json\u00e9"}),
         [200, "application/octet-stream", "ok", list(b'{"a":1}')]),
        ("JSON that does not parse", post(key, {}, body='"{\\"a\\":"'), None),
        ("GET", "{method: 'GET'}", [405, "text/plain", None, "only POST and OPTIONS are allowed"]),
        ("PUT with every header", post(key, {}, method="PUT"), [405, "text/plain", None,
                                                                 "only POST and OPTIONS are allowed"]),
    ]
    for name, init, expected in bodies:
        reply = send(h, echo, init)
        if expected is None:
            check(reply[:3] == [500, "text/plain", None] and reply[3], "%s: %r" % (name, reply))
        else:
            check(reply == expected, "%s: %r, expected %r" % (name, reply, expected))

    # A command nobody claims, written by hand: a failure, not a protocol error.
    check(send(h, "plugin:e2e|nothing", post(key, {}))
          == [200, "application/json", "error", '"Command plugin:e2e|nothing not allowed by ACL"'],
          "a refusal is an answer, not a protocol error")
    check(WRONG_KEY_LINE not in app.stderr(), "no request had a wrong key:\n" + app.stderr())


def wrong_key_counts(lines):
    """The number of dropped requests each wrong-key line reports."""
    counts = []
    for line in lines:
        check(WRONG_KEY_LINE in line, "the line says why: %r" % line)
        words = line.split()
        counts.append(int(words[2]) if words[2].isdigit() else 1)
    return counts


def test_wrong_invoke_key_is_dropped(h):
    app, key = launch(h)
    before = app.stderr().splitlines()
    swapped = key[:-1] + ("0" if key[-1] != "0" else "1")
    wrong_keys = [swapped, key[:-1], key + "0", ""] + ([key.swapcase()] if key.swapcase() != key else [])
    for count, wrong in enumerate(wrong_keys, 1):
        reply = send(h, "plugin:e2e|echo", post(wrong, {}))
        check(reply == [204, None, None, ""], "key %r: %r" % (wrong, reply))
        # The first drop is reported before the request is finished; later ones within a second are counted.
        lines = app.stderr().splitlines()[len(before):]
        check(len(lines) >= 1, "the first drop is reported at once: %r" % lines)

    # Through the script message handler, with callbacks registered as the transport would: the promise
    # stays pending. A later request of the same road, with the right key, is answered; the handler takes
    # messages in order, so the dropped one has been looked at by then.
    h.server.eval("postByHandler('wrong', %s, 'plugin:e2e|echo', {a: 1}); true" % json.dumps(swapped))
    check(h.server.eval("postByHandler('right', %s, 'plugin:e2e|echo', {b: 2})" % json.dumps(key))
          == ["ok", {"b": 2}], "the right key is answered")
    check(h.server.eval("handlerStates.wrong") == "pending", "the wrong key's promise is still pending")

    # A drop more than a second later reports the count of those not reported yet, itself included.
    time.sleep(1.1)
    check(send(h, "plugin:e2e|echo", post(swapped, {})) == [204, None, None, ""], "one more wrong key")
    lines = app.stderr().splitlines()[len(before):]
    check(sum(wrong_key_counts(lines)) == len(wrong_keys) + 2, "every drop is counted once: %r" % lines)
    check(len(lines) <= 3, "at most one line a second: %r" % lines)
    for line in lines:
        for secret in (key, swapped, key.swapcase()):
            check(secret not in line, "the line names no key: %r" % line)
    check(app.proc.poll() is None and h.server.eval("call('plugin:window|title')") == ["ok", "Tarnwell"],
          "the application goes on")


def test_channel_messages_by_size(h):
    launch(h)
    outcome = h.server.eval("""channelRoundTrip([{json: jsonOfBytes(8191)}, {json: jsonOfBytes(8192)},
                                                  {raw: bytesOf(1023)}, {raw: bytesOf(1024)}])""")
    check(outcome["intact"] == [True, True, True, True], "every message arrived intact: %r" % outcome)
    check(outcome["count"] == 4, "the end counts four messages: %r" % outcome)
    stored = outcome["stored"]
    check(stored[0] is None and stored[2] is None, "8191 bytes of JSON and 1023 raw bytes go inline: %r" % stored)
    check(isinstance(stored[1], int) and isinstance(stored[3], int) and stored[1] != stored[3],
          "8192 bytes of JSON and 1024 raw bytes go through the store: %r" % stored)

    # The page fetched each stored message once; a second fetch of its data id fails.
    for data_id in (stored[1], stored[3]):
        again = h.server.eval("call('plugin:__WEFT_CHANNEL__|fetch', null, {headers: {'Weft-Channel-Id': '%d'}})"
                              % data_id)
        check(again == ["error", "data not found"], "second fetch of %d: %r" % (data_id, again))


def test_bytes_through_invoke_by_size(h):
    """Byte bodies and answers of each size through invoke, on whichever road the run takes (sizes growing,
    then smaller again after the largest: the web process reads blocks into memory it reuses): each kind of
    payload the transport sends as bytes comes back intact, the page's own payload is left as it was and
    both it and the answer can still be transferred (as to a worker), and a JSON answer long enough to
    travel as bytes comes back as its value."""
    launch(h)
    results = h.server.eval("""(async function () {
        function transferable(buffer) {
          try { structuredClone(buffer, {transfer: [buffer]}); return buffer.byteLength === 0; }
          catch (e) { return String(e); }
        }
        var out = [];
        for (var n of [0, 1, 65535, 65536, 1048579, 65537, 2]) {
          var bytes = bytesOf(n);
          var whole = new Uint8Array(bytes);
          var inside = new Uint8Array(n + 7);
          inside.set(bytes, 3);
          var payloads = {buffer: whole.buffer.slice(0), view: whole, "view inside a larger buffer":
                          new Uint8Array(inside.buffer, 3, n)};
          for (var kind in payloads) {
            var reply = await call("plugin:e2e|echo", payloads[kind]);
            var intact = sameBytes(reply[1], bytes);
            var sent = payloads[kind] instanceof ArrayBuffer ? payloads[kind] : payloads[kind].buffer;
            var kept = payloads[kind].byteLength === n;
            out.push([n, kind, reply[0], intact, kept, transferable(sent), transferable(reply[1])]);
          }
        }
        var text = jsonOfBytes(100000);
        var json = await call("plugin:e2e|echo", JSON.parse(text));
        out.push(["JSON", json[0], JSON.stringify(json[1]) === JSON.stringify(JSON.parse(text))]);
        return out;
      })()""")
    for row in results:
        if row[0] == "JSON":
            check(row[1:] == ["ok", True], "a 100,000-byte JSON answer: %r" % row)
        else:
            check(row[2:] == ["ok", True, True, True, True], "%d bytes as a %s: %r" % (row[0], row[1], row))
    check(h.server.eval("typeof window.__weftFastBlocks") == "undefined", "the page has no blocks object")


def test_calls_of_one_turn_are_answered_each_when_ready(h):
    """Calls sent together are each answered as soon as the shell has the answer: a quick call is not held
    back by a slow one sent in the same turn, over a thousand calls sent at once are all answered, each
    with its own value, and byte answers come intact whether ready at once or later."""
    launch(h)
    results = h.server.eval("""(async function () {
        var order = [];
        var slow = call("plugin:e2e|later", {ms: 1500, value: "slow"}).then(function (r) { order.push(r[1]); });
        var quick = call("plugin:e2e|later", {ms: 0, value: "quick"}).then(function (r) { order.push(r[1]); });
        var echo = call("plugin:e2e|echo", {n: 1}).then(function (r) { order.push(r[1].n); });
        await Promise.all([quick, echo]);
        var before = order.slice();
        await slow;
        var many = [];
        for (var i = 0; i < 1500; i++) {
          many.push(call("plugin:e2e|echo", {i: i}));
        }
        var replies = await Promise.all(many);
        var wrong = replies.filter(function (r, i) { return r[0] !== "ok" || r[1].i !== i; }).length;
        // Byte answers of calls sent together, one ready at once and one later.
        function pattern(r, n) {
          var bytes = new Uint8Array(r[1]);
          return bytes.length === n && bytes.every(function (b, i) { return b === i % 251; });
        }
        var sizes = await Promise.all([call("plugin:e2e|later", {ms: 300, value: {bytes: 70000}}),
                                       call("plugin:e2e|later", {ms: 0, value: {bytes: 100000}}),
                                       call("plugin:e2e|later", {ms: 0, value: {bytes: 3}})]);
        var intact = [pattern(sizes[0], 70000), pattern(sizes[1], 100000), pattern(sizes[2], 3)];
        return [before, order, wrong, intact];
      })()""")
    check(sorted(map(str, results[0])) == ["1", "quick"], "the quick calls came first: %r" % results)
    check(results[1][-1] == "slow", "the slow call came last: %r" % results)
    check(results[2] == 0, "1,500 calls at once, each answered with its own value: %r" % results)
    check(results[3] == [True, True, True], "byte answers of calls sent together: %r" % results)


# Calls whose arrival order the shell shows: "store" takes the next of the store's consecutive data ids. Run
# after the page has replaced what a batcher might lean on: queueMicrotask drops its task, Array.prototype.push
# throws, Array.prototype[0] swallows what is put there, Promise.resolve throws and Object.prototype has a
# `get` (which a property descriptor written as a plain object would inherit).
# Each phase settles [ids of its stores in call order, outcomes of the other calls].
ORDER_RUN = r"""(async function () {
    await null; // the agent has taken this call's promise: from here on, nothing of its own runs
    var invoke = window.__WEFT_INTERNALS__.invoke;
    function store(tag) { return invoke("plugin:e2e|store", {json: JSON.stringify(tag)}); }
    async function settle(promise) {
      try { return ["ok", await promise]; } catch (e) { return ["error", String(e)]; }
    }
    async function all(promises) {
      var out = [];
      for (var i = 0; i < promises.length; i++) {
        var row = await settle(promises[i]);
        Reflect.defineProperty(out, i, {__proto__: null, value: row, writable: true, enumerable: true,
                                        configurable: true});
      }
      return out;
    }
    var saved = {microtask: window.queueMicrotask, push: Array.prototype.push, resolve: Promise.resolve};
    window.queueMicrotask = function () {};
    Array.prototype.push = function () { throw new Error("the page's push"); };
    Promise.resolve = function () { throw new Error("the page's Promise.resolve"); };
    Object.defineProperty(Array.prototype, "0", {configurable: true, get: function () {}, set: function () {}});
    Object.defineProperty(Object.prototype, "get", {configurable: true, writable: true, value: function () {}});
    var phases;
    try {
      // A lone call, then a lone call followed in the same turn by a burst with a byte call among it.
      var lone = await all([store("lone")]);
      var burst = all([store(0), store(1), invoke("plugin:e2e|echo", new Uint8Array([7, 8])), store(2), store(3)]);
      burst = await burst;
      // A burst while an earlier call is still on its way.
      var slow = invoke("plugin:e2e|later", {ms: 300, value: "slow"});
      var held = all([store(4), store(5), store(6), slow]);
      held = await held;
      // A header name fetch refuses: this and every later call go by the message handler. (The transport
      // lists a call's headers by index, so the page's Array.prototype[0] goes first.)
      delete Array.prototype[0];
      var fallback = await all([invoke("plugin:e2e|echo", {n: 1}, {headers: {"a b": "1"}})]);
      var posted = await all([store(7), store(8), store(9)]);
      phases = [lone, burst, held, fallback, posted];
    } finally {
      window.queueMicrotask = saved.microtask;
      Array.prototype.push = saved.push;
      Promise.resolve = saved.resolve;
      delete Array.prototype[0];
      delete Object.prototype.get;
    }
    phases[1][2][1] = Array.from(new Uint8Array(phases[1][2][1]));
    return phases;
  })()"""


def test_calls_keep_their_order_whatever_the_page_replaced(h):
    """Calls reach the shell in the order they were made on every road, a lone call and a burst alike, and
    all are answered, though the page replaced the globals and prototype methods a batcher could use."""
    launch(h)
    phases = h.server.eval(ORDER_RUN)
    check(all(row[0] == "ok" for phase in phases for row in phase), "every call answered: %r" % phases)
    stores = [phases[0][0][1]] + [row[1] for phase in phases[1:] for row in phase if isinstance(row[1], int)]
    check(stores == list(range(stores[0], stores[0] + 11)), "stores in call order: %r" % phases)
    check(phases[1][2][1] == [7, 8] and phases[2][3][1] == "slow" and phases[3][0][1] == {"n": 1},
          "the other calls' answers: %r" % phases)


def test_sub_frames_have_no_bridge(h):
    launch(h)
    h.server.route("/frame", """<!doctype html><html><body><script>
        navigator.sendBeacon(location.origin + "/report", new Blob([JSON.stringify({kind: "frame", data: {
          internals: typeof window.__WEFT_INTERNALS__, marker: typeof window.isWeft, ipc: typeof window.ipc}})],
          {type: "text/plain"}));
        </script></body></html>""")
    h.server.eval("""new Promise(function (resolve) {
        var frame = document.createElement("iframe");
        frame.id = "same";
        frame.onload = resolve;
        frame.src = "weft://localhost/bridge/frame.html";
        document.body.appendChild(frame);
        var other = document.createElement("iframe");
        other.src = "https://%s/frame";
        document.body.appendChild(other);
      }).then(function () { return true; })""" % h.server.host())
    none = {"internals": "undefined", "marker": "undefined", "ipc": "undefined"}
    seen = h.server.eval("document.getElementById('same').contentWindow.seen")
    check(seen == none, "the same-origin frame: %r" % seen)
    later = h.server.eval("""(function (w) {
        return {internals: typeof w.__WEFT_INTERNALS__, marker: typeof w.isWeft, ipc: typeof w.ipc};
      })(document.getElementById('same').contentWindow)""")
    check(later == none, "the same-origin frame after loading: %r" % later)
    check(h.server.wait_report("frame")["data"] == none, "the cross-origin frame")
    check(h.server.eval("typeof __WEFT_INTERNALS__.invoke") == "function", "the main frame has the bridge")


# Bodies a page can build but the transport never sends. WebKit cannot hand the shell a body that holds a
# Blob, so the shell reads a body only when the request carries the invoke key, which only the transport has.
# Each with its content type (None: what the engine gives the body) and the reply to a wrong key: a body
# that is not read is never parsed, so only a content type the shell does not take is refused.
DROPPED = [204, None, None, ""]
HOSTILE_BODIES = [
    ("a Blob", "new Blob([new Uint8Array(bytesOf(300000))])", None, DROPPED),
    ("a typed Blob", "new Blob(['{}'], {type: 'application/json'})", None, DROPPED),
    ("a FormData with a file", """(function () {
        var form = new FormData();
        form.append("name", "value");
        form.append("file", new File(["file content"], "a.txt", {type: "text/plain"}));
        return form;
      })()""", None, [500, "text/plain", None, "content type multipart/form-data is not implemented"]),
    ("10,000-deep JSON", "deepJson(10000)", "application/json", DROPPED),
]


def hostile_init(headers, body):
    return "{method: 'POST', headers: %s, body: %s}" % (headers, body)


def test_hostile_bodies_leave_the_shell_running(h):
    app, key = launch(h)
    echo = "plugin:e2e|echo"
    wrong = json.dumps(key[:-1] + ("0" if key[-1] != "0" else "1"))
    for name, body, content_type, expected in HOSTILE_BODIES:
        missing = send(h, echo, hostile_init("headers('', %s)" % json.dumps(
            {"Weft-Invoke-Key": None, "Content-Type": content_type}), body))
        check(missing == [500, "text/plain", None, "missing Weft-Invoke-Key header"], "%s: %r" % (name, missing))
        dropped = send(h, echo, hostile_init("headers(%s, %s)" % (wrong, json.dumps({"Content-Type": content_type})),
                                             body))
        check(dropped == expected, "%s with a wrong key: %r" % (name, dropped))
        put = send(h, echo, "{method: 'PUT', body: %s}" % body)
        check(put == [405, "text/plain", None, "only POST and OPTIONS are allowed"], "%s by PUT: %r" % (name, put))

    # With the key, what a body can hold safely is read and refused.
    deep = send(h, echo, post(key, {}, body="deepJson(10000)"))
    check(deep == [500, "text/plain", None, "JSON nesting exceeds the limit of 512 levels"],
          "10,000-deep JSON with the key: %r" % deep)
    form = send(h, echo, hostile_init("headers(%s, {'Content-Type': null})" % json.dumps(key),
                                      "(function () { var f = new FormData(); f.append('a', 'b'); return f; })()"))
    check(form == [500, "text/plain", None, "content type multipart/form-data is not implemented"],
          "a FormData with the key: %r" % form)
    by_transport = h.server.eval("call(%s, JSON.parse(deepJson(10000)))" % json.dumps(echo))
    check(by_transport == ["error", deep[3]], "10,000-deep JSON through invoke: %r" % by_transport)
    h.server.eval("ipc.postMessage(deepJson(10000)); true")
    check(h.server.eval("call('plugin:window|title')") == ["ok", "Tarnwell"], "the local page is answered")

    # Any page may post to the scheme: the remote page too.
    h.server.send("location.href = 'https://%s/'" % h.server.host())
    h.server.wait_report("loaded", count=2)
    h.server.route("/bodies.js", BODY_HELPERS, content_type="text/javascript")
    h.server.eval("""new Promise(function (resolve) {
        var script = document.createElement("script");
        script.src = "/bodies.js";
        script.onload = resolve;
        document.head.appendChild(script);
      }).then(function () { return true; })""")
    for name, body, _, _ in HOSTILE_BODIES:
        reply = h.server.eval("""fetch("ipc://localhost/plugin%%3Ae2e%%7Cecho", %s).then(function (r) {
            return r.text().then(function (t) { return [r.status, t]; }); })""" % hostile_init("{}", body))
        check(reply == [500, "missing Weft-Invoke-Key header"], "%s from the remote page: %r" % (name, reply))
    check(h.server.eval("call('plugin:window|title')") == ["error", "Command plugin:window|title not allowed by ACL"],
          "the remote page is answered")
    check(app.proc.poll() is None, "the application is alive")
    check(h.display.find_windows("^Tarnwell$"), "the window is still there")


# The local page's helpers that the hostile bodies use, for the remote page.
BODY_HELPERS = """
function bytesOf(n) { var b = []; for (var i = 0; i < n; i++) { b.push((i * 7 + 3) % 256); } return b; }
function deepJson(depth) { return "[".repeat(depth) + "]".repeat(depth); }
function call(command, payload, options) {
  return window.__WEFT_INTERNALS__.invoke(command, payload, options).then(
    function (value) { return ["ok", value]; }, function (error) { return ["error", error]; });
}
"""


# What a hostile web process sends on the fast road (tests/e2e/hostile_extension), and the start of the
# refusal the UI process answers each with.
HOSTILE_MESSAGES = {
    "wrong size": "refused shared bytes: the memory file holds 16 bytes",
    "unsealed": "refused shared bytes: the memory file is not sealed against",
    "writable": "refused shared bytes: the memory file is not sealed against",
    "not a memory file": "refused shared bytes: the descriptor is not a sealable memory file",
    "truncated list": "refused shared bytes: the message names descriptor 1",
    "no list": "refused shared bytes: the message names descriptor 0",
    "bytes without a descriptor": "refused shared bytes: the message declares 16 bytes but names no descriptor",
    "other version": "refused a fast-road call: the web-process extension's version 0.0.0+other is not",
    "other parameters": "refused a fast-road call: its parameters are not (ssti)",
    "batch with a descriptor": "refused shared bytes: the message's descriptor list holds 1 descriptors, 0 expected",
    "empty batch": "refused a fast-road batch: it holds 0 calls, 1 to 1000 expected",
    "batch too long": "refused a fast-road batch: it holds 1001 calls, 1 to 1000 expected",
    "batch of another version": "refused a fast-road batch: the web-process extension's version 0.0.0+other is not",
    "batch with other parameters": "refused a fast-road batch: its parameters are not (stas)",
}


def test_hostile_web_process_is_refused_and_the_shell_runs_on(h):
    extensions = os.path.join(os.path.dirname(os.path.abspath(h.app_path)), "hostile-extensions")
    check(os.path.isfile(os.path.join(extensions, "libtarnwell-hostile-extension.so")), "the hostile extension")
    # The road is on here whatever the run's switch says: this is the road's own test.
    app = h.launch_local(PAGE, TARNWELL_E2E_WEB_EXTENSIONS_DIR=extensions, TARNWELL_E2E_FAST_ROAD=UNSET)
    app.window()
    h.server.wait_report("loaded")
    replies = h.server.eval("""new Promise(function (resolve) {
        var replies = {};
        __hostileRun(function (name, reply, text, remaining) {
          replies[name] = [reply, text];
          if (remaining === 0) { resolve(replies); }
        });
      })""")
    check(sorted(replies) == sorted(HOSTILE_MESSAGES), "every message answered: %r" % sorted(replies))
    for name, start in HOSTILE_MESSAGES.items():
        reply, text = replies[name]
        check(reply == "weft-fast.error" and text.startswith(start), "%s: %r %r" % (name, reply, text))
        check(start not in app.stderr(), "%s: not written on standard error" % name)
    # The shell runs on, and the page's own calls still take the fast road and are answered.
    check(h.server.eval("call('plugin:window|title')") == ["ok", "Tarnwell"], "the page's own call")
    check(app.window() is not None, "the window is still there")
