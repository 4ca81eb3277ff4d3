#!/usr/bin/python3
"""The provisioning service and the online check, over HTTPS, for the sandboxed tests and the demo.

  fake_cloud.py --port 443 --cert server.crt --key server.key --control control.json --log requests.jsonl

control.json (read again whenever it changes) holds the replies, each a text sent as is:
  {"status": "You are online!",                  GET .../status
   "cvm": ["{...}", "{...}"],                   GET .../cvm?...: the n-th query gets the n-th text,
                                                 the last one repeats (counting restarts when the file changes)
   "post": "{...}",                              POST (the certificate request)
   "put": "{...}",                               PUT (the receipt)
   "pieces": 3, "piece_pause": 0.5,              every cvm, POST and PUT reply in 3 writes, 0.5 s apart
   "files": {"/dl/a.cbr": {"file": "/abs/path"},                        GET: the file's bytes with a
                                                                         Content-Length,
             "/dl/b.cbr": {"file": "/abs/path", "length": false},      or without one (the end of the
                                                                         body is the end of the connection),
             "/dl/c.cbr": {"status": 404, "page": "<html>...</html>"}}} or an error page with a length
   "routes": {"/presign": {"reply": "{...}", "status": 200},           any method to this exact path:
              "/put/u1": {"keep": true, "status": 403, "delay": 2},    the reply and status given (after
              "/batch": {"keep": true, "release": "/abs/file"},         delay s), the body kept in
              "/gone": {"answer": false}}}                              LOG.bodies/<n>.bin; "release": the
                                                                         answer waits (at most 55 s) until
                                                                         the file exists and consumes it;
                                                                         "answer": false closes without one
A missing reply answers 404. Each request is one JSON line in the log, written when it arrives: method, path, query, body (for a
route only when it is text of at most 64 KiB), its length, content type, the headers, the SHA-256 of
the request body, the bytes of the reply body, the kept body's file, and the time; the values of the secret
headers ("token", "accesstoken", "devicetoken") appear only as their SHA-256 (the token itself is a
secret and stays out of every log). Prints "READY <port>" once it listens.
"""
import argparse
import hashlib
import shutil
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
SECRET_HEADERS = ("token", "accesstoken", "devicetoken")


def sha256(text):
    return hashlib.sha256(text.encode()).hexdigest()


def logged_headers(headers):
    return {k: ("sha256:" + sha256(v) if k.lower() in SECRET_HEADERS else v) for k, v in headers.items()}
state = {"mtime": None, "control": {}, "cvm_count": 0}


def control(path):
    try:
        mtime = os.stat(path).st_mtime_ns
    except FileNotFoundError:
        return {}
    if mtime != state["mtime"]:
        with open(path) as f:
            state["control"] = json.load(f)
        state["mtime"] = mtime
        state["cvm_count"] = 0
    return state["control"]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _do(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        body = raw.decode("utf-8", "replace")
        url = urllib.parse.urlsplit(self.path)
        token = self.headers.get("token")
        with lock:
            c = control(self.server.control_path)
            reply = None
            route = (c.get("routes") or {}).get(url.path)
            if route is not None:
                self._route_record(route, url, raw)
        if route is not None:
            self._answer_route(route)
            return
        with lock:
            if self.command == "GET" and url.path.endswith("/status"):
                reply = c.get("status")
            elif self.command == "GET" and url.path.endswith("/cvm"):
                replies = c.get("cvm") or []
                if replies:
                    reply = replies[min(state["cvm_count"], len(replies) - 1)]
                state["cvm_count"] += 1
            elif self.command == "POST":
                reply = c.get("post")
            elif self.command == "PUT":
                reply = c.get("put")
            served = (c.get("files") or {}).get(url.path) if self.command == "GET" else None
            if served and served.get("file"):
                size = os.path.getsize(served["file"])
            else:
                size = len((served.get("page", "") if served else (reply or "")).encode())
            rec = {"t": time.time(), "method": self.command, "path": url.path, "query": url.query, "body": body,
                   "content_type": self.headers.get("Content-Type"),
                   "token_sha256": sha256(token) if token is not None else None,
                   "headers": logged_headers(self.headers), "bytes": size,
                   "body_sha256": hashlib.sha256(raw).hexdigest()}
            with open(self.server.log_path, "a") as f:
                f.write(json.dumps(rec) + "\n")
        if served:
            self._serve_file(served)
            return
        out = (reply or "").encode()
        self.send_response(200 if reply is not None else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        # "pieces": N sends each provisioning reply body in N writes, "piece_pause" seconds apart.
        pieces = 1 if url.path.endswith("/status") else max(1, int(c.get("pieces", 1)))
        step = max(1, -(-len(out) // pieces))
        for at in range(0, max(len(out), 1), step):
            if at:
                self.wfile.flush()
                time.sleep(float(c.get("piece_pause", 0)))
            self.wfile.write(out[at:at + step])

    def _route_record(self, route, url, raw):
        self.server.sequence += 1
        kept = None
        if route.get("keep"):
            folder = self.server.log_path + ".bodies"
            os.makedirs(folder, exist_ok=True)
            kept = os.path.join(folder, "%d.bin" % self.server.sequence)
            with open(kept, "wb") as f:
                f.write(raw)
        try:
            body = raw.decode("utf-8") if len(raw) <= 65536 else None
        except UnicodeDecodeError:
            body = None
        reply = route.get("reply", "")
        rec = {"t": time.time(), "seq": self.server.sequence, "method": self.command, "path": url.path,
               "query": url.query, "body": body, "length": len(raw), "content_type": self.headers.get("Content-Type"),
               "headers": logged_headers(self.headers), "body_sha256": hashlib.sha256(raw).hexdigest(),
               "bytes": len(reply.encode()), "kept": kept}
        with open(self.server.log_path, "a") as f:
            f.write(json.dumps(rec) + "\n")

    def _answer_route(self, route):
        time.sleep(float(route.get("delay", 0)))
        release = route.get("release")
        if release:
            end = time.monotonic() + 55
            while time.monotonic() < end:
                try:
                    os.unlink(release)
                    break
                except FileNotFoundError:
                    time.sleep(0.05)
        if route.get("answer", True) is False:
            self.close_connection = True
            return
        out = route.get("reply", "").encode()
        self.send_response(int(route.get("status", 200)))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    def _serve_file(self, served):
        if not served.get("file"):
            page = served.get("page", "").encode()
            self.send_response(served.get("status", 404))
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        self.send_response(served.get("status", 200))
        self.send_header("Content-Type", "application/octet-stream")
        if served.get("length", True):
            self.send_header("Content-Length", str(os.path.getsize(served["file"])))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        with open(served["file"], "rb") as f:
            shutil.copyfileobj(f, self.wfile, 65536)

    do_GET = do_POST = do_PUT = _do

    def log_message(self, fmt, *args):
        sys.stderr.write("fake_cloud: %s %s\n" % (self.command, urllib.parse.urlsplit(self.path).path))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=443)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--log", required=True)
    a = ap.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    srv = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    srv.daemon_threads = True
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    srv.control_path = a.control
    srv.log_path = a.log
    srv.sequence = 0
    open(a.log, "a").close()
    print("READY", srv.server_address[1], flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
