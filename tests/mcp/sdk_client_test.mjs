// The official Model Context Protocol client drives `quorvane --mcp` against an editor
// (qv-invoke) with AI control on, as an agent's client does.
// Usage: node sdk_client_test.mjs QUORVANE QV_INVOKE UI_FOLDER
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";

const [quorvane, qvInvoke, uiFolder] = process.argv.slice(2);
const sdk = createRequire(join(resolve(uiFolder), "package.json"));
const { Client } = await import(sdk.resolve("@modelcontextprotocol/sdk/client/index.js"));
const { StdioClientTransport } = await import(sdk.resolve("@modelcontextprotocol/sdk/client/stdio.js"));

const scratch = mkdtempSync(join(tmpdir(), "qv-sdk-"));
const root = join(scratch, "work");
mkdirSync(root);
const editor = spawn(qvInvoke, ["--events"], { env: { ...process.env, XDG_DATA_HOME: join(scratch, "data") } });
const answers = [];
const waiting = [];
const lines = createInterface({ input: editor.stdout });
// The page's part: every forwarded call is begun and answered with what it asked for.
lines.on("line", (text) => {
  const line = JSON.parse(text);
  if (line.event === "quorvane:automation-request") {
    const { requestId, method, params } = line.payload;
    command("begin_automation_request", { requestId });
    command("automation_control_reply", { requestId, result: { answeredBy: "page", method, params } });
    return;
  }
  if (line.event) return;
  waiting.shift()(line);
});
function command(name, args) {
  return new Promise((resolve) => {
    waiting.push(resolve);
    editor.stdin.write(JSON.stringify({ command: name, args, window: "main" }) + "\n");
  });
}

async function connect(connectionFile) {
  const transport = new StdioClientTransport({ command: quorvane, args: ["--mcp", "--connection", connectionFile] });
  let negotiated;
  transport.setProtocolVersion = (v) => (negotiated = v);
  const client = new Client({ name: "sdk-test", version: "1.0.0" });
  await client.connect(transport);
  return { client, negotiated: () => negotiated };
}

async function rejectsWith(promise, code, message) {
  await assert.rejects(promise, (e) => e.code === code && e.message.includes(message));
}

try {
  const pair = async (edit) =>
    (await command("pair_mcp_client", { name: "sdk", edit, readRoots: [root], writeRoots: [root] })).ok.config
      .mcpServers.quorvane.args[2];
  const editing = await pair(true);
  const inspecting = await pair(false);
  assert.ok((await command("set_automation_control_enabled", { enabled: true })).ok.enabled);
  await command("set_mcp_editor_ready", { ready: true });

  const { client, negotiated } = await connect(editing);
  assert.deepEqual(client.getServerVersion(), { name: "quorvane", version: "1.4.3" });
  assert.equal(negotiated(), "2025-11-25");

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  assert.equal(names.length, 104);
  assert.equal(new Set(names).size, 104);
  assert.deepEqual([names[0], names[103]], ["quorvane_status", "quorvane_set_camera_output"]);
  assert.ok(tools.every((t) => t.inputSchema.additionalProperties === false && !("method" in t)));

  const status = await client.callTool({ name: "quorvane_connection_status", arguments: {} });
  assert.equal(status.isError, false);
  assert.equal(status.structuredContent.data.connected, true);

  const page = await client.callTool({ name: "quorvane_set_selection", arguments: { ids: ["a"] } });
  assert.deepEqual(page.structuredContent, { data: { answeredBy: "page", method: "set_selection", params: { ids: ["a"] } } });
  assert.equal(page.content[0].text, JSON.stringify(page.structuredContent));

  const project = await client.readResource({ uri: "quorvane://project/current" });
  assert.equal(JSON.parse(project.contents[0].text).method, "get_project_snapshot");
  assert.equal((await client.listPrompts()).prompts.length, 3);

  await rejectsWith(client.callTool({ name: "quorvane_no_such_tool", arguments: {} }), -32602, "Unknown quorvane tool");
  await rejectsWith(client.callTool({ name: "quorvane_undo", arguments: { extra: 1 } }), -32602,
    "INVALID_ARGUMENTS: Additional properties are not allowed ('extra' was unexpected)");

  const inspector = await connect(inspecting);
  const refused = await inspector.client.callTool({ name: "quorvane_undo", arguments: {} });
  assert.equal(refused.isError, true);
  assert.equal(refused.structuredContent.data.error.code, "PERMISSION_DENIED");
  await inspector.client.close();
  await client.close();
  console.log("sdk client: all checks passed");
} finally {
  editor.stdin.end();
  await new Promise((resolve) => editor.on("close", resolve));
  rmSync(scratch, { recursive: true, force: true });
}
