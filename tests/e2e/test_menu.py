"""The application menu in the real window: its keys, the Edit commands and the About dialog.

The menu page (local/menu) has two text fields, reports every key press ("key") and what lands in the
second field ("pasted"), and keeps Ctrl+Q for itself while cancelQuit is set. Plain Ctrl+Q is in
test_bridge.py.
"""

import os
import time

from harness import check, wait_until

PAGE = "menu/index.html"


def start(h):
    app = h.launch_local(PAGE)
    window = app.window()
    h.server.wait_report("loaded")
    return app, window


def keys(h, window, *names):
    """Gives window the keyboard focus, then presses each key (combinations such as "ctrl+c" included)."""
    h.display.run("xdotool", "windowfocus", "--sync", str(window))
    for name in names:
        h.display.run("xdotool", "key", "--clearmodifiers", name)


def key_report(h, key):
    """Waits until the page has reported a press of key; returns that report's data."""
    return wait_until(lambda: [r["data"] for r in h.server.reports_of("key") if r["data"]["key"] == key], 30,
                      "the page to see " + key)[-1]


def pasted(h, text):
    wait_until(lambda: text in [r["data"] for r in h.server.reports_of("pasted")], 30, "%r pasted" % text)


def menus(h):
    """The menu popups on the display (they carry the application's name, like its window)."""
    return set(h.display.find_windows("^Tarnwell$", popups=True)) - set(h.display.find_windows("^Tarnwell$"))


def open_menu(h, window, *moves):
    """Opens the menu bar with F10 and moves along it, waiting each time for the next menu to show."""
    shown = menus(h)
    for press in ("F10",) + moves:
        keys(h, window, press)
        previous = shown
        shown = wait_until(lambda: (lambda now: now if now and now != previous else None)(menus(h)), 30,
                           "a menu after " + press)


def edit_menu(h, window, ups):
    """Chooses an Edit item by moving up from the end: 1 Select All, 2 Paste, 3 Copy."""
    open_menu(h, window, "Right", "Right")
    keys(h, window, *(["Up"] * ups + ["Return"]))
    wait_until(lambda: not menus(h), 30, "the menu to close")


def test_page_keeps_quit_key(h):
    app, window = start(h)
    h.server.eval("cancelQuit = true")
    # The page sees each key before the menu does; Escape after Ctrl+Q reaches the page only once the web
    # view has answered for Ctrl+Q.
    keys(h, window, "ctrl+q", "Escape")
    key_report(h, "Escape")
    check(key_report(h, "q") == {"key": "q", "ctrl": True, "cancelled": True}, "the page cancelled Ctrl+Q")
    check(h.server.eval("1") == 1 and app.proc.poll() is None, "the application still runs")
    check(h.display.find_windows("^Tarnwell$") == [window], "the window stays")

    # Once the page lets the key pass, the menu's Quit ends the application.
    h.server.eval("cancelQuit = false")
    keys(h, window, "ctrl+q")
    check(app.wait_exit() == 0, "Quit ends the application with status 0")


def test_close_window_key(h):
    app, window = start(h)
    # Ctrl+W asks the window to close the way its title bar does: a page that listens is told and the
    # window stays.
    listener = h.server.eval("""__WEFT_INTERNALS__.invoke("plugin:event|listen", {event: "weft://close-requested",
        target: {kind: "Window", label: "main"},
        handler: __WEFT_INTERNALS__.transformCallback(function (e) { __report("event", e.event); })})""")
    keys(h, window, "ctrl+w")
    h.server.wait_report("event")
    check(h.server.reports_of("event")[0]["data"] == "weft://close-requested", "the page was told")
    check(h.server.eval("1") == 1 and h.display.find_windows("^Tarnwell$") == [window], "the window stays")

    # Without the listener Ctrl+W closes the window, and with its only window gone the application ends.
    h.server.eval("__WEFT_INTERNALS__.invoke('plugin:event|unlisten', {event: 'weft://close-requested', "
                  "eventId: %d})" % listener)
    keys(h, window, "ctrl+w")
    check(app.wait_exit() == 0, "exit status after Ctrl+W")


def test_edit_commands(h):
    app, window = start(h)
    check(h.server.eval("document.activeElement.id") == "source", "the first field has the focus")
    # From the keyboard: select all and copy in the first field, paste in the second.
    keys(h, window, "ctrl+a")
    wait_until(lambda: h.server.eval("var s = document.getElementById('source'); "
                                     "s.selectionStart === 0 && s.selectionEnd === s.value.length"),
               30, "the first field's text selected")
    keys(h, window, "ctrl+c", "Tab")
    wait_until(lambda: h.server.eval("document.activeElement.id") == "target", 30, "the second field focused")
    keys(h, window, "ctrl+v")
    pasted(h, "hello menu")
    # From the menu bar: Paste into the second field again.
    edit_menu(h, window, 2)
    pasted(h, "hello menuhello menu")
    # From the menu bar, in the first field with a new text: Select All, then Copy; pasted from the keyboard.
    h.server.eval("var source = document.getElementById('source'); source.value = 'from the menu'; "
                  "source.focus(); source.setSelectionRange(0, 0); true")
    edit_menu(h, window, 1)
    edit_menu(h, window, 3)
    keys(h, window, "Tab", "ctrl+a", "ctrl+v")
    pasted(h, "from the menu")
    check(app.proc.poll() is None, "the application still runs")


def test_about_dialog(h):
    app, window = start(h)
    open_menu(h, window)
    keys(h, window, "Return")  # the first item of the application menu: About Tarnwell
    about = wait_until(lambda: h.display.find_windows("^About Tarnwell$"), 30, "the About dialog")[0]

    # The dialog shows the window's icon (an image at its top, not a blank gap).
    shot = os.path.join(h.root, "about.png")
    width, _ = h.display.geometry(about)

    def icon_drawn():
        h.display.run("import", "-window", str(about), shot)
        crop = "96x96+%d+20" % (width // 2 - 48)
        return int(h.display.run("convert", shot, "-crop", crop, "-format", "%k", "info:")) > 20
    wait_until(icon_drawn, 10, "the icon drawn at the top of the dialog")

    # Read what the dialog shows: its name and version are selectable texts, the name focused first but not
    # shown selected. Each is selected and copied in the dialog and pasted into the page's second field.
    def copy_from_dialog(*presses):
        before = len(h.server.reports_of("pasted"))
        keys(h, about, *presses, "ctrl+a", "ctrl+c")
        h.display.run("xdotool", "windowfocus", "--sync", str(window))
        h.server.eval("var target = document.getElementById('target'); target.value = ''; target.focus(); true")
        keys(h, window, "ctrl+v")
        return wait_until(lambda: h.server.reports_of("pasted")[before:], 30, "a paste")[-1]["data"]

    before = len(h.server.reports_of("pasted"))
    keys(h, about, "ctrl+c")
    h.display.run("xdotool", "windowfocus", "--sync", str(window))
    h.server.eval("var target = document.getElementById('target'); target.value = 'unchanged'; target.focus(); true")
    keys(h, window, "ctrl+v")
    time.sleep(1)
    pasted = [r["data"] for r in h.server.reports_of("pasted")[before:]]
    check("Tarnwell" not in pasted, "nothing was selected when the dialog opened: %r" % pasted)
    check(copy_from_dialog() == "Tarnwell", "the dialog shows the product name")
    check(copy_from_dialog("Tab") == "0.1.0", "the dialog shows the version")

    # The menu's keys work from the dialog too: Quit ends the application.
    keys(h, about, "ctrl+q")
    check(app.wait_exit() == 0, "Quit from the About dialog")
