#!/usr/bin/env python3
"""End-to-end harness: drives the real application (tarnwell-e2e) under its own Xvfb.

Each test gets a fresh X server, a fresh loopback HTTPS server with a self-signed certificate for
"localhost" (generated with openssl), and throw-away HOME and XDG directories. The application loads its
remote page from that server. Pages include /agent.js, which reports to the server ("loaded", plus whatever a
page reports with __report(kind, data)) and polls it for scripts to evaluate, so a test can ask the page
questions with eval(). A command that navigates away should be given with send(), and the test should then
wait for the next page's "loaded" (or, for history moves, "shown") report before it asks anything else.

With --wm openbox or --wm metacity the X server gets that window manager (a reparenting one: the window
has a frame, and the window manager places it and decides what it offers). With --wayland there is no X
server: the application runs on a headless Weston compositor (client-side decorations), and a test reaches it
only through its pages.

Run one test:  harness.py --app PATH/tarnwell-e2e --script tests/e2e/test_window.py --test test_title
Standard library only.
"""

import argparse
import ctypes
import ctypes.util
import http.server
import importlib.util
import json
import os
import queue
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

APP_TITLE = "Tarnwell"

# A GLib-style log line at warning level or above: "(prog:pid): Domain-CRITICAL **: ..." or, without a domain,
# "** (prog:pid): WARNING **: ...". Any such line in the application's standard error fails the test, unless
# the engine is known to print it on its own (below): a critical or warning from our own code must not pass.
LOG_PROBLEM = re.compile(r"\([^()\s]*:\d+\): (?:[\w.-]+-)?(?:CRITICAL|WARNING|ERROR) \*\*")

# Engine messages that appear in runs where nothing is wrong, each with why it is harmless; matched against the
# whole line. "(process:N)" is how WebKit's sandboxed web and network processes sign (their program name is not
# set inside the bubblewrap sandbox, where they see themselves as a low pid).
ALLOWED_ENGINE_MESSAGES = [
    # The tests run without a D-Bus session bus (as some kiosks and CI machines do); the sandboxed processes try
    # it for portals and go on without it.
    (re.compile(r"^\*\* \(process:\d+\): WARNING \*\*: [\d:.]+: Failed to connect to bus: "),
     "sandboxed engine process without a session bus"),
    # The web process's accessibility bridge looks for the accessibility bus, which needs the session bus.
    (re.compile(r"^\*\* \(process:\d+\): WARNING \*\*: [\d:.]+: Can't connect to a11y bus: "),
     "web process accessibility bridge without a session bus"),
    # Under Wayland the sandboxed web process's GDK asks the desktop's settings portal for the theme; without a
    # session bus there is none, and it keeps its defaults.
    (re.compile(r"^\(process:\d+\): Gdk-WARNING \*\*: [\d:.]+: Settings portal not found: "),
     "sandboxed engine process without the settings portal"),
    # A headless Weston has no input devices, so its seat has no keyboard; GTK and the engine ask for it anyway
    # (nothing of ours calls gdk_seat_get_keyboard). Desktop compositors always have a keyboard.
    (re.compile(r"\): Gdk-CRITICAL \*\*: [\d:.]+: gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT \(seat\)' failed$"),
     "headless compositor without input devices"),
]

AGENT_JS = r"""
(function () {
  if (window.__agent) { return; }
  var token = Math.random().toString(36).slice(2);
  window.__agent = token;
  // The test server: where this script came from (pages of the shell's own scheme load it from there).
  var script = document.currentScript;
  var base = script && script.src ? new URL(script.src).origin : location.origin;
  function post(path, message) {
    // A beacon is delivered even when the page is going away; plain text keeps it a simple request.
    return navigator.sendBeacon(base + path, new Blob([JSON.stringify(message)], {type: "text/plain"}));
  }
  window.__report = function (kind, data) {
    return post("/report", {kind: kind, data: data === undefined ? null : data, page: token, href: location.href});
  };
  function poll() {
    fetch(base + "/next?page=" + token, {cache: "no-store"}).then(function (response) {
      if (response.status !== 200) { return null; }
      return response.json().then(function (command) {
        return Promise.resolve().then(function () { return (0, eval)(command.code); }).then(
          function (value) { return {id: command.id, value: value === undefined ? null : value}; },
          function (error) { return {id: command.id, error: String(error)}; }
        ).then(function (outcome) { post("/result", outcome); });
      });
    }).catch(function () {}).then(function () { setTimeout(poll, 100); });
  }
  // "loaded" once per document, "shown" each time it is shown (also when restored from the history cache).
  window.addEventListener("pageshow", function (e) { window.__report("shown", {persisted: e.persisted}); });
  var start = function () { window.__report("loaded", {title: document.title}); poll(); };
  if (document.readyState === "loading") { document.addEventListener("DOMContentLoaded", start); } else { start(); }
})();
"""

DEFAULT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>page</title><script src="/agent.js"></script></head>
<body><h1>Test page</h1></body></html>
"""


# As a launch() value: leave the variable out of the application's environment. (A text, not an object:
# the tests import this module a second time.)
UNSET = "<unset>"


class TestFailure(AssertionError):
    pass


class TestSkipped(Exception):
    """Raised by a test that this machine cannot run (it says why); the run ends with SKIPPED_STATUS, which
    ctest reports as a skip."""


SKIPPED_STATUS = 77


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_until(predicate, timeout, what):
    """Polls predicate until it returns a true value (returned) or the deadline passes (failure)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure("timed out waiting for " + what)
        time.sleep(0.1)


# ---------------------------------------------------------------------------------------------------------
# Loopback HTTPS server


class Route:
    def __init__(self, body, status=200, headers=None, content_type="text/html; charset=utf-8"):
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.headers = dict(headers or {})
        self.headers.setdefault("Content-Type", content_type)
        self.headers.setdefault("Cache-Control", "no-store")


class Server:
    """Serves registered routes, records every request, collects page reports and relays eval commands.
    A second server can share the first one's certificate (certificate=(cert, key)), which the application
    trusts; stop() and restart() take the server off its port and back."""

    def __init__(self, directory, certificate=None):
        self.routes = {"/": Route(DEFAULT_PAGE), "/agent.js": Route(AGENT_JS, content_type="text/javascript")}
        self.requests = []
        self.reports = []
        self.results = {}
        self.commands = queue.Queue()
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.connections = set()
        if certificate:
            self.cert, self.key = certificate
        else:
            self.cert = os.path.join(directory, "cert.pem")
            self.key = os.path.join(directory, "key.pem")
            subprocess.run(
                ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
                 "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with server.lock:
                    server.connections.add(self.connection)

            def finish(self):
                with server.lock:
                    server.connections.discard(self.connection)
                try:
                    super().finish()
                except OSError:
                    pass

            def _record(self, body):
                parsed = urllib.parse.urlsplit(self.path)
                entry = {"method": self.command, "path": parsed.path, "query": parsed.query, "raw_path": self.path,
                         "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
                with server.lock:
                    server.requests.append(entry)
                    server.changed.notify_all()
                return parsed

            def _send(self, status, body=b"", headers=None):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                for name, value in (headers or {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_GET(self):
                parsed = self._record(b"")
                if parsed.path == "/next":
                    try:
                        command = server.commands.get_nowait()
                    except queue.Empty:
                        self._send(204, headers={"Cache-Control": "no-store"})
                        return
                    self._send(200, json.dumps(command).encode(),
                               {"Content-Type": "application/json", "Cache-Control": "no-store"})
                    return
                with server.lock:
                    route = server.routes.get(parsed.path)
                if route is None:
                    self._send(404, b"not found", {"Content-Type": "text/plain"})
                else:
                    self._send(route.status, route.body, route.headers)

            do_HEAD = do_GET

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                parsed = self._record(body)
                if parsed.path in ("/report", "/result"):
                    try:
                        message = json.loads(body or b"null")
                    except ValueError:
                        message = None
                    with server.lock:
                        if parsed.path == "/report" and isinstance(message, dict):
                            server.reports.append(message)
                        elif isinstance(message, dict) and "id" in message:
                            server.results[message["id"]] = message
                        server.changed.notify_all()
                    self._send(204)
                    return
                self.do_GET()

        class QuietServer(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # pages that go away mid-request are normal here

        self.server_class, self.handler = QuietServer, Handler
        self.port = 0
        self._listen()
        self.next_id = 0

    def _listen(self):
        self.httpd = self.server_class(("127.0.0.1", self.port), self.handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        """Takes the server off its port: new connections are refused and open ones are cut."""
        self.httpd.shutdown()
        self.httpd.server_close()
        with self.lock:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def restart(self):
        """Listens again on the same port."""
        self._listen()

    def host(self):
        return "localhost:%d" % self.port

    def route(self, path, body, **kwargs):
        with self.lock:
            self.routes[path] = Route(body, **kwargs)

    def requests_for(self, path):
        with self.lock:
            return [r for r in self.requests if r["path"] == path]

    def reports_of(self, kind):
        with self.lock:
            return [r for r in self.reports if r.get("kind") == kind]

    def wait_report(self, kind, timeout=60, count=1, what=None):
        """Waits until at least count reports of this kind arrived; returns the last of them."""
        found = wait_until(lambda: len(self.reports_of(kind)) >= count and self.reports_of(kind),
                           timeout, what or "%d page report(s) %r" % (count, kind))
        return found[-1]

    def send(self, code):
        """Queues code for the current page without waiting for its outcome (for code that leaves the page)."""
        with self.lock:
            self.next_id += 1
            command_id = self.next_id
        self.commands.put({"id": command_id, "code": code})

    def eval(self, code, timeout=60):
        """Evaluates code in the current page (through its agent) and returns its JSON value."""
        with self.lock:
            self.next_id += 1
            command_id = self.next_id
        self.commands.put({"id": command_id, "code": code})
        deadline = time.monotonic() + timeout
        with self.lock:
            while command_id not in self.results:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TestFailure("the page did not evaluate: " + code)
                self.changed.wait(remaining)
            outcome = self.results.pop(command_id)
        if "error" in outcome:
            raise TestFailure("page script failed: %s: %s" % (code, outcome["error"]))
        return outcome.get("value")

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---------------------------------------------------------------------------------------------------------
# X11


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, window):
    """Asks a window to close the way a window manager does: a WM_DELETE_WINDOW client message."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    check(display, "cannot open the X display " + display_name)
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


class Display:
    def __init__(self, width=1600, height=1000, window_manager=None):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
             "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        check(number.strip(), "Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.window_manager = window_manager
        self.wm_proc = None
        if window_manager:
            # Its own configuration and state stay in a throw-away home.
            home = tempfile.mkdtemp(prefix="tarnwell-wm-")
            self.wm_home = home
            self.wm_proc = subprocess.Popen(
                [window_manager], env=dict(os.environ, DISPLAY=self.name, HOME=home, XDG_CONFIG_HOME=home,
                                           XDG_RUNTIME_DIR=home, DBUS_SESSION_BUS_ADDRESS="disabled:",
                                           GSETTINGS_BACKEND="memory"),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # It runs once it names its check window on the root window (EWMH).
            wait_until(lambda: self.wm_proc.poll() is None and "window id #" in self.run(
                "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check_status=False), 30,
                "the window manager " + window_manager)

    def run(self, *args, check_status=True):
        env = dict(os.environ, DISPLAY=self.name)
        done = subprocess.run(list(args), env=env, capture_output=True, text=True)
        if check_status and done.returncode != 0:
            raise TestFailure("%s failed: %s" % (" ".join(args), done.stderr.strip()))
        return done.stdout

    def is_popup(self, window):
        """Override-redirect windows: menus, tooltips and other popups, which a window manager never sees."""
        info = self.run("xwininfo", "-id", str(window), check_status=False)
        return "Override Redirect State: yes" in info

    def find_windows(self, name, popups=False):
        """Visible windows whose title matches the regular expression name (popups left out unless asked)."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", name, check_status=False)
        found = [int(line) for line in out.split()]
        return found if popups else [w for w in found if not self.is_popup(w)]

    def viewable_toplevels(self, popups=True):
        """Every viewable top-level window: the children of the root window without a window manager; with
        one, the windows it manages (not their frames) and the popups on the root window."""
        managed = None
        if self.window_manager:
            out = self.run("xprop", "-root", "_NET_CLIENT_LIST", check_status=False)
            listed = out.split("#", 1)[1] if "#" in out else ""
            managed = [int(w, 16) for w in listed.split(",") if w.strip()]
        out = self.run("xwininfo", "-root", "-children")
        windows = []
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("0x"):
                window = int(line.split()[0], 16)
                info = self.run("xwininfo", "-id", str(window), check_status=False)
                popup = "Override Redirect State: yes" in info
                if "Map State: IsViewable" in info and (popups or not popup) and (managed is None or popup):
                    windows.append(window)
        for window in managed or []:
            if "Map State: IsViewable" in self.run("xwininfo", "-id", str(window), check_status=False):
                windows.append(window)
        return windows

    def focus_and_keys(self, window, *actions):
        """Gives window the keyboard focus, then sends key actions through the X test extension: each action
        is ("key", keysym) or ("type", text)."""
        self.run("xdotool", "windowfocus", "--sync", str(window))
        for kind, value in actions:
            if kind == "type":
                self.run("xdotool", "type", "--delay", "20", value)
            else:
                self.run("xdotool", "key", value)

    def window_title(self, window):
        return self.run("xdotool", "getwindowname", str(window)).rstrip("\n")

    def geometry(self, window):
        out = self.run("xwininfo", "-id", str(window))
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return int(values["Width"]), int(values["Height"])

    def frame_extents(self, window):
        """The window manager's frame around window (_NET_FRAME_EXTENTS): left, right, top, bottom."""
        out = self.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check_status=False)
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=", 1)[1].split(","))

    def outer_geometry(self, window):
        """The window's position and size with its frame: (x, y, width, height)."""
        values = {}
        for line in self.run("xwininfo", "-id", str(window)).splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        left, right, top, bottom = self.frame_extents(window)
        return (int(values["Absolute upper-left X"]) - left, int(values["Absolute upper-left Y"]) - top,
                int(values["Width"]) + left + right, int(values["Height"]) + top + bottom)

    def atoms(self, window, name):
        """The atoms of an ATOM list property of window (empty when it is not set)."""
        out = self.run("xprop", "-id", str(window), name, check_status=False)
        if "=" not in out:
            return []
        return [atom.strip() for atom in out.split("=", 1)[1].split(",")]

    def screenshot(self, path):
        self.run("import", "-window", "root", path)

    def close(self):
        if self.wm_proc is not None:
            self.wm_proc.terminate()
            try:
                self.wm_proc.wait(10)
            except subprocess.TimeoutExpired:
                self.wm_proc.kill()
            shutil.rmtree(self.wm_home, ignore_errors=True)
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


# ---------------------------------------------------------------------------------------------------------
# The application


class Compositor:
    """A headless Weston (desktop shell, no server-side decorations), its socket in the runtime directory."""

    def __init__(self, runtime_dir, width=1600, height=1000):
        self.socket = "wayland-tarnwell"
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = runtime_dir
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + self.socket, "--width=%d" % width,
             "--height=%d" % height, "--idle-time=0"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(runtime_dir, self.socket)
        wait_until(lambda: self.proc.poll() is None and os.path.exists(path), 30, "the Weston compositor")

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class App:
    def __init__(self, harness, extra_env):
        self.harness = harness
        if harness.compositor is not None:
            session = {"WAYLAND_DISPLAY": harness.compositor.socket, "GDK_BACKEND": "wayland"}
        else:
            session = {"DISPLAY": harness.display.name}
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": harness.home,
            "XDG_DATA_HOME": harness.data_home,
            "XDG_CACHE_HOME": harness.cache_home,
            "XDG_CONFIG_HOME": harness.config_home,
            "XDG_RUNTIME_DIR": harness.runtime_dir,
            # No session bus: the application must not need one.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(harness.root, "no-session-bus"),
            "TARNWELL_E2E_REMOTE_HOST": harness.server.host(),
            "TARNWELL_E2E_TRUST_CERT": harness.server.cert,
        }
        env.update(session)
        for passthrough in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TARNWELL_E2E_FAST_ROAD"):
            if passthrough in os.environ:
                env[passthrough] = os.environ[passthrough]
        for name, value in extra_env.items():
            if value == UNSET:
                env.pop(name, None)
            elif value is not None:
                env[name] = value
        self.stderr_path = os.path.join(harness.root, "stderr-%d.txt" % len(harness.apps))
        self.stderr_file = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([harness.app_path], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr_file, start_new_session=True)
        self.status = None

    def window(self, timeout=60):
        """The application's window, once it is mapped."""
        def find():
            if self.proc.poll() is not None:
                raise TestFailure("the application ended (status %s) before its window appeared:\n%s"
                                  % (self.proc.returncode, self.stderr()))
            found = self.harness.display.find_windows("^%s$" % APP_TITLE)
            return found[0] if found else None
        return wait_until(find, timeout, "the %s window" % APP_TITLE)

    def close_window(self, window):
        send_delete_window(self.harness.display.name, window)

    def wait_exit(self, timeout=60):
        try:
            self.status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("the application did not end:\n" + self.stderr())
        return self.status

    def stderr(self):
        self.stderr_file.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def notices(self):
        """The texts of the notices the shell has shown in the window so far, in order."""
        prefix = "tarnwell-e2e: notice: "
        return [line[len(prefix):] for line in self.stderr().splitlines() if line.startswith(prefix)]

    def log_problems(self):
        """GLib/GTK/WebKit warnings and criticals in standard error that are not on the allowed list."""
        problems = []
        for line in self.stderr().splitlines():
            match = LOG_PROBLEM.search(line)
            if match and not any(allowed.search(line) for allowed, _ in ALLOWED_ENGINE_MESSAGES):
                problems.append(line)
        return problems

    def descendants(self):
        """Process ids of every process the application started (directly or not)."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append(int(entry))
        found, pending = [], [self.proc.pid]
        while pending:
            for child in children.get(pending.pop(), []):
                found.append(child)
                pending.append(child)
        return found

    def process_name(self, pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                return f.read().strip()
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        self.stderr_file.close()


class Harness:
    def __init__(self, app_path, window_manager=None, wayland=False):
        self.app_path = app_path
        self.root = tempfile.mkdtemp(prefix="tarnwell-e2e-")
        self.home = os.path.join(self.root, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.cache_home = os.path.join(self.home, ".cache")
        self.config_home = os.path.join(self.home, ".config")
        self.runtime_dir = os.path.join(self.root, "runtime")
        self.downloads = os.path.join(self.home, "Downloads")
        for directory in (self.data_home, self.cache_home, self.config_home, self.runtime_dir, self.downloads):
            os.makedirs(directory, mode=0o700, exist_ok=True)
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.apps = []
        self.display = None
        self.compositor = None
        if wayland:
            self.compositor = Compositor(self.runtime_dir)
        else:
            self.display = Display(window_manager=window_manager)
        self.server = Server(self.root)

    def launch_local(self, page="index.html", **env):
        """Starts the application on a page of the tests' own asset table (tests/e2e/local), served by the
        shell at weft://localhost; the page loads the agent from the test server."""
        return self.launch(TARNWELL_E2E_LOCAL_PAGE="%s?server=%s" % (page, self.server.host()), **env)

    def launch(self, **env):
        """Starts the application; env adds TARNWELL_E2E_* seams (None values are skipped)."""
        app = App(self, env)
        self.apps.append(app)
        return app

    def files_containing(self, marker, top=None):
        """Every file under top (the test's whole directory by default) whose bytes contain marker."""
        marker = marker.encode() if isinstance(marker, str) else marker
        hits = []
        for directory, _, files in os.walk(top or self.root):
            for name in files:
                path = os.path.join(directory, name)
                try:
                    with open(path, "rb") as f:
                        if marker in f.read():
                            hits.append(path)
                except OSError:
                    pass
        return hits

    def close(self, keep=False):
        for app in self.apps:
            app.stop()
        self.server.close()
        if self.display is not None:
            self.display.close()
        if self.compositor is not None:
            self.compositor.close()
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--test", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the test's directory")
    parser.add_argument("--wm", choices=["openbox", "metacity"], help="the X window manager to run")
    parser.add_argument("--wayland", action="store_true", help="a headless Weston instead of an X server")
    args = parser.parse_args()

    spec = importlib.util.spec_from_file_location("e2e_tests", args.script)
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    spec.loader.exec_module(module)
    test = getattr(module, args.test)

    harness = Harness(os.path.abspath(args.app), window_manager=args.wm, wayland=args.wayland)
    failed = False
    skipped = None
    try:
        test(harness)
        problems = ["launch %d: %s" % (index, line)
                    for index, app in enumerate(harness.apps) for line in app.log_problems()]
        if problems:
            raise TestFailure("warnings or criticals on standard error:\n" + "\n".join(problems))
    except Exception as error:
        # By name: the tests import this module a second time, with a class of its own.
        if type(error).__name__ == TestSkipped.__name__:
            skipped = str(error)
        else:
            failed = True
            traceback.print_exc()
            for index, app in enumerate(harness.apps):
                text = app.stderr()
                if text:
                    print("--- standard error of launch %d ---\n%s" % (index, text), file=sys.stderr)
            shot = os.path.join(tempfile.gettempdir(), "tarnwell-e2e-%s.png" % args.test)
            try:
                harness.display.screenshot(shot)
                print("screenshot: " + shot, file=sys.stderr)
            except Exception:
                pass
    finally:
        harness.close(keep=args.keep)
    where = "wayland" if args.wayland else args.wm or "no window manager"
    if skipped is not None:
        print("%s (%s): skipped: %s" % (args.test, where, skipped))
        return SKIPPED_STATUS
    print("%s (%s): %s" % (args.test, where, "FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
