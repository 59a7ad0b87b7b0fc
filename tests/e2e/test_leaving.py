"""No work is lost on the way out: Quit, the close button and a termination signal ask a page with unsaved
work first; staying keeps the window and the work, leaving ends as before; a hung page does not block Quit."""

import os
import signal
import time

from harness import check, wait_until

EDITOR = """<!doctype html><html><head><script src="/agent.js"></script></head><body style="margin: 0">
    <input id="draft" style="position: absolute; left: 20px; top: 20px; width: 300px; height: 40px">
    <script>
      // Unsaved work: the page asks before it goes while the draft holds text.
      addEventListener("beforeunload", (event) => {
        if (document.getElementById("draft").value) { event.preventDefault(); event.returnValue = ""; }
      });
    </script></body></html>"""

QUESTION = "^Leave page\\?$"


def type_draft(h, window, above, text):
    # Typing is the user's own gesture, which the engine needs before a page may ask.
    h.server.eval("document.getElementById('draft').focus(); true")
    h.display.run("xdotool", "mousemove", "--window", str(window), "60", str(40 + above), "click", "1")
    wait_until(lambda: h.server.eval("document.activeElement.id") == "draft", 30, "the draft focused")
    h.display.focus_and_keys(window, ("type", text))
    wait_until(lambda: h.server.eval("document.getElementById('draft').value") == text, 30, "the draft typed")


def ask_to_go(app, h, window, how):
    if how == "ctrl+q":
        h.display.focus_and_keys(window, ("key", "ctrl+q"))
    elif how == "close button":
        app.close_window(window)
    else:
        os.kill(app.proc.pid, signal.SIGTERM)


def start_with_draft(h, text, loads=1):
    """Starts the application on the editor and types a draft into it: unsaved work."""
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded", count=loads)
    above = h.display.geometry(window)[1] - h.server.eval("innerHeight")
    type_draft(h, window, above, text)
    return app, window


def asked(app, h, window, how):
    """Asks the application to go the given way and returns the window of the page's question."""
    ask_to_go(app, h, window, how)
    return wait_until(lambda: h.display.find_windows(QUESTION), 30, "%s: the question" % how)[0]


def test_unsaved_work_is_asked_about_and_stays_or_leaves(h):
    h.server.route("/", EDITOR)
    app, window = start_with_draft(h, "unsaved words")

    # Each way out asks; "Stay" keeps the window, the page and its draft.
    for how in ("ctrl+q", "close button", "SIGTERM"):
        question = asked(app, h, window, how)
        time.sleep(0.5)
        check(app.proc.poll() is None, "%s: still running while asked" % how)
        h.display.focus_and_keys(question, ("key", "alt+s"))
        wait_until(lambda: not h.display.find_windows(QUESTION), 30, "%s: the question gone" % how)
        time.sleep(1)
        check(app.proc.poll() is None, "%s: stayed" % how)
        check(h.display.find_windows("^Tarnwell$") == [window], "%s: the window stays" % how)
        check(h.server.eval("document.getElementById('draft').value") == "unsaved words", "%s: the draft" % how)
    check(len(h.server.reports_of("loaded")) == 1, "the page was never reloaded")

    # "Leave" ends the application as before.
    question = asked(app, h, window, "ctrl+q")
    h.display.focus_and_keys(question, ("key", "alt+l"))
    check(app.wait_exit(timeout=15) == 0, "left: exit status %r" % app.status)


def test_a_second_quit_while_asked_quits(h):
    h.server.route("/", EDITOR)
    app, window = start_with_draft(h, "draft")
    question = asked(app, h, window, "close button")
    h.display.focus_and_keys(question, ("key", "ctrl+q"))
    check(app.wait_exit(timeout=15) == 0, "exit status %r" % app.status)


def test_pages_that_do_not_ask_or_cannot_answer_do_not_keep_quit(h):
    h.server.route("/", EDITOR)
    # Nothing typed: the page lets go at once.
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    started = time.monotonic()
    h.display.focus_and_keys(window, ("key", "ctrl+q"))
    check(app.wait_exit(timeout=15) == 0, "nothing to save: exit status %r" % app.status)
    check(time.monotonic() - started < 2, "nothing to save: at once")

    # A hung page (an endless script, after it was given unsaved work) cannot answer: once the engine has
    # found it not responding, Quit works from the keyboard and ends all the same after the page has had
    # its few seconds; a termination signal needs no key.
    for index, how in enumerate(("ctrl+q", "SIGTERM")):
        app, window = start_with_draft(h, "draft", loads=index + 2)
        h.server.send("setTimeout(() => { for (;;) {} }, 100)")
        time.sleep(1)
        if how == "ctrl+q":
            # A key the page never answers: the engine then reports it not responding.
            h.display.focus_and_keys(window, ("key", "x"))
            wait_until(lambda: "The page is not responding." in app.notices(), 30, "the not-responding choice")
        started = time.monotonic()
        ask_to_go(app, h, window, how)
        check(app.wait_exit(timeout=20) == 0, "%s, hung page: exit status %r" % (how, app.status))
        took = time.monotonic() - started
        check(took < 3 + 2, "%s, hung page: ended %.1f s after Quit" % (how, took))
        check(not h.display.find_windows(QUESTION), "%s, hung page: nothing left asking" % how)


def web_process(app):
    return [pid for pid in app.descendants() if "WebKitWebProces" in app.process_name(pid)]


def test_a_stopped_page_never_takes_the_shells_keys(h):
    h.server.route("/", EDITOR)
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    pages = web_process(app)
    check(pages, "the web process: %r" % [(p, app.process_name(p)) for p in app.descendants()])
    for pid in pages:
        os.kill(pid, signal.SIGSTOP)
    try:
        h.display.focus_and_keys(window, ("key", "x"))
        wait_until(lambda: "The page is not responding." in app.notices(), 30, "the not-responding choice")
        # F10 opens the menu bar (a popup) although the page cannot see the key.
        before = set(h.display.viewable_toplevels())
        h.display.focus_and_keys(window, ("key", "F10"))
        wait_until(lambda: set(h.display.viewable_toplevels()) - before, 10, "the menu opened by F10")
        h.display.focus_and_keys(window, ("key", "Escape"), ("key", "Escape"))
        wait_until(lambda: set(h.display.viewable_toplevels()) <= before, 10, "the menu closed")
        # Wait hides the choice; it comes back while the page still does not answer.
        h.display.focus_and_keys(window, ("key", "alt+w"))
        wait_until(lambda: app.notices().count("The page is not responding.") == 2, 30, "the choice again")
        # Reload brings the page back in a new web process.
        h.display.focus_and_keys(window, ("key", "alt+r"))
        h.server.wait_report("loaded", count=2, what="the page reloaded")
        check(h.server.eval("1 + 1") == 2, "the page answers again")
        check(set(web_process(app)).isdisjoint(pages), "a new web process")
        # F5 restarts a page that does not answer too (the page cannot see the key).
        pages = web_process(app)
        for pid in pages:
            os.kill(pid, signal.SIGSTOP)
        h.display.focus_and_keys(window, ("key", "x"))
        wait_until(lambda: app.notices().count("The page is not responding.") == 3, 30, "the choice for F5")
        h.display.focus_and_keys(window, ("key", "F5"))
        h.server.wait_report("loaded", count=3, what="the page restarted by F5")
    finally:
        for pid in pages:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
    app.close_window(window)
    check(app.wait_exit(timeout=15) == 0, "exit status %r" % app.status)


def termination_signals_held(pid):
    """Whether the process holds SIGTERM, SIGINT and SIGHUP back or catches them: its own code runs."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return False
    held = int(fields.get("SigBlk", "0").strip(), 16) | int(fields.get("SigCgt", "0").strip(), 16)
    return all(held & (1 << (number - 1)) for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP))


def test_termination_signals_take_the_quit_path_from_the_first_moment(h):
    # A signal that comes as soon as the program's own code runs (its static initialisation, while the
    # engine's libraries have just been loaded), before the window or the event loop, waits for the loop and
    # then ends the application the way Quit does (status 0), never by the signal's default action.
    # The delays count from that moment (before it the loader is still mapping the engine's libraries, which
    # takes long on a busy machine).
    for delay in (0.0, 0.1, 0.3, 0.6):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            app = h.launch()
            wait_until(lambda: termination_signals_held(app.proc.pid) or app.proc.poll() is not None, 30,
                       "the program's start")
            time.sleep(delay)
            os.kill(app.proc.pid, number)
            status = app.wait_exit(timeout=30)
            check(status == 0, "%s after %.2f s: status %r" % (number.name, delay, status))
