// A stand-in for the shell's ipc scheme: records every POST and answers from per-command
// handlers (a JSON value by default: null).
import { vi } from "vitest";

export interface Call {
  command: string;
  url: string;
  contentType: string | null;
  headers: Headers;
  body: unknown; // parsed JSON for JSON calls, bytes for raw calls
}

type Answer = Response | unknown;
type Handler = (call: Call) => Answer | Promise<Answer>;

export interface FakeBackend {
  calls: Call[];
  on(command: string, handler: Handler): void;
  callsOf(command: string): Call[];
}

export function jsonAnswer(value: unknown): Response {
  return new Response(JSON.stringify(value), { status: 200, headers: { "Content-Type": "application/json" } });
}

export function errorAnswer(text: string, status = 400): Response {
  return new Response(text, { status, headers: { "Content-Type": "text/plain" } });
}

export function installFakeBackend(): FakeBackend {
  const calls: Call[] = [];
  const handlers = new Map<string, Handler>();
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const prefix = "ipc://localhost/";
    if (!url.startsWith(prefix) || init.method !== "POST") throw new TypeError(`unexpected request ${url}`);
    const command = decodeURIComponent(url.slice(prefix.length));
    const headers = new Headers(init.headers);
    const contentType = headers.get("Content-Type");
    const raw = init.body as ArrayBuffer | ArrayBufferView | string;
    let body: unknown;
    if (contentType === "application/json") body = JSON.parse(raw as string);
    else if (raw instanceof ArrayBuffer) body = new Uint8Array(raw);
    else body = new Uint8Array((raw as ArrayBufferView).buffer.slice(0));
    const call: Call = { command, url, contentType, headers, body };
    calls.push(call);
    const answer = await (handlers.get(command) ?? (() => null))(call);
    return answer instanceof Response ? answer : jsonAnswer(answer);
  });
  vi.stubGlobal("fetch", fetch);
  return {
    calls,
    on: (command, handler) => handlers.set(command, handler),
    callsOf: (command) => calls.filter((c) => c.command === command),
  };
}

// Lets pending promise callbacks run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
