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

const frame = (fill: number, generation = 1) => frameBytes({ width: 2, height: 1, fill, generation });

async function outcome(promise: Promise<unknown>): Promise<unknown> {
  try {
    return { value: await promise };
  } catch (reason) {
    return { error: reason };
  }
}

const settled = async (promise: Promise<unknown>) => {
  let state = "pending";
  promise.then(
    () => (state = "resolved"),
    () => (state = "rejected"),
  );
  for (let i = 0; i < 5; i++) await Promise.resolve();
  return state;
};

describe("SharedFrameInbox", () => {
  it("gives each request a slot of its own, wrapping past 255, and pairs it with its frame only", async () => {
    const inbox = new shared.SharedFrameInbox(50);
    const slots = Array.from({ length: 258 }, () => inbox.claim());
    const reclaimed = outcome(slots[0].frame);
    slots[1].frame.catch(() => {});
    expect(slots.slice(254).map((c) => c.slot)).toEqual([254, 255, 0, 1]);
    const [mine, other] = [slots[256], slots[257]];
    inbox.deliver(1, frame(9));
    expect(new Uint8Array(await other.frame)[18]).toBe(9);
    expect(await settled(mine.frame)).toBe("pending");
    expect(await reclaimed).toEqual({ error: "shared frame 0 was claimed again" });
  });

  it.each([
    ["refused by the extension", "refused", { error: "the handed memory file is not sealed" }],
    ["never arriving after its answer", "never", { error: "shared frame 0 did not arrive within 50 ms" }],
  ])("fails a frame %s", async (_, how, expected) => {
    vi.useFakeTimers();
    const inbox = new shared.SharedFrameInbox(50);
    const claim = inbox.claim();
    const result = outcome(claim.frame);
    await vi.advanceTimersByTimeAsync(500);
    expect(await settled(claim.frame)).toBe("pending"); // no limit before the answer: a render may be long
    if (how === "refused") inbox.deliver(0, "the handed memory file is not sealed");
    claim.answered();
    await vi.advanceTimersByTimeAsync(60);
    expect(await result).toEqual(expected);
  });

  it("lets a dropped claim's frame go", async () => {
    const inbox = new shared.SharedFrameInbox(50);
    const dropped = inbox.claim();
    dropped.drop();
    inbox.deliver(dropped.slot, frame(3));
    expect(await settled(dropped.frame)).toBe("pending");
  });

  it("is offered only where the extension said so, and then receives through the bridge", async () => {
    expect(shared.SharedFrameInbox.fromBridge()).toBeUndefined();
    window.__QV_SHARED_FRAMES__ = true;
    const inbox = shared.SharedFrameInbox.fromBridge()!;
    const claim = inbox.claim();
    bridge.ipcEntry.sharedFrame(claim.slot, frame(9));
    expect(new Uint8Array(await claim.frame)[18]).toBe(9);
  });
});

describe("render frames apart from their answers", () => {
  function service(inbox?: InstanceType<Shared["SharedFrameInbox"]>) {
    return new render.RenderService({ document: () => ({}) as never, scale: () => 1, sharedFrames: inbox });
  }
  // A backend whose shell hands each frame over (to the bridge, as the extension does) under the
  // slot the page named, before or after its answer; or refuses it; or cannot and answers inline.
  function handingOver(deliver: "before" | "after" | "refused" | "never" | "inline") {
    let generation = 1;
    backend.on("render_effect_stack", async (call) => {
      const { sharedFrameTransport, sharedFrameSlot } = call.body as { sharedFrameTransport: boolean; sharedFrameSlot?: number };
      generation++;
      if (!sharedFrameTransport || deliver === "inline") return binaryAnswer(frame(7, generation));
      const ack = frameBytes({ width: 2, height: 1, delivery: 2, generation });
      new Uint8Array(ack)[18] = sharedFrameSlot!;
      const payload = deliver === "refused" ? "the page could not hold a shared frame of 26 bytes" : frame(200, generation);
      if (deliver === "before") bridge.ipcEntry.sharedFrame(sharedFrameSlot!, payload);
      if (deliver === "after" || deliver === "refused") setTimeout(() => bridge.ipcEntry.sharedFrame(sharedFrameSlot!, payload), 5);
      return binaryAnswer(ack);
    });
  }
  const asked = () => backend.callsOf("render_effect_stack").map((c) => (c.body as { sharedFrameTransport: boolean }).sharedFrameTransport);

  it.each(["before", "after"] as const)("shows the frame that arrived %s the answer, with its own header", async (deliver) => {
    window.__QV_SHARED_FRAMES__ = true;
    handingOver(deliver);
    const s = service(shared.SharedFrameInbox.fromBridge());
    for (let i = 0; i < 3; i++) {
      const shown = await s.renderEffectStack([], 1);
      expect(shown).toMatchObject({ width: 2, height: 1, delivery: 0, generation: i + 2, command: "render_effect_stack" });
      expect([...shown.pixels]).toEqual(Array(8).fill(200));
    }
    expect(asked()).toEqual(Array(3).fill(true));
  });

  it("draws a frame that arrives before its answer without waiting for the answer", async () => {
    window.__QV_SHARED_FRAMES__ = true;
    let answer!: (r: Response) => void;
    backend.on("render_effect_stack", (call) => {
      bridge.ipcEntry.sharedFrame((call.body as { sharedFrameSlot: number }).sharedFrameSlot, frame(42));
      return new Promise<Response>((r) => (answer = r));
    });
    const shown = await service(shared.SharedFrameInbox.fromBridge()).renderEffectStack([], 1);
    expect(shown.pixels[0]).toBe(42);
    answer(binaryAnswer(frameBytes({ width: 2, height: 1, delivery: 2 }))); // comes later, and changes nothing
  });

  it("takes a frame its answer carries after all", async () => {
    window.__QV_SHARED_FRAMES__ = true;
    handingOver("inline");
    const s = service(shared.SharedFrameInbox.fromBridge());
    expect([...(await s.renderEffectStack([], 1)).pixels]).toEqual(Array(8).fill(7));
    expect(asked()).toEqual([true]);
  });

  it.each(["refused", "never"] as const)("asks again inline, and from then on, when the frame is %s", async (deliver) => {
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

  it("fails with the answer's error and lets the slot go", async () => {
    window.__QV_SHARED_FRAMES__ = true;
    const inbox = shared.SharedFrameInbox.fromBridge()!;
    backend.on("render_effect_stack", () => new Response("RENDERER_CRASH:boom", { status: 400 }));
    expect(await outcome(service(inbox).renderEffectStack([], 1))).toEqual({ error: "RENDERER_CRASH:boom" });
    expect(inbox.available).toBe(true);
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

  it("refuses a frame whose pixels do not fit its size", async () => {
    window.__QV_SHARED_FRAMES__ = true;
    backend.on("render_effect_stack", (call) => {
      bridge.ipcEntry.sharedFrame((call.body as { sharedFrameSlot: number }).sharedFrameSlot, frameBytes({ width: 2, height: 1, pixelBytes: 7 }));
      return new Promise<Response>(() => {});
    });
    expect(await outcome(service(shared.SharedFrameInbox.fromBridge()).renderEffectStack([], 1))).toEqual({
      error: "render_effect_stack frame of 2 × 1 needs 8 pixel bytes, got 7",
    });
  });
});
