#!/usr/bin/env python3
"""A local HTTPS stand-in for the maker's update server, for the update-check tests.

usage: update_server.py DIR [LIFETIME_S] [MAX_REQUESTS]

Makes a throw-away certificate authority and a certificate for 127.0.0.1 in DIR (ca.pem is what
the test trusts, for its own requests only), listens on a free port of 127.0.0.1 (and plain http on
another) and writes both ports to DIR/port. Every request is appended to DIR/requests.log as one JSON line (path and
headers) and answered as DIR/scenario.json says at that moment:
  {"status": 200, "body": "...", "location": "...", "stall": false, "repeat": 1, "chunked": false}
"stall" holds the connection without answering; "repeat" sends the body that many times; "then"
is the scenario for any other path (where a redirect leads).
The server ends by itself after LIFETIME_S seconds or MAX_REQUESTS requests.
"""
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

folder = sys.argv[1]
lifetime = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
max_requests = int(sys.argv[3]) if len(sys.argv) > 3 else 50


def path(name):
    return os.path.join(folder, name)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
openssl("req", "-x509", *ec, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "1",
        "-subj", "/CN=vesk test authority")
openssl("req", *ec, "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1")
with open(path("ext.cnf"), "w") as f:
    f.write("subjectAltName=IP:127.0.0.1\n")
openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
        "-CAcreateserial", "-out", path("server.pem"), "-days", "1", "-extfile", path("ext.cnf"))

count_lock = threading.Lock()
served = [0]
done = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with count_lock:
            served[0] += 1
            if served[0] >= max_requests:
                done.set()
            with open(path("requests.log"), "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(path("scenario.json")) as f:
                scenario = json.load(f)
        except (OSError, ValueError):
            scenario = {"status": 404, "body": "no scenario"}
        if self.path != "/vesk/latest.json" and "then" in scenario:
            scenario = scenario["then"]
        if scenario.get("stall"):
            done.wait(lifetime)
            return
        body = scenario.get("body", "").encode() * int(scenario.get("repeat", 1))
        self.send_response(int(scenario.get("status", 200)))
        if scenario.get("location"):
            self.send_header("Location", scenario["location"])
        self.send_header("Content-Type", "application/json")
        if scenario.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 4096):
                part = body[i:i + 4096]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(path("server.pem"), path("server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()

# Plain http on a second port, the same answers: where a refused redirect would lead.
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
plain.daemon_threads = True
threading.Thread(target=plain.serve_forever, daemon=True).start()

with open(path("port.tmp"), "w") as f:
    f.write("%d %d" % (server.server_address[1], plain.server_address[1]))
os.rename(path("port.tmp"), path("port"))

done.wait(lifetime)
time.sleep(0.2)  # let the last answer go out
os._exit(0)
