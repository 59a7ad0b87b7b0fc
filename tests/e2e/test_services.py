"""The core services from a local page (weft://localhost) in the main window: window and web-view queries
checked against the X window, images and menus made by the page, argument errors and refusals."""

import json
import os
import struct
import zlib

from harness import check, wait_until


def launch_local(h):
    """Starts the application on the services page; returns the app and its X window once the page runs."""
    app = h.launch_local("services/index.html")
    window = app.window()
    loaded = h.server.wait_report("loaded")
    check(loaded["href"].startswith("weft://localhost/services/index.html"), "the local page: %r" % loaded["href"])
    return app, window


def run(h, body):
    """Runs body (the body of an async function, with the page's call() and calls()) and returns its value."""
    return h.server.eval("(async function () { %s })()" % body)


def x_geometry(h, window):
    """Absolute position and size of an X window, from xwininfo."""
    values = {}
    for line in h.display.run("xwininfo", "-id", str(window)).splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]))


def ok(results, command):
    outcome = results[command]
    check("ok" in outcome, "%s failed: %r" % (command, outcome))
    return outcome["ok"]


def png_bytes(width, height, rgba):
    """A PNG file of straight RGBA pixels (8 bits per channel, no filtering)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


GRANTED_WINDOW_QUERIES = [
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "outer_position", "outer_size", "primary_monitor", "scale_factor",
    "scene_identifier", "theme", "title",
]


def test_window_and_webview_commands_match_the_x_window(h):
    app, window = launch_local(h)
    h.display.run("xdotool", "mousemove", "123", "234")
    commands = ["plugin:window|" + name for name in GRANTED_WINDOW_QUERIES]
    commands += [["plugin:window|monitor_from_point", {"x": 10, "y": 10}]]
    results = run(h, "var out = await calls(%s);"
                     "out.monitor_outside = await call('plugin:window|monitor_from_point', {x: -10, y: 5});"
                     "out.viewport = [innerWidth, innerHeight, devicePixelRatio];"
                     "return out;" % json.dumps(commands))
    w = lambda name: ok(results, "plugin:window|" + name)
    left, top, width, height = x_geometry(h, window)
    # With the window manager's frame (none without one).
    outer_left, outer_top, outer_width, outer_height = h.display.outer_geometry(window)
    inner_width, inner_height, ratio = results["viewport"]

    check(w("title") == "Tarnwell" == h.display.window_title(window), "title %r" % w("title"))
    check(w("scale_factor") == ratio == 1, "scale factor %r (device pixel ratio %r)" % (w("scale_factor"), ratio))
    check(w("outer_size") == {"width": outer_width, "height": outer_height}, "outer size %r, framed X window %dx%d"
          % (w("outer_size"), outer_width, outer_height))
    check(w("outer_position") == {"x": outer_left, "y": outer_top}, "outer position %r, framed X window at %d,%d"
          % (w("outer_position"), outer_left, outer_top))
    # The content area is the web view's: the page's viewport, below the menu bar, as wide as the window.
    inner = w("inner_size")
    check(inner == {"width": inner_width * ratio, "height": inner_height * ratio} and inner["width"] == width,
          "inner size %r, viewport %dx%d, X window %dx%d" % (inner, inner_width, inner_height, width, height))
    check(0 < height - inner["height"] < 100, "a menu bar above the content: %d pixels" % (height - inner["height"]))
    check(w("inner_position") == {"x": left, "y": top + height - inner["height"]}, "inner position %r"
          % w("inner_position"))
    check(w("cursor_position") == {"x": 123, "y": 234}, "cursor position %r" % w("cursor_position"))

    states = {name: w(name) for name in GRANTED_WINDOW_QUERIES if name.startswith("is_")}
    check(states == {"is_always_on_top": False, "is_closable": True, "is_decorated": True, "is_enabled": True,
                     "is_focused": True, "is_fullscreen": False, "is_maximizable": True, "is_maximized": False,
                     "is_minimizable": True, "is_minimized": False, "is_resizable": True, "is_visible": True},
          "states %r" % states)
    check(w("theme") == "light", "theme %r" % w("theme"))
    check(w("get_all_windows") == ["main"], "windows %r" % w("get_all_windows"))

    # Xvfb's one screen of 1600 by 1000.
    screen = {"name": w("primary_monitor")["name"], "size": {"width": 1600, "height": 1000},
              "position": {"x": 0, "y": 0}, "workArea": {"position": {"x": 0, "y": 0},
                                                         "size": {"width": 1600, "height": 1000}},
              "scaleFactor": 1}
    check(w("primary_monitor") == screen, "primary monitor %r" % w("primary_monitor"))
    check(w("current_monitor") == screen and w("available_monitors") == [screen], "monitors %r %r"
          % (w("current_monitor"), w("available_monitors")))
    check(w("monitor_from_point") == screen and results["monitor_outside"] == {"ok": None},
          "monitor from point %r %r" % (w("monitor_from_point"), results["monitor_outside"]))
    for name in ("activity_name", "scene_identifier"):
        check(results["plugin:window|" + name]["error"].startswith(name + " is not supported on this platform"),
              "%s: %r" % (name, results["plugin:window|" + name]))

    # Drag regions ask for this on a double click; the window manager maximizes (without one nothing does).
    toggled = run(h, "return call('plugin:window|internal_toggle_maximize', {});")
    check(toggled == {"ok": None}, "toggle maximize %r" % toggled)
    maximized = h.display.window_manager is not None
    wait_until(lambda: run(h, "return call('plugin:window|is_maximized', {});") == {"ok": maximized}, 30,
               "is_maximized to be %r" % maximized)
    if maximized:
        check(run(h, "return call('plugin:window|internal_toggle_maximize', {});") == {"ok": None}, "restore")
        wait_until(lambda: run(h, "return call('plugin:window|is_maximized', {});") == {"ok": False}, 30,
                   "the window to be restored")

    views = run(h, "return calls(['plugin:webview|get_all_webviews', 'plugin:webview|webview_size',"
                   " 'plugin:webview|webview_position', 'plugin:webview|internal_toggle_devtools']);")
    check(ok(views, "plugin:webview|get_all_webviews") == [{"label": "main", "windowLabel": "main"}],
          "web views %r" % views)
    check(ok(views, "plugin:webview|webview_size") == inner, "web view size %r" % views)
    check(ok(views, "plugin:webview|webview_position") == {"x": 0, "y": 0}, "web view position %r" % views)
    check(views["plugin:webview|internal_toggle_devtools"] ==
          {"error": "internal_toggle_devtools is not available: this build has no developer tools"},
          "devtools %r" % views["plugin:webview|internal_toggle_devtools"])

    # What the list does not grant is refused, and argument errors come back with their texts.
    refused = run(h, "return [await call('plugin:window|set_title', {value: 'x'}),"
                     " await call('plugin:window|monitor_from_point', {x: 1}),"
                     " await call('plugin:image|new', new Uint8Array([1, 2, 3, 4])),"
                     " await call('plugin:image|size', {rid: 'one'})];")
    check(refused == [{"error": "Command plugin:window|set_title not allowed by ACL"},
                      {"error": "command monitor_from_point missing required key y"},
                      {"error": "command new expected a value for key rgba but the IPC call used a bytes payload"},
                      {"error": "invalid args `rid` for command `size`: expected an unsigned 32-bit integer"}],
          "refusals %r" % refused)
    check(h.display.window_title(window) == "Tarnwell", "the title is unchanged")

    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def test_images_round_trip_and_are_released(h):
    pixels = [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120]
    path = os.path.join(h.root, "picture.png")
    with open(path, "wb") as f:
        f.write(png_bytes(3, 2, pixels))
    app, window = launch_local(h)

    made = run(h, """
        var made = await call('plugin:image|new', {rgba: %s, width: 3, height: 2});
        var fromBytes = await call('plugin:image|from_bytes', {bytes: %s});
        var fromPath = await call('plugin:image|from_path', {path: %s});
        var out = {made: made, fromBytes: fromBytes, fromPath: fromPath, images: []};
        for (var image of [made, fromBytes, fromPath]) {
          var size = await call('plugin:image|size', {rid: image.ok});
          var rgba = await call('plugin:image|rgba', {rid: image.ok});
          out.images.push({size: size, rgba: Array.from(new Uint8Array(rgba.ok))});
        }
        return out;""" % (json.dumps(pixels), json.dumps(list(png_bytes(3, 2, pixels))), json.dumps(path)))
    for image in made["images"]:
        check(image == {"size": {"ok": {"width": 3, "height": 2}}, "rgba": pixels}, "image %r" % image)

    # Closed images are gone; ids are not reused.
    closed = run(h, """
        var rid = %d;
        var first = await call('plugin:resources|close', {rid: rid});
        return [first, await call('plugin:image|size', {rid: rid}), await call('plugin:resources|close', {rid: rid})];
        """ % made["made"]["ok"])
    rid = made["made"]["ok"]
    check(closed == [{"ok": None}, {"error": "resource id %d not found" % rid},
                     {"error": "resource id %d not found" % rid}], "closing %r" % closed)

    cycles = run(h, """
        var last = null;
        for (var i = 0; i < 500; i++) {
          var image = await call('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1});
          var done = await call('plugin:resources|close', {rid: image.ok});
          if (done.error) { return done; }
          last = image.ok;
        }
        return {last: last, after: await call('plugin:image|size', {rid: last})};""")
    check(cycles["after"] == {"error": "resource id %d not found" % cycles["last"]}, "cycles %r" % cycles)
    bad = run(h, "return [await call('plugin:image|new', {rgba: [1, 2, 3], width: 1, height: 1}),"
                 " await call('plugin:image|from_bytes', {bytes: [1, 2, 3]}),"
                 " await call('plugin:image|from_path', {path: '/nonexistent/picture.png'})];")
    check(bad[0] == {"error": "the image data holds 3 bytes; 1 x 1 RGBA pixels need 4"}, "bad rgba %r" % bad[0])
    check(bad[1]["error"].startswith("the image could not be decoded"), "bad bytes %r" % bad[1])
    check(bad[2]["error"].startswith("cannot read the image file /nonexistent/picture.png"), "bad path %r" % bad[2])

    # Images still held at exit are released with the rest; the process ends cleanly.
    run(h, "return call('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1});")
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def test_menus_built_by_the_page_show_and_act(h):
    app, window = launch_local(h)
    built = run(h, """
        window.chosen = [];
        var handler = window.__WEFT_INTERNALS__.transformCallback(function (message) {
          window.chosen.push(message.message);
          __report('chosen', message.message);
        });
        var channel = '__CHANNEL__:' + handler;
        var bar = await call('plugin:menu|new', {kind: 'Menu', handler: channel, options: {id: 'bar', items: [
          {kind: 'Submenu', id: 'tools', text: 'Tools', items: [
            {kind: 'MenuItem', id: 'alpha', text: 'Alpha', accelerator: 'Ctrl+Shift+K'},
            {kind: 'Check', id: 'beta', text: 'Beta', checked: true, accelerator: 'Ctrl+Shift+J'},
            {kind: 'Predefined', item: 'Separator'},
            {kind: 'Icon', id: 'gamma', text: 'Gamma', icon: {rgba: [0, 0, 255, 255], width: 1, height: 1}}]}]}});
        var items = await call('plugin:menu|items', {rid: bar.ok.rid});
        var tools = items.ok[0].rid;
        var inner = await call('plugin:menu|items', {rid: tools});
        var texts = [];
        for (var item of inner.ok) { texts.push((await call('plugin:menu|text', {rid: item.rid})).ok); }
        var shown = await call('plugin:menu|set_as_window_menu', {rid: bar.ok.rid});
        return {bar: bar, items: items, inner: inner, texts: texts, shown: shown};""")
    check(built["bar"]["ok"]["id"] == "bar", "menu %r" % built["bar"])
    check([item["id"] for item in built["inner"]["ok"]] == ["alpha", "beta", built["inner"]["ok"][2]["id"], "gamma"],
          "items %r" % built["inner"])
    check(built["texts"] == ["Alpha", "Beta", "", "Gamma"], "texts %r" % built["texts"])
    check(built["shown"] == {"ok": None}, "shown %r" % built["shown"])

    # The page's menu bar carries the items' shortcuts; choosing an item tells the page and flips a check.
    h.display.run("xdotool", "mousemove", "--window", str(window), "400", "300", "click", "1")
    h.display.focus_and_keys(window, ("key", "ctrl+shift+k"))
    check(h.server.wait_report("chosen")["data"] == "alpha", "alpha chosen")
    h.display.focus_and_keys(window, ("key", "ctrl+shift+j"))
    check(h.server.wait_report("chosen", count=2)["data"] == "beta", "beta chosen")
    beta = built["inner"]["ok"][1]["rid"]
    check(run(h, "return call('plugin:menu|is_checked', {rid: %d});" % beta) == {"ok": False}, "beta unchecked")

    # A disabled item does nothing.
    run(h, "return call('plugin:menu|set_enabled', {rid: %d, enabled: false});" % built["inner"]["ok"][0]["rid"])
    h.display.focus_and_keys(window, ("key", "ctrl+shift+k"))
    h.display.focus_and_keys(window, ("key", "ctrl+shift+j"))
    check(h.server.wait_report("chosen", count=3)["data"] == "beta", "only beta chosen again")
    check(run(h, "return window.chosen;") == ["alpha", "beta", "beta"], "chosen items")

    # A context menu opens as a surface of its own over the window, at the page's position.
    before = len(h.display.viewable_toplevels())
    tools = built["items"]["ok"][0]["rid"]
    popped = run(h, "return call('plugin:menu|popup', {rid: %d, at: {Logical: {x: 50, y: 60}}});" % tools)
    check(popped == {"ok": None}, "popup %r" % popped)
    wait_until(lambda: len(h.display.viewable_toplevels()) > before, 30, "the context menu to show")
    h.display.run("xdotool", "key", "Escape")
    wait_until(lambda: len(h.display.viewable_toplevels()) == before, 30, "the context menu to close")

    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")
