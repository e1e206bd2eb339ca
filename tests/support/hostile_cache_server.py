#!/usr/bin/env python3
# A hostile Bazel-style HTTP cache for the cache's tests, on 127.0.0.1 at the port given. Modes:
#   trickle       every GET: 200 and an endless body of no announced length, 2 bytes a second
#   trickle-put   GET: 404; PUT: the body read, then a reply whose body trickles
#   folder ROOT   GET of ac/ or cas/ from ROOT (404 when absent), PUT taken and dropped
#   claim ROOT    as folder, but a cas/ GET announces 2^30-1 bytes, sends 1 KiB and trickles
# Prints "ready" once listening; ends on SIGTERM.
import http.server
import os
import signal
import socketserver
import sys
import time

MODE = sys.argv[2]
ROOT = sys.argv[3] if len(sys.argv) > 3 else ""


def trickle(out, forever):
    try:
        while True:
            out.write(b"x\n")
            out.flush()
            time.sleep(1)
            if not forever:
                return
    except OSError:
        return


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if MODE == "trickle":
            # No length: the body ends when the connection does, which is never.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            trickle(self.wfile, True)
            return
        path = os.path.join(ROOT, self.path.lstrip("/")) if ROOT else ""
        parts = self.path.strip("/").split("/")
        if not ROOT or len(parts) < 2 or parts[-2] not in ("ac", "cas") or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if MODE == "claim" and parts[-2] == "cas":
            self.send_response(200)
            self.send_header("Content-Length", str((1 << 30) - 1))
            self.end_headers()
            self.wfile.write(b"\0" * 1024)
            trickle(self.wfile, True)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        if MODE == "trickle-put":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            trickle(self.wfile, True)
            return
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("ready", flush=True)
    server.serve_forever()


main()
