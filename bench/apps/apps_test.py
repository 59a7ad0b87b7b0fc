#!/usr/bin/env python3
"""The real-application row's fronts (apps.py) over loopback HTTPS: the static bundle, the proxy to a server
app (its document gets the ready script, web sockets pass both ways) and the table."""

import http.client
import http.server
import json
import os
import queue
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import apps  # noqa: E402

READY_TAG = apps.READY_SCRIPT.encode()


class Upstream:
    """A plain-HTTP server app: its document at /, another page at /inner.html, and at /socket a 101 answer
    after which it echoes every byte upper-cased."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.headers.get("Upgrade") == "websocket":
                    self.send_response(101)
                    self.send_header("Upgrade", "websocket")
                    self.send_header("Connection", "Upgrade")
                    self.end_headers()
                    self.wfile.flush()
                    while data := self.connection.recv(1024):
                        self.connection.sendall(data.upper())
                    self.close_connection = True
                    return
                body = b"<!doctype html><html><HEAD lang=x><title>t</title></HEAD><body>%s</body></html>" % (
                    self.path.encode())
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("X-App", "kept")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body))

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


class FrontTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="apps-test-")
        cls.cert, key = os.path.join(cls.dir, "cert.pem"), os.path.join(cls.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        cls.cert, "-days", "1", "-subj", "/CN=localhost"], check=True, capture_output=True)
        site = os.path.join(cls.dir, "site")
        os.makedirs(os.path.join(site, "fonts"))
        with open(os.path.join(site, "main.js"), "w") as f:
            f.write("export {};")
        with open(os.path.join(site, "fonts", "a.woff2"), "wb") as f:
            f.write(b"wOF2")
        with open(os.path.join(cls.dir, "secret.txt"), "w") as f:
            f.write("outside the bundle")
        host_page = os.path.join(cls.dir, "index.html")
        with open(host_page, "w") as f:
            f.write('<html><head><script src="/__bench/ready.js"></script></head></html>')
        cls.reports = queue.Queue()
        cls.static = apps.Front(apps.App("excalidraw", "E", static_dir=site, host_page=host_page), cls.cert, key,
                                cls.reports)
        cls.upstream = Upstream()
        cls.proxy = apps.Front(apps.App("cockpit", "C", server=lambda port: []), cls.cert, key, cls.reports)
        cls.proxy.upstream_port = cls.upstream.port
        cls.tls = ssl.create_default_context(cafile=cls.cert)
        cls.tls.check_hostname = False

    @classmethod
    def tearDownClass(cls):
        cls.static.close()
        cls.proxy.close()
        cls.upstream.httpd.shutdown()
        shutil.rmtree(cls.dir)

    def fetch(self, front, path, method="GET", body=None):
        connection = http.client.HTTPSConnection("localhost", front.port, context=self.tls, timeout=10)
        connection.request(method, path, body=body)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response, data

    def test_static_bundle(self):
        cases = [  # path, status, content type, a piece of the body
            ("/?v=2", 200, "text/html; charset=utf-8", b'<script src="/__bench/ready.js">'),
            ("/main.js", 200, "text/javascript", b"export {};"),
            ("/fonts/a.woff2", 200, "font/woff2", b"wOF2"),
            ("/missing.js", 404, "text/plain", b"not found"),
            ("/../secret.txt", 404, "text/plain", b"not found"),
            ("/%2e%2e/secret.txt", 404, "text/plain", b"not found"),
            ("/__bench/ready.js", 200, "text/javascript", b'var app = "excalidraw";'),
        ]
        for path, status, kind, piece in cases:
            with self.subTest(path=path):
                response, data = self.fetch(self.static, path)
                self.assertEqual(response.status, status)
                self.assertEqual(response.getheader("Content-Type"), kind)
                self.assertIn(piece, data)

    def test_report_reaches_the_runner(self):
        response, _ = self.fetch(self.proxy, "/__bench/report", "POST",
                                 json.dumps({"op": "app-ready", "app": "cockpit", "page_ms": 12.5}))
        self.assertEqual(response.status, 200)
        message = self.reports.get(timeout=5)
        self.assertEqual((message["op"], message["app"], message["page_ms"]), ("app-ready", "cockpit", 12.5))
        self.assertIn("arrived", message)

    def test_proxy_adds_the_ready_script_to_the_top_document_only(self):
        for path, injected in (("/?v=2", True), ("/", True), ("/inner.html", False)):
            with self.subTest(path=path):
                response, data = self.fetch(self.proxy, path)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader("X-App"), "kept")
                self.assertEqual(int(response.getheader("Content-Length")), len(data))
                self.assertEqual(READY_TAG in data, injected)
                if injected:
                    self.assertIn(b"<HEAD lang=x>" + READY_TAG + b"<title>", data)
                self.assertIn(path.encode() + b"</body>", data)

    def test_proxy_passes_a_web_socket_both_ways(self):
        raw = socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10)
        with self.tls.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(b"GET /socket HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
            head = b""
            while b"\r\n\r\n" not in head:
                head += s.recv(1024)
            self.assertTrue(head.startswith(b"HTTP/1.0 101") or head.startswith(b"HTTP/1.1 101"), head)
            for message in (b"first", b"second frame"):
                s.sendall(message)
                echoed = b""
                while len(echoed) < len(message):
                    echoed += s.recv(1024)
                self.assertEqual(echoed, message.upper())


class DocumentTest(unittest.TestCase):
    def test_inject_ready(self):
        cases = [
            (b"<html><head><title>x</title></head>", b"<html><head>" + READY_TAG + b"<title>x</title></head>"),
            (b'<HTML><HEAD class="a">' + b"<script src=app.js>",
             b'<HTML><HEAD class="a">' + READY_TAG + b"<script src=app.js>"),
            (b"<p>no head</p>", READY_TAG + b"<p>no head</p>"),
        ]
        for document, expected in cases:
            with self.subTest(document=document):
                self.assertEqual(apps.inject_ready(document), expected)

    def test_table(self):
        known = {"excalidraw": apps.App("excalidraw", "Excalidraw")}
        results = {"excalidraw": {"tarnwell": {"ready_cold": [300.0, 100.0, 200.0]},
                                  "baseline": {"ready_cold": [100.0]}}}
        lines = apps.render_apps(known, results, ["tarnwell", "baseline", "chromium"], ["tarnwell", "baseline"])
        row = next(line for line in lines if "First app screen, cold profile" in line)
        self.assertEqual(row, "| Excalidraw | First app screen, cold profile | ms | 200 [100–300] | 100 [100–100] "
                              "| not installed | 2.00× | n/a | n/a |")
        self.assertEqual(lines[0].count("|"), lines[1].count("|"))

    def test_breakdown(self):
        report = {"arrived": 12.5, "page_ms": 900.0,
                  "breakdown": {"doc_responseEnd": 80, "first-contentful-paint": 450.5, "resources": 27,
                                "flag": True, "label": "x"}}
        values = apps.report_values(report, 10.0)
        self.assertEqual(values, {"ready": 2500.0, "page": 900.0, "bd.doc_responseEnd": 80.0,
                                  "bd.first-contentful-paint": 450.5, "bd.resources": 27.0})
        known = {"cockpit": apps.App("cockpit", "Cockpit")}
        results = {"cockpit": {"tarnwell": {"bd.first-contentful-paint_cold": [400.0, 500.0, 450.0],
                                            "bd.first-contentful-paint_warm": [300.0]},
                               "chromium": {"bd.js_heap_mb_cold": [41.0]}}}
        lines = apps.render_breakdown(known, results, ["tarnwell", "chromium"])
        self.assertIn("| Cockpit | First contentful paint | ms | 450 | 300 | n/a | n/a |", lines)
        self.assertIn("| Cockpit | JS heap used (performance.memory) | MB | n/a | n/a | 41.0 | n/a |", lines)
        # An entry no program has is left out.
        self.assertFalse(any("Page frame" in line for line in lines))
        self.assertEqual(len({line.count("|") for line in lines}), 1)


if __name__ == "__main__":
    unittest.main()
