"""The main window as a window manager sees it: where it opens, what "weft://move" reports, the record's
switches at creation, and state queries answered from what the window manager reports.

Runs under openbox, under metacity and with no window manager (see CMakeLists.txt): each frames and places
windows differently, and only a window manager can disagree with what the window asked for."""

import json

from harness import check, wait_until

PAGE = "events/index.html"


def start(h, **window_keys):
    """Starts the application on the events page, with keys put over the main window's record."""
    env = {"TARNWELL_E2E_WINDOW_JSON": json.dumps(window_keys)} if window_keys else {}
    app = h.launch_local(PAGE, **env)
    window = app.window()
    h.server.wait_report("loaded")
    return app, window


def call(h, command, payload=None):
    return h.server.eval("call(%s, %s)" % (json.dumps(command), json.dumps(payload or {})))


def work_area(h):
    """The screen's work area (x, y, width, height) as the window manager publishes it; the whole screen
    (Xvfb's 1600 by 1000) without one."""
    out = h.display.run("xprop", "-root", "_NET_WORKAREA", check_status=False)
    if "=" not in out:
        return (0, 0, 1600, 1000)
    return tuple(int(v) for v in out.split("=", 1)[1].split(",")[:4])


def test_opens_centred_and_move_reports_the_outer_position(h):
    app, window = start(h)
    check(h.server.eval("[innerWidth, innerHeight]") == [1280, 860], "viewport %r"
          % h.server.eval("[innerWidth, innerHeight]"))

    # Centred on the work area, frame included (a window manager's title bar counts).
    def placed():
        x, y, width, height = h.display.outer_geometry(window)
        area_x, area_y, area_width, area_height = work_area(h)
        centre = (area_x + (area_width - width) // 2, area_y + (area_height - height) // 2)
        return abs(x - centre[0]) <= 1 and abs(y - centre[1]) <= 1 and (x, y, centre)
    wait_until(placed, 30, "the window to be centred on the work area: %r in %r"
               % (h.display.outer_geometry(window), work_area(h)))
    x, y, width, height = h.display.outer_geometry(window)
    check(call(h, "plugin:window|outer_position") == {"ok": {"x": x, "y": y}}, "outer position %r, frame at %r"
          % (call(h, "plugin:window|outer_position"), (x, y)))
    check(call(h, "plugin:window|outer_size") == {"ok": {"width": width, "height": height}}, "outer size %r"
          % call(h, "plugin:window|outer_size"))

    listened = h.server.eval("listenAs('move', 'weft://move', {kind: 'Window', label: 'main'})")
    check("ok" in listened, "listen %r" % listened)
    # Moved as a window manager would on the user's behalf, then as a program asks it (the position is the
    # frame's, with the north-west gravity GTK sets).
    for count, (to_x, to_y) in enumerate([(100, 70), (333, 41)], start=1):
        h.display.run("xdotool", "windowmove", str(window), str(to_x), str(to_y))
        wait_until(lambda: h.display.outer_geometry(window)[:2] != (x, y), 30, "the window to move")
        moved = h.server.eval("delivered('move', %d)" % count)
        position = call(h, "plugin:window|outer_position")["ok"]
        frame = h.display.outer_geometry(window)[:2]
        check(moved["payload"] == position == {"x": frame[0], "y": frame[1]},
              "move %d: event %r, outer_position %r, frame at %r" % (count, moved["payload"], position, frame))
        x, y = frame

    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def offers(h, window, action):
    return "_NET_WM_ACTION_" + action in h.display.atoms(window, "_NET_WM_ALLOWED_ACTIONS")


def allowed_actions(h, window):
    return wait_until(lambda: h.display.atoms(window, "_NET_WM_ALLOWED_ACTIONS"), 30, "the allowed actions")


# What each window manager offers a window whose record turns maximize and minimize off: metacity follows
# the Motif functions; openbox reads them but keeps its maximize and minimize on by its own rule. With no
# window manager nothing is offered or refused, and the queries answer what the record asked for.
OFFERED_WITHOUT_MAXIMIZE_AND_MINIMIZE = {
    "metacity": {"MAXIMIZE_HORZ": False, "MAXIMIZE_VERT": False, "MINIMIZE": False, "CLOSE": True},
    "openbox": {"MAXIMIZE_HORZ": True, "MAXIMIZE_VERT": True, "MINIMIZE": True, "CLOSE": True},
}


def test_creation_switches_reach_the_window_manager(h):
    manager = h.display.window_manager
    app, window = start(h, maximizable=False, minimizable=False, focusable=False, maxWidth=1400, maxHeight=900)
    # What every window manager is told: the Motif functions (move, resize and close only), the input hint
    # and the largest size (the content's, with the menu bar).
    motif = h.display.run("xprop", "-id", str(window), "_MOTIF_WM_HINTS")
    functions = int(motif.split("=", 1)[1].split(",")[1], 16)
    check(functions == 0x2 | 0x4 | 0x20, "Motif functions %#x (%r)" % (functions, motif))
    hints = h.display.run("xprop", "-id", str(window), "WM_HINTS", "WM_NORMAL_HINTS")
    check("Client accepts input or input focus: False" in hints, "input hint %r" % hints)
    bar = h.display.geometry(window)[1] - h.server.eval("innerHeight")
    check("program specified maximum size: 1400 by %d" % (900 + bar) in hints, "largest size %r" % hints)

    states = {name: call(h, "plugin:window|" + name)["ok"]
              for name in ("is_maximizable", "is_minimizable", "is_closable", "is_resizable")}
    if manager is None:
        expected = {"is_maximizable": False, "is_minimizable": False, "is_closable": True, "is_resizable": True}
    else:
        allowed_actions(h, window)
        offered = {action: offers(h, window, action) for action in OFFERED_WITHOUT_MAXIMIZE_AND_MINIMIZE[manager]}
        check(offered == OFFERED_WITHOUT_MAXIMIZE_AND_MINIMIZE[manager], "%s offers %r" % (manager, offered))
        expected = {"is_maximizable": offered["MAXIMIZE_HORZ"], "is_minimizable": offered["MINIMIZE"],
                    "is_closable": True, "is_resizable": True}
    check(states == expected, "states %r, expected %r" % (states, expected))
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")

    # A window that cannot be resized asks to be maximizable, but a window manager that does not maximize
    # fixed-size windows says so, and the query follows it. This one also gives its position: the frame's
    # top-left corner goes there.
    app, window = start(h, resizable=False, x=100, y=50)
    wait_until(lambda: h.display.outer_geometry(window)[:2] == (100, 50), 30,
               "the window at 100, 50: %r" % (h.display.outer_geometry(window),))
    if manager is None:
        expected = True
    else:
        allowed_actions(h, window)
        expected = offers(h, window, "MAXIMIZE_HORZ") and offers(h, window, "MAXIMIZE_VERT")
        check(not expected, "%s maximizes a fixed-size window: %r" % (manager, allowed_actions(h, window)))
    check(call(h, "plugin:window|is_maximizable") == {"ok": expected}, "is_maximizable %r"
          % call(h, "plugin:window|is_maximizable"))
    check(call(h, "plugin:window|is_resizable") == {"ok": False}, "is_resizable")
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")


def test_always_on_top_is_what_the_window_manager_applied(h):
    app, window = start(h, alwaysOnTop=True)
    if h.display.window_manager is not None:
        wait_until(lambda: "_NET_WM_STATE_ABOVE" in h.display.atoms(window, "_NET_WM_STATE"), 30,
                   "the window manager to keep the window above")
        # The window manager drops the state on its own (as a user's menu choice would): the query follows.
        h.display.run("wmctrl", "-i", "-r", str(window), "-b", "remove,above")
        wait_until(lambda: "_NET_WM_STATE_ABOVE" not in h.display.atoms(window, "_NET_WM_STATE"), 30,
                   "the state to go")
        check(call(h, "plugin:window|is_always_on_top") == {"ok": False}, "is_always_on_top after the change")
    else:
        check(call(h, "plugin:window|is_always_on_top") == {"ok": True}, "is_always_on_top as asked")
    app.close_window(window)
    check(app.wait_exit() == 0, "exit status")
