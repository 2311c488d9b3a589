import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, jsonAnswer, settle, type FakeBackend } from "./fake_backend";

type Bridge = typeof import("../src/bridge");

let bridge: Bridge;
let backend: FakeBackend;

beforeEach(async () => {
  vi.resetModules();
  backend = installFakeBackend();
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge = await import("../src/bridge");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (reason) {
    return reason;
  }
  throw new Error("the call did not fail");
}

describe("invoke", () => {
  it("posts the argument object as JSON to the command's address", async () => {
    backend.on("render_effect_stack", () => ({ ok: true, layers: [1, 2] }));
    const answer = await bridge.invoke("render_effect_stack", { stack: [], canvasWidth: 1920 });
    expect(answer).toEqual({ ok: true, layers: [1, 2] });
    const [call] = backend.callsOf("render_effect_stack");
    expect(call.url).toBe("ipc://localhost/render_effect_stack");
    expect(call.contentType).toBe("application/json");
    expect(call.body).toEqual({ stack: [], canvasWidth: 1920 });
  });

  it.each([
    ["a JSON value", jsonAnswer([1, "two", null]), [1, "two", null]],
    ["JSON null", jsonAnswer(null), null],
    ["an empty JSON body", new Response("", { headers: { "Content-Type": "application/json" } }), null],
    ["a JSON string", jsonAnswer("text"), "text"],
  ])("resolves with %s", async (_, response, expected) => {
    backend.on("cmd_under_test", () => response);
    expect(await bridge.invoke("cmd_under_test")).toEqual(expected);
  });

  it("resolves a raw answer as an ArrayBuffer of its bytes", async () => {
    const bytes = new Uint8Array([0, 1, 2, 250, 255]);
    backend.on("get_layer_mask_bytes", () =>
      new Response(bytes, { headers: { "Content-Type": "application/octet-stream" } }),
    );
    const answer = await bridge.invoke("get_layer_mask_bytes", { layerId: "x" });
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer as ArrayBuffer)]).toEqual([...bytes]);
  });

  it.each([
    ["a plain error text", errorAnswer("FILE_ACCESS_DENIED: /etc/passwd"), "FILE_ACCESS_DENIED: /etc/passwd"],
    ["the shell's not-found text", errorAnswer("Command nope not found", 404), "Command nope not found"],
    ["a refusal", errorAnswer("Command plugin:store|get not allowed by ACL", 400), "Command plugin:store|get not allowed by ACL"],
    ["an error sent as a JSON string", new Response('"RENDER_CANCELLED: superseded"', {
      status: 400, headers: { "Content-Type": "application/json" } }), "RENDER_CANCELLED: superseded"],
  ])("rejects with the error text for %s", async (_, response, text) => {
    backend.on("cmd_under_test", () => response);
    expect(await rejection(bridge.invoke("cmd_under_test"))).toBe(text);
  });

  it("rejects with a text when the backend cannot be reached", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Load failed")));
    const reason = await rejection(bridge.invoke("load_project", {}));
    expect(typeof reason).toBe("string");
    expect(reason).toContain("load_project");
    expect(reason).toContain("Load failed");
  });

  it("rejects with a text when the answer cannot be read", async () => {
    backend.on("cmd_under_test", () => new Response("{not json", { headers: { "Content-Type": "application/json" } }));
    const reason = await rejection(bridge.invoke("cmd_under_test"));
    expect(typeof reason).toBe("string");
    expect(reason).toMatch(/^Command cmd_under_test gave an unreadable answer: /);
  });

  it("rejects arguments without a JSON form before sending anything", async () => {
    const reason = await rejection(bridge.invoke("save_project", { size: 10n }));
    expect(typeof reason).toBe("string");
    expect(reason).toMatch(/^invalid arguments for save_project/);
    expect(backend.callsOf("save_project")).toHaveLength(0);
  });

  it("sends raw bytes with the arguments percent-encoded in a header", async () => {
    backend.on("import_asset_bytes", () => ({ assetId: "a1" }));
    const bytes = new Uint8Array([9, 8, 7, 0, 255]);
    const args = { name: "ünïcode & space.png", sizes: [1, 2] };
    expect(await bridge.invokeRaw("import_asset_bytes", bytes, args)).toEqual({ assetId: "a1" });
    const [call] = backend.callsOf("import_asset_bytes");
    expect(call.contentType).toBe("application/octet-stream");
    expect([...(call.body as Uint8Array)]).toEqual([9, 8, 7, 0, 255]);
    const header = call.headers.get("x-qv-args")!;
    expect(header).not.toMatch(/[^\x21-\x7e]/); // a header value the webview can carry as it is
    expect(JSON.parse(decodeURIComponent(header))).toEqual(args);
  });

  it("encodes shell calls into the address", async () => {
    await bridge.emit("quorvane:test-topic", { a: 1 });
    const [call] = backend.callsOf("plugin:event|emit");
    expect(call.url).toBe("ipc://localhost/plugin%3Aevent%7Cemit");
    expect(call.body).toEqual({ event: "quorvane:test-topic", payload: { a: 1 } });
  });
});

describe("events", () => {
  it("delivers an event to its listeners in order until each unlistens", () => {
    const seen: string[] = [];
    const stopA = bridge.listen("quorvane:document-open", (p: unknown) => seen.push(`a:${JSON.stringify(p)}`));
    bridge.listen("quorvane:document-open", (p: unknown) => seen.push(`b:${JSON.stringify(p)}`));
    bridge.listen("quorvane:other", () => seen.push("other"));

    window.__QV_IPC__!.event("quorvane:document-open", { pendingCount: 2 });
    stopA();
    stopA(); // a second call changes nothing
    window.__QV_IPC__!.event("quorvane:document-open", { pendingCount: 3 });
    window.__QV_IPC__!.event("quorvane:nobody-listens", 1);

    expect(seen).toEqual(['a:{"pendingCount":2}', 'b:{"pendingCount":2}', 'b:{"pendingCount":3}']);
  });

  it("keeps delivering when a handler throws or unlistens during delivery, and logs the failure", async () => {
    const seen: string[] = [];
    bridge.listen("menu:command", () => {
      throw new Error("boom");
    });
    const stop = bridge.listen("menu:command", (id) => {
      seen.push(`once:${id}`);
      stop();
    });
    bridge.listen("menu:command", (id) => seen.push(`always:${id}`));

    window.__QV_IPC__!.event("menu:command", "file.open");
    window.__QV_IPC__!.event("menu:command", "file.save");
    expect(seen).toEqual(["once:file.open", "always:file.open", "always:file.save"]);

    await settle();
    const logged = backend.callsOf("log_from_frontend").map((c) => (c.body as { record: unknown }).record);
    expect(logged).toContainEqual({
      level: "error",
      target: "quorvane::ui::bridge",
      message: "event handler failed",
      fields: { event: "menu:command", error: "boom" },
    });
  });
});

describe("channels", () => {
  it("travel as their id and receive the messages sent to that id until closed", async () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const a = new bridge.Channel((m) => first.push(m));
    const b = new bridge.Channel((m) => second.push(m));
    expect(a.id).not.toBe(b.id);

    await bridge.invoke("import_stock_model", { modelId: "m", progress: a });
    expect(backend.callsOf("import_stock_model")[0].body).toEqual({ modelId: "m", progress: { __qvChannel: a.id } });

    window.__QV_IPC__!.channel(a.id, { percent: 10 });
    window.__QV_IPC__!.channel(b.id, "for b");
    a.close();
    window.__QV_IPC__!.channel(a.id, { percent: 20 });
    window.__QV_IPC__!.channel(999, "nobody");

    expect(first).toEqual([{ percent: 10 }]);
    expect(second).toEqual(["for b"]);
  });
});

describe("error codes", () => {
  it.each([
    ["RENDER_CANCELLED: source image is being replaced", "RenderCancelled", true],
    ["AI_CREDITS_RATE_LIMITED: slow down", "AiCredits", true],
    ["AUTH_SESSION_EXPIRED", "Auth", true],
    ["JOB_NOT_FOUND", "JobNotFound", true],
    ["render_cancelled: lower case", "RenderCancelled", false],
    ["failed: RENDER_CANCELLED: not at the start", "RenderCancelled", false],
    ["RENDER_CANCELLED without colon", "RenderCancelled", false],
  ] as const)("%s has code %s: %s", (text, code, expected) => {
    expect(bridge.hasErrorCode(text, bridge.ErrorCode[code])).toBe(expected);
  });

  it("reads an Error or an object with a message like its text", () => {
    expect(bridge.hasErrorCode(new Error("SMART_MASK_CANCELLED: stop"), bridge.ErrorCode.SmartMaskCancelled)).toBe(true);
    expect(bridge.errorText({ message: "BUSY: try later" })).toBe("BUSY: try later");
    expect(bridge.errorText(42)).toBe("42");
  });
});

describe("liveness", () => {
  it("answers nonce 0 at start and every ping with its nonce", async () => {
    let release!: () => void;
    backend.on("ack_webview_alive", (call) =>
      (call.body as { nonce: number }).nonce === 0 ? new Promise((r) => (release = () => r(null))) : null,
    );
    let started = false;
    const running = bridge.startLiveness().then(() => (started = true));
    await settle();
    expect(started).toBe(false); // resolves only once the first answer completed
    release();
    await running;

    window.__QV_IPC__!.event(bridge.LIVENESS_PING, 7);
    window.__QV_IPC__!.event(bridge.LIVENESS_PING, 8);
    window.__QV_IPC__!.event(bridge.LIVENESS_PING, "not a nonce");
    await settle();
    expect(backend.callsOf("ack_webview_alive").map((c) => c.body)).toEqual([{ nonce: 0 }, { nonce: 7 }, { nonce: 8 }]);
  });

  it("logs failed answers at warn level and still starts", async () => {
    backend.on("ack_webview_alive", () => errorAnswer("health poisoned"));
    await bridge.startLiveness();
    window.__QV_IPC__!.event(bridge.LIVENESS_PING, 3);
    await settle();
    const warnings = backend
      .callsOf("log_from_frontend")
      .map((c) => (c.body as { record: { level: string; target: string; message: string } }).record)
      .filter((r) => r.level === "warn");
    expect(warnings.map((r) => [r.target, r.message])).toEqual([
      ["quorvane::lifecycle::liveness", "initial liveness ack failed"],
      ["quorvane::lifecycle::liveness", "liveness ack failed"],
    ]);
  });
});

describe("logger", () => {
  it("forwards each record to the backend's log", async () => {
    const log = bridge.createLogger("quorvane::ui::test");
    log.warn("plain");
    log.info("with fields", { count: 3 });
    await settle();
    expect(backend.callsOf("log_from_frontend").map((c) => c.body)).toEqual([
      { record: { level: "warn", target: "quorvane::ui::test", message: "plain", fields: null } },
      { record: { level: "info", target: "quorvane::ui::test", message: "with fields", fields: { count: 3 } } },
    ]);
    expect(console.warn).toHaveBeenCalledWith("[quorvane::ui::test]", "plain");
  });

  it("keeps the newest 500 records", () => {
    const log = bridge.createLogger("quorvane::ui::test");
    for (let i = 1; i <= 501; i++) log.debug(`call ${i}`);
    const all = bridge.recentLogRecords(1000);
    expect(all).toHaveLength(500);
    expect(all[0].message).toBe("call 2");
    expect(all[499].message).toBe("call 501");
    const recent = bridge.recentLogRecords();
    expect(recent.map((r) => r.message)).toEqual(all.slice(400).map((r) => r.message));
    expect(bridge.recentLogRecords(0)).toEqual([]);
    expect(recent[0]).toMatchObject({ level: "debug", target: "quorvane::ui::test" });
    expect(typeof recent[0].ts).toBe("number");
  });

  it("reports a failed forward once on the console and logs nothing more", async () => {
    backend.on("log_from_frontend", () => errorAnswer("invalid record"));
    bridge.createLogger("quorvane::ui::test").error("will not arrive");
    await settle();
    const errors = vi.mocked(console.error).mock.calls;
    expect(errors).toHaveLength(2); // the echo of the record, then the forward failure
    expect(String(errors[1][0]).startsWith("[logger]")).toBe(true);
    expect(bridge.recentLogRecords(1000)).toHaveLength(1);
    expect(backend.callsOf("log_from_frontend")).toHaveLength(1);
  });
});
