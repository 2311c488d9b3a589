#!/usr/bin/env python3
"""`quorvane --mcp --connection FILE` as an agent meets it: JSON-RPC lines on its standard input
and output, forwarded to an editor (qv-invoke) with AI control on.

Usage: bridge_stdio_test.py QUORVANE QV_INVOKE"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

QUORVANE = sys.argv.pop(1)
QV_INVOKE = sys.argv.pop(1)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from automation_editor import Editor  # noqa: E402


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


class Bridge:
    def __init__(self, connection_file):
        self.proc = subprocess.Popen([QUORVANE, "--mcp", "--connection", connection_file], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.next_id = 100
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def send_line(self, raw):
        self.proc.stdin.write(raw if isinstance(raw, bytes) else raw.encode())
        self.proc.stdin.flush()

    def read(self, timeout=20):
        """The next output line as JSON, or None when nothing comes in time or the output ended."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def request(self, method, params=None, timeout=20):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send_line(json.dumps(message) + "\n")
        reply = self.read(timeout)
        assert reply is not None and reply.get("id") == self.next_id, reply
        return reply

    def initialize(self, revision="2025-11-25"):
        return self.request("initialize", {"protocolVersion": revision, "capabilities": {},
                                           "clientInfo": {"name": "test", "version": "1"}})

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        status = self.proc.wait(timeout=30)
        err = self.proc.stderr.read()
        self.proc.stderr.close()
        rest = []
        while (line := self.read(5)) is not None:
            rest.append(line)
        return status, rest, err


class StdioBridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        root = os.path.join(cls.scratch.name, "work")
        os.makedirs(root)
        cls.editor = Editor(QV_INVOKE, os.path.join(cls.scratch.name, "data"), os.environ)

        def pair(edit):
            paired = cls.editor.call("pair_mcp_client", name="agent", edit=edit, readRoots=[root], writeRoots=[root])
            return paired["ok"]["config"]["mcpServers"]["quorvane"]["args"][2]
        cls.editing, cls.inspecting = pair(True), pair(False)
        with open(cls.editing) as f:
            cls.token = json.load(f)["token"]
        cls.editor.call("set_automation_control_enabled", enabled=True)

    @classmethod
    def tearDownClass(cls):
        stderr = cls.editor.close()
        cls.scratch.cleanup()
        assert cls.token not in stderr

    def setUp(self):
        self.bridge = Bridge(self.editing)
        self.assertEqual(self.bridge.initialize()["result"]["protocolVersion"], "2025-11-25")

    def tearDown(self):
        status, rest, err = self.bridge.close()
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(rest, [])  # every line was a protocol message, and each was awaited

    def call_tool(self, name, arguments=None, bridge=None):
        params = {"name": name}
        if arguments is not None:
            params["arguments"] = arguments
        return (bridge or self.bridge).request("tools/call", params)

    def test_revisions_settle_at_initialize(self):
        for asked, settled in [("2025-06-18", "2025-06-18"), ("2024-11-05", "2024-11-05"),
                               ("2026-07-28", "2025-11-25"), ("2031-01-01", "2025-11-25")]:
            with self.subTest(asked):
                bridge = Bridge(self.editing)
                result = bridge.initialize(asked)["result"]
                self.assertEqual(bridge.close()[0], 0)
                self.assertEqual(result["protocolVersion"], settled)
                self.assertEqual(result["serverInfo"], {"name": "quorvane", "version": "1.4.3"})
                self.assertEqual(result["capabilities"], {"tools": {}, "resources": {}, "prompts": {}})

    def test_tools_are_listed_closed_and_in_order(self):
        tools = self.bridge.request("tools/list")["result"]["tools"]
        names = [t["name"] for t in tools]
        self.assertEqual((len(names), len(set(names))), (104, 104))
        self.assertEqual((names[0], names[-1]), ("quorvane_status", "quorvane_set_camera_output"))
        for t in tools:
            self.assertFalse(t["inputSchema"]["additionalProperties"], t["name"])
            self.assertFalse({"method", "scope", "background"} & set(t), t["name"])

    def test_a_server_tool_answers_with_structured_content(self):
        result = self.call_tool("quorvane_connection_status")["result"]
        self.assertFalse(result["isError"])
        self.assertTrue(result["structuredContent"]["data"]["connected"])
        self.assertEqual(result["content"], [{"type": "text", "text": compact(result["structuredContent"])}])

    def test_refused_calls(self):
        cases = [("quorvane_nope", None, "Unknown quorvane tool"),
                 ("QUORVANE_STATUS", None, "Unknown quorvane tool"),
                 ("quorvane_status", {"extra": 1},
                  "INVALID_ARGUMENTS: Additional properties are not allowed ('extra' was unexpected)")]
        for name, arguments, message in cases:
            with self.subTest(name):
                self.assertEqual(self.call_tool(name, arguments)["error"], {"code": -32602, "message": message})
        inspecting = Bridge(self.inspecting)
        try:
            inspecting.initialize()
            result = self.call_tool("quorvane_undo", {}, bridge=inspecting)["result"]
        finally:
            inspecting.close()
        self.assertTrue(result["isError"])
        self.assertEqual(result["structuredContent"]["data"]["error"],
                         {"code": "PERMISSION_DENIED", "message": "PERMISSION_DENIED: This client has inspection access only"})

    def test_page_tools_and_resources_reach_the_page(self):
        self.editor.call("set_mcp_editor_ready", ready=True)
        try:
            for send, answer in [
                (lambda: self.call_tool("quorvane_get_project_snapshot"), {"revision": 4}),
                (lambda: self.bridge.request("resources/read", {"uri": "quorvane://project/current"}), {"name": "p"}),
            ]:
                outcome = {}
                caller = threading.Thread(target=lambda: outcome.update(reply=send()))
                caller.start()
                event = self.editor.wait_event("quorvane:automation-request")["payload"]
                self.assertEqual(event["method"], "get_project_snapshot")
                self.editor.call("begin_automation_request", requestId=event["requestId"])
                self.editor.call("automation_control_reply", requestId=event["requestId"], result=answer)
                caller.join(20)
                outcome = outcome["reply"]["result"]
                if "structuredContent" in outcome:
                    self.assertEqual(outcome["structuredContent"], {"data": answer})
                else:
                    self.assertEqual(outcome["contents"], [{"uri": "quorvane://project/current",
                                                            "mimeType": "application/json", "text": compact(answer)}])
        finally:
            self.editor.call("set_mcp_editor_ready", ready=False)

    def test_a_cancelled_call_is_withdrawn_from_the_editor(self):
        self.editor.call("set_mcp_editor_ready", ready=True)
        try:
            self.bridge.send_line(json.dumps({"jsonrpc": "2.0", "id": "slow", "method": "tools/call",
                                              "params": {"name": "quorvane_undo", "arguments": {}}}) + "\n")
            request_id = self.editor.wait_event("quorvane:automation-request")["payload"]["requestId"]
            self.bridge.send_line(json.dumps({"jsonrpc": "2.0", "method": "notifications/cancelled",
                                              "params": {"requestId": "slow"}}) + "\n")
            deadline = time.time() + 5
            while self.editor.call("begin_automation_request", requestId=request_id).get("ok", 0) is None:
                self.assertLess(time.time(), deadline, "the call was not withdrawn")
                time.sleep(0.05)
            self.assertEqual(self.bridge.request("ping"), {"jsonrpc": "2.0", "id": self.bridge.next_id, "result": {}})
        finally:
            self.editor.call("set_mcp_editor_ready", ready=False)

    def test_resources_and_prompts(self):
        self.assertEqual(len(self.bridge.request("resources/list")["result"]["resources"]), 5)
        self.assertEqual(self.bridge.request("resources/read", {"uri": "quorvane://Project/current"})["error"],
                         {"code": -32602, "message": "Unknown resource"})
        self.assertEqual([p["name"] for p in self.bridge.request("prompts/list")["result"]["prompts"]],
                         ["iterate_on_look", "author_effect_preset", "benchmark_current_stack"])
        text = self.bridge.request("prompts/get", {"name": "author_effect_preset", "arguments": {"goal": "warm glow"}})
        lines = text["result"]["messages"][0]["content"]["text"].split("\n")
        self.assertEqual(lines[0], "Creative goal: warm glow")
        self.assertTrue(lines[1].startswith("Read the current project"))
        self.assertTrue(lines[1].endswith("Save the verified result as a named preset using create_preset."))
        for params in [{"name": "iterate_on_look"}, {"name": "iterate_on_look", "arguments": {"goal": 3}}]:
            self.assertEqual(self.bridge.request("prompts/get", params)["error"], {"code": -32602, "message": "goal is required"})
        self.assertEqual(self.bridge.request("logging/setLevel", {"level": "info"})["error"],
                         {"code": -32601, "message": "logging/setLevel"})
        self.assertEqual(self.bridge.request("resources/templates/list")["result"], {"resourceTemplates": []})

    def test_argument_checks_agree_with_python_jsonschema(self):
        import jsonschema  # Debian's python3-jsonschema, the oracle
        tools = self.bridge.request("tools/list")["result"]["tools"]
        pool = [None, True, 0, 1.0, 1.5, -1, 20000, "", "x", "#00ff0080", [], ["a", "a"], {}, {"a": 1}]
        cases = []
        for tool in tools:
            schema = tool["inputSchema"]
            cases.append((tool["name"], schema, {}))
            for key in schema.get("properties", {}):
                for value in pool:
                    cases.append((tool["name"], schema, {key: value}))
        lines, expected = [], {}
        for n, (name, schema, arguments) in enumerate(cases):
            lines.append(json.dumps({"jsonrpc": "2.0", "id": n, "method": "tools/call",
                                     "params": {"name": name, "arguments": arguments}}))
            expected[n] = jsonschema.Draft202012Validator(schema).is_valid(arguments)
        writer = threading.Thread(target=lambda: self.bridge.send_line("\n".join(lines) + "\n"))
        writer.start()
        disagreements = []
        for _ in cases:
            reply = self.bridge.read()
            refused = reply.get("error", {}).get("code") == -32602
            if refused == expected[reply["id"]]:
                disagreements.append((cases[reply["id"]][0], cases[reply["id"]][2], reply))
        writer.join()
        self.assertEqual(disagreements[:5], [])

    def test_lines_that_are_not_messages(self):
        self.bridge.send_line("\n   \n{\"jsonrpc\":\n")
        self.bridge.send_line('[{"jsonrpc":"2.0","id":1,"method":"ping"}]\n')
        self.assertEqual(self.bridge.read(), {"jsonrpc": "2.0", "id": None,
                                              "error": {"code": -32600, "message": "Invalid request"}})
        self.bridge.send_line(b'\xef\xbb\xbf{"jsonrpc":"2.0","id":"p","method":"ping"}\r\n')
        self.assertEqual(self.bridge.read(), {"jsonrpc": "2.0", "id": "p", "result": {}})

    def test_an_editor_restart_is_picked_up_and_control_off_is_reported(self):
        self.editor.call("set_automation_control_enabled", enabled=False)
        try:
            result = self.call_tool("quorvane_connection_status")["result"]
            self.assertEqual(result["content"][0]["text"],
                             "CONNECTION_UNAVAILABLE: Create or reconnect this client in quorvane Settings > Integrations.")
        finally:
            self.editor.call("set_automation_control_enabled", enabled=True)
        self.assertFalse(self.call_tool("quorvane_connection_status")["result"]["isError"])


class BridgeInput(unittest.TestCase):
    def test_a_line_over_8_mib_ends_the_session_unanswered(self):
        bridge = Bridge("/nonexistent/connection.json")
        bridge.initialize()
        try:
            bridge.send_line(b"x" * (8 * 1024 * 1024 + 1))
        except BrokenPipeError:
            pass
        self.assertEqual(bridge.proc.wait(timeout=20), 0)
        status, rest, err = bridge.close()
        self.assertEqual((rest, err), ([], b""))

    def test_input_that_ends_before_initialize(self):
        out = subprocess.run([QUORVANE, "--mcp", "--connection", "/nonexistent/c.json"], input=b"", capture_output=True,
                             timeout=20)
        self.assertEqual((out.returncode, out.stdout), (1, b""))
        self.assertTrue(out.stderr.startswith(b"quorvane MCP: "), out.stderr)

    def test_an_agent_that_stops_reading_ends_the_session_with_a_text(self):
        read_end, write_end = os.pipe()
        os.close(read_end)  # the agent is gone before the answer is written
        try:
            proc = subprocess.Popen([QUORVANE, "--mcp", "--connection", "/nonexistent/c.json"], stdin=subprocess.PIPE,
                                    stdout=write_end, stderr=subprocess.PIPE)
        finally:
            os.close(write_end)
        message = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                   "params": {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}}
        _, err = proc.communicate(json.dumps(message).encode() + b"\n", timeout=20)
        self.assertEqual((proc.returncode, err), (1, b"quorvane MCP: cannot write to standard output\n"))


if __name__ == "__main__":
    unittest.main()
