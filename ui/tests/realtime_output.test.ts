// The Canvas Output page: its frame bytes, the fit of a frame on the stage, and the session's
// handshake, pulls and reports against a fake backend.
import { afterEach, describe, expect, it, vi } from "vitest";
import { ipcEntry } from "../src/bridge";
import { fitFrame, parseOutputFrame, type OutputFrame } from "../src/realtime-output/frame_wire";
import { fullscreenKeyAction, mountFullscreenControls } from "../src/realtime-output/fullscreen_controls";
import { activationFromLocation, nextTransportIdentity, OutputSession } from "../src/realtime-output/output_session";
import { installFakeBackend, settle } from "./fake_backend";

function frameBytes(width: number, height: number, sequence: number, p3 = false): ArrayBuffer {
  const bytes = new ArrayBuffer(18 + width * height * 4);
  const view = new DataView(bytes);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint8(8, p3 ? 1 : 0);
  view.setBigUint64(9, BigInt(sequence), true);
  new Uint8Array(bytes, 18).fill(7);
  return bytes;
}

function rawAnswer(bytes: ArrayBuffer): Response {
  return new Response(bytes, { status: 200, headers: { "Content-Type": "application/octet-stream" } });
}

afterEach(() => vi.unstubAllGlobals());

describe("Canvas Output frames", () => {
  it("reads the header and refuses a frame whose length disagrees", () => {
    const frame = parseOutputFrame(frameBytes(2, 1, 513, true))!;
    expect([frame.width, frame.height, frame.displayP3, frame.sequence, frame.pixels.length]).toEqual([2, 1, true, 513, 8]);
    expect(parseOutputFrame(new ArrayBuffer(0))).toBeNull();
    expect(() => parseOutputFrame(frameBytes(2, 1, 1).slice(0, 20))).toThrow(/length 20 != 26/);
  });

  it.each<[string, (v: DataView) => void, number, string]>([
    ["a short header", () => {}, 17, "realtime output frame is shorter than its 18-byte header"],
    ["a third colour space", (v) => v.setUint8(8, 2), 22, "unknown realtime output colour-space tag: 2"],
    ["sequence 0", (v) => v.setBigUint64(9, 0n, true), 22, "invalid realtime output frame sequence: 0"],
    ["a sequence past 2^53 - 1", (v) => v.setBigUint64(9, 2n ** 53n, true), 22, "invalid realtime output frame sequence: 9007199254740992"],
    ["no pixels", (v) => v.setUint32(0, 0, true), 22, "invalid realtime output frame dimensions: 0 x 1"],
    ["too many pixels", (v) => (v.setUint32(0, 0xffffffff, true), v.setUint32(4, 0xffffffff, true)), 22, "invalid realtime output frame dimensions: 4294967295 x 4294967295"],
    ["an unknown transport", (v) => v.setUint8(17, 1), 22, "unknown realtime output transport tag: 1"],
    ["a shared slot", (v) => (v.setUint8(17, 2), v.setUint8(18, 1)), 19, "realtime output shared slot 1 could not be consumed"],
    ["a shared answer of the wrong length", (v) => v.setUint8(17, 2), 22, "realtime output shared acknowledgement length 22 != 19"],
    ["a 1 x 1 header without its pixels", () => {}, 18, "realtime output frame length 18 != 22"],
  ])("refuses %s with its text", (_, spoil, length, text) => {
    const bytes = frameBytes(1, 1, 1);
    spoil(new DataView(bytes));
    expect(() => parseOutputFrame(bytes.slice(0, length))).toThrow(new Error(text));
  });

  it.each([
    [1280, 720, 960, 540, { x: 0, y: 0, width: 960, height: 540 }],
    [1080, 1080, 960, 540, { x: 210, y: 0, width: 540, height: 540 }],
    [3840, 1600, 1920, 1080, { x: 0, y: 140, width: 1920, height: 800 }],
  ])("fits %ix%i on %ix%i", (fw, fh, sw, sh, at) => {
    expect(fitFrame(fw, fh, sw, sh)).toEqual(at);
  });

  it("takes the activation generation from the address", () => {
    expect(activationFromLocation("?activationGeneration=42")).toBe(42);
    for (const bad of ["", "?activationGeneration=0", "?activationGeneration=-1", "?activationGeneration=1e3"])
      expect(activationFromLocation(bad)).toBeNull();
  });
});

describe("Canvas Output session", () => {
  it("acknowledges, pulls after the frame event and reports what it presented", async () => {
    const backend = installFakeBackend();
    backend.on("get_realtime_output_presentation_session", () => 3);
    backend.on("get_realtime_output_readiness_generation", () => 5);
    backend.on("acknowledge_realtime_output_readiness", () => true);
    const published = [frameBytes(2, 1, 1), frameBytes(2, 1, 2)];
    backend.on("take_realtime_output_frame", () => rawAnswer(published.shift() ?? new ArrayBuffer(0)));
    backend.on("report_realtime_output_app_presentations", () => 3);
    const shown: OutputFrame[] = [];
    const session = new OutputSession(9, { name: "canvas2d", present: (f) => shown.push(f), clear: () => {} });
    await session.start();
    ipcEntry.event("quorvane:realtime-output-frame", 2);
    await settle();
    await session.report();
    session.stop();

    const ack = backend.callsOf("acknowledge_realtime_output_readiness")[0].body as Record<string, unknown>;
    expect(ack).toMatchObject({ activationGeneration: 9, readinessGeneration: 5, transportNonce: session.transportNonce });
    expect(ack.documentGeneration).toBe(session.documentGeneration);
    expect(shown.map((f) => f.sequence)).toEqual([1, 2]);
    const takes = backend.callsOf("take_realtime_output_frame").map((c) => (c.body as { afterSequence: number }).afterSequence);
    expect(takes.slice(0, 2)).toEqual([0, 1]);
    const batch = (backend.callsOf("report_realtime_output_app_presentations")[0].body as { batch: { session: number; appPresented: { sequence: number; presenter: string }[] } }).batch;
    expect(batch.session).toBe(3);
    expect(batch.appPresented.map((s) => [s.sequence, s.presenter])).toEqual([[1, "canvas2d"], [2, "canvas2d"]]);
  });

  // The first take goes out before the acknowledgement, so a frame already queued is found.
  it("starts in order and fails when the backend refuses its acknowledgement", async () => {
    const backend = installFakeBackend();
    backend.on("get_realtime_output_presentation_session", () => 1);
    backend.on("get_realtime_output_readiness_generation", () => 2);
    backend.on("acknowledge_realtime_output_readiness", () => false);
    backend.on("take_realtime_output_frame", () => rawAnswer(new ArrayBuffer(0)));
    const session = new OutputSession(1, { name: "canvas2d", present: () => {}, clear: () => {} });
    await expect(session.start()).rejects.toThrow(new Error("Canvas Output readiness generation was rejected"));
    session.stop();
    expect(backend.calls.map((c) => c.command)).toEqual([
      "get_realtime_output_presentation_session",
      "get_realtime_output_readiness_generation",
      "take_realtime_output_frame",
      "acknowledge_realtime_output_readiness",
    ]);
  });

  // The backend announces a frame only when its slot was empty; one published while the page was
  // taking the last is found by the take that follows a shown frame, and an empty answer ends it.
  it("takes again after a shown frame until nothing is due", async () => {
    const backend = installFakeBackend();
    backend.on("get_realtime_output_presentation_session", () => 1);
    backend.on("get_realtime_output_readiness_generation", () => 1);
    backend.on("acknowledge_realtime_output_readiness", () => true);
    const published = [frameBytes(2, 1, 4), frameBytes(2, 1, 5)];
    backend.on("take_realtime_output_frame", () => rawAnswer(published.shift() ?? new ArrayBuffer(0)));
    backend.on("report_realtime_output_app_presentations", () => 1);
    const shown: number[] = [];
    const session = new OutputSession(1, { name: "canvas2d", present: (f) => shown.push(f.sequence), clear: () => {} });
    await session.start();
    await settle();
    session.stop();

    expect(shown).toEqual([4, 5]);
    const takes = backend.callsOf("take_realtime_output_frame").map((c) => (c.body as { afterSequence: number }).afterSequence);
    expect(takes).toEqual([0, 4, 5]);
  });
});

describe("Canvas Output session state", () => {
  function readyBackend(session = 1) {
    const backend = installFakeBackend();
    backend.on("get_realtime_output_presentation_session", () => session);
    backend.on("get_realtime_output_readiness_generation", () => 1);
    backend.on("acknowledge_realtime_output_readiness", () => true);
    backend.on("report_realtime_output_app_presentations", () => session);
    return backend;
  }
  const afterSequences = (backend: ReturnType<typeof installFakeBackend>) =>
    backend.callsOf("take_realtime_output_frame").map((c) => (c.body as { afterSequence: number }).afterSequence);

  it("shows no frame whose take was on its way when a clear came, and keeps the last shown sequence", async () => {
    const backend = readyBackend();
    const answers: Array<(bytes: ArrayBuffer) => void> = [];
    backend.on("take_realtime_output_frame", () => new Promise<Response>((resolve) => answers.push((b) => resolve(rawAnswer(b)))));
    const shown: number[] = [];
    let clears = 0;
    const session = new OutputSession(1, { name: "canvas2d", present: (f) => shown.push(f.sequence), clear: () => clears++ });
    const started = session.start();
    await settle();
    answers.shift()!(frameBytes(2, 1, 3));
    await settle();
    answers.shift()!(new ArrayBuffer(0));
    await started;
    ipcEntry.event("quorvane:realtime-output-frame", 4);
    await settle();
    ipcEntry.event("quorvane:realtime-output-clear", null);
    answers.shift()!(frameBytes(2, 1, 4)); // taken before the clear: never shown
    await settle();
    ipcEntry.event("quorvane:realtime-output-frame", 2); // already past it: no take
    ipcEntry.event("quorvane:realtime-output-frame", 5);
    await settle();
    answers.shift()!(frameBytes(2, 1, 5));
    await settle();
    answers.shift()!(new ArrayBuffer(0));
    await settle();
    session.stop();

    expect(shown).toEqual([3, 5]);
    expect(clears).toBe(2); // the clear event, then the stop
    expect(afterSequences(backend)).toEqual([0, 3, 3, 3, 5]);
  });

  it("holds a flush until the handshake, answers only its own session's, and adopts a newer one", async () => {
    const backend = readyBackend(3);
    let acknowledge: (ok: boolean) => void = () => {};
    backend.on("acknowledge_realtime_output_readiness", () => new Promise<boolean>((resolve) => (acknowledge = resolve)));
    backend.on("take_realtime_output_frame", () => rawAnswer(new ArrayBuffer(0)));
    backend.on("report_realtime_output_app_presentations", () => 5);
    const session = new OutputSession(1, { name: "canvas2d", present: () => {}, clear: () => {} });
    const started = session.start();
    await settle();
    const flush = (requestId: number, session: number) => ipcEntry.event("quorvane:realtime-output-presentation-flush", { requestId, session, acceptedSequence: null });
    flush(1, 2); // older than the page's session: ignored
    flush(2, 3); // deferred until the acknowledgement
    await settle();
    const answered = () => backend.callsOf("acknowledge_realtime_output_presentation_flush").map((c) => c.body);
    expect(answered()).toEqual([]);
    acknowledge(true);
    await started;
    await settle();
    flush(3, 3);
    ipcEntry.event("quorvane:realtime-output-presentation-session", 4);
    flush(4, 5);
    await settle();
    session.stop();

    // Request 3 was overtaken by the newer session before it drained, so it has no answer.
    expect(answered()).toEqual([
      { requestId: 2, session: 3, success: true },
      { requestId: 4, session: 5, success: true },
    ]);
  });

  it("stops between awaited start-up steps and leaves no listener behind", async () => {
    const backend = readyBackend();
    let generation: (n: number) => void = () => {};
    backend.on("get_realtime_output_readiness_generation", () => new Promise<number>((resolve) => (generation = resolve)));
    backend.on("take_realtime_output_frame", () => rawAnswer(frameBytes(2, 1, 1)));
    const session = new OutputSession(1, { name: "canvas2d", present: () => {}, clear: () => {} });
    const started = session.start();
    await settle();
    session.stop();
    generation(1);
    await started;
    ipcEntry.event("quorvane:realtime-output-frame", 1);
    ipcEntry.event("quorvane:realtime-output-presentation-flush", { requestId: 1, session: 1, acceptedSequence: 1 });
    await settle();
    expect(backend.calls.map((c) => c.command)).toEqual(["get_realtime_output_presentation_session", "get_realtime_output_readiness_generation"]);
  });

  it("counts transport nonces per document and replaces a spoiled record", () => {
    const global = {};
    const first = nextTransportIdentity(global);
    expect(first.documentGeneration).toMatch(/^[0-9a-f-]{36}$/);
    expect(nextTransportIdentity(global)).toEqual({ documentGeneration: first.documentGeneration, transportNonce: 2 });
    const key = Symbol.for("quorvane.realtime-output.document-transport");
    for (const spoiled of [{ documentGeneration: "", nextTransportNonce: 4 }, { documentGeneration: "d", nextTransportNonce: -1 }, { documentGeneration: "d", nextTransportNonce: 1.5 }, { nextTransportNonce: 4 }, null]) {
      const g: Record<symbol, unknown> = { [key]: spoiled };
      const next = nextTransportIdentity(g);
      expect([next.transportNonce, next.documentGeneration === "d"]).toEqual([1, false]);
    }
    const exhausted = { [key]: { documentGeneration: "d", nextTransportNonce: Number.MAX_SAFE_INTEGER } };
    expect(() => nextTransportIdentity(exhausted)).toThrow(new Error("Canvas Output transport nonce space is exhausted"));
  });
});

describe("Canvas Output fullscreen control", () => {
  it.each<[string, Partial<KeyboardEvent>, boolean, string | null]>([
    ["F11", { key: "F11" }, false, "toggle"],
    ["F11 held down", { key: "F11", repeat: true }, false, null],
    ["Alt+Enter", { key: "Enter", altKey: true }, true, "toggle"],
    ["Enter alone", { key: "Enter" }, false, null],
    ["Escape in fullscreen", { key: "Escape" }, true, "leave"],
    ["Escape in a window", { key: "Escape" }, false, null],
    ["F", { key: "f" }, false, null],
  ])("%s", (_, key, fullscreen, action) => {
    expect(fullscreenKeyAction({ key: "", altKey: false, repeat: false, ...key }, fullscreen)).toBe(action);
  });

  it("asks for the other state, shows only what the window answered, and hides with the pointer", () => {
    vi.useFakeTimers();
    const root = document.createElement("div");
    document.body.append(root);
    const asked: boolean[] = [];
    const controls = mountFullscreenControls(root, (next) => asked.push(next));
    const button = root.querySelector<HTMLButtonElement>('[data-testid="output-fullscreen"]')!;
    const look = () => [button.textContent, button.title, button.getAttribute("aria-label"), root.dataset.controls ?? null, button.tabIndex];
    expect(look()).toEqual(["FULL", "Fullscreen (F11 or Alt+Enter)", "Enter fullscreen", null, -1]);
    root.dispatchEvent(new Event("pointermove"));
    expect(look().slice(3)).toEqual(["shown", 0]);
    button.click();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })); // not fullscreen yet: nothing to leave
    expect(asked).toEqual([true]);
    controls.show(true);
    expect(look().slice(0, 3)).toEqual(["EXIT", "Exit fullscreen (Esc)", "Exit fullscreen"]);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(asked).toEqual([true, false]);
    vi.advanceTimersByTime(1000);
    root.dispatchEvent(new Event("pointermove")); // a move restarts the 1.5 s
    vi.advanceTimersByTime(1000);
    expect(root.dataset.controls).toBe("shown");
    vi.advanceTimersByTime(600);
    expect(look().slice(3)).toEqual([null, -1]);
    controls.dispose();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "F11" }));
    expect([asked.length, root.querySelector("button")]).toEqual([2, null]);
    root.remove();
    vi.useRealTimers();
  });
});
