#!/usr/bin/env python3
"""Stand-ins for the account, AI-credit, analytics and support services: HTTPS on 127.0.0.1
with a certificate authority made here with openssl. Prints one JSON line (port, CA file)
and serves until its standard input closes.

A test steers it over the same connection: POST /__fake/answer queues a canned answer for a
path ({"path", "status", "body" or "bodyB64", "headers", "delay"}; a header of null is left out);
GET /__fake/requests lists what arrived.
Every token it hands out contains "fake-secret", so a test can look for leaks."""
import base64, email.parser, email.policy, hashlib, json, os, ssl, struct, subprocess, sys, tempfile, threading, time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "key.pem", "req.csr", "cert.pem"))
    ext = os.path.join(folder, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:account.test,DNS:api.polyhaven.com,DNS:dl.polyhaven.org,DNS:cdn.pixabay.com,DNS:pixabay.com\n")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=Quorvane test CA", "-keyout", ca_key, "-out", ca)
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", key, "-out", csr)
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2", "-extfile", ext,
        "-out", cert)
    return ca, cert, key


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.answers = {}  # path -> list of canned answers
        self.requests = []
        self.tokens = set()
        self.access = {}  # hosted-AI access token -> account id
        self.counter = 0
        self.wallet = 100  # credits
        self.ledger = []
        self.checkouts = {}  # id -> credits bought, paid once read

    def token(self, kind):
        with self.lock:
            self.counter += 1
            t = "%s-%d-fake-secret-%s" % (kind, self.counter, uuid.uuid4().hex[:8])
            self.tokens.add(t)
            return t


STATE = State()


def multipart_parts(content_type, body):
    """The parts of a multipart/form-data body: name, file name, type and content."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in message.iter_parts():
        content = part.get_payload(decode=True) or b""
        parts.append({"name": part.get_param("name", header="content-disposition"),
                      "filename": part.get_filename(), "contentType": part.get("Content-Type"),
                      "text": content.decode("utf-8", "replace") if part.get_filename() is None else None,
                      "bytes": len(content), "sha256": hashlib.sha256(content).hexdigest()})
    return parts


def session_bundle(refresh_token):
    return {"session": {"account": {"id": "acct-1", "email": "ada@example.test", "displayName": "Ada"},
                        "signedInAt": "2026-01-01T00:00:00Z"}, "refreshToken": refresh_token}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=None):
        data = body if isinstance(body, bytes) else (body if isinstance(body, str) else json.dumps(body)).encode()
        self.send_response(status)
        headers = dict(headers or {})
        headers.setdefault("Content-Type", "application/json")
        for k, v in headers.items():
            if v is not None:
                self.send_header(k, v)
        if "Content-Length" in headers:
            self.close_connection = True  # a length of the test's own: a body cut short ends here
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True  # the client stopped reading, as a size limit does

    def do_GET(self):
        self.do_POST()  # a GET may carry a body too

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.handle_any(self.rfile.read(length))

    def handle_any(self, body):
        path = self.path.split("?")[0]
        if path == "/__fake/answer":
            a = json.loads(body)
            with STATE.lock:
                STATE.answers.setdefault(a["path"], []).append(a)
            return self.reply(200, {})
        if path == "/__fake/requests":
            with STATE.lock:
                return self.reply(200, STATE.requests)
        if path == "/__fake/tokens":
            with STATE.lock:
                return self.reply(200, sorted(STATE.tokens))
        with STATE.lock:
            record = {"method": self.command, "path": self.path,
                      "headers": {k.lower(): v for k, v in self.headers.items()},
                      "body": body.decode("utf-8", "replace"), "bodySha256": hashlib.sha256(body).hexdigest()}
            if (self.headers.get("Content-Type") or "").startswith("multipart/form-data"):
                record["parts"] = multipart_parts(self.headers["Content-Type"], body)
            STATE.requests.append(record)
            canned = STATE.answers.get(path)
            answer = canned.pop(0) if canned else None
        if answer:
            time.sleep(answer.get("delay", 0))
            if path == "/desktop/auth/ai-session":  # a canned session's token is honoured
                try:
                    with STATE.lock:
                        STATE.access[json.loads(answer["body"])["accessToken"]] = "canned"
                except (ValueError, KeyError, TypeError):
                    pass
            if "bodyB64" in answer:
                return self.reply(answer.get("status", 200), base64.b64decode(answer["bodyB64"]), answer.get("headers"))
            b = answer.get("body", "")
            return self.reply(answer.get("status", 200), b if isinstance(b, str) else json.dumps(b),
                              answer.get("headers"))
        self.default_answer(path, body)

    def default_answer(self, path, body):
        try:
            doc = json.loads(body) if body else {}
        except ValueError:
            doc = {}
        if not isinstance(doc, dict):
            doc = {}
        if path == "/desktop/auth/start":
            return self.reply(200, {"flowId": "flow-" + uuid.uuid4().hex[:6], "state": doc.get("state", ""),
                                    "authUrl": "https://127.0.0.1:%d/signin" % self.server.server_port,
                                    "expiresAt": "2030-01-01T00:00:00Z"})
        if path == "/desktop/auth/complete":
            if "code=good" not in doc.get("callback", ""):
                return self.reply(401, "")
            return self.reply(200, session_bundle(STATE.token("refresh")))
        if path == "/desktop/auth/refresh":
            with STATE.lock:
                known = doc.get("refreshToken") in STATE.tokens
                STATE.tokens.discard(doc.get("refreshToken"))
            if not known:
                return self.reply(401, "")
            return self.reply(200, session_bundle(STATE.token("refresh")))
        if path == "/desktop/auth/sign-out":
            with STATE.lock:
                STATE.tokens.discard(doc.get("refreshToken"))
            return self.reply(200, {})
        if path == "/desktop/auth/ai-session":
            with STATE.lock:
                known = doc.get("refreshToken") in STATE.tokens
            if not known:
                return self.reply(401, "")
            token = STATE.token("access")
            with STATE.lock:
                STATE.access[token] = "acct-1"
            return self.reply(200, {"accountId": "acct-1", "accessToken": token, "expiresAt": int(time.time()) + 3600})
        if path.startswith("/v1/ai/"):
            return self.ai_answer(path, body, doc)
        if path == "/v1/product-events":
            return self.reply(200, {"accepted": [e.get("event_id") for e in doc.get("events", [])],
                                    "duplicates": [], "invalid": []})
        if path == "/v1/support/tickets":
            return self.reply(201, {"ticketId": "tk_" + uuid.uuid4().hex[:8], "ticketNumber": 1042})
        self.reply(404, "no such fake route")


    def ai_answer(self, path, body, doc):
        """The AI-credit service: a wallet that jobs spend and checkouts fill, with its ledger."""
        bearer = (self.headers.get("Authorization") or "").removeprefix("Bearer ")
        with STATE.lock:
            if bearer not in STATE.access:
                return self.reply(401, {"error": "AI_AUTH_REQUIRED"})
            if path == "/v1/ai/wallet" and self.command == "GET":
                return self.reply(200, {"balance": STATE.wallet, "currency": "credits"})
            if path == "/v1/ai/ledger" and self.command == "GET":
                return self.reply(200, {"entries": STATE.ledger})
            if path == "/v1/ai/quotes":
                return self.reply(200, {"quoteId": "q_" + uuid.uuid4().hex[:6], "credits": int(doc.get("credits", 10))})
            if path == "/v1/ai/jobs" and self.command == "POST":
                cost = int(doc.get("credits", 10))
                if cost > STATE.wallet:
                    return self.reply(402, {"error": "INSUFFICIENT_CREDITS"})
                STATE.wallet -= cost
                job = "job_" + uuid.uuid4().hex[:6]
                STATE.ledger.append({"kind": "spend", "credits": -cost, "jobId": job})
                return self.reply(201, {"jobId": job, "status": "succeeded", "assetId": "img_" + job})
            if path == "/v1/ai/billing/checkouts" and self.command == "POST":
                checkout = "co_" + uuid.uuid4().hex[:6]
                STATE.checkouts[checkout] = int(doc.get("credits", 100))
                return self.reply(201, {"checkoutId": checkout, "url": "https://pay.test/" + checkout})
            if path.startswith("/v1/ai/billing/checkouts/") and self.command == "GET":
                credits = STATE.checkouts.pop(path.rsplit("/", 1)[1], None)
                if credits is None:
                    return self.reply(404, {"error": "NOT_FOUND"})
                STATE.wallet += credits
                STATE.ledger.append({"kind": "purchase", "credits": credits})
                return self.reply(200, {"status": "paid", "credits": credits})
            if path == "/v1/ai/sources" and self.command == "POST":
                if self.headers.get("Content-Type") != "image/png" or body[12:16] != b"IHDR":
                    return self.reply(400, {"error": "INVALID_SOURCE"})
                width, height = struct.unpack(">II", body[16:24])
                return self.reply(201, {"inputAssetId": "src_" + hashlib.sha256(body).hexdigest()[:12], "width": width,
                                        "height": height, "mimeType": "image/png",
                                        "expiresAt": int(time.time()) + 3600})
        self.reply(404, {"error": "NOT_FOUND"})


def main():
    folder = tempfile.mkdtemp(prefix="qv-fake-services-")
    ca, cert, key = make_certificates(folder)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_port, "ca": ca, "folder": folder}), flush=True)
    sys.stdin.read()  # the test closed its end
    server.shutdown()
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    os.rmdir(folder)


if __name__ == "__main__":
    main()
