"""Start and end of the application: its window, the page it loads, how it ends."""

from harness import check


def test_window_title_size_and_request(h):
    app = h.launch()
    window = app.window()
    check(h.display.window_title(window) == "Tarnwell", "window title")
    icon = h.display.run("xprop", "-id", str(window), "_NET_WM_ICON")
    check("Icon (32 x 32)" in icon, "the default window icon: %r" % icon[:80])
    h.server.wait_report("loaded")

    # The page's viewport is the content area: 1280 by 860 logical pixels.
    size = h.server.eval("[innerWidth, innerHeight]")
    check(size == [1280, 860], "viewport %r" % size)
    check(h.server.eval("document.hasFocus()") is True, "the page has the focus at start")

    # A plain request for "/" with the query "v=2", nothing appended.
    pages = h.server.requests_for("/")
    check(len(pages) == 1, "one request for the page: %r" % pages)
    check(pages[0]["method"] == "GET" and pages[0]["raw_path"] == "/?v=2", "request %r" % pages[0]["raw_path"])
    check(h.server.eval("location.href") == "https://%s/?v=2" % h.server.host(), "address unchanged")

    app.close_window(window)
    check(app.wait_exit() == 0, "closing the window ends the process with status 0")


def test_failing_definition_build_is_fatal(h):
    app = h.launch(TARNWELL_E2E_FAIL_DEFINITION="1")
    status = app.wait_exit()
    check(status == 101, "status %r" % status)
    lines = app.stderr().rstrip("\n").split("\n")
    check(lines[-1] == "the generated Weft `Context` panicked during creation", "last line %r" % lines[-1])
    check(h.display.find_windows("Tarnwell") == [], "no window appeared")
    check(h.server.requests_for("/") == [], "no page was requested")


def test_window_title_ignores_page_title(h):
    h.server.route("/", """<!doctype html><html><head><title>first</title><script src="/agent.js"></script>
        </head><body>page</body></html>""")
    app = h.launch()
    window = app.window()
    h.server.wait_report("loaded")
    h.server.eval("document.title = 'x'; document.title")
    # The title change has reached the engine once a later round trip through the page completes.
    check(h.server.eval("document.title") == "x", "page title set")
    check(h.display.window_title(window) == "Tarnwell", "window title after the page set its title")
    check(h.display.find_windows("^x$") == [], "no window took the page title")


def test_window_creation_failures_are_fatal(h):
    cases = [
        ({"TARNWELL_E2E_WINDOW_LABEL": "main window"},
         "Failed to setup app: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`."),
        ({"TARNWELL_E2E_SECOND_WINDOW": "1"}, "Failed to setup app: a window with label `main` already exists"),
    ]
    for env, line in cases:
        app = h.launch(**env)
        status = app.wait_exit()
        check(status == 101, "status %r for %r" % (status, env))
        check(line in app.stderr().split("\n"), "report %r in %r" % (line, app.stderr()))
    check(h.display.find_windows("Tarnwell") == [], "no window is left")
