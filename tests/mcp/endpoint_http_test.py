#!/usr/bin/env python3
"""The loopback endpoint as a caller on this machine meets it: curl and raw sockets send the
requests, Python's http.client reads every answer, so each reply is also well-formed HTTP.

Usage: endpoint_http_test.py QV_INVOKE"""
import http.client
import json
import os
import resource
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

QV_INVOKE = sys.argv.pop(1)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from automation_editor import Editor  # noqa: E402


def read_reply(sock):
    """Status, headers and body as http.client parses them, or None when closed unanswered."""
    reply = http.client.HTTPResponse(sock)
    try:
        reply.begin()
    except http.client.RemoteDisconnected:
        return None
    body = reply.read()
    return reply.status, reply.reason, {k.lower(): v for k, v in reply.getheaders()}, body


class Endpoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        data_home = os.path.join(cls.scratch.name, "data")
        cls.root = os.path.join(cls.scratch.name, "work")
        os.makedirs(cls.root)
        cls.editor = Editor(QV_INVOKE, data_home, os.environ)
        paired = cls.editor.call("pair_mcp_client", name="agent", edit=False, readRoots=[cls.root], writeRoots=[])
        cls.client = paired["ok"]["client"]
        connection_file = paired["ok"]["config"]["mcpServers"]["quorvane"]["args"][2]
        with open(connection_file) as f:
            cls.connection = json.load(f)
        cls.connection_file = connection_file
        status = cls.editor.call("set_automation_control_enabled", enabled=True)["ok"]
        cls.status = status
        cls.port = status["port"]
        with open(status["discoveryPath"]) as f:
            cls.discovery = json.load(f)

    @classmethod
    def tearDownClass(cls):
        cls.stderr = cls.editor.close()
        cls.scratch.cleanup()

    def headers(self, **override):
        h = {"Host": f"127.0.0.1:{self.port}", "Content-Type": "application/json",
             "Authorization": "Bearer " + self.connection["token"],
             "X-Quorvane-Client": self.connection["clientId"], "X-Quorvane-Instance": self.discovery["instanceId"]}
        h.update(override)
        return {k: v for k, v in h.items() if v is not None}

    def raw(self, data, timeout=10):
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            return read_reply(s)

    def request(self, body=b'{"jsonrpc":"2.0","method":"connection_status","id":7,"params":{}}', method="POST",
                path="/rpc", **override):
        head = f"{method} {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in self.headers(**override).items())
        head += f"Content-Length: {len(body)}\r\n\r\n"
        return self.raw(head.encode() + body)

    def curl(self, *args, body='{"jsonrpc":"2.0","method":"connection_status","id":7,"params":{}}', url=None,
             **override):
        cmd = ["curl", "-sS", "--noproxy", "*", "-o", "-", "-w", "\n%{http_code}", "-X", "POST", "--data-binary", body]
        for k, v in self.headers(**override).items():
            cmd += ["-H", f"{k}: {v}"]
        cmd += list(args) + [url or f"http://127.0.0.1:{self.port}/rpc"]
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
        text, _, code = out.stdout.rpartition("\n")
        return int(code), text, out.returncode

    def assert_refused(self, reply, text):
        self.assertIsNotNone(reply, text)
        status, reason, headers, body = reply
        self.assertEqual((status, reason), (400, "Bad Request"))
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["connection"], "close")
        self.assertEqual(json.loads(body), {"error": text})

    def test_connection_status_answers_the_client_and_instance(self):
        status, reason, headers, body = self.request()
        self.assertEqual((status, reason), (200, "OK"))
        self.assertEqual(int(headers["content-length"]), len(body))
        answer = json.loads(body)
        self.assertEqual(answer["id"], 7)
        self.assertEqual(answer["result"], {"client": self.client, "connected": True,
                                            "instanceId": self.discovery["instanceId"]})
        self.assertNotIn(self.connection["token"], body.decode())
        code, text, _ = self.curl()
        self.assertEqual((code, json.loads(text)["result"]["connected"]), (200, True))

    def test_refusals_through_curl(self):
        p = self.port
        cases = [
            ("wrong host", [], {"Host": f"localhost:{p}"}, None, "Invalid loopback Host"),
            ("host without port", [], {"Host": "127.0.0.1"}, None, "Invalid loopback Host"),
            ("dns rebinding", ["--resolve", f"rebind.example:{p}:127.0.0.1"], {"Host": None},
             f"http://rebind.example:{p}/rpc", "Invalid loopback Host"),
            ("origin", [], {"Origin": f"http://127.0.0.1:{p}"}, None, "Browser-origin requests are not accepted"),
            ("empty origin", [], {"Origin": ""}, None, "Browser-origin requests are not accepted"),
            ("query string", [], {}, f"http://127.0.0.1:{p}/rpc?x=1", "Unknown MCP endpoint"),
            ("trailing slash", [], {}, f"http://127.0.0.1:{p}/rpc/", "Unknown MCP endpoint"),
            ("other path", [], {}, f"http://127.0.0.1:{p}/", "Unknown MCP endpoint"),
            ("lower-case bearer", [], {"Authorization": "bearer " + self.connection["token"]}, None,
             "CLIENT_REVOKED: Reconnect this client in Settings > Integrations"),
            ("bearer without space", [], {"Authorization": "Bearer"}, None,
             "CLIENT_REVOKED: Reconnect this client in Settings > Integrations"),
            ("wrong token", [], {"Authorization": "Bearer " + "0" * 64}, None,
             "CLIENT_REVOKED: Reconnect this client in Settings > Integrations"),
            ("unknown client", [], {"X-Quorvane-Client": "nobody"}, None,
             "CLIENT_REVOKED: Reconnect this client in Settings > Integrations"),
            ("old instance", [], {"X-Quorvane-Instance": "00000000-0000-4000-8000-000000000000"}, None,
             "INSTANCE_CHANGED: Reconnect to quorvane"),
            ("no instance", [], {"X-Quorvane-Instance": None}, None, "INSTANCE_CHANGED: Reconnect to quorvane"),
        ]
        for name, extra, override, url, text in cases:
            with self.subTest(name):
                # curl drops a header given as "Name:" with nothing after it; ";" sends it empty.
                if override.get("Origin") == "":
                    override = dict(override, Origin=None)
                    extra = extra + ["-H", "Origin;"]
                code, body, _ = self.curl(*extra, url=url, **override)
                self.assertEqual((code, json.loads(body)), (400, {"error": text}))

    def test_method_and_header_names(self):
        self.assert_refused(self.request(method="GET"), "Unknown MCP endpoint")
        self.assert_refused(self.request(method="post"), "Unknown MCP endpoint")
        # Header names match whatever their case.
        h = self.headers()
        host = h.pop("Host")
        body = b'{"jsonrpc":"2.0","method":"connection_status","id":"a","params":{}}'
        head = "POST /rpc HTTP/1.1\r\nHOST: " + host + "\r\n" + "".join(f"{k.upper()}: {v}\r\n" for k, v in h.items())
        status, _, _, reply = self.raw((head + f"content-length: {len(body)}\r\n\r\n").encode() + body)
        self.assertEqual((status, json.loads(reply)["id"]), (200, "a"))

    def test_strict_header_rules(self):
        base = "".join(f"{k}: {v}\r\n" for k, v in self.headers().items())
        body = '{"jsonrpc":"2.0","method":"connection_status","id":1,"params":{}}'
        length = f"Content-Length: {len(body)}\r\n"
        cases = [
            ("space before colon", base + "Content-Length : 5\r\n", "Malformed HTTP header line"),
            ("folded line", base + length + "X-Note: a\r\n b\r\n", "Folded HTTP header lines are not accepted"),
            ("bare CR in a line", base + length + "X-Note: a\rb\r\n", "Malformed HTTP header line"),
            ("bare LF in a line", base + length + "X-Note: a\nb\r\n", "Malformed HTTP header line"),
            ("NUL in a line", base + length + "X-Note: a\0b\r\n", "Malformed HTTP header line"),
            ("line without colon", base + length + "X-Note\r\n", "Malformed HTTP header line"),
            ("duplicate content-length", base + length + length, "Duplicate HTTP header content-length"),
            ("duplicate host", base + length + f"Host: 127.0.0.1:{self.port}\r\n", "Duplicate HTTP header host"),
            ("duplicate authorization", base + length + "Authorization: Basic eA==\r\n",
             "Duplicate HTTP header authorization"),
            ("transfer-encoding", base + length + "Transfer-Encoding: chunked\r\n", "Transfer-Encoding is not accepted"),
            ("identity transfer-encoding", base + length + "Transfer-Encoding: identity\r\n",
             "Transfer-Encoding is not accepted"),
            ("content-length with sign", base + "Content-Length: +5\r\n", "Invalid Content-Length"),
            ("content-length not a number", base + "Content-Length: 5x\r\n", "Invalid Content-Length"),
            ("empty content-length", base + "Content-Length:\r\n", "Invalid Content-Length"),
        ]
        for name, head, text in cases:
            with self.subTest(name):
                self.assert_refused(self.raw(("POST /rpc HTTP/1.1\r\n" + head + "\r\n" + body).encode()), text)
        self.assert_refused(self.raw(b"POST  /rpc HTTP/1.1\r\n" + base.encode() + b"\r\n"), "Malformed HTTP request line")
        self.assert_refused(self.raw(b"POST /rpc\r\n" + base.encode() + b"\r\n"), "Malformed HTTP request line")

    def test_refusals_come_before_the_body(self):
        # A stranger announcing 8 MiB is answered without sending any of it.
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            head = f"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nContent-Length: 8388608\r\n\r\n"
            s.sendall(head.encode())
            self.assert_refused(read_reply(s), "INSTANCE_CHANGED: Reconnect to quorvane")

    def test_body_size_boundary(self):
        envelope = b'{"jsonrpc":"2.0","method":"connection_status","id":8,"params":{}}'
        largest = envelope + b" " * (8388608 - len(envelope))
        status, _, _, body = self.request(body=largest)
        self.assertEqual((status, json.loads(body)["id"]), (200, 8))
        head = "POST /rpc HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in self.headers().items())
        self.assertIsNone(self.raw((head + "Content-Length: 8388609\r\n\r\n").encode()))
        code, _, rc = self.curl(body="x" * 10, **{"Content-Length": "8388609"})
        self.assertEqual(code, 0)
        self.assertIn(rc, (52, 55, 56))  # curl: empty reply, or the send cut off
        self.assertIsNone(self.raw((head + "Content-Length: 99999999999999999999999\r\n\r\n").encode()))

    def test_bodies_the_dispatcher_refuses(self):
        cases = [
            (b"", "Invalid JSON-RPC: "),
            (b'{"jsonrpc":"2.0","method":"connection_status","id":null}', "Invalid JSON-RPC request"),
            (b'{"jsonrpc":"1.0","method":"connection_status","id":1}', "Invalid JSON-RPC request"),
            (b'{"jsonrpc":"2.0","method":"connection_status","id":1,"params":{"x":1}}',
             "INVALID_ARGUMENTS: Additional properties are not allowed ('x' was unexpected)"),
            (b'{"jsonrpc":"2.0","method":"connection_status","id":1}', 'INVALID_ARGUMENTS: null is not of type "object"'),
            (b'{"jsonrpc":"2.0","method":"connection_status","id":1,"params":{"operationId":""}}',
             "INVALID_ARGUMENTS: "),
            (b'{"jsonrpc":"2.0","method":"connection_status","id":1,"params":{"operationId":"' + b"x" * 129 + b'"}}',
             "INVALID_ARGUMENTS: "),
            (b'{"jsonrpc":"2.0","method":"connection_status","id":1,"params":{"expectedRevision":-1}}',
             "INVALID_ARGUMENTS: -1 is less than the minimum of 0"),
            (b'{"jsonrpc":"2.0","method":"connection_status","id":1,"params":{"expectedRevision":1.5}}',
             "INVALID_ARGUMENTS: "),
            (b'{"jsonrpc":"2.0","method":"no_such_tool","id":1,"params":{}}',
             "METHOD_NOT_FOUND: Unknown quorvane command no_such_tool"),
            (b'{"jsonrpc":"2.0","method":"get_project_snapshot","id":1,"params":{}}',
             "EDITOR_NOT_READY: Complete quorvane startup and account or consent prompts"),
            (b'{"jsonrpc":"2.0","method":"undo","id":1,"params":{}}',
             "PERMISSION_DENIED: This client has inspection access only"),
            (b'[{"jsonrpc":"2.0","method":"connection_status","id":1}]', "Invalid JSON-RPC: "),
            (b"[" * 200 + b"]" * 200, "Invalid JSON-RPC: "),
        ]
        for body, prefix in cases:
            with self.subTest(body[:40]):
                status, _, _, reply = self.request(body=body)
                self.assertEqual(status, 400)
                self.assertTrue(json.loads(reply)["error"].startswith(prefix), reply)

    def test_a_page_tool_is_answered_by_the_page(self):
        self.editor.call("set_mcp_editor_ready", ready=True)
        try:
            answers = {}
            body = b'{"jsonrpc":"2.0","method":"get_project_snapshot","id":9,"params":{}}'
            caller = threading.Thread(target=lambda: answers.update(reply=self.request(body=body)))
            caller.start()
            event = self.editor.wait_event("quorvane:automation-request")["payload"]
            self.assertEqual((event["method"], event["params"], event["clientId"]),
                             ("get_project_snapshot", {}, self.client["id"]))
            request_id = event["requestId"]
            self.assertEqual(self.editor.call("begin_automation_request", requestId=request_id), {"ok": None})
            self.assertEqual(self.editor.call("automation_control_reply", requestId=request_id,
                                              result={"revision": 3}), {"ok": None})
            caller.join(10)
            status, _, headers, reply = answers["reply"]
            self.assertEqual((status, headers["content-type"]), (200, "application/json"))
            self.assertEqual(json.loads(reply), {"id": 9, "jsonrpc": "2.0", "result": {"revision": 3}})
            self.assertEqual(self.editor.call("automation_control_reply", requestId=request_id, result=1),
                             {"error": f"MCP request {request_id} is no longer pending"})
        finally:
            self.editor.call("set_mcp_editor_ready", ready=False)

    def test_the_endpoint_keeps_serving_while_a_call_waits_for_the_page(self):
        self.editor.call("set_mcp_editor_ready", ready=True)
        try:
            answers = {}
            waiting = threading.Thread(target=lambda: answers.update(first=self.request(
                body=b'{"jsonrpc":"2.0","method":"get_presets","id":1,"params":{}}')))
            waiting.start()
            request_id = self.editor.wait_event("quorvane:automation-request")["payload"]["requestId"]
            status, _, _, reply = self.request()
            self.assertEqual((status, json.loads(reply)["result"]["connected"]), (200, True))
            self.assert_refused(self.request(body=b'{"jsonrpc":"2.0","method":"get_presets","id":2,"params":{}}'),
                                "BUSY: Another MCP request is running; retry shortly")
            self.editor.call("automation_control_reply", requestId=request_id, result=[])
            waiting.join(10)
            self.assertEqual(json.loads(answers["first"][3]), {"id": 1, "jsonrpc": "2.0", "result": []})
        finally:
            self.editor.call("set_mcp_editor_ready", ready=False)

    def test_a_caller_that_hangs_up_withdraws_its_call(self):
        self.editor.call("set_mcp_editor_ready", ready=True)
        try:
            body = b'{"jsonrpc":"2.0","method":"get_presets","id":1,"params":{}}'
            head = "POST /rpc HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in self.headers().items())
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                s.sendall((head + f"Content-Length: {len(body)}\r\n\r\n").encode() + body)
                request_id = self.editor.wait_event("quorvane:automation-request")["payload"]["requestId"]
            deadline = time.time() + 5
            while self.editor.call("begin_automation_request", requestId=request_id).get("ok", 0) is None:
                self.assertLess(time.time(), deadline, "the call was not withdrawn")
                time.sleep(0.05)
            self.assertEqual(self.editor.call("automation_control_reply", requestId=request_id, result=1),
                             {"error": f"MCP request {request_id} is no longer pending"})
        finally:
            self.editor.call("set_mcp_editor_ready", ready=False)

    def test_common_arguments_are_accepted(self):
        for params in [{"operationId": "op-1"}, {"operationId": "x" * 128, "expectedRevision": 9007199254740991},
                       {"expectedRevision": 0}]:
            with self.subTest(params):
                body = json.dumps({"jsonrpc": "2.0", "method": "connection_status", "id": 3, "params": params})
                status, _, _, reply = self.request(body=body.encode())
                self.assertEqual((status, json.loads(reply)["result"]["connected"]), (200, True))

    def test_an_idle_connection_is_dropped(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=15) as s:
            started = time.monotonic()
            s.sendall(b"POST /rpc HTTP/1.1\r\n")  # and nothing more
            self.assertEqual(s.recv(1), b"")
            self.assertGreater(time.monotonic() - started, 4)
            self.assertLess(time.monotonic() - started, 8)

    def test_the_33rd_connection_is_closed(self):
        held = [socket.create_connection(("127.0.0.1", self.port), timeout=5) for _ in range(32)]
        try:
            time.sleep(0.2)
            with socket.create_connection(("127.0.0.1", self.port), timeout=5) as extra:
                self.assertEqual(extra.recv(1), b"")
            held.pop().close()
            time.sleep(0.2)
            self.assertEqual(self.request()[0], 200)
        finally:
            for s in held:
                s.close()

    def test_files_are_private(self):
        folder = os.path.dirname(self.status["discoveryPath"])
        self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700)
        for name in ["clients.json", "instance.json", "instance.lock", os.path.basename(self.connection_file)]:
            with self.subTest(name):
                self.assertEqual(stat.S_IMODE(os.lstat(os.path.join(folder, name)).st_mode), 0o600)
        with open(self.status["discoveryPath"], "rb") as f:
            text = f.read().decode()
        self.assertEqual(list(json.loads(text)), ["instanceId", "pid", "url", "version"])
        self.assertNotIn(" ", text)
        self.assertEqual(json.loads(text)["url"], self.status["url"])
        with open(self.connection_file) as f:
            self.assertEqual(list(json.load(f)), ["clientId", "token", "discoveryPath"])


class OutOfDescriptors(unittest.TestCase):
    # UBSan tests whether memory is readable by writing it to a pipe: with no descriptor left it
    # reports a false vptr error and ends the editor.
    @unittest.skipIf(os.environ.get("QV_SANITIZED"), "the sanitizers need spare descriptors of their own")
    def test_accepting_resumes_after_emfile(self):
        with tempfile.TemporaryDirectory() as scratch:
            editor = Editor(QV_INVOKE, os.path.join(scratch, "data"), os.environ)
            try:
                port = editor.call("set_automation_control_enabled", enabled=True)["ok"]["port"]
                pid = editor.proc.pid
                soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
                # Room for two connections; the rest wait in the backlog while accept fails.
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (len(os.listdir(f"/proc/{pid}/fd")) + 2, hard))
                held = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(2)]
                time.sleep(0.3)
                with socket.create_connection(("127.0.0.1", port), timeout=0.5) as probe:
                    probe.sendall(b"GET / HTTP/1.1\r\n\r\n")
                    with self.assertRaises(socket.timeout):  # not accepted while out of descriptors
                        probe.recv(1)
                    resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
                    for s in held:
                        s.close()
                    probe.settimeout(10)
                    status, _, _, body = read_reply(probe)
                self.assertEqual((status, json.loads(body)), (400, {"error": "Unknown MCP endpoint"}))
            finally:
                editor.close()


class Lifecycle(unittest.TestCase):
    def test_enable_disable_revoke(self):
        with tempfile.TemporaryDirectory() as scratch:
            editor = Editor(QV_INVOKE, os.path.join(scratch, "data"), os.environ)
            try:
                paired = editor.call("pair_mcp_client", name="  second agent  ", edit=True, readRoots=[],
                                     writeRoots=[])["ok"]
                self.assertEqual(paired["client"]["name"], "second agent")
                first = editor.call("set_automation_control_enabled", enabled=True)["ok"]
                again = editor.call("set_automation_control_enabled", enabled=True)["ok"]
                self.assertEqual((first["port"], first["url"]), (again["port"], again["url"]))
                self.assertTrue(first["enabled"])
                discovery = first["discoveryPath"]
                with open(discovery) as f:
                    instance = json.load(f)["instanceId"]
                connection_file = paired["config"]["mcpServers"]["quorvane"]["args"][2]
                with open(connection_file) as f:
                    connection = json.load(f)

                def status_call():
                    with socket.create_connection(("127.0.0.1", first["port"]), timeout=5) as s:
                        body = b'{"jsonrpc":"2.0","method":"connection_status","id":1,"params":{}}'
                        s.sendall((f"POST /rpc HTTP/1.1\r\nHost: 127.0.0.1:{first['port']}\r\n"
                                   f"Authorization: Bearer {connection['token']}\r\n"
                                   f"X-Quorvane-Client: {connection['clientId']}\r\n"
                                   f"X-Quorvane-Instance: {instance}\r\nContent-Length: {len(body)}\r\n\r\n").encode()
                                  + body)
                        return read_reply(s)

                self.assertEqual(status_call()[0], 200)
                revoked = editor.call("revoke_mcp_client", clientId=connection["clientId"])
                self.assertEqual(revoked, {"ok": None})
                self.assertFalse(os.path.exists(connection_file))
                self.assertIn({"event": "quorvane:mcp-stop", "payload": {"clientId": connection["clientId"]},
                               "window": "main"}, editor.events)
                reply = status_call()
                self.assertEqual(json.loads(reply[3]),
                                 {"error": "CLIENT_REVOKED: Reconnect this client in Settings > Integrations"})
                self.assertEqual(editor.call("revoke_mcp_client", clientId=connection["clientId"]),
                                 {"error": "Unknown MCP client"})

                off = editor.call("set_automation_control_enabled", enabled=False)["ok"]
                self.assertEqual((off["enabled"], off["port"], off["url"]), (False, None, None))
                self.assertEqual(off["discoveryPath"], discovery)
                self.assertFalse(os.path.exists(discovery))
                self.assertEqual(editor.events[-1], {"event": "quorvane:mcp-stop", "payload": {}, "window": "main"})
                self.assertTrue(os.path.exists(os.path.splitext(discovery)[0] + ".lock"))
                time.sleep(0.2)
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", first["port"]), timeout=5)

                # A second editor of the same installation cannot take AI control meanwhile.
                on = editor.call("set_automation_control_enabled", enabled=True)["ok"]
                other = Editor(QV_INVOKE, os.path.join(scratch, "data"), os.environ)
                try:
                    busy = other.call("set_automation_control_enabled", enabled=True)
                    self.assertEqual(busy, {"error": "INSTANCE_BUSY: AI control is already running in another "
                                                     "window of this installation"})
                    self.assertFalse(other.call("get_automation_control_status")["ok"]["enabled"])
                finally:
                    other.close()
                with open(discovery) as f:
                    self.assertNotEqual(json.load(f)["instanceId"], instance)
                self.assertTrue(on["enabled"])
            finally:
                stderr = editor.close()
            self.assertNotIn(connection["token"], stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
