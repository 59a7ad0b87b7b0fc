"""The real-application row of the benchmark (bench/runner.py --apps): large single-page applications opened
by Tarnwell, by the bare WebKitGTK baseline and by `chromium --app`, interleaved, cold and warm.

Each application has a front of its own: a loopback HTTPS server on its own port, with the runner's
self-signed certificate, so that the app's address is https://localhost:<port>/?v=2 as Tarnwell's remote
page is. A front
  * serves a static bundle (Excalidraw: the host page bench/apps/excalidraw/index.html and the bundle made by
    scripts/setup-bench-apps.sh), or passes every request on to a server app run by the runner as its own
    process (Cockpit: cockpit-ws on loopback, plain HTTP behind the front, started afresh before each launch
    and stopped after it), web sockets included, and adds <script src="/__bench/ready.js"> to the head of
    the app's top document;
  * serves /__bench/ready.js (bench/apps/ready.js), which reports the app's first screen by POST to
    /__bench/report on the same origin (no injection by any program: the page does it the same way in all).
PSS is that of the program's own process tree; a server app's processes are not in it.

Standard library only.
"""

import base64
import hashlib
import http.client
import http.server
import json
import mimetypes
import os
import queue
import select
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
READY_SCRIPT = '<script src="/__bench/ready.js"></script>'
HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "content-length", "upgrade", "proxy-connection",
               "te", "trailer"}


class App:
    def __init__(self, name, title, static_dir=None, host_page=None, server=None):
        self.name = name
        self.title = title
        self.static_dir = static_dir
        self.host_page = host_page
        self.server = server  # a callable (port) -> argv of the server app, or None


APP_NAMES = ("excalidraw", "cockpit")


def known_apps(cache):
    """name -> App, and the notes on what is not installed."""
    apps, notes = {}, []
    site = os.path.join(cache, "excalidraw", "site")
    if os.path.exists(os.path.join(site, "main.js")):
        apps["excalidraw"] = App("excalidraw", "Excalidraw", static_dir=site,
                                 host_page=os.path.join(HERE, "excalidraw", "index.html"))
    else:
        notes.append("excalidraw: not installed (scripts/setup-bench-apps.sh %s)" % cache)
    cockpit_ws = "/usr/lib/cockpit/cockpit-ws"
    if os.path.exists(cockpit_ws) and shutil.which("cockpit-bridge") and \
            os.path.exists("/usr/share/cockpit/systemd/manifest.json"):
        # A bridge in the runner's own session, without a login; plain HTTP behind the front's TLS.
        apps["cockpit"] = App("cockpit", "Cockpit", server=lambda port: [
            cockpit_ws, "--port", str(port), "--address", "127.0.0.1", "--for-tls-proxy",
            "--local-session=" + shutil.which("cockpit-bridge")])
    else:
        notes.append("cockpit: not installed (cockpit-ws, cockpit-bridge, cockpit-system)")
    return apps, notes


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def inject_ready(body):
    """The document with the ready script first in its head."""
    lower = body.lower()
    at = lower.find(b"<head")
    if at >= 0:
        at = lower.index(b">", at) + 1
    else:
        at = 0
    return body[:at] + READY_SCRIPT.encode() + body[at:]


def tunnel(client, upstream):
    """Bytes both ways until either side closes, on this one thread (an SSL socket is not read and written
    from two threads at once)."""
    sockets = [client, upstream]
    while True:
        readable = [client] if client.pending() else select.select(sockets, [], [], 30)[0]
        for s in readable:
            try:
                data = s.recv(65536)
            except (OSError, ssl.SSLError):
                return
            if not data:
                return
            try:
                (upstream if s is client else client).sendall(data)
            except OSError:
                return


class Front:
    """A loopback HTTPS server for one application (static bundle or proxy to a server app)."""

    def __init__(self, app, cert, key, reports):
        self.app = app
        self.reports = reports
        self.upstream_port = None  # the server app's, set for each launch
        with open(os.path.join(HERE, "ready.js"), "rb") as f:
            self.ready_script = f.read().replace(b"__APP__", app.name.encode())
        front = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def reply(self, status, body, content_type, cache="no-cache"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", cache)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def handle_bench(self, path):
                if path == "/__bench/ready.js":
                    self.reply(200, front.ready_script, "text/javascript")
                    return True
                if path == "/__bench/report" and self.command == "POST":
                    arrived = time.monotonic()
                    body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                    try:
                        message = json.loads(body)
                    except ValueError:
                        message = {"op": "invalid"}
                    message["arrived"] = arrived
                    front.reports.put(message)
                    self.reply(200, b"{}", "application/json")
                    return True
                return False

            def serve_static(self, path):
                if path == "/":
                    with open(front.app.host_page, "rb") as f:
                        self.reply(200, f.read(), "text/html; charset=utf-8")
                    return
                root = os.path.realpath(front.app.static_dir)
                file = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
                if not file.startswith(root + os.sep) or not os.path.isfile(file):
                    self.reply(404, b"not found", "text/plain")
                    return
                kind = "text/javascript" if file.endswith(".js") else \
                    mimetypes.guess_type(file)[0] or "application/octet-stream"
                with open(file, "rb") as f:
                    # The bundle's files as a deployment serves them: cached, the host page revalidated.
                    self.reply(200, f.read(), kind, "public, max-age=86400")

            def proxy(self, path):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length) if length else None
                headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_HEADERS}
                top_document = path == "/" and self.command == "GET"
                if top_document:
                    headers.pop("Accept-Encoding", None)
                    headers.pop("accept-encoding", None)
                if self.headers.get("Upgrade", "").lower() == "websocket":
                    self.proxy_websocket()
                    return
                upstream = http.client.HTTPConnection("127.0.0.1", front.upstream_port, timeout=60)
                try:
                    upstream.request(self.command, self.path, body=body, headers=headers)
                    response = upstream.getresponse()
                    data = response.read()
                except OSError as failure:
                    self.reply(502, str(failure).encode(), "text/plain")
                    return
                finally:
                    upstream.close()
                if top_document and "html" in response.getheader("Content-Type", ""):
                    data = inject_ready(data)
                self.send_response(response.status, response.reason)
                for name, value in response.getheaders():
                    if name.lower() not in HOP_HEADERS:
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            def proxy_websocket(self):
                upstream = socket.create_connection(("127.0.0.1", front.upstream_port), timeout=60)
                lines = ["%s %s %s" % (self.command, self.path, self.request_version)]
                lines += ["%s: %s" % (k, v) for k, v in self.headers.items()]
                upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
                upstream.settimeout(None)
                self.wfile.flush()
                try:
                    tunnel(self.connection, upstream)
                finally:
                    upstream.close()
                    self.close_connection = True

            def handle_any(self):
                path = urllib.parse.urlsplit(self.path).path
                if self.handle_bench(path):
                    return
                if front.app.server:
                    self.proxy(path)
                else:
                    self.serve_static(path)

            do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = handle_any

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()


def spki_hash(cert):
    """base64 SHA-256 of the certificate's public key (SubjectPublicKeyInfo), as chromium's
    --ignore-certificate-errors-spki-list takes it."""
    key = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True, capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key.stdout, check=True,
                         capture_output=True)
    return base64.b64encode(hashlib.sha256(der.stdout).digest()).decode()


class Contender:
    """One program that opens the apps: tarnwell (tarnwell-bench), baseline (bench-baseline) or chromium."""

    def __init__(self, name, path, display, cert):
        self.name = name
        self.path = path
        self.display = display
        self.cert = cert
        self.spki = spki_hash(cert) if name == "chromium" else None
        self.machine_cache = None  # the home whose shader cache a fresh profile starts with, set by run_apps

    def env(self, home):
        for sub in (".local/share", ".cache", ".config", "runtime"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        # The GL driver's shader cache belongs to the machine, not to the app's profile: a fresh profile gets
        # the one the program's earlier launches on the app filled (WebKit's web process compiles its
        # compositor's shaders into it; its sandbox sees it only in the home's cache folder, not elsewhere).
        shaders = os.path.join(home, ".cache", "mesa_shader_cache")
        seed = os.path.join(self.machine_cache or "", ".cache", "mesa_shader_cache")
        if self.machine_cache and os.path.isdir(seed) and not os.path.exists(shaders):
            shutil.copytree(seed, shaders)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display.name,
            "GDK_BACKEND": "x11",
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-session-bus"),
        }

    def command(self, port, home):
        host = "localhost:%d" % port
        url = "https://%s/?v=2" % host
        if self.name == "tarnwell":
            return [self.path], {"TARNWELL_BENCH_REMOTE_HOST": host, "TARNWELL_BENCH_TRUST_CERT": self.cert}
        if self.name == "baseline":
            return [self.path, "--trust-cert=" + self.cert, url], {}
        # The window size of the other two; nothing from the internet (no background requests, no updates);
        # --test-type: no warning bar about --no-sandbox above the page.
        return [self.path, "--app=" + url, "--user-data-dir=" + os.path.join(home, "chromium"), "--no-sandbox",
                "--ignore-certificate-errors-spki-list=" + self.spki, "--no-first-run", "--test-type",
                "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-default-apps", "--password-store=basic",
                "--window-size=1280,860"], {}

    def launch(self, port, home, log):
        argv, extra = self.command(port, home)
        env = self.env(home)
        env.update(extra)
        with open(log, "wb") as stderr:
            started = time.monotonic()
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=stderr, start_new_session=True)
        return proc, started


def stop_tree(proc, process_tree, grace=10):
    """SIGTERM to the program's process group (chromium and Tarnwell write their profiles on the way out),
    SIGKILL after grace seconds, then any descendant left in a session of its own (sandboxed web processes
    end with their parent; this makes sure)."""
    pids = [pid for pid, _ in process_tree(proc.pid)]
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    deadline = time.monotonic() + 5
    for pid in pids:
        while time.monotonic() < deadline and os.path.exists("/proc/%d" % pid):
            time.sleep(0.05)
        if os.path.exists("/proc/%d" % pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def wait_ready(reports, app, timeout):
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("no first screen of %s within %d s" % (app, timeout))
        try:
            message = reports.get(timeout=left)
        except queue.Empty:
            continue
        if message.get("op") == "app-ready" and message.get("app") == app:
            return message


def drain(reports):
    while not reports.empty():
        reports.get_nowait()


def start_server(app, root, process_tree):
    """The server app on a port of its own, answering; None for a static app."""
    if not app.server:
        return None
    port = free_port()
    log = open(os.path.join(root, app.name + "-server.txt"), "ab")
    proc = subprocess.Popen(app.server(port), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True, env=dict(os.environ, XDG_CONFIG_DIRS=os.path.join(root, "none")))
    log.close()
    try:
        wait_listening(port)
    except RuntimeError:
        stop_tree(proc, process_tree)
        raise
    return proc, port


def report_values(report, started):
    """A launch's metrics from the page's ready report: ms from exec (started) to its arrival, ms from the
    document's time origin, and each number of the page's timing entries (bench/apps/ready.js) as "bd.<name>"."""
    values = {"ready": (report["arrived"] - started) * 1000, "page": report["page_ms"]}
    for key, value in (report.get("breakdown") or {}).items():
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            values["bd." + key] = float(value)
    return values


def pss_by_kind(root, process_tree):
    """PSS in MB of the program's UI process (the root) and, for WebKit, its web and network processes."""
    kinds = {}
    for pid, name in process_tree(root):
        kind = "ui" if pid == root else "web" if name.startswith("WebKitWebProc") else \
            "network" if name.startswith("WebKitNetwork") else None
        if kind is None:
            continue
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                kib = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue
        kinds[kind] = kinds.get(kind, 0) + kib / 1024
    return kinds


def open_once(contender, front, root, home, reports, settle, tree_pss, process_tree, shot=None):
    """One launch: ms from exec to the app's ready report (and from the document's time origin, as the page
    counts it), then the tree's PSS (MB, median of 3 readings half a second apart) after settle seconds
    idle, and that of its UI, web and network processes; with shot, a screenshot of the display there. A server app is started afresh before the launch (Cockpit's local session stops serving new clients after a while
    without any) and stopped after it; the app's origin (the front) stays the same."""
    app = front.app
    drain(reports)
    server = start_server(app, root, process_tree)
    if server:
        front.upstream_port = server[1]
    log = os.path.join(home, "stderr-%d.txt" % len([n for n in os.listdir(home) if n.startswith("stderr")]))
    proc, started = contender.launch(front.port, home, log)
    try:
        values = report_values(wait_ready(reports, app.name, 60), started)
        time.sleep(settle)
        readings, kinds = [], []
        for _ in range(3):
            readings.append(tree_pss(proc.pid)[0] / 1024)
            kinds.append(pss_by_kind(proc.pid, process_tree))
            time.sleep(0.5)
        for kind in ("ui", "web", "network"):
            values_of_kind = [k[kind] for k in kinds if kind in k]
            if values_of_kind:
                values["pss_" + kind] = statistics.median(values_of_kind)
        if shot:
            subprocess.run(["import", "-display", contender.display.name, "-window", "root", shot],
                           capture_output=True)
        values["pss"] = statistics.median(readings)
        return values, None
    except TimeoutError as failure:
        with open(log, "rb") as f:
            tail = f.read()[-1500:].decode(errors="replace")
        return {}, "%s in %s: %s\n%s" % (app.name, contender.name, failure, tail)
    finally:
        stop_tree(proc, process_tree)
        if server:
            stop_tree(server[0], process_tree)


def run_apps(cache, wanted, contenders, root, cert, key, trials, settle, tree_pss, process_tree, log, shots=None):
    """The apps named in wanted that are installed, and results[app][program][metric] = [values] with metrics
    ready, page and pss, each _cold and _warm; with shots (a folder), a screenshot of each program's first
    trial of each app."""
    installed, notes = known_apps(cache)
    unknown = [name for name in wanted if name not in APP_NAMES]
    if unknown:
        raise ValueError("unknown applications: " + ", ".join(unknown))
    apps = {name: installed[name] for name in wanted if name in installed}
    reports = queue.Queue()
    results = {}
    fronts = {}
    machine_caches = {}
    try:
        for app in apps.values():
            fronts[app.name] = Front(app, cert, key, reports)
        # A first launch of each program on each app, not counted: the file cache, the server's first answers,
        # the GL driver's shader cache. It stays as long as a counted launch does: stopped at its first screen,
        # it left out the shaders its last frames compiled (and what the driver had not yet written), which
        # every cold start of the run then compiled again (Cockpit in Tarnwell: about 1 s).
        for app in apps.values():
            for contender in contenders:
                home = os.path.join(root, "apps-warmup-%s-%s" % (app.name, contender.name))
                os.makedirs(home)
                contender.machine_cache = None
                _, note = open_once(contender, fronts[app.name], root, home, reports, settle, tree_pss,
                                    process_tree)
                if note:
                    notes.append("warm-up: " + note)
        for trial in range(trials):
            for app in apps.values():
                for contender in contenders:
                    log("apps trial %d/%d: %s in %s" % (trial + 1, trials, app.name, contender.name))
                    # A fresh profile (data, cache and configuration folders) for the cold start, kept for the
                    # warm one.
                    home = os.path.join(root, "apps-%s-%s-%d" % (app.name, contender.name, trial))
                    os.makedirs(home)
                    # The machine's shader cache as the last profile left it (the warm-up's, then each trial's).
                    contender.machine_cache = machine_caches.get((app.name, contender.name)) or \
                        os.path.join(root, "apps-warmup-%s-%s" % (app.name, contender.name))
                    for phase in ("cold", "warm"):
                        shot = os.path.join(shots, "%s-%s-%s.png" % (app.name, contender.name, phase)) \
                            if shots and trial == 0 else None
                        values, note = open_once(contender, fronts[app.name], root, home, reports, settle,
                                                 tree_pss, process_tree, shot)
                        if note:
                            notes.append(note)
                        slot = results.setdefault(app.name, {}).setdefault(contender.name, {})
                        for metric, value in values.items():
                            slot.setdefault("%s_%s" % (metric, phase), []).append(value)
                    machine_caches[(app.name, contender.name)] = home
    finally:
        for front in fronts.values():
            front.close()
    return apps, results, notes


def wait_listening(port):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("the server app did not listen on port %d" % port)


def summary(values):
    return (statistics.median(values), min(values), max(values)) if values else None


def number(value):
    return "%.0f" % value if value >= 100 else "%.1f" % value


BREAKDOWN_ROWS = (
    ("Document: connection start (TLS included)", "bd.doc_connectStart", "ms"),
    ("Document: connection ready", "bd.doc_connectEnd", "ms"),
    ("Document: request sent", "bd.doc_requestStart", "ms"),
    ("Document: response's first byte", "bd.doc_responseStart", "ms"),
    ("Document: response's end", "bd.doc_responseEnd", "ms"),
    ("Document parsed (domInteractive)", "bd.doc_domInteractive", "ms"),
    ("DOMContentLoaded handlers done", "bd.doc_domContentLoadedEventEnd", "ms"),
    ("First paint", "bd.first-paint", "ms"),
    ("First contentful paint", "bd.first-contentful-paint", "ms"),
    ("Page frame: navigation start", "bd.frame_start", "ms"),
    ("Page frame: DOMContentLoaded handlers done", "bd.frame_domContentLoadedEventEnd", "ms"),
    ("Resources (document and its frames)", "bd.resources", ""),
    ("Resources: bytes over the wire", "bd.resource_transfer_kb", "KB"),
    ("Resources: bodies decoded", "bd.resource_decoded_kb", "KB"),
    ("Resources: last response's end", "bd.resources_end", "ms"),
    ("First app screen (the report)", "page", "ms"),
    ("JS heap used (performance.memory)", "bd.js_heap_mb", "MB"),
)


def render_breakdown(apps, results, names):
    """Markdown lines: the page's timing entries (ms from the document's time origin), each program's
    median for the cold and the warm start; rows no program has are left out ("n/a" for a program without
    the entry: the engine does not report it)."""
    header = ["App", "Entry", "Unit"] + ["%s %s" % (n, phase) for n in names for phase in ("cold", "warm")]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for app in apps.values():
        per_app = results.get(app.name, {})
        for title, key, unit in BREAKDOWN_ROWS:
            cells = []
            for n in names:
                for phase in ("cold", "warm"):
                    values = per_app.get(n, {}).get("%s_%s" % (key, phase), [])
                    cells.append(number(statistics.median(values)) if values else "n/a")
            if any(cell != "n/a" for cell in cells):
                lines.append("| " + " | ".join([app.title, title, unit] + cells) + " |")
    return lines


def render_apps(apps, results, names, installed):
    """Markdown lines: per app and case, each program's median [range] ("not installed" for a program of
    names not in installed), and the ratios of the medians."""
    rows = [("First app screen, cold profile", "ready_cold", "ms"),
            ("First app screen, warm profile", "ready_warm", "ms"),
            ("First app screen from the document's start, cold profile", "page_cold", "ms"),
            ("First app screen from the document's start, warm profile", "page_warm", "ms"),
            ("PSS idle after the first screen, cold profile", "pss_cold", "MB"),
            ("PSS idle after the first screen, warm profile", "pss_warm", "MB"),
            ("PSS of the UI process (chromium: its browser process), cold profile", "pss_ui_cold", "MB"),
            ("PSS of the WebKit web process, cold profile", "pss_web_cold", "MB"),
            ("PSS of the WebKit network process, cold profile", "pss_network_cold", "MB")]
    pairs = [(a, b) for a, b in (("tarnwell", "baseline"), ("tarnwell", "chromium"), ("baseline", "chromium"))
             if a in names and b in names]
    header = ["App", "Case", "Unit ↓"] + ["%s median [min–max]" % n for n in names] + \
        ["%s ÷ %s" % pair for pair in pairs]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for app in apps.values():
        for title, key, unit in rows:
            per = {n: summary(results.get(app.name, {}).get(n, {}).get(key, [])) for n in names}
            cells = ["%s [%s–%s]" % tuple(number(v) for v in per[n]) if per[n] else
                     "n/a" if n in installed else "not installed" for n in names]
            ratios = ["%.2f×" % (per[a][0] / per[b][0]) if per[a] and per[b] and per[b][0] else "n/a"
                      for a, b in pairs]
            lines.append("| " + " | ".join([app.title, title, unit] + cells + ratios) + " |")
    return lines
