#!/usr/bin/env python3
"""The test suite's own HTTP server, on 127.0.0.1 only.

    python3 tests/http/test_server.py --root DIR --port-file F [--log L]
        [--tls-cert C --tls-key K] [--default-ports]

Files under --root are served at their relative paths with a Content-Length. Besides them it
answers a few paths that misbehave on purpose (see Handler.routes). Every request head is
appended, byte for byte as received, to --log before the answer goes out, so a client that
has returned finds its request already there; each head is preceded by a line
"=== <listener> <path>" naming the listener that took it.

--port-file receives one "name=port" line per listener once all of them listen: http, http2
(a second plain listener, for redirects to another port), proxy (a forward proxy that logs
and passes plain requests on), blackhole (a port whose accept queue is kept full, so a
connect to it never completes), silent (a port that accepts and then never says a word, for
plain and TLS clients alike), and https with --tls-*. With --default-ports it also tries
ports 80 and 443 and writes 0 for one it cannot bind.

The server ends by itself when its parent process goes away, or after --max-seconds.
"""
import argparse
import base64
import http.client
import http.server
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

PATTERN_PERIOD = 251  # prime, so no chunk size of the clients is a multiple of it
PATTERN = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD)) * 262
PIECE = len(PATTERN) // PATTERN_PERIOD * PATTERN_PERIOD

log_lock = threading.Lock()
range_lock = threading.Lock()
range_answers = {}  # id of a /range resource -> responses given so far
served_bytes = {}  # id of a /range or /slow resource -> body bytes sent so far (see /served)
log_path = None
root_dir = None


def pattern_bytes(start, count):
    """Bytes start..start+count of the endless body i % 251."""
    offset = start % PATTERN_PERIOD
    out = []
    while count > 0:
        take = min(count, PIECE - offset)
        out.append(PATTERN[offset:offset + take])
        count -= take
        offset = 0
    return b"".join(out)


class RecordingReader:
    """Keeps the raw bytes of the request head as http.server reads it line by line."""

    def __init__(self, inner):
        self.inner = inner
        self.head = b""
        self.done = False

    def readline(self, *args):
        line = self.inner.readline(*args)
        if not self.done:
            self.head += line
            if line in (b"\r\n", b"\n", b""):
                self.done = True
        return line

    def read(self, *args):
        return self.inner.read(*args)

    def close(self):
        self.inner.close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tsj-test"

    def setup(self):
        super().setup()
        self.request.settimeout(120)
        self.rfile = RecordingReader(self.rfile)

    def handle(self):
        try:
            if isinstance(self.request, ssl.SSLSocket):
                self.request.settimeout(10)
                self.request.do_handshake()
            super().handle()
        except (OSError, ssl.SSLError):
            pass

    def log_message(self, *args):
        pass

    def record(self):
        if not log_path:
            return
        with log_lock, open(log_path, "ab") as f:
            f.write(("=== %s %s\n" % (self.server.name, self.path)).encode("latin-1"))
            f.write(self.rfile.head)
            f.flush()

    # ---- answers

    def send_head(self, code, length=None, chunked=False, extra=()):
        self.send_response(code)
        self.send_header("Connection", "close")
        if length is not None:
            self.send_header("Content-Length", str(length))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.close_connection = True

    def send_body(self, code, body, extra=()):
        self.send_head(code, len(body), extra=extra)
        self.wfile.write(body)

    def cut_connection(self):
        self.wfile.flush()
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        if url.scheme:  # absolute form: only a proxy is asked like this
            return self.proxy(url)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        route = self.routes.get(url.path)
        if route:
            return route(self, query)
        return self.serve_file(url.path)

    def r_bytes(self, q):
        """n bytes of the pattern; mode length (default), chunked or close (no length)."""
        n = int(q.get("n", "0"))
        mode = q.get("mode", "length")
        if mode == "chunked":
            self.send_head(200, chunked=True)
            sent = 0
            while sent < n:
                piece = pattern_bytes(sent, min(PIECE, n - sent))
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                sent += len(piece)
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_head(200, n if mode == "length" else None)
        self.send_pattern(0, n)

    def r_cut(self, q):
        """Announces n bytes (or chunked), sends the first `at`, then closes. With file=NAME
        the bytes are those of the served file NAME, and n is its size."""
        if "file" in q:
            with open(os.path.join(root_dir, q["file"]), "rb") as f:
                data = f.read()
            n, at = len(data), int(q["at"])
            head = data[:at]
        else:
            n, at = int(q["n"]), int(q["at"])
            head = pattern_bytes(0, at)
        if q.get("mode") == "chunked":
            self.send_head(200, chunked=True)
            self.wfile.write(b"%x\r\n%s" % (n, head))
        else:
            self.send_head(200, n)
            self.wfile.write(head)
        self.cut_connection()

    def r_status(self, q):
        code = int(q.get("code", "404"))
        self.send_body(code, b"error page of status %d" % code)

    def r_redirect(self, q):
        code = int(q.get("code", "302"))
        self.send_body(code, b"moved", extra=[("Location", q["to"])])

    def r_chain(self, q):
        """left redirects in a row (codes cycling 301, 302, 307), then a body."""
        left = int(q.get("left", "0"))
        if left <= 0:
            return self.send_body(200, b"end of chain")
        code = (301, 302, 307)[left % 3]
        self.send_body(code, b"moved", extra=[("Location", "/chain?left=%d" % (left - 1))])

    def r_auth(self, q):
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (q.get("user", ""), q.get("pass", ""))).encode()).decode()
        if self.headers.get("Authorization") == expected:
            return self.send_body(200, b"welcome")
        self.send_body(401, b"denied", extra=[("WWW-Authenticate", 'Basic realm="tsj"')])

    def r_stall(self, q):
        """Announces n bytes, sends `after` of them, then goes silent until the client leaves."""
        n, after = int(q.get("n", "1000")), int(q.get("after", "0"))
        self.send_head(200, n)
        self.wfile.write(pattern_bytes(0, after))
        self.wait_for_client_to_leave()

    def r_range(self, q):
        """n bytes of the pattern that a client may resume with Range and If-Range.

        The first `cuts` responses of the resource `id` each send `at` bytes of their part and
        then cut the connection (how=stall: go silent instead). etag: fixed (default),
        changing (another one per response), weak, none, or cr / ctl (one holding a lone
        CR with a header line after it, or a control byte); lm=1 adds a Last-Modified;
        ranges=none leaves out Accept-Ranges; answer=200 ignores a range, answer=total
        answers it with another total, answer=other answers it with the right range of
        another file of the same size and no ETag. With file=NAME the bytes are those of the
        served file NAME, and n is its size."""
        data = None
        if "file" in q:
            with open(os.path.join(root_dir, q["file"]), "rb") as f:
                data = f.read()
            q["n"] = str(len(data))
        n, at, cuts = int(q["n"]), int(q.get("at", "0")), int(q.get("cuts", "0"))
        with range_lock:
            index = range_answers.get(q.get("id", ""), 0)
            range_answers[q.get("id", "")] = index + 1
        etag = {"fixed": '"v1"', "changing": '"v%d"' % index, "weak": 'W/"v1"',
                "cr": '"v1"\rX-Injected: 1', "ctl": '"v\x011"', "none": None}[q.get("etag", "fixed")]
        modified = "Tue, 01 Oct 2024 10:00:00 GMT" if q.get("lm") == "1" else None
        extra = []
        if etag:
            extra.append(("ETag", etag))
        if modified:
            extra.append(("Last-Modified", modified))
        if q.get("ranges", "bytes") != "none":
            extra.append(("Accept-Ranges", "bytes"))

        start, code, length, shift = 0, 200, n, 0
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes=") and asked.endswith("-") and q.get("answer") != "200":
            validator = self.headers.get("If-Range")
            if validator is None or validator in (etag, modified) or q.get("answer") == "other":
                start = int(asked[len("bytes="):-1])
                total = n + 1 if q.get("answer") == "total" else n
                code, length = 206, n - start
                if q.get("answer") == "other":
                    extra = [(k, v) for k, v in extra if k != "ETag"]
                    shift = 1
                extra.append(("Content-Range", "bytes %d-%d/%d" % (start, n - 1, total)))
        self.send_head(code, length, extra=extra)

        def send(begin, count):
            if data is None:
                return self.send_pattern(begin, count, q.get("id"))
            self.wfile.write(data[begin:begin + count])
            self.count_served(q.get("id"), len(data[begin:begin + count]))
        if index >= cuts:
            send(start + shift, n - start)
            return
        send(start, min(at, n - start))
        if q.get("how") == "stall":
            return self.wait_for_client_to_leave()
        self.cut_connection()

    def r_joined(self, q):
        """The served file `file`, named by an ETag and taking ranges, cut after `at` bytes; a
        range of it is answered 206 with the right Content-Range but no ETag, and with the
        bytes of the served file `other` (of the same size) from there on."""
        with open(os.path.join(root_dir, q["file"]), "rb") as f:
            data = f.read()
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes=") and asked.endswith("-"):
            with open(os.path.join(root_dir, q["other"]), "rb") as f:
                other = f.read()
            start = int(asked[len("bytes="):-1])
            self.send_head(206, len(data) - start, extra=[
                ("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))])
            self.wfile.write(other[start:])
            return
        self.send_head(200, len(data), extra=[("ETag", '"v1"'), ("Accept-Ranges", "bytes")])
        self.wfile.write(data[:int(q["at"])])
        self.cut_connection()

    def r_trickle(self, q):
        """Announces n bytes and sends one every `every` seconds."""
        n, every = int(q.get("n", "1000")), float(q.get("every", "1"))
        self.send_head(200, n)
        try:
            for i in range(n):
                self.wfile.write(pattern_bytes(i, 1))
                self.wfile.flush()
                time.sleep(every)
        except OSError:
            pass

    def r_slow(self, q):
        """n bytes of the pattern, or the served file `file`, in `pieces` pieces `pause`
        seconds apart: a download long enough to show its progress. Named by an ETag and
        taking ranges, so that a client may ask for its rest; a Range from byte k is answered
        206 from there."""
        if "file" in q:
            with open(os.path.join(root_dir, q["file"]), "rb") as f:
                data = f.read()
        else:
            data = pattern_bytes(0, int(q["n"]))
        pieces, pause = int(q.get("pieces", "10")), float(q.get("pause", "0.5"))
        start, code, extra = 0, 200, [("ETag", '"slow1"'), ("Accept-Ranges", "bytes")]
        asked = self.headers.get("Range", "")
        if asked.startswith("bytes=") and asked.endswith("-") and self.headers.get("If-Range") in (None, '"slow1"'):
            start, code = int(asked[len("bytes="):-1]), 206
            extra.append(("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data))))
        rest = data[start:]
        self.send_head(code, len(rest), extra=extra)
        size = -(-len(rest) // pieces) if rest else 0
        try:
            for at in range(0, len(rest), size or 1):
                self.wfile.write(rest[at:at + size])
                self.wfile.flush()
                self.count_served(q.get("id"), len(rest[at:at + size]))
                time.sleep(pause)
        except OSError:
            pass

    def r_served(self, q):
        """The body bytes sent so far for the /range or /slow resource `id`, in decimal: what
        a client that resumes has cost the server."""
        with range_lock:
            count = served_bytes.get(q.get("id", ""), 0)
        self.send_body(200, str(count).encode())

    def count_served(self, resource, count):
        if resource is not None:
            with range_lock:
                served_bytes[resource] = served_bytes.get(resource, 0) + count

    def r_headers_forever(self, q):
        """A status line, then header lines without end until the client leaves."""
        self.wfile.write(b"HTTP/1.1 200 OK\r\n")
        line = b"X-Filler: " + b"f" * 100 + b"\r\n"
        try:
            while True:
                self.wfile.write(line * 100)
        except OSError:
            pass
        self.close_connection = True

    def r_big_head(self, q):
        """A status line, `lines` header lines of 110 bytes each, then a short body."""
        line = b"X-Filler: " + b"f" * 98 + b"\r\n"
        try:
            self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n")
            for _ in range(int(q.get("lines", "100000")) // 100):
                self.wfile.write(line * 100)
            self.wfile.write(b"\r\nbody")
        except OSError:
            pass
        self.close_connection = True

    def r_loop(self, q):
        self.send_body(302, b"moved", extra=[("Location", self.path)])

    def send_pattern(self, start, count, resource=None):
        sent = 0
        while sent < count:
            piece = pattern_bytes(start + sent, min(PIECE, count - sent))
            self.wfile.write(piece)
            sent += len(piece)
            self.count_served(resource, len(piece))

    def wait_for_client_to_leave(self):
        self.wfile.flush()
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.request], [], [], 0.2)
            if readable:
                try:
                    if not self.request.recv(1):
                        break
                except OSError:
                    break
        self.close_connection = True

    routes = {"/bytes": r_bytes, "/cut": r_cut, "/status": r_status, "/redirect": r_redirect,
              "/chain": r_chain, "/auth": r_auth, "/stall": r_stall, "/range": r_range,
              "/trickle": r_trickle, "/headers-forever": r_headers_forever, "/big-head": r_big_head,
              "/joined": r_joined, "/slow": r_slow, "/served": r_served,
              "/loop": r_loop}

    def serve_file(self, path):
        if not root_dir:
            return self.send_body(404, b"no such file")
        full = os.path.realpath(os.path.join(root_dir, urllib.parse.unquote(path).lstrip("/")))
        if not full.startswith(os.path.realpath(root_dir) + os.sep) or not os.path.isfile(full):
            return self.send_body(404, b"no such file")
        size = os.path.getsize(full)
        self.send_head(200, size)
        with open(full, "rb") as f:
            while True:
                piece = f.read(1 << 20)
                if not piece:
                    break
                self.wfile.write(piece)

    def proxy(self, url):
        if self.server.name != "proxy" or url.scheme != "http":
            return self.send_body(400, b"not a proxy")
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in ("proxy-connection", "connection", "proxy-authorization")}
        target = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=60)
        target.request("GET", url.path + ("?" + url.query if url.query else ""), headers=headers)
        answer = target.getresponse()
        body = answer.read()
        passed = [(k, v) for k, v in answer.getheaders()
                  if k.lower() not in ("connection", "content-length", "transfer-encoding")]
        self.send_body(answer.status, body, extra=passed + [("Via", "1.0 tsj-test-proxy")])
        target.close()

    do_CONNECT = lambda self: (self.record(), self.send_body(405, b"no tunnels"))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, name, port, tls=None):
        self.name = name
        self.tls = tls
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        sock, addr = super().get_request()
        if self.tls:
            # The handshake runs in the handler's thread, so a client that rejects the
            # certificate cannot hold up the listener.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr


def blackhole():
    """A listening socket whose accept queue is full, so new connections hang in SYN."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    fillers = []
    for _ in range(3):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(listener.getsockname())
        fillers.append(s)
    time.sleep(0.1)
    return listener, fillers


def silent():
    """A listener that accepts every connection and then neither reads nor writes."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept():
        while True:
            conn, _ = listener.accept()
            held.append(conn)
    threading.Thread(target=accept, daemon=True).start()
    return listener


def main():
    global log_path, root_dir
    ap = argparse.ArgumentParser()
    ap.add_argument("--root")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--default-ports", action="store_true")
    ap.add_argument("--max-seconds", type=float, default=1800)
    args = ap.parse_args()
    log_path, root_dir = args.log, args.root

    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    servers = [Server("http", args.port), Server("http2", 0), Server("proxy", 0)]
    if tls:
        servers.append(Server("https", 0, tls))
    ports = {s.name: s.server_address[1] for s in servers}
    if args.default_ports:
        for name, port, ctx in (("default80", 80, None), ("default443", 443, tls)):
            try:
                servers.append(Server(name, port, ctx))
                ports[name] = port
            except OSError:
                ports[name] = 0
    hole, _fillers = blackhole()
    ports["blackhole"] = hole.getsockname()[1]
    quiet = silent()
    ports["silent"] = quiet.getsockname()[1]

    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join("%s=%d\n" % kv for kv in ports.items()))
    os.replace(tmp, args.port_file)

    parent = os.getppid()
    deadline = time.monotonic() + args.max_seconds
    while time.monotonic() < deadline and os.getppid() == parent:
        time.sleep(0.5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
