#!/usr/bin/env python3
"""A loopback HTTPS server for the native tests.

It makes its own CA and server certificate with the openssl program in the
given directory, listens on 127.0.0.1 on a free port, and writes:

  DIR/ca.pem        the CA certificate a client must trust
  DIR/port          the port, once it is listening
  DIR/requests.jsonl one JSON line per request: method, path, headers
                    (lower-case names), body as hex

Each answer comes from DIR/script.json, read afresh for every request:

  {"routes": {"/path": ANSWER or [ANSWER, ...]}, "default": ANSWER}

A list is used in turn, its last answer repeating. ANSWER members:
  status        int, default 200
  body          text (UTF-8), default ""
  body_size     int: instead of `body`, that many bytes of a fixed pattern
  body_file     text: instead of `body`, the bytes of this file, read per request
  headers       {name: value}, "{port}" in a value becomes the server's port
  mode          "length" (default: exact Content-Length), "chunked",
                "close" (no length, the connection closes at the end),
                "short" (announces `body` plus 100 bytes, sends `body`, closes),
                "stall" (announces the whole body, sends its first `stall_after`
                bytes, then sends nothing more until the client hangs up),
                "silent" (reads the request and never answers it),
                "trickle" (announces the whole body, then sends `piece` bytes
                every `every` seconds until it is sent or the client hangs up)
  stall_after   int, bytes sent before a "stall", default 0
  piece         bytes per write, default 65536
  every         seconds between the writes of a "trickle", default 1
"""
import argparse
import http.server
import json
import os
import select
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(openssl, folder):
    def run(*args):
        subprocess.run([openssl, *args], check=True, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Loopback Test CA")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        ext.write("basicConstraints=CA:FALSE\n")
        ext.write("extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def pattern_bytes(size):
    return bytes(i % 251 for i in range(size))


class State:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.counts = {}
        self.port = 0

    def answer_for(self, path):
        try:
            with open(os.path.join(self.folder, "script.json")) as f:
                script = json.load(f)
        except (OSError, ValueError):
            script = {}
        route = script.get("routes", {}).get(path.split("?", 1)[0], script.get("default", {}))
        if isinstance(route, list):
            with self.lock:
                n = self.counts.get(path, 0)
                self.counts[path] = n + 1
            route = route[min(n, len(route) - 1)] if route else {}
        return route

    def record(self, entry):
        line = json.dumps(entry, sort_keys=True) + "\n"
        with self.lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a") as f:
                f.write(line)


def handler_for(state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def handle_any(self):
            length = int(self.headers.get("content-length") or 0)
            body = self.rfile.read(length) if length else b""
            state.record({
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body_hex": body.hex(),
            })
            self.answer(state.answer_for(self.path))

        # Holds the connection open, sending nothing, until the client hangs up.
        def wait_for_hang_up(self):
            self.wfile.flush()
            while True:
                readable, _, _ = select.select([self.connection], [], [], 1.0)
                if not readable:
                    continue
                try:
                    if not self.connection.recv(4096):
                        break
                except (OSError, ssl.SSLError):
                    break
            self.close_connection = True

        def answer(self, spec):
            status = int(spec.get("status", 200))
            if "body_file" in spec:
                with open(spec["body_file"], "rb") as f:
                    data = f.read()
            elif "body_size" in spec:
                data = pattern_bytes(int(spec["body_size"]))
            else:
                data = spec.get("body", "").encode("utf-8")
            mode = spec.get("mode", "length")
            piece = int(spec.get("piece", 65536))
            if mode == "silent":
                return self.wait_for_hang_up()
            self.send_response(status)
            for name, value in spec.get("headers", {}).items():
                self.send_header(name, str(value).replace("{port}", str(state.port)))
            if mode in ("length", "stall", "trickle"):
                self.send_header("Content-Length", str(len(data)))
            elif mode == "short":
                self.send_header("Content-Length", str(len(data) + 100))
                self.send_header("Connection", "close")
            elif mode == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            if mode == "stall":
                self.wfile.write(data[:int(spec.get("stall_after", 0))])
                return self.wait_for_hang_up()
            if mode == "trickle":
                every = float(spec.get("every", 1))
                try:
                    for start in range(0, len(data), piece):
                        self.wfile.write(data[start:start + piece])
                        self.wfile.flush()
                        time.sleep(every)
                except (OSError, ssl.SSLError):
                    pass
                self.close_connection = True
                return
            for start in range(0, len(data), piece):
                part = data[start:start + piece]
                if mode == "chunked":
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                else:
                    self.wfile.write(part)
                self.wfile.flush()
            if mode == "chunked":
                self.wfile.write(b"0\r\n\r\n")
            if mode in ("short", "close"):
                self.close_connection = True

        do_GET = do_POST = do_PUT = do_HEAD = handle_any

    return Handler


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    # Clients that hang up early (a test that stops a download) are expected.
    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()

    make_certificates(args.openssl, args.dir)
    state = State(args.dir)
    server = QuietServer(("127.0.0.1", 0), handler_for(state))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    state.port = server.server_address[1]
    # Written under another name and renamed, so a reader never sees half a number.
    tmp = os.path.join(args.dir, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(state.port))
    os.rename(tmp, os.path.join(args.dir, "port"))
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
