// An AI agent's client for the automation test: the official SDK over `quorvane --mcp`, one tool
// call, its structured answer printed as one JSON line.
// Usage: node automation_agent.mjs QUORVANE CONNECTION_FILE UI_FOLDER TOOL ARGUMENTS_JSON
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const [quorvane, connection, uiFolder, tool, args] = process.argv.slice(2);
const sdk = createRequire(join(resolve(uiFolder), "package.json"));
const { Client } = await import(sdk.resolve("@modelcontextprotocol/sdk/client/index.js"));
const { StdioClientTransport } = await import(sdk.resolve("@modelcontextprotocol/sdk/client/stdio.js"));

const client = new Client({ name: "e2e-agent", version: "1.0.0" });
await client.connect(new StdioClientTransport({ command: quorvane, args: ["--mcp", "--connection", connection] }));
const answer = await client.callTool({ name: tool, arguments: JSON.parse(args) });
await client.close();
console.log(JSON.stringify(answer));
process.exit(answer.isError ? 1 : 0);
