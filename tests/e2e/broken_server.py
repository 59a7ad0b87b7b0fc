#!/usr/bin/env python3
"""A loopback HTTPS server that breaks the page's load in one way, for the offline-page tests.

  cut        answers with a Content-Length larger than the body it sends, then closes the connection
  close      reads the request and closes the connection without answering
  stall      reads the request and never answers (until the server ends)
  h2-reset   HTTP/2 only (ALPN "h2"): answers the request with RST_STREAM PROTOCOL_ERROR
  h2-goaway  HTTP/2 only: answers the request with GOAWAY PROTOCOL_ERROR (the client closes the connection)

It prints, on standard output, one line each: "listening" once it listens; "hello" for every connection whose
client begins a TLS handshake (a connection closed before it sends anything, as a reachability probe's is,
is not counted); "request <protocol> <path>" for every request it reads; "done" once it has failed a request
(for "stall": once the client has given up on it) or a handshake the client broke off. It runs as a process
of its own, so that ending it is what ending a server is: its port refuses connections and every connection
it held is closed.

Run: broken_server.py --mode cut --port 8443 --cert cert.pem --key key.pem
The HTTP/2 modes need Debian's python3-h2.
"""

import argparse
import socket
import ssl
import sys
import threading

PARTIAL_BODY = b"<!doctype html><html><head><title>partial</title></head><body><p>" + b"x" * 2000


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def read_request_head(connection):
    """The request line of an HTTP/1.1 request, once its head has arrived; None when the peer left first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def serve_http1(connection, mode):
    """Fails the first request of the connection, then ends it (the server closes it on return)."""
    line = read_request_head(connection)
    if line is None:
        return
    parts = line.split(" ")
    say("request http/1.1 %s" % (parts[1] if len(parts) > 1 else ""))
    try:
        if mode == "cut":
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                               b"Cache-Control: no-store\r\nContent-Length: %d\r\n\r\n" % (10 * len(PARTIAL_BODY))
                               + PARTIAL_BODY)
        elif mode == "stall":
            # The request stays unanswered; the connection stays open until the client gives up.
            while connection.recv(65536):
                pass
    finally:
        say("done")


def serve_http2(connection, mode):
    import h2.config
    import h2.connection
    import h2.errors
    import h2.events

    peer = h2.connection.H2Connection(config=h2.config.H2Configuration(client_side=False,
                                                                       header_encoding="utf-8"))
    peer.initiate_connection()
    connection.sendall(peer.data_to_send())
    while True:
        data = connection.recv(65536)
        if not data:
            return
        try:
            events = peer.receive_data(data)
        except Exception:
            return
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                say("request h2 %s" % dict(event.headers).get(":path", ""))
                if mode == "h2-reset":
                    peer.reset_stream(event.stream_id, error_code=h2.errors.ErrorCodes.PROTOCOL_ERROR)
                else:
                    peer.close_connection(error_code=h2.errors.ErrorCodes.PROTOCOL_ERROR,
                                          last_stream_id=event.stream_id)
                connection.sendall(peer.data_to_send())
                say("done")
        connection.sendall(peer.data_to_send())


def serve(raw, context, mode):
    try:
        if not raw.recv(1, socket.MSG_PEEK):
            raw.close()
            return  # a reachability probe
        say("hello")
        try:
            connection = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            say("done")  # the client did not accept the certificate
            return
        with connection:
            protocol = connection.selected_alpn_protocol() or "http/1.1"
            if mode.startswith("h2-"):
                if protocol != "h2":
                    say("refused %s" % protocol)
                    return
                serve_http2(connection, mode)
            else:
                serve_http1(connection, mode)
    except OSError:
        pass  # a client that went away


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True, choices=["cut", "close", "stall", "h2-reset", "h2-goaway"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2"] if args.mode.startswith("h2-") else ["http/1.1"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    say("listening")
    while True:
        raw, _ = listener.accept()
        threading.Thread(target=serve, args=(raw, context, args.mode), daemon=True).start()


if __name__ == "__main__":
    main()
