// Frames whose pixels come apart from their answers, as the web process extension delivers
// them: the inbox's pairing of slots and arrivals, and the render service's use of it with its
// fall-back to frames inline in the answer.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, type FakeBackend } from "./fake_backend";
import { binaryAnswer, frameBytes } from "./fake_frames";

type Bridge = typeof import("../src/bridge");
type Shared = typeof import("../src/render/shared_frames");
type Render = typeof import("../src/render/render_service");

let backend: FakeBackend;
let bridge: Bridge;
let shared: Shared;
let render: Render;

beforeEach(async () => {
  vi.resetModules();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  bridge = await import("../src/bridge");
  shared = await import("../src/render/shared_frames");
  render = await import("../src/render/render_service");
});

afterEach(() => {
  delete window.__QV_SHARED_FRAMES__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const pixels = (n: number, fill: number) => new Uint8Array(n).fill(fill).buffer;

async function outcome(promise: Promise<unknown>): Promise<unknown> {
  try {
    return { value: await promise };
  } catch (reason) {
    return { error: reason };
  }
}

describe("SharedFrameInbox", () => {
  it.each([
    ["arriving before it is taken", "early", { value: 8 }],
    ["arriving after it is taken", "late", { value: 8 }],
    ["refused by the extension", "refused", { error: "the handed memory file is not sealed" }],
    ["never arriving", "never", { error: "shared frame 5 did not arrive within 50 ms" }],
  ])("pairs a slot with its pixels: %s", async (_, when, expected) => {
    const inbox = new shared.SharedFrameInbox(50);
    if (when === "early") inbox.deliver(5, pixels(8, 1));
    const taken = inbox.take(5).then((b) => b.byteLength);
    inbox.deliver(4, pixels(4, 2)); // another slot's pixels are not these
    if (when === "late") inbox.deliver(5, pixels(8, 1));
    if (when === "refused") inbox.deliver(5, "the handed memory file is not sealed");
    expect(await outcome(taken)).toEqual(expected);
  });

  it("keeps only the newest few arrivals nobody took", async () => {
    const inbox = new shared.SharedFrameInbox(20);
    for (let slot = 0; slot < 10; slot++) inbox.deliver(slot, pixels(4, slot));
    expect(await outcome(inbox.take(0))).toEqual({ error: "shared frame 0 did not arrive within 20 ms" });
    expect(new Uint8Array(await inbox.take(9))[0]).toBe(9);
  });

  it("is offered only where the extension said so, and then receives through the bridge", async () => {
    expect(shared.SharedFrameInbox.fromBridge()).toBeUndefined();
    window.__QV_SHARED_FRAMES__ = true;
    const inbox = shared.SharedFrameInbox.fromBridge()!;
    bridge.ipcEntry.sharedFrame(3, pixels(4, 9));
    expect(new Uint8Array(await inbox.take(3))[0]).toBe(9);
  });
});

describe("render frames apart from their answers", () => {
  function service(inbox?: InstanceType<Shared["SharedFrameInbox"]>) {
    return new render.RenderService({ document: () => ({}) as never, scale: () => 1, sharedFrames: inbox });
  }
  // A backend whose shell hands each frame's pixels over (to the bridge, as the extension does)
  // under a rising slot when asked for, before or after its answer; or refuses them.
  function handingOver(deliver: "before" | "after" | "refused" | "never") {
    let slot = 250;
    backend.on("render_effect_stack", async (call) => {
      const { sharedFrameTransport } = call.body as { sharedFrameTransport: boolean };
      if (!sharedFrameTransport) return binaryAnswer(frameBytes({ width: 2, height: 1, fill: 7 }));
      const mine = slot++ & 0xff;
      const ack = frameBytes({ width: 2, height: 1, delivery: 2 });
      new Uint8Array(ack)[18] = mine;
      const payload = deliver === "refused" ? "the page could not hold a shared frame of 8 bytes" : pixels(8, 200);
      if (deliver === "before") bridge.ipcEntry.sharedFrame(mine, payload);
      if (deliver === "after" || deliver === "refused") setTimeout(() => bridge.ipcEntry.sharedFrame(mine, payload), 5);
      return binaryAnswer(ack);
    });
  }
  const asked = () => backend.callsOf("render_effect_stack").map((c) => (c.body as { sharedFrameTransport: boolean }).sharedFrameTransport);

  it.each(["before", "after"] as const)("shows the pixels that arrived %s the answer", async (deliver) => {
    window.__QV_SHARED_FRAMES__ = true;
    handingOver(deliver);
    const s = service(shared.SharedFrameInbox.fromBridge());
    for (let i = 0; i < 8; i++) {
      // Slots wrap past 255 and stay paired.
      const frame = await s.renderEffectStack([], 1);
      expect(frame).toMatchObject({ width: 2, height: 1, delivery: 2, command: "render_effect_stack" });
      expect([...frame.pixels]).toEqual(Array(8).fill(200));
    }
    expect(asked()).toEqual(Array(8).fill(true));
  });

  it.each(["refused", "never"] as const)("asks again inline, and from then on, when pixels are %s", async (deliver) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    window.__QV_SHARED_FRAMES__ = true;
    handingOver(deliver);
    const s = service(shared.SharedFrameInbox.fromBridge());
    const first = s.renderEffectStack([], 1);
    await vi.advanceTimersByTimeAsync(shared.SHARED_FRAME_TIMEOUT_MS + 10);
    expect([...(await first).pixels]).toEqual(Array(8).fill(7));
    expect((await s.renderEffectStack([], 1)).delivery).toBe(0);
    expect(asked()).toEqual([true, false, false]);
  });

  it("without the extension asks for frames inline and refuses an answer without pixels", async () => {
    handingOver("before");
    const s = service(shared.SharedFrameInbox.fromBridge());
    expect((await s.renderEffectStack([], 1)).delivery).toBe(0);
    expect(asked()).toEqual([false]);
    backend.on("render_effect_stack", () => binaryAnswer(frameBytes({ width: 2, height: 1, delivery: 2 })));
    expect(await outcome(s.renderEffectStack([], 1))).toEqual({
      error: "render_effect_stack returned a shared-frame ack without inline pixels",
    });
  });

  it("refuses pixels that do not fit the frame's size", async () => {
    const inbox = new shared.SharedFrameInbox(50);
    backend.on("render_effect_stack", () => {
      const ack = frameBytes({ width: 2, height: 1, delivery: 2 });
      new Uint8Array(ack)[18] = 1;
      inbox.deliver(1, pixels(7, 0));
      return binaryAnswer(ack);
    });
    expect(await outcome(service(inbox).renderEffectStack([], 1))).toEqual({
      error: "render_effect_stack frame of 2 × 1 needs 8 pixel bytes, got 7",
    });
  });
});
