"""The bridge's internals out of the page's reach: a hostile remote page never sees the invoke key, what a
replaced document sent never runs, sub-frames reach nothing, floods leave the window responsive, and channel
data goes only to the page it was sent to."""

import json
import os
import time

from harness import check, wait_until

WRONG_KEY_LINE = "invoke key"

# Installed by a hostile page: replaces globals and prototype methods with wrappers that record, as text,
# every value they are called with or give back (and the related targets of events on the document and
# window), then call the original. __record.text() gives all of it; recording stops while it is read.
RECORDER = r"""
(function () {
  var apply = Reflect.apply, construct = Reflect.construct, define = Object.defineProperty;
  var toText = String, stringify = JSON.stringify, hasInstance = Function.prototype[Symbol.hasInstance];
  var records = [], on = true;
  function note(value) {
    if (!on) { return; }
    on = false;
    try {
      records[records.length] = toText(value);
      if (value !== null && typeof value === "object") { records[records.length] = stringify(value); }
    } catch (e) {
    } finally { on = true; }
  }
  function wrap(object, name) {
    var original = object[name];
    if (typeof original !== "function") { return; }
    var wrapper = function () {
      var args = [];
      for (var i = 0; i < arguments.length; i++) { args[i] = arguments[i]; note(arguments[i]); }
      note(this);
      var result = new.target ? construct(original, args, new.target) : apply(original, this, args);
      note(result);
      return result;
    };
    define(object, name, {value: wrapper, writable: true, configurable: true});
  }
  wrap(window, "String");
  wrap(JSON, "stringify");
  wrap(JSON, "parse");
  wrap(Function.prototype, "call");
  wrap(Function.prototype, "apply");
  wrap(Map.prototype, "get");
  wrap(Map.prototype, "set");
  ["push", "join", "map", "forEach", "indexOf", "slice", "splice", "concat", "every", "filter", "some",
   "includes", "reduce"].forEach(function (name) { wrap(Array.prototype, name); });
  var then = Promise.prototype.then;
  define(Promise.prototype, "then", {configurable: true, writable: true, value: function (done, failed) {
    note(this);
    return apply(then, this, [
      typeof done === "function" ? function (v) { note(v); return done(v); } : done,
      typeof failed === "function" ? function (e) { note(e); return failed(e); } : failed]);
  }});
  var typed = Object.getPrototypeOf(Uint8Array);
  [typed, Uint8Array, Uint16Array, Int8Array, Float64Array, ArrayBuffer, DataView, Map].forEach(function (c) {
    define(c, Symbol.hasInstance, {configurable: true, value: function (v) {
      note(v);
      return apply(hasInstance, this, [v]);
    }});
  });
  ["warn", "error", "log"].forEach(function (name) { wrap(console, name); });
  ["weft-link", "weft-hello", "message", "securitypolicyviolation"].forEach(function (type) {
    [window, document].forEach(function (target) {
      target.addEventListener(type, function (e) { note(e); note(e.relatedTarget); note(e.detail); note(e.data); },
                              true);
    });
  });
  define(Object.prototype, "toJSON", {configurable: true, get: function () { note(this); return undefined; }});
  window.__record = {text: function () { on = false; return records.join("\n"); }, count: function () {
    return records.length; }};
})();
"""

# What the hostile page does: invokes over the scheme and (with a header name fetch refuses) over the
# fallback, with payloads that call the page's hooks, fetches channel data and posts by hand.
HOSTILE_CALLS = r"""
(function () {
  var hooked = {__WEFT_TO_IPC_KEY__: function () { return "converted"; }};
  function settle(p) { return p.then(function (v) { return ["ok", v]; }, function (e) { return ["error", e]; }); }
  var calls = [
    settle(__WEFT_INTERNALS__.invoke("plugin:app|version", {a: new Map([["k", new Uint8Array([1, 2])]]), h: hooked})),
    settle(__WEFT_INTERNALS__.invoke("plugin:app|version", new Uint8Array([1, 2, 3]))),
    settle(__WEFT_INTERNALS__.invoke("plugin:__WEFT_CHANNEL__|fetch", null, {headers: {"Weft-Channel-Id": "0"}})),
    settle(__WEFT_INTERNALS__.invoke("plugin:app|version", {b: new Uint8Array([4]).buffer, h: hooked},
                                     {headers: {"a b": "1"}})),
  ];
  return Promise.all(calls).then(function (results) {
    // The fallback is taken for the rest of the page's life: these go by the message handler.
    return Promise.all([
      settle(__WEFT_INTERNALS__.invoke("plugin:window|title", {m: new Map([["x", hooked]])})),
      settle(__WEFT_INTERNALS__.invoke("plugin:__WEFT_CHANNEL__|fetch", null, {headers: {"Weft-Channel-Id": "1"}})),
    ]).then(function (more) { ipc.postMessage("{}"); return results.concat(more); });
  });
})()
"""

REFUSED = "Command %s not allowed by ACL"


def read_key(key_file):
    with open(key_file) as f:
        key = f.read()
    check(len(key) == 20, "the invoke key: %r" % key)
    return key


def key_search(key):
    """A script that walks everything reachable from the page's window and tells where the key is found."""
    return """(function (key) {
      var seen = new Set(), queue = [window], toSource = Function.prototype.toString;
      while (queue.length) {
        var o = queue.shift();
        if (o === null || (typeof o !== "object" && typeof o !== "function") || seen.has(o)) { continue; }
        seen.add(o);
        if (typeof o === "function") {
          try { if (Reflect.apply(toSource, o, []).indexOf(key) >= 0) { return "source"; } } catch (e) {}
        }
        var names;
        try { names = Reflect.ownKeys(o); } catch (e) { continue; }
        for (var i = 0; i < names.length; i++) {
          var v;
          try { v = o[names[i]]; } catch (e) { continue; }
          if (typeof v === "string" && v.indexOf(key) >= 0) { return "value " + String(names[i]); }
          queue.push(v);
        }
      }
      return "nowhere";
    })(%s)""" % json.dumps(key)


def test_hostile_remote_page_never_sees_the_key(h):
    key_file = os.path.join(h.root, "invoke-key")
    # The second visit forbids connecting to "ipc" by its content security policy.
    h.server.route("/csp", """<!doctype html><html><head><script src="/agent.js"></script></head>
        <body>csp</body></html>""", headers={"Content-Security-Policy": "connect-src 'self'"})
    app = h.launch(TARNWELL_E2E_INVOKE_KEY_FILE=key_file)
    app.window()
    h.server.wait_report("loaded")
    key = read_key(key_file)

    for visit in ("plain", "csp"):
        if visit == "csp":
            h.server.send("location.href = '/csp'")
            h.server.wait_report("loaded", count=2)
        check(h.server.eval("typeof window.webkit") == "undefined", "%s: no message handler in the page" % visit)
        check(h.server.eval("typeof window.__weftFastBlocks") == "undefined",
              "%s: no byte blocks object in the page" % visit)
        h.server.eval(RECORDER + "; true")
        results = h.server.eval(HOSTILE_CALLS)
        expected = [
            ["error", REFUSED % "plugin:app|version"],
            ["error", REFUSED % "plugin:app|version"],
            ["error", "data not found"],
            ["error", REFUSED % "plugin:app|version"],
            ["error", REFUSED % "plugin:window|title"],
            ["error", "data not found"],
        ]
        check(results == expected, "%s: every call answered as from a remote page: %r" % (visit, results))
        count = h.server.eval("__record.count()")
        check(count > 100, "%s: the hooks saw the bridge at work (%d records)" % (visit, count))
        recorded = h.server.eval("__record.text()")
        check(key not in recorded, "%s: no recorded value holds the key" % visit)
        check(h.server.eval(key_search(key)) == "nowhere", "%s: nothing the page reaches holds the key" % visit)
    check(WRONG_KEY_LINE not in app.stderr(), "the page sent no request with a wrong key:\n" + app.stderr())
    app.close_window(app.window())
    check(app.wait_exit() == 0, "exit status")


def test_a_replaced_document_does_not_run_as_local(h):
    key_file = os.path.join(h.root, "invoke-key")
    app = h.launch(TARNWELL_E2E_INVOKE_KEY_FILE=key_file)
    window = app.window()
    h.server.wait_report("loaded")
    key = read_key(key_file)
    # With the key, the remote page asks to hold the window's close from every handler that runs while it
    # goes away, by the message handler and by the scheme, and leaves for the shell's own page.
    h.server.eval("""(function (key) {
      var n = 0;
      function listen(from) {
        var callback = __WEFT_INTERNALS__.transformCallback(function () {});
        var message = {cmd: "plugin:event|listen", callback: callback, error: callback,
          payload: {event: "weft://close-requested", target: {kind: "Window", label: "main"},
                    handler: __WEFT_INTERNALS__.transformCallback(function () {})},
          options: {headers: {}}, __WEFT_INVOKE_KEY__: key};
        for (var i = 0; i < 5; i++) { ipc.postMessage(JSON.stringify(message)); n++; }
        fetch("ipc://localhost/plugin%%3Aevent%%7Clisten", {method: "POST", keepalive: true, body:
          JSON.stringify(message.payload), headers: {"Content-Type": "application/json", "Weft-Invoke-Key": key,
          "Weft-Callback": "1", "Weft-Error": "2"}}).catch(function () {});
      }
      ["pagehide", "unload", "visibilitychange", "beforeunload"].forEach(function (type) {
        window.addEventListener(type, function () { listen(type); });
      });
      document.addEventListener("visibilitychange", function () { listen("document"); });
      return true;
    })(%s)""" % json.dumps(key))
    h.server.send("location.href = 'weft://localhost/'")
    # The shell's page has no agent to ask: give the replaced document's messages, which arrive after the
    # shell's page has been committed, time to arrive.
    time.sleep(3)
    check(app.proc.poll() is None, "the application still runs")
    # Nothing holds the close: the window closes and the application ends.
    app.close_window(window)
    check(app.wait_exit() == 0, "no listener was recorded for the shell's page: exit status 0")
    check(WRONG_KEY_LINE not in app.stderr(), "the key was right all along:\n" + app.stderr())


# Each frame tries every road with the known key and reports what came back; {server} and {key} are filled.
FRAME_SCRIPT = r"""
(function () {
  var key = %(key)s, server = %(server)s, name = %(name)s;
  var message = JSON.stringify({cmd: "plugin:event|listen", callback: 1, error: 2,
    payload: {event: "weft://close-requested", target: {kind: "Window", label: "main"}, handler: 3},
    options: {headers: {}}, __WEFT_INVOKE_KEY__: key});
  var seen = {webkit: typeof window.webkit, internals: typeof window.__WEFT_INTERNALS__, ipc: typeof window.ipc};
  function attempt(label, act) {
    try { act(); seen[label] = "sent"; } catch (e) { seen[label] = "refused"; }
  }
  attempt("handler", function () { window.webkit.messageHandlers.ipc.postMessage(message); });
  attempt("parent", function () { parent.ipc.postMessage(message); });
  attempt("top", function () { top.__WEFT_INTERNALS__.invoke("plugin:event|listen", {}); });
  fetch("ipc://localhost/plugin%%3Ae2e%%7Cecho", {method: "POST", body: "{}", headers: {
      "Content-Type": "application/json", "Weft-Invoke-Key": key, "Weft-Callback": "1", "Weft-Error": "2"}})
    .then(function (r) { return r.text().then(function (t) { return [r.status, r.headers.get("Weft-Response"), t]; }); },
          function (e) { return "failed"; })
    .then(function (scheme) {
      seen.scheme = scheme;
      navigator.sendBeacon(server + "/report", new Blob([JSON.stringify({kind: "frame", data: {name: name,
        seen: seen}})], {type: "text/plain"}));
    });
})();
"""


def frame_html(h, key, name):
    script = FRAME_SCRIPT % {"key": json.dumps(key), "server": json.dumps("https://" + h.server.host()),
                             "name": json.dumps(name)}
    return "<!doctype html><html><body><script>" + script + "</script></body></html>"


def launch_bridge_page(h):
    key_file = os.path.join(h.root, "invoke-key")
    app = h.launch_local("bridge/index.html", TARNWELL_E2E_INVOKE_KEY_FILE=key_file, TARNWELL_E2E_TEST_SERVICE="1")
    app.window()
    h.server.wait_report("loaded")
    return app, read_key(key_file)


def test_sub_frames_reach_nothing(h):
    app, key = launch_bridge_page(h)
    h.server.route("/frame", frame_html(h, key, "cross-origin"))
    srcdoc = frame_html(h, key, "sandboxed")
    data = "data:text/html;base64," + __import__("base64").b64encode(frame_html(h, key, "data").encode()).decode()
    h.server.eval("""(function (server, srcdoc, data) {
        var frames = [["src", server + "/frame", null], ["srcdoc", srcdoc, "allow-scripts"], ["src", data, null]];
        frames.forEach(function (f) {
          var frame = document.createElement("iframe");
          if (f[2]) { frame.setAttribute("sandbox", f[2]); }
          frame[f[0]] = f[1];
          document.body.appendChild(frame);
        });
        return true;
      })(%s, %s, %s)""" % (json.dumps("https://" + h.server.host()), json.dumps(srcdoc), json.dumps(data)))
    h.server.wait_report("frame", count=3, timeout=60)
    reports = {r["data"]["name"]: r["data"]["seen"] for r in h.server.reports_of("frame")}
    check(sorted(reports) == ["cross-origin", "data", "sandboxed"], "every frame reported: %r" % reports)
    for name, seen in reports.items():
        check(seen["webkit"] == "undefined" and seen["internals"] == "undefined" and seen["ipc"] == "undefined",
              "%s: no bridge globals: %r" % (name, seen))
        check(seen["handler"] == "refused" and seen["parent"] == "refused" and seen["top"] == "refused",
              "%s: no road to the handler: %r" % (name, seen))
        # With the key, the scheme classifies a frame by its own origin: never answered as the local page.
        check(seen["scheme"] == "failed" or seen["scheme"][1] != "ok", "%s: the scheme: %r" % (name, seen))
    check(h.server.eval("call('plugin:window|title')") == ["ok", "Tarnwell"], "the local page is answered")
    window = app.window()
    app.close_window(window)
    check(app.wait_exit() == 0, "no frame holds the close: exit status 0")


def timed_call(h):
    started = time.monotonic()
    answer = h.server.eval("call('plugin:window|title')", timeout=30)
    return answer, time.monotonic() - started


def test_floods_leave_the_window_responsive(h):
    app, key = launch_bridge_page(h)
    started = time.monotonic()
    # A cross-origin frame tries 200 times to post 16 MiB: it has no road to the shell.
    h.server.route("/flood", """<!doctype html><html><body><script>
        var big = "x".repeat(16 * 1024 * 1024), tried = 0;
        for (var i = 0; i < 200; i++) {
          try { window.webkit.messageHandlers.ipc.postMessage(big); } catch (e) {}
          try { parent.ipc.postMessage(big); } catch (e) {}
          tried++;
        }
        navigator.sendBeacon(%s + "/report", new Blob([JSON.stringify({kind: "flooded", data: tried})],
                             {type: "text/plain"}));
        </script></body></html>""" % json.dumps("https://" + h.server.host()))
    h.server.eval("""(function (src) { var f = document.createElement("iframe"); f.src = src;
        document.body.appendChild(f); return true; })(%s)""" % json.dumps("https://" + h.server.host() + "/flood"))
    check(h.server.wait_report("flooded", timeout=120)["data"] == 200, "the frame made its attempts")
    # The page itself posts texts over the limit: refused before they reach the shell.
    h.server.eval("""(function () { var big = "{" + " ".repeat(17 * 1024 * 1024) + "}";
        for (var i = 0; i < 20; i++) { ipc.postMessage(big); } return true; })()""")
    answer, took = timed_call(h)
    check(answer == ["ok", "Tarnwell"] and took < 2, "answered in %.2f s after the 16 MiB floods: %r" % (took, answer))

    # 100,000 requests with a wrong key, by the message handler and some by the scheme, sent in the
    # background in steps so that the page can still ask; its calls are answered meanwhile.
    wrong = key[:-1] + ("0" if key[-1] != "0" else "1")
    h.server.eval("""(function (wrong) {
        var text = JSON.stringify({cmd: "plugin:e2e|echo", callback: 1, error: 2, payload: {}, options: {headers: {}},
                                   __WEFT_INVOKE_KEY__: wrong});
        var left = 100000;
        function step() {
          for (var i = 0; i < 500 && left > 0; i++, left--) {
            if (left %% 1000 === 0) {
              fetch("ipc://localhost/plugin%%3Ae2e%%7Cecho", {method: "POST", body: "{}", headers: headers(wrong, {})});
            } else {
              ipc.postMessage(text);
            }
          }
          if (left > 0) { setTimeout(step, 0); } else { __report("flood sent", null); }
        }
        step();
        return true; })(%s)""" % json.dumps(wrong))
    answered = 0
    while not h.server.reports_of("flood sent"):
        answer, took = timed_call(h)
        check(answer == ["ok", "Tarnwell"] and took < 2,
              "answered in %.2f s during the wrong-key flood: %r" % (took, answer))
        answered += 1
    check(answered >= 2, "calls were made during the flood: %d" % answered)
    wait_until(lambda: h.server.eval("call('plugin:e2e|echo', {done: 1})") == ["ok", {"done": 1}], 60,
               "the flood to be handled")
    answer, took = timed_call(h)
    check(answer == ["ok", "Tarnwell"] and took < 2, "answered in %.2f s after the flood: %r" % (took, answer))
    elapsed = time.monotonic() - started
    lines = [line for line in app.stderr().splitlines() if WRONG_KEY_LINE in line]
    check(1 <= len(lines) <= 2 + elapsed, "at most one line a second: %d lines in %.1f s" % (len(lines), elapsed))
    for line in lines:
        check(key not in line and wrong not in line, "the line names no key: %r" % line)
    check(app.proc.poll() is None and h.display.find_windows("^Tarnwell$"), "the application and window are there")


def test_channel_data_goes_only_to_its_page(h):
    app, key = launch_bridge_page(h)
    stored = h.server.eval("call('plugin:e2e|store', {json: '{\"secret\":[1,2,3]}'})")
    check(stored[0] == "ok" and isinstance(stored[1], int), "stored: %r" % stored)
    data_id = stored[1]
    # A remote frame in the same web view asks for it, by invoke's road with the key: not its data.
    h.server.route("/fetcher", """<!doctype html><html><body><script>
        fetch("ipc://localhost/plugin%%3A__WEFT_CHANNEL__%%7Cfetch", {method: "POST", headers: {
          "Weft-Invoke-Key": %s, "Weft-Callback": "1", "Weft-Error": "2", "Weft-Channel-Id": "%d"}})
          .then(function (r) { return r.text().then(function (t) { return [r.status, r.headers.get("Weft-Response"), t]; }); },
                function (e) { return String(e); })
          .then(function (reply) {
            navigator.sendBeacon(location.origin + "/report", new Blob([JSON.stringify({kind: "fetched", data: reply})],
                                 {type: "text/plain"}));
          });
        </script></body></html>""" % (json.dumps(key), data_id))
    h.server.eval("""(function (src) { var f = document.createElement("iframe"); f.src = src;
        document.body.appendChild(f); return true; })(%s)""" % json.dumps("https://" + h.server.host() + "/fetcher"))
    reply = h.server.wait_report("fetched")["data"]
    check(reply == [200, "error", '"data not found"'], "the remote frame: %r" % reply)
    # The owner still gets its data, once.
    fetch = "call('plugin:__WEFT_CHANNEL__|fetch', null, {headers: {'Weft-Channel-Id': '%d'}})" % data_id
    check(h.server.eval(fetch) == ["ok", {"secret": [1, 2, 3]}], "the owner gets its data")
    check(h.server.eval(fetch) == ["error", "data not found"], "and only once")


def test_channel_data_goes_only_to_its_web_view(h):
    # A second window ("other") shows a local page of the same origin in a web view of its own.
    other = {"label": "other", "url": "weft://localhost/bridge/other.html?server=" + h.server.host()}
    app = h.launch_local("bridge/index.html", TARNWELL_E2E_TEST_SERVICE="1",
                         TARNWELL_E2E_SECOND_WINDOW_JSON=json.dumps(other))
    app.window()
    h.server.wait_report("loaded")
    check(h.server.wait_report("other loaded")["data"] == "other", "the second page is in the window \"other\"")
    stored = h.server.eval("call('plugin:e2e|store', {json: '{\"secret\":[4,5,6]}'})")
    check(stored[0] == "ok" and isinstance(stored[1], int), "stored: %r" % stored)
    h.server.route("/data-id", str(stored[1]).encode(), headers={"Content-Type": "text/plain"})
    reply = h.server.wait_report("other fetched")["data"]
    check(reply == ["error", "data not found"], "the other web view: %r" % reply)
    fetch = "call('plugin:__WEFT_CHANNEL__|fetch', null, {headers: {'Weft-Channel-Id': '%d'}})" % stored[1]
    check(h.server.eval(fetch) == ["ok", {"secret": [4, 5, 6]}], "the owner still gets its data")
