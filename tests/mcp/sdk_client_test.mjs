// The official Model Context Protocol client drives `quorvane --mcp` against an editor
// (qv-invoke) with AI control on, as an agent's client does.
// Usage: node sdk_client_test.mjs QUORVANE QV_INVOKE UI_FOLDER
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { deflateSync, inflateSync } from "node:zlib";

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
    if (method === "capture_preview_image") return void capture(requestId);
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

// A capture as the page makes one: a 100 x 50 PNG written where the editor says, its path answered.
async function capture(requestId) {
  const written = await command("resolve_automation_export_path", { requestId, path: null, basename: "preview", extension: "png" });
  writeFileSync(written.ok, png(100, 50));
  await command("automation_control_reply", { requestId, result: { path: written.ok, format: "png", width: 100, height: 50 } });
}

// Debian's Node 18 has no zlib.crc32.
function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function png(width, height) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((1 + width * 4) * height);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) rows.set([x * 2, y * 5, 90, 255], y * (1 + width * 4) + 1 + x * 4);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

// The picture's size from its header, once its pixel rows inflate to exactly that many bytes.
function decodedSize(bytes) {
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  const idat = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    if (bytes.toString("latin1", at + 4, at + 8) === "IDAT") idat.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  assert.equal(inflateSync(Buffer.concat(idat)).length, height * (1 + width * 4));
  return [width, height];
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

  // A capture reaches the agent as image content 1024 pixels wide, and its file reads back whole.
  const shot = await client.callTool({ name: "quorvane_capture_preview_image", arguments: {} });
  assert.equal(shot.isError, false);
  const image = shot.content.find((item) => item.type === "image");
  assert.equal(image.mimeType, "image/png");
  assert.deepEqual(decodedSize(Buffer.from(image.data, "base64")), [1024, 512]);
  const listed = await client.callTool({ name: "quorvane_list_artifacts", arguments: {} });
  const [artifact] = listed.structuredContent.data.artifacts;
  assert.equal(artifact.path, shot.structuredContent.data.path);
  assert.match(artifact.name, /^preview-[0-9a-f-]+\.png$/);
  const read = await client.callTool({ name: "quorvane_read_artifact", arguments: { name: artifact.name } });
  const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");
  assert.equal(digest(Buffer.from(read.structuredContent.data.blob, "base64")), digest(readFileSync(artifact.path)));
  const escape = await client.callTool({ name: "quorvane_read_artifact", arguments: { name: "../clients.json" } });
  assert.equal(escape.isError, true);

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
