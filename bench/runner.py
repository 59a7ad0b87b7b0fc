#!/usr/bin/env python3
"""Benchmark runner: Tarnwell against the bare WebKitGTK baseline, interleaved, in one run.

It starts its own Xvfb, a loopback HTTPS server (self-signed certificate for "localhost", made with
openssl) and, in turn, each program:
  * a session: the program loads the bench page (weft://localhost/bench.html) which takes its work from
    this server (GET /next) and posts the results (POST /report); PSS of the program's process tree is read
    from /proc/<pid>/smaps_rollup around the page's work;
  * start-up: the program loads https://localhost:<port>/?v=2, a page that reports its first paint; the
    time is taken from just before exec to the report's arrival;
  * with --apps (or --only-apps), real applications (bench/apps/apps.py): each program, and chromium --app,
    opens a large single-page application served over loopback HTTPS, cold and warm; the time to the app's
    first screen and the PSS after it.
Programs alternate (A B A B ...). The table gives, for each result, the median and the range over the
trials of each program and the ratio of Tarnwell's median to the baseline's. With --before, an older build of
Tarnwell runs as tarnwell-before right after tarnwell in every turn, and a table compares the two row by row.

Standard library only.
"""

import argparse
import http.server
import json
import os
import queue
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "apps"))
import apps  # noqa: E402 (bench/apps/apps.py: the real-application row, and stopping a program's tree)

KIB = 1024
MIB = 1024 * 1024

STARTUP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>start-up</title>
<style>body { font: 16px sans-serif; margin: 2em; } .box { width: 200px; height: 120px; background: #5a458e; }</style>
</head>
<body><h1>Start-up page</h1><p>A plain page with some text and a coloured box.</p><div class="box"></div>
<script>
addEventListener('load', function () {
  // The frame after load: the callback runs before the paint, the timeout after it.
  requestAnimationFrame(function () {
    setTimeout(function () {
      fetch('/report', {method: 'POST', body: JSON.stringify({op: 'paint'}), headers: {'Content-Type': 'text/plain'}});
    }, 0);
  });
});
</script>
</body></html>
"""


# ---------------------------------------------------------------------------------------------------------
# Loopback HTTPS server


class Server:
    def __init__(self, root):
        self.cert = os.path.join(root, "cert.pem")
        self.key = os.path.join(root, "key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", self.cert,
             "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
            check=True, capture_output=True)
        self.reports = queue.Queue()
        self.commands = {}
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status, body, content_type):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_OPTIONS(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path == "/next":
                    program = urllib.parse.parse_qs(url.query).get("program", [""])[0]
                    try:
                        command = server.command_queue(program).get(timeout=20)
                    except queue.Empty:
                        command = {"op": "idle"}
                    try:
                        self.send(200, json.dumps(command), "application/json")
                    except OSError:
                        pass
                    return
                if url.path == "/":
                    server.reports.put({"op": "page-request", "arrived": time.monotonic()})
                    self.send(200, STARTUP_PAGE, "text/html; charset=utf-8")
                    return
                self.send(404, "not found", "text/plain")

            def do_POST(self):
                arrived = time.monotonic()
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                try:
                    message = json.loads(body)
                except ValueError:
                    message = {"op": "invalid", "text": body[:200].decode(errors="replace")}
                message["arrived"] = arrived
                server.reports.put(message)
                self.send(200, "{}", "application/json")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def command_queue(self, program):
        with self.lock:
            return self.commands.setdefault(program, queue.Queue())

    def send_command(self, program, command):
        self.command_queue(program).put(command)

    def wait_report(self, op, timeout, program=None):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no %s report within %d s" % (op, timeout))
            try:
                message = self.reports.get(timeout=left)
            except queue.Empty:
                continue
            if message.get("op") == op and (program is None or message.get("program") == program):
                return message

    def drain(self):
        while True:
            try:
                self.reports.get_nowait()
            except queue.Empty:
                return

    def close(self):
        self.httpd.shutdown()


# ---------------------------------------------------------------------------------------------------------
# Display and processes


class Display:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def process_table():
    """pid -> (parent pid, command name) for every process we can see."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        table[int(entry)] = (int(fields[1]), name)
    return table


def process_tree(root):
    table = process_table()
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            tree.append((pid, table[pid][1]))
            todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def tree_pss(root):
    """PSS in KiB summed over root and its descendants, and what was summed."""
    total, parts, unreadable = 0, [], []
    for pid, name in process_tree(root):
        value = pss_kib(pid)
        if value is None:
            unreadable.append(name)
            continue
        total += value
        parts.append((name, value))
    return total, parts, unreadable


CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def tree_cpu(root):
    """CPU time (user + system, all threads) in ms of the program's process tree, by kind of process."""
    kinds = {"ui": 0.0, "web": 0.0, "network": 0.0, "other": 0.0, "ui_faults": 0, "web_faults": 0}
    for pid, name in process_tree(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if pid == root:
            kinds["ui_faults"] = int(fields[7])  # minor page faults
        ms = (int(fields[11]) + int(fields[12])) * 1000.0 / CLOCK_TICK
        kind = "ui" if pid == root else "web" if name.startswith("WebKitWebProc") else \
            "network" if name.startswith("WebKitNetwork") else "other"
        kinds[kind] += ms
        if kind == "web":
            kinds["web_faults"] += int(fields[7])
    return kinds


class Program:
    """One program under test, with its own profile directories kept for the whole run."""

    def __init__(self, name, path, root, display, server, pages_dir, extra_env=None, road=None):
        self.name = name
        self.road = road
        self.path = path
        self.display = display
        self.server = server
        self.pages_dir = pages_dir
        self.extra_env = extra_env or {}
        self.home = os.path.join(root, "home-" + name)
        for sub in ("", ".local/share", ".cache", ".config", "runtime"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        self.launches = 0

    def env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display.name,
            "GDK_BACKEND": "x11",
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.home, "no-session-bus"),
        }
        env.update(self.extra_env)
        return env

    def command(self, local_page, instance):
        """argv and extra environment to load the bench page (local_page) or the start-up page."""
        query = "port=%d&program=%s" % (self.server.port, instance)
        remote = "localhost:%d" % self.server.port
        if self.name.startswith("tarnwell"):
            env = {"TARNWELL_BENCH_REMOTE_HOST": remote, "TARNWELL_BENCH_TRUST_CERT": self.server.cert}
            if local_page:
                env["TARNWELL_BENCH_LOCAL_PAGE"] = "bench.html?" + query
            return [self.path], env
        road = ["--road=" + self.road] if self.road else []
        if self.road:
            query += "&road=" + self.road
        url = ("weft://localhost/bench.html?" + query) if local_page else ("https://%s/?v=2" % remote)
        return [self.path, "--pages=" + self.pages_dir, "--trust-cert=" + self.server.cert] + road + [url], {}

    def launch(self, local_page):
        self.launches += 1
        instance = "%s.%d" % (self.name, self.launches)
        argv, extra = self.command(local_page, instance)
        env = self.env()
        env.update(extra)
        self.stderr_path = os.path.join(self.home, "stderr-%d.txt" % self.launches)
        stderr = open(self.stderr_path, "wb")
        started = time.monotonic()
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                                start_new_session=True)
        stderr.close()
        return proc, instance, started

    def stop(self, proc):
        apps.stop_tree(proc, process_tree, grace=5)

    def stderr_tail(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return ""


# ---------------------------------------------------------------------------------------------------------
# The work


class Plan:
    def __init__(self, quick):
        scale = 10 if quick else 1
        self.rtt_calls = 10000 // scale
        self.rtt_warmup = 500 // scale
        self.concurrent = 1000
        self.memory_calls = 100000 // scale
        self.memory_in_flight = 16
        self.memory_batches = 5
        self.sizes = [KIB, 64 * KIB, MIB, 4 * MIB, 16 * MIB]
        self.reps = {"reps_small": 40 // (2 if quick else 1), "reps_medium": 10 // (2 if quick else 1),
                     "reps_large": 5 if not quick else 2}
        self.channel_small = (100000 // scale, 16)
        self.channel_large = (100 // scale, MIB)
        self.settle = 1.0 if quick else 2.0
        self.pss_readings = 3


class Session:
    """One launch of a program on the bench page, with the page ready for commands."""

    def __init__(self, program, server, echo_command, channel_command):
        self.program = program
        self.server = server
        self.echo_command = echo_command
        self.channel_command = channel_command
        self.counter = 0
        server.drain()
        self.proc, self.instance, _ = program.launch(local_page=True)
        try:
            self.ready = server.wait_report("ready", 60, self.instance)
        except TimeoutError:
            program.stop(self.proc)
            raise

    def do(self, op, timeout, **fields):
        self.counter += 1
        command = dict(fields, op=op, id=self.counter, echo_command=self.echo_command,
                       channel_command=self.channel_command)
        self.server.send_command(self.instance, command)
        result = self.server.wait_report(op, timeout, self.instance).get("result", {})
        if "error" in result:
            raise RuntimeError("%s failed in the page: %s" % (op, result["error"]))
        return result

    def pss(self):
        return tree_pss(self.proc.pid)

    def do_with_cpu(self, op, timeout, **fields):
        """do(), with the CPU time each kind of process spent meanwhile (ms)."""
        before = tree_cpu(self.proc.pid)
        result = self.do(op, timeout, **fields)
        after = tree_cpu(self.proc.pid)
        return result, {kind: after[kind] - before[kind] for kind in before}

    def close(self):
        self.program.stop(self.proc)


def run_perf_session(program, server, plan, echo_command, channel_command):
    """Round trips, concurrency, payload sweep and channels in one launch; returns {metric: value}, notes."""
    metrics, notes = {}, []
    try:
        session = Session(program, server, echo_command, channel_command)
    except TimeoutError as failure:
        return metrics, ["%s: no bench page: %s\n%s" % (program.name, failure, program.stderr_tail())]
    try:
        probe = session.do("probe", 60)
        notes.append("%s: page transport %s, page clock step %.3f ms" % (
            program.name, session.ready["result"]["mode"], probe["resolution_ms"]))
        if not probe["echo_ok"]:
            raise RuntimeError("the echo command does not answer")

        # CPU per call from a pass without the page clock's calibration and spin-waits.
        _, cpu = session.do_with_cpu("rtt", 1200, calls=plan.rtt_calls, warmup=plan.rtt_warmup, plain=True)
        calls = plan.rtt_calls + plan.rtt_warmup
        metrics["rtt_cpu_ui"] = cpu["ui"] * 1000 / calls
        metrics["rtt_cpu_web"] = cpu["web"] * 1000 / calls
        rtt = session.do("rtt", 1200, calls=plan.rtt_calls, warmup=plan.rtt_warmup)
        metrics["rtt_p50"] = rtt["p50_ms"]
        metrics["rtt_p99"] = rtt["p99_ms"]
        metrics["rtt_calls_per_s"] = rtt["calls_per_s"]
        if rtt["failures"]:
            notes.append("%s: %d round trips came back wrong" % (program.name, rtt["failures"]))

        conc = session.do("concurrent", 300, count=plan.concurrent, limit_ms=60000)
        metrics["concurrent_last"] = conc["last_answer_ms"]
        metrics["concurrent_answered"] = conc["answered"] - conc["wrong"]

        sweep = session.do("sweep", 1800, sizes=plan.sizes, kinds=["raw", "json"], **plan.reps)
        carries_raw = True
        for row in sweep["results"]:
            if row["ok"] is None:  # a kind the road does not carry
                carries_raw = carries_raw and row["kind"] != "raw"
                continue
            key = "echo_%s_%d" % (row["kind"], row["size"])
            metrics[key + "_ms"] = row["rtt_ms"]
            metrics[key + "_mbps"] = row["size"] / MIB / (row["rtt_ms"] / 1000) if row["rtt_ms"] else None
            if row["ok"] is False:
                notes.append("%s: echo %s %d came back wrong" % (program.name, row["kind"], row["size"]))

        # The 4 MB raw echo again, for the CPU time it costs each process.
        reps = plan.reps["reps_large"] * 2
        if carries_raw:
            _, cpu = session.do_with_cpu("sweep", 1800, sizes=[4 * MIB], kinds=["raw"], reps_small=1,
                                         reps_medium=1, reps_large=reps, plain=True)
            metrics["echo_raw_4M_cpu_ui"] = cpu["ui"] / (reps + 1)
            metrics["echo_raw_4M_cpu_web"] = cpu["web"] / (reps + 1)
            metrics["echo_raw_4M_faults_ui"] = cpu["ui_faults"] / (reps + 1)
            metrics["echo_raw_4M_faults_web"] = cpu["web_faults"] / (reps + 1)

        for label, (count, size) in (("small", plan.channel_small), ("large", plan.channel_large)):
            result = session.do("channel", 1800, count=count, size=size, limit_ms=600000)
            metrics["channel_%s_ms" % label] = result["total_ms"]
            metrics["channel_%s_rate" % label] = (result["messages_per_s"] if label == "small" else result["mb_per_s"])
            if result["received"] != count or result["bad"] or not result["ended"]:
                notes.append("%s: channel %s got %d of %d (bad %d, ended %s)" % (
                    program.name, label, result["received"], count, result["bad"], result["ended"]))
    except (TimeoutError, RuntimeError) as failure:
        notes.append("%s: session failed: %s\n%s" % (program.name, failure, program.stderr_tail()))
    finally:
        session.close()
    return metrics, notes


def slope(xs, ys):
    """Least-squares slope of ys over xs."""
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


def run_memory_session(program, server, plan, echo_command, channel_command):
    """PSS of the whole process tree and of the UI process alone (where the shell's own code runs): idle
    after load, then after each batch of calls. Growth is the least-squares slope over the readings after the
    first batch (which also pays for first-use allocations), scaled to plan.memory_calls calls."""
    metrics, notes = {}, []
    try:
        session = Session(program, server, echo_command, channel_command)
    except TimeoutError as failure:
        return metrics, ["%s: no bench page: %s\n%s" % (program.name, failure, program.stderr_tail())]

    def settled_pss():
        # A few readings a second apart after a pause; their medians.
        time.sleep(plan.settle)
        totals, uis = [], []
        for _ in range(plan.pss_readings):
            total, parts, unreadable = session.pss()
            totals.append(total)
            uis.append(pss_kib(session.proc.pid) or 0)
            time.sleep(0.5)
        return statistics.median(totals) / 1024, statistics.median(uis) / 1024, parts, unreadable

    try:
        idle, idle_ui, parts, unreadable = settled_pss()
        if unreadable:
            notes.append("%s: PSS unreadable for %s" % (program.name, ", ".join(sorted(set(unreadable)))))
        notes.append("%s: PSS summed over %s" % (program.name, ", ".join(sorted(set(n for n, _ in parts)))))
        batch = plan.memory_calls // plan.memory_batches
        done, xs, totals, uis = 0, [], [], []
        for _ in range(plan.memory_batches):
            calls = session.do("calls", 1800, count=batch, in_flight=plan.memory_in_flight)
            done += batch
            if calls["failures"]:
                notes.append("%s: %d calls came back wrong" % (program.name, calls["failures"]))
            total, ui, _, _ = settled_pss()
            xs.append(done)
            totals.append(total)
            uis.append(ui)
        metrics["pss_idle"] = idle
        metrics["pss_after_calls"] = totals[-1]
        metrics["pss_growth_first"] = totals[0] - idle
        metrics["pss_growth"] = slope(xs, totals) * plan.memory_calls
        metrics["pss_ui_idle"] = idle_ui
        metrics["pss_ui_after_calls"] = uis[-1]
        metrics["pss_ui_growth"] = slope(xs, uis) * plan.memory_calls
    except (TimeoutError, RuntimeError) as failure:
        notes.append("%s: memory session failed: %s\n%s" % (program.name, failure, program.stderr_tail()))
    finally:
        session.close()
    return metrics, notes


def run_startup(program, server):
    """Milliseconds from exec to the page's request and to its first paint."""
    server.drain()
    proc, _, started = program.launch(local_page=False)
    try:
        request = server.wait_report("page-request", 60)
        paint = server.wait_report("paint", 60)
        cpu = tree_cpu(proc.pid)
        return {"startup_request": (request["arrived"] - started) * 1000,
                "startup": (paint["arrived"] - started) * 1000,
                "startup_cpu_ui": cpu["ui"], "startup_cpu_all": cpu["ui"] + cpu["web"] + cpu["network"] + cpu["other"]}, None
    except TimeoutError as failure:
        return {}, "%s: start-up failed: %s\n%s" % (program.name, failure, program.stderr_tail())
    finally:
        program.stop(proc)


# ---------------------------------------------------------------------------------------------------------
# The table


def size_label(size):
    return "%d MB" % (size // MIB) if size >= MIB else "%d KB" % (size // KIB)


def metric_rows(plan):
    rows = [
        ("Bridge round trip, small JSON, p50", "rtt_p50", "ms", "lower", ("ratio", 0.55)),
        ("Bridge round trip, small JSON, p99", "rtt_p99", "ms", "lower", None),
        ("Bridge round trip, sequential calls/s", "rtt_calls_per_s", "1/s", "higher", None),
        ("Bridge round trip: UI process CPU per call", "rtt_cpu_ui", "µs", "lower", None),
        ("Bridge round trip: web process CPU per call", "rtt_cpu_web", "µs", "lower", None),
        ("1,000 concurrent calls: time to last answer", "concurrent_last", "ms", "lower", ("ratio", 0.3)),
        ("1,000 concurrent calls: answered correctly", "concurrent_answered", "", "higher", ("all", 1000)),
    ]
    for kind in ("raw", "json"):
        for size in plan.sizes:
            target = ("ratio", 0.25) if (kind == "raw" and size >= MIB) else None
            rows.append(("Echo %s %s: round trip" % (kind, size_label(size)), "echo_%s_%d_ms" % (kind, size), "ms",
                         "lower", target))
            rows.append(("Echo %s %s: throughput" % (kind, size_label(size)), "echo_%s_%d_mbps" % (kind, size),
                         "MB/s", "higher", None))
    rows.append(("Echo raw 4 MB: UI process CPU per echo", "echo_raw_4M_cpu_ui", "ms", "lower", None))
    rows.append(("Echo raw 4 MB: web process CPU per echo", "echo_raw_4M_cpu_web", "ms", "lower", None))
    rows.append(("Echo raw 4 MB: UI process minor page faults per echo", "echo_raw_4M_faults_ui", "", "lower", None))
    rows.append(("Echo raw 4 MB: web process minor page faults per echo", "echo_raw_4M_faults_web", "", "lower",
                 None))
    count, size = plan.channel_small
    rows.append(("Channel: %d messages of %d B" % (count, size), "channel_small_ms", "ms", "lower", None))
    rows.append(("Channel: small messages/s", "channel_small_rate", "1/s", "higher", None))
    count, size = plan.channel_large
    rows.append(("Channel: %d messages of %s" % (count, size_label(size)), "channel_large_ms", "ms", "lower", None))
    rows.append(("Channel: large messages throughput", "channel_large_rate", "MB/s", "higher", None))
    rows += [
        ("Start-up: exec to the page's request", "startup_request", "ms", "lower", None),
        ("Start-up: exec to first paint", "startup", "ms", "lower", ("ratio", 1.05)),
        ("Start-up: UI process CPU until first paint", "startup_cpu_ui", "ms", "lower", None),
        ("Start-up: CPU of all processes until first paint", "startup_cpu_all", "ms", "lower", None),
        ("PSS idle after load", "pss_idle", "MB", "lower", ("ratio", 1.05)),
        ("PSS after %d calls" % plan.memory_calls, "pss_after_calls", "MB", "lower", None),
        ("PSS growth over the first %d calls" % (plan.memory_calls // plan.memory_batches), "pss_growth_first",
         "MB", "lower", None),
        # The engine's own JavaScript heap grows in every program: the whole tree may grow as much as the
        # bare baseline's, no more.
        ("PSS growth per %d calls, after those" % plan.memory_calls, "pss_growth", "MB", "lower",
         ("baseline", None)),
        ("UI process PSS idle after load", "pss_ui_idle", "MB", "lower", None),
        ("UI process PSS after %d calls" % plan.memory_calls, "pss_ui_after_calls", "MB", "lower", None),
        ("UI process PSS growth per %d calls" % plan.memory_calls, "pss_ui_growth", "MB", "lower",
         ("growth", 2.0)),
    ]
    return rows


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def fmt(value):
    if value is None:
        return "n/a"
    if abs(value) >= 1000:
        return "%.0f" % value
    if abs(value) >= 100:
        return "%.1f" % value
    if abs(value) >= 10:
        return "%.2f" % value
    return "%.3f" % value


def cell(values):
    s = summary(values)
    if s is None:
        return "n/a"
    return "%s [%s–%s]" % (fmt(s[0]), fmt(s[1]), fmt(s[2]))


def verdict(target, subject, base):
    if target is None or subject is None:
        return ""
    kind, limit = target
    if kind == "ratio":
        if base is None or not base[0]:
            return "n/a"
        ratio = subject[0] / base[0]
        return ("met" if ratio <= limit else "MISSED") + " (≤ %.2f×)" % limit
    if kind == "all":
        return ("met" if subject[1] >= limit else "MISSED") + " (all %d, every run)" % limit
    if kind == "growth":
        return ("met" if subject[0] <= limit else "MISSED") + " (≤ %.0f MB)" % limit
    if kind == "baseline":
        if base is None:
            return "n/a"
        return ("met" if subject[0] <= base[0] else "MISSED") + " (≤ the baseline's)"
    return ""


def render_single(plan, results, name):
    lines = ["| Case | Unit | %s median [min–max] |" % name, "|---|---|---|"]
    for title, key, unit, better, _ in metric_rows(plan):
        unit_text = unit + (" ↓" if better == "lower" else " ↑") if unit else ""
        lines.append("| %s | %s | %s |" % (title, unit_text, cell(results.get(name, {}).get(key, []))))
    return lines


def render_table(plan, results, subject, base):
    """results: program -> metric -> [values]. Returns markdown lines."""
    lines = ["| Case | Unit | %s median [min–max] | %s median [min–max] | Ratio | Target |" % (subject, base),
             "|---|---|---|---|---|---|"]
    for title, key, unit, better, target in metric_rows(plan):
        s_values = results.get(subject, {}).get(key, [])
        b_values = results.get(base, {}).get(key, [])
        s, b = summary(s_values), summary(b_values)
        ratio = "n/a"
        if "growth" in key:
            ratio = "—"  # differences near zero: a ratio says nothing
        elif s is not None and b is not None and b[0]:
            ratio = "%.2f×" % (s[0] / b[0])
        unit_text = unit + (" ↓" if better == "lower" else " ↑") if unit else ""
        lines.append("| %s | %s | %s | %s | %s | %s |" % (title, unit_text, cell(s_values), cell(b_values), ratio,
                                                          verdict(target, s, b)))
    return lines


def render_wide(plan, results, names, base):
    """One column per program: its median, and its ratio to base's."""
    others = [n for n in names if n != base]
    lines = ["| Case | Unit | %s | %s |" % (base, " | ".join(others)), "|---|---|---|" + "---|" * len(others)]
    for title, key, unit, better, _ in metric_rows(plan):
        b = summary(results.get(base, {}).get(key, []))
        cells = []
        for name in others:
            s = summary(results.get(name, {}).get(key, []))
            if s is None:
                cells.append("n/a")
            elif "growth" in key or b is None or not b[0]:
                cells.append(fmt(s[0]))
            else:
                cells.append("%s (%.2f×)" % (fmt(s[0]), s[0] / b[0]))
        unit_text = unit + (" ↓" if better == "lower" else " ↑") if unit else ""
        lines.append("| %s | %s | %s | %s |" % (title, unit_text, fmt(b[0]) if b else "n/a", " | ".join(cells)))
    return lines


def compare_verdict(after, before, better):
    """after against before, each a summary (median, min, max) over its trials: "SLOWER" when the two ranges
    do not overlap and after's is on the worse side (every trial of after worse than every trial of before),
    "faster" the other way round, else "within spread"."""
    if after is None or before is None:
        return "n/a"
    (_, a_low, a_high), (_, b_low, b_high) = after, before
    if better == "higher":
        a_low, a_high, b_low, b_high = -a_high, -a_low, -b_high, -b_low
    return "SLOWER" if a_low > b_high else "faster" if a_high < b_low else "within spread"


def render_before_after(plan, results, after, before, base):
    """The current build against the older one, row by row: each one's median and range over its trials, the
    ratio of the medians, each one's ratio to base (the bare baseline of the same run, if it ran) and where
    the current median lies against the older build's spread."""
    with_base = base in results
    head = "| Case | Unit | %s median [min–max] | %s median [min–max] | %s ÷ %s |" % (after, before, after, before)
    rule = "|---|---|---|---|---|"
    if with_base:
        head += " %s ÷ %s | %s ÷ %s |" % (after, base, before, base)
        rule += "---|---|"
    lines = [head + " Against the spread |", rule + "---|"]
    counts = {}
    for title, key, unit, better, _ in metric_rows(plan):
        a_values = results.get(after, {}).get(key, [])
        b_values = results.get(before, {}).get(key, [])
        a, b = summary(a_values), summary(b_values)
        near_zero = "growth" in key  # differences near zero: a ratio says nothing
        ratio = "—" if near_zero else "%.2f×" % (a[0] / b[0]) if a and b and b[0] else "n/a"
        row = "| %s | %s | %s | %s | %s |" % (title, unit + (" ↓" if better == "lower" else " ↑") if unit else "",
                                               cell(a_values), cell(b_values), ratio)
        if with_base:
            c = summary(results.get(base, {}).get(key, []))
            for s in (a, b):
                row += " %s |" % ("—" if near_zero else "%.2f×" % (s[0] / c[0]) if s and c and c[0] else "n/a")
        # One trial (the memory rows of a run with --memory-trials 1) has no spread to compare with.
        verdict_text = compare_verdict(a, b, better) if min(len(a_values), len(b_values)) > 1 else "one trial"
        counts[verdict_text] = counts.get(verdict_text, 0) + 1
        lines.append(row + " %s |" % verdict_text)
    lines.append("")
    lines.append("Rows: " + ", ".join("%d %s" % (n, v) for v, n in sorted(counts.items())) +
                 " (SLOWER: every trial of %s worse than every trial of %s)." % (after, before))
    return lines


def inprocess_command(path, repetitions, pattern):
    return [path, "--benchmark_format=json", "--benchmark_repetitions=%d" % repetitions,
            "--benchmark_report_aggregates_only=true"] + (["--benchmark_filter=" + pattern] if pattern else [])


def inprocess_medians(path, repetitions, pattern):
    """{case: median real time in ns} of one run of the in-process benchmarks, or an error text."""
    out = subprocess.run(inprocess_command(path, repetitions, pattern), capture_output=True, text=True)
    if out.returncode != 0:
        return "in-process benchmarks failed: " + out.stderr[-2000:]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    medians = {}
    for bench in json.loads(out.stdout)["benchmarks"]:
        if bench.get("aggregate_name") == "median":
            medians[bench["run_name"]] = bench["real_time"] * scale[bench["time_unit"]]
    return medians


def compare_inprocess(after_path, before_path, rounds, repetitions, pattern):
    """The in-process cases of two builds, run in turn (A B A B ...): each case's median over the rounds and
    the range of the rounds' medians, the ratio, and where the current median lies against the older spread."""
    samples = {"after": {}, "before": {}}
    for _ in range(rounds):
        for side, path in (("after", after_path), ("before", before_path)):
            medians = inprocess_medians(path, repetitions, pattern)
            if isinstance(medians, str):
                return [medians]
            for name, value in medians.items():
                samples[side].setdefault(name, []).append(value)
    lines = ["| In-process case | current median [min–max] | before median [min–max] | current ÷ before | "
             "Against the spread |", "|---|---|---|---|---|"]
    for name, values in samples["after"].items():
        a, b = summary(values), summary(samples["before"].get(name, []))
        text = lambda s: "%s [%s–%s]" % tuple(duration_text(v, "ns") for v in s) if s else "n/a"
        ratio = "%.2f×" % (a[0] / b[0]) if b and b[0] else "n/a"
        lines.append("| %s | %s | %s | %s | %s |" % (name, text(a), text(b), ratio, compare_verdict(a, b, "lower")))
    return lines


def duration_text(value, unit):
    ns = value * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]
    for scale, name in ((1e9, "s"), (1e6, "ms"), (1e3, "µs")):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, name)
    return "%.3g ns" % ns


def run_inprocess(path, repetitions, pattern):
    out = subprocess.run(inprocess_command(path, repetitions, pattern), capture_output=True, text=True)
    if out.returncode != 0:
        return ["in-process benchmarks failed: " + out.stderr[-2000:]]
    data = json.loads(out.stdout)
    rows = {}
    for bench in data["benchmarks"]:
        name = bench["run_name"]
        row = rows.setdefault(name, {})
        row[bench["aggregate_name"]] = bench
    lines = ["| In-process case | Median time per operation | CV | Throughput |", "|---|---|---|---|"]
    for name, row in rows.items():
        median = row.get("median")
        cv = row.get("cv")
        if median is None:
            continue
        time_text = duration_text(median["real_time"], median["time_unit"])
        throughput = ""
        if "bytes_per_second" in median:
            throughput = "%.0f MB/s" % (median["bytes_per_second"] / MIB)
        cv_text = "%.1f%%" % (cv["real_time"] * 100) if cv is not None else ""
        lines.append("| %s | %s | %s | %s |" % (name, time_text, cv_text, throughput))
    return lines


def parse_extra_program(text):
    """An --extra-program value, NAME=PATH[,VAR=VALUE...]: its name, absolute path and variables."""
    name, _, rest = text.partition("=")
    path, *variables = rest.split(",")
    return name, os.path.abspath(path), dict(v.partition("=")[::2] for v in variables)


class VariantContender(apps.Contender):
    """An --extra-program in the real-application row: opened as the program its name begins with (tarnwell or
    baseline) is, with its own environment variables on top."""

    def __init__(self, name, path, display, cert, kind, variables):
        super().__init__(name, path, display, cert)
        self.kind, self.variables = kind, variables

    def command(self, port, home):
        argv, extra = apps.Contender(self.kind, self.path, self.display, self.cert).command(port, home)
        return argv, dict(extra, **self.variables)


def run_apps_row(args, build, root, display, server):
    """The real-application row (bench/apps/apps.py): app names, table lines, results and notes."""
    cache = os.path.abspath(args.apps_cache or os.path.join(build, "apps"))
    paths = {"tarnwell": os.path.join(build, "bench", "tarnwell-bench"),
             "baseline": os.path.join(build, "bench", "bench-baseline"),
             "chromium": shutil.which("chromium")}
    variants = {}
    for name, path, variables in map(parse_extra_program, args.extra_program):
        kind = next((k for k in ("tarnwell", "baseline") if name.startswith(k)), None)
        if kind:
            paths[name] = path
            variants[name] = (kind, variables)
    names = [n.strip() for n in args.apps_programs.split(",") if n.strip()]
    notes, contenders = [], []
    for name in names:
        if name not in paths:
            sys.exit("unknown program %s for --apps" % name)
        if not paths[name] or not os.path.exists(paths[name]):
            notes.append("%s: not installed, left out of the real applications" % name)
            continue
        if name in variants:
            contenders.append(VariantContender(name, paths[name], display, server.cert, *variants[name]))
        else:
            contenders.append(apps.Contender(name, paths[name], display, server.cert))
    shots = os.path.abspath(args.apps_screenshots) if args.apps_screenshots else None
    if shots:
        os.makedirs(shots, exist_ok=True)
    log = lambda text: print(text, file=sys.stderr, flush=True)
    wanted = [n.strip() for n in args.apps_list.split(",") if n.strip()]
    known, results, run_notes = apps.run_apps(cache, wanted, contenders, root, server.cert, server.key,
                                              args.apps_trials, args.apps_settle, tree_pss, process_tree, log, shots)
    try:
        with open(os.path.join(cache, "versions.txt")) as f:
            notes.append("real applications: " + ", ".join(line.strip() for line in f if line.strip()))
    except OSError:
        pass
    installed = [c.name for c in contenders]
    lines = apps.render_apps(known, results, names, installed)
    if args.apps_breakdown:
        lines += ["", "The page's own timing entries (bench/apps/ready.js; ms from the document's time origin, "
                      "medians):", ""]
        lines += apps.render_breakdown(known, results, [n for n in names if n in installed])
    return [a.title for a in known.values()], lines, results, notes + run_notes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the benchmark build directory")
    parser.add_argument("--pages", required=True, help="bench/pages")
    parser.add_argument("--trials", type=int, default=5, help="sessions per program (interleaved)")
    parser.add_argument("--memory-trials", type=int, default=3, help="memory sessions per program (interleaved)")
    parser.add_argument("--startups", type=int, default=3, help="start-up samples per program per trial")
    parser.add_argument("--programs", default="tarnwell,baseline,baseline-post,baseline-reply,baseline-extension",
                        help="programs in turn order: tarnwell, baseline (the bare custom scheme), baseline-sync, "
                             "baseline-post (postMessage + evaluated answers), baseline-reply (reply-capable "
                             "handler in an isolated world), baseline-extension (web-process extension + user "
                             "messages + sealed memory files)")
    parser.add_argument("--extra-program", action="append", default=[], metavar="NAME=PATH[,VAR=VALUE...]",
                        help="another build to compare, with environment variables of its own, e.g. "
                             "tarnwell-fast=/tmp/x/bench/tarnwell-bench (a name beginning with tarnwell is driven "
                             "as Tarnwell); list it in --programs")
    parser.add_argument("--before", metavar="BUILD_DIR|BINARY",
                        help="an older build of Tarnwell (its build directory, or its tarnwell-bench): run as "
                             "tarnwell-before, right after tarnwell in every turn, and compared with it row by row "
                             "(medians, ranges, ratios to the bare baseline); the in-process cases of both builds "
                             "are compared too when the older build has them")
    parser.add_argument("--inprocess-rounds", type=int, default=3,
                        help="with --before: in-process runs of each build, in turn")
    parser.add_argument("--inprocess-filter", metavar="REGEX", help="only the in-process cases whose names match")
    parser.add_argument("--echo-command", default="plugin:bench|echo", help="the command Tarnwell answers as an echo")
    parser.add_argument("--channel-command", default="plugin:bench|channel", help="the command that sends to a channel")
    parser.add_argument("--quick", action="store_true", help="a tenth of the calls and fewer repetitions")
    parser.add_argument("--skip-inprocess", action="store_true")
    parser.add_argument("--only-inprocess", action="store_true")
    parser.add_argument("--apps", action="store_true",
                        help="add the real-application row: large single-page applications (installed by "
                             "scripts/setup-bench-apps.sh) opened by each of --apps-programs, cold and warm")
    parser.add_argument("--only-apps", action="store_true", help="only the real-application row")
    parser.add_argument("--apps-trials", type=int, default=3, help="cold + warm launches per program and app")
    parser.add_argument("--apps-programs", default="tarnwell,baseline,chromium",
                        help="in turn order: tarnwell, baseline, chromium (left out when not installed), or an "
                             "--extra-program whose name begins with tarnwell or baseline")
    parser.add_argument("--apps-list", default="excalidraw,cockpit", help="the applications, in turn order")
    parser.add_argument("--apps-cache", help="the applications' folder (default: BUILD/apps)")
    parser.add_argument("--apps-settle", type=float, default=3.0, help="seconds idle after the first screen "
                        "before PSS is read")
    parser.add_argument("--apps-screenshots", metavar="DIR", help="a screenshot of each first trial, to check "
                        "that every program shows the app")
    parser.add_argument("--apps-breakdown", action="store_true",
                        help="add a table of the page's own timing entries for each app (document request and "
                             "response, parsing, first paints, resources: count, bytes, last end; "
                             "performance.memory where the engine has it), cold and warm")
    parser.add_argument("--json", help="write every sample here")
    parser.add_argument("--markdown", help="write the tables here")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    pages = os.path.abspath(args.pages)
    paths = {"tarnwell": os.path.join(build, "bench", "tarnwell-bench"),
             "baseline": os.path.join(build, "bench", "bench-baseline"),
             "baseline-sync": os.path.join(build, "bench", "bench-baseline")}
    roads = {"baseline-post": "post", "baseline-reply": "reply", "baseline-extension": "extension"}
    for name in roads:
        paths[name] = paths["baseline"]
    extra_env = {"baseline-sync": {"BENCH_BASELINE_REPLY": "sync"}}
    for name, path, variables in map(parse_extra_program, args.extra_program):
        paths[name] = path
        extra_env[name] = variables
    before_inprocess = None
    if args.before:
        before = os.path.abspath(args.before)
        before_dir = os.path.join(before, "bench") if os.path.isdir(before) else os.path.dirname(before)
        paths["tarnwell-before"] = os.path.join(before_dir, "tarnwell-bench") if os.path.isdir(before) else before
        if os.path.exists(os.path.join(before_dir, "weft_inprocess_bench")):
            before_inprocess = os.path.join(before_dir, "weft_inprocess_bench")
    plan = Plan(args.quick)
    out_lines = []
    notes = []
    results = {}
    if args.only_apps:
        args.apps, args.skip_inprocess = True, True
    names = [] if args.only_inprocess or args.only_apps else [n.strip() for n in args.programs.split(",") if n.strip()]
    if args.before and names and "tarnwell-before" not in names:
        if "tarnwell" not in names:
            names.insert(0, "tarnwell")
        names.insert(names.index("tarnwell") + 1, "tarnwell-before")
    for name in list(names):
        if name not in paths:
            sys.exit("unknown program %s" % name)
        if not os.path.exists(paths[name]):
            print("no %s at %s: it is left out" % (name, paths[name]), file=sys.stderr)
            notes.append("%s was not built (%s): left out" % (name, paths[name]))
            names.remove(name)

    run_started = time.monotonic()
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[:3]
    root = tempfile.mkdtemp(prefix="tarnwell-bench-")
    display = server = None
    try:
        if names:
            display = Display()
            server = Server(root)
            programs = []
            for name in names:
                programs.append(Program(name, paths[name], root, display, server, pages, extra_env.get(name),
                                        roads.get(name)))
            # A first launch of each, not counted: fills the profile directories and the file cache.
            for program in programs:
                run_startup(program, server)
            for trial in range(args.trials):
                kinds = [run_perf_session] + ([run_memory_session] if trial < args.memory_trials else [])
                for kind in kinds:
                    for program in programs:
                        print("trial %d/%d: %s, %s" % (trial + 1, args.trials, kind.__name__, program.name),
                              file=sys.stderr, flush=True)
                        metrics, session_notes = kind(program, server, plan, args.echo_command,
                                                      args.channel_command)
                        notes += session_notes
                        for key, value in metrics.items():
                            results.setdefault(program.name, {}).setdefault(key, []).append(value)
                for _ in range(args.startups):
                    for program in programs:
                        values, note = run_startup(program, server)
                        if note:
                            notes.append(note)
                        for key, value in values.items():
                            results.setdefault(program.name, {}).setdefault(key, []).append(value)
            base = "baseline" if "baseline" in names else names[-1]
            if len(names) > 2:
                out_lines.append("")
                out_lines.append("Every program against %s (%d interleaved trials; medians, ratio to %s):" % (
                    base, args.trials, base))
                out_lines.append("")
                out_lines += render_wide(plan, results, names, base)
            for name in names:
                if name == base:
                    continue
                out_lines.append("")
                out_lines.append("%s against %s (%d interleaved trials, %d start-ups each per trial):" % (
                    name, base, args.trials, args.startups))
                out_lines.append("")
                out_lines += render_table(plan, results, name, base)
            if len(names) == 1:
                out_lines.append("")
                out_lines += render_single(plan, results, names[0])
            if "tarnwell" in names and "tarnwell-before" in names:
                out_lines.append("")
                out_lines.append("tarnwell (this build) against tarnwell-before (%s), in the same run:" % args.before)
                out_lines.append("")
                out_lines += render_before_after(plan, results, "tarnwell", "tarnwell-before", "baseline")
        if args.apps:
            display = display or Display()
            server = server or Server(root)
            app_names, app_lines, app_results, app_notes = run_apps_row(args, build, root, display, server)
            results["apps"] = app_results
            notes += app_notes
            out_lines.append("")
            out_lines.append("Real applications (%s; %d interleaved trials, each a cold start on a fresh profile "
                             "and a warm start on the same profile; medians and ratios of the medians):" % (
                                 ", ".join(app_names), args.apps_trials))
            out_lines.append("")
            out_lines += app_lines
        if not args.skip_inprocess:
            out_lines.append("")
            current_inprocess = os.path.join(build, "bench", "weft_inprocess_bench")
            if before_inprocess:
                out_lines.append("In-process cases, this build against %s (%d rounds in turn):" % (
                    before_inprocess, args.inprocess_rounds))
                out_lines.append("")
                out_lines += compare_inprocess(current_inprocess, before_inprocess, args.inprocess_rounds, 3,
                                               args.inprocess_filter)
            else:
                out_lines += run_inprocess(current_inprocess, 5, args.inprocess_filter)
        with open("/proc/loadavg") as f:
            load_after = f.read().split()[:3]
        notes.append("load average (1, 5, 15 min) at the start %s, at the end %s, on %d CPUs (%d usable here)" % (
            " ".join(load_before), " ".join(load_after), os.cpu_count(), len(os.sched_getaffinity(0))))
        notes.append("the run took %.0f min" % ((time.monotonic() - run_started) / 60))
        if notes:
            out_lines.append("")
            out_lines.append("Notes:")
            out_lines += ["- " + n for n in dict.fromkeys(notes)]
    finally:
        if server:
            server.close()
        if display:
            display.close()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
        else:
            print("kept " + root, file=sys.stderr)

    text = "\n".join(out_lines)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"plan": vars(plan), "results": results, "notes": notes}, f, indent=1)


if __name__ == "__main__":
    main()
