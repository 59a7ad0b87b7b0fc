"""Every failure of the page's load that is the network's or the server's ends on the offline page: a response
cut short, a connection closed without an answer (over HTTP/1.1 and over HTTP/2), a server that never
answers, a certificate the application does not accept. On the offline page the reload keys load the page
again, and the page comes back by itself soon after the server is fixed."""

import os
import subprocess
import threading
import time

from harness import Server, TestFailure, check, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
# python3-h2 is a Debian package, installed for Debian's own interpreter.
DEBIAN_PYTHON = "/usr/bin/python3"
# How long the application waits for a response in the test of a server that never answers (the product
# waits 30 s).
RESPONSE_TIMEOUT_MS = 3000
# How long the port refuses connections between the broken server's end and the fixed one's start, as a
# restart leaves it: longer than the shell's pause between two probes of the host.
RESTART_GAP = 4
# The page is back this soon after the fixed server listens.
BACK_WITHIN = 5


class BrokenServer:
    """broken_server.py in a process of its own, on a port the harness's server has given up."""

    def __init__(self, mode, port, certificate):
        interpreter = DEBIAN_PYTHON if os.path.exists(DEBIAN_PYTHON) else "python3"
        self.proc = subprocess.Popen(
            [interpreter, os.path.join(HERE, "broken_server.py"), "--mode", mode, "--port", str(port),
             "--cert", certificate[0], "--key", certificate[1]],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.lock = threading.Lock()
        if self.proc.stdout.readline().strip() != "listening":
            raise TestFailure("the broken server did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.strip())

    def count(self, prefix):
        with self.lock:
            return len([line for line in self.lines if line.split(" ")[0] == prefix])

    def protocols(self):
        with self.lock:
            return {line.split(" ")[1] for line in self.lines if line.startswith("request ")}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def untrusted_certificate(directory):
    """A self-signed certificate for localhost that the application was not told to trust."""
    os.makedirs(directory)
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def check_offline_page_until_fixed(h, mode, detail, loads="request", certificate=None):
    """The page's server fails in the given way: the offline page stands in for the page, with the failure's
    detail; the Retry button and then F5 and Ctrl+R load the page again; once the server is fixed (ended,
    then the harness's own server back on its port) the page comes back by itself.

    loads: the broken server's line that counts one load of the page ("hello" where no request gets through)."""
    # The offline page loads no script from the page's server: a page script of the test program gives it
    # the agent from a second server, and has it report what the page shows (the page may be replaced by the
    # next retry's before a question could be answered). The partial page of a response cut short is left
    # alone.
    agents = Server(os.path.join(h.root, "agents"), certificate=(h.server.cert, h.server.key))
    loader = """document.addEventListener("DOMContentLoaded", function () {
        if (window.__agent || document.title === "partial") { return; }
        var agent = document.createElement("script"); agent.src = "https://%s/agent.js";
        agent.onload = function () {
          var detail = document.getElementById("detail");
          window.__report("page", {title: document.title, text: document.body.innerText, href: location.href,
                                   detail: detail ? detail.textContent : null});
        };
        document.head.appendChild(agent); });""" % agents.host()
    remote = "https://%s/?v=2" % h.server.host()
    h.server.stop()
    broken = BrokenServer(mode, h.server.port, certificate or (h.server.cert, h.server.key))
    try:
        timeout = str(RESPONSE_TIMEOUT_MS) if mode == "stall" else None
        app = h.launch(TARNWELL_E2E_PAGE_SCRIPT=loader, TARNWELL_E2E_RESPONSE_TIMEOUT_MS=timeout)
        window = app.window()

        # The shell's page stands in for the page, at its address, with the failure in its details.
        page = agents.wait_report("page")["data"]
        check(page["title"] == "Tarnwell", "the offline page's title: %r" % page["title"])
        check("Tarnwell cannot reach its service" in page["text"] and "Retry" in page["text"],
              "offline page text %r" % page["text"])
        check(page["href"] == remote, "the address stays the page's: %r" % page["href"])
        check(detail in (page["detail"] or ""), "the failure's detail %r in %r" % (detail, page["detail"]))
        if mode.startswith("h2-"):
            check(broken.protocols() == {"h2"}, "the page was asked for over HTTP/2: %r" % broken.protocols())

        def load_again(how, what):
            """Does how() until the broken server sees one more load of the page, then waits for its end."""
            before = broken.count(loads)
            for _ in range(3):
                how()
                try:
                    wait_until(lambda: broken.count(loads) > before, 4, what)
                    break
                except TestFailure:
                    pass  # the key came while the last load was still ending: it had nothing to do
            else:
                raise TestFailure("no load of the page after " + what)
            wait_until(lambda: broken.count("done") >= broken.count(loads), 30, "the failure of the load")

        # The Retry button, four times: with the first failure that makes five failures in a row, so the
        # schedule's next retry is at least 32 s away, and no probe loads the page while the server accepts
        # connections. A load within seconds of a key is that key's.
        for attempt in range(4):
            load_again(lambda: agents.send("document.getElementById('retry').click()"),
                       "the Retry button (%d)" % attempt)
        for key in ("F5", "ctrl+r"):
            load_again(lambda: h.display.focus_and_keys(window, ("key", key)), key)

        # The server is fixed: it ends, and a working one takes its port a moment later.
        broken.stop()
        time.sleep(RESTART_GAP)
        h.server.restart()
        h.server.wait_report("loaded", timeout=BACK_WITHIN, what="the page back by itself")
        check(h.server.eval("location.href") == remote, "the page at its address")
        app.close_window(window)
        check(app.wait_exit() == 0, "exit status")
    finally:
        broken.stop()
        agents.close()


def test_response_cut_short(h):
    check_offline_page_until_fixed(h, "cut", "Connection terminated unexpectedly")


def test_connection_closed_without_answer(h):
    check_offline_page_until_fixed(h, "close", "Connection terminated unexpectedly")


def test_http2_stream_reset(h):
    check_offline_page_until_fixed(h, "h2-reset", "PROTOCOL_ERROR")


def test_http2_connection_ended(h):
    check_offline_page_until_fixed(h, "h2-goaway", "PROTOCOL_ERROR")


def test_no_response(h):
    check_offline_page_until_fixed(h, "stall", "No response within")


def test_certificate_not_accepted(h):
    check_offline_page_until_fixed(h, "close", "TLS certificate", loads="hello",
                                   certificate=untrusted_certificate(os.path.join(h.root, "untrusted")))
