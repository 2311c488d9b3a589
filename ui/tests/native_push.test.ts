// Frames pushed to the native surface: the bytes each kind of frame goes as (a render answer
// whole, a frame payload reused or built), the identity headers and their refusals, one push in
// flight with only the newest waiting frame kept, the frame cap's spacing, and parked frames
// released by generation before any pixels are sent.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { handoffHeaders, nativeFramePayload, NativeFramePusher, parkNativeGeneration, type PushBridge, type PushedFrame } from "../src/live/native_push";

const OWNER = { session: 3, epoch: 0, handoffNonce: 4096 };

function withHeader(headerBytes: number, width: number, height: number, colorByte = 0, deliveryByte = 0): PushedFrame {
  const buffer = new ArrayBuffer(headerBytes + width * height * 4);
  const view = new DataView(buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint8(8, colorByte);
  if (headerBytes === 18) view.setUint8(17, deliveryByte);
  const pixels = new Uint8ClampedArray(buffer, headerBytes);
  pixels.fill(200);
  return { width, height, colorSpace: colorByte === 1 ? "display-p3" : "srgb", pixels };
}

describe("what a pushed frame is sent as", () => {
  it.each([
    ["a render answer goes whole, its own buffer", withHeader(18, 2, 1), "native_present_render_payload", true],
    ["a frame payload goes in its own buffer", withHeader(9, 2, 1, 1), "native_present_frame", true],
    ["a payload header naming another colour space is written anew", { ...withHeader(9, 2, 1, 1), colorSpace: "srgb" as const }, "native_present_frame", false],
    ["a render answer of another size is written anew", { ...withHeader(18, 2, 1), width: 1, height: 2 }, "native_present_frame", false],
    ["bare pixels get the 9-byte header", { width: 2, height: 1, colorSpace: "display-p3" as const, pixels: new Uint8ClampedArray(8).fill(9) }, "native_present_frame", false],
  ])("%s", (_name, frame, command, reused) => {
    const payload = nativeFramePayload(frame);
    expect(payload.command).toBe(command);
    expect(payload.bytes.buffer === frame.pixels.buffer).toBe(reused);
    if (reused) return;
    const view = new DataView(payload.bytes.buffer);
    expect([view.getUint32(0, true), view.getUint32(4, true), view.getUint8(8), payload.bytes.byteLength]).toEqual([frame.width, frame.height, frame.colorSpace === "display-p3" ? 1 : 0, 9 + 8]);
    expect([...payload.bytes.subarray(9)]).toEqual([...frame.pixels]);
  });

  it("refuses pixels that do not fill the frame", () => {
    expect(() => nativeFramePayload({ width: 2, height: 2, colorSpace: "srgb", pixels: new Uint8ClampedArray(8) })).toThrow("frame of 2 × 2 has 8 pixel bytes");
  });

  it("names the identity in decimal headers, and refuses one that is not a positive safe integer", () => {
    expect(handoffHeaders({ session: 3, epoch: 9, handoffNonce: 2 ** 52 })).toEqual({
      "x-quorvane-native-present-session": "3",
      "x-quorvane-native-present-handoff-nonce": "4503599627370496",
    });
    expect(() => handoffHeaders({ session: 0, epoch: 0, handoffNonce: 1 })).toThrow("native present requires a positive safe session");
    expect(() => handoffHeaders({ session: 1, epoch: 0, handoffNonce: 2 ** 53 })).toThrow("native present requires a positive safe handoff nonce");
  });
});

describe("the frame pusher", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function harness(capMs = 0, pending: (args: Record<string, unknown>) => boolean = () => false) {
    const sent: Array<{ command: string; at: number; first: number; args?: Record<string, unknown> }> = [];
    const failures: string[] = [];
    let release: (() => void) | null = null;
    let hold = false;
    const bridge: PushBridge = {
      now: () => Date.now(),
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
        sent.push({ command, at: Date.now(), first: -1, args });
        return pending(args ?? {}) as T;
      },
      invokeRaw: <T,>(command: string, bytes: ArrayBufferView) => {
        sent.push({ command, at: Date.now(), first: (bytes as Uint8Array)[9] });
        if ((bytes as Uint8Array)[9] === 66) return Promise.reject(new Error("surface went away"));
        if (!hold) return Promise.resolve(null as T);
        return new Promise<T>((r) => (release = () => r(null as T)));
      },
    };
    let owner: typeof OWNER | null = OWNER;
    const pusher = new NativeFramePusher(bridge, () => owner, () => capMs, { failed: (e) => failures.push(e) });
    return {
      pusher,
      sent,
      failures,
      holdSends: () => (hold = true),
      finishSend: () => release?.(),
      drop: () => (owner = null),
    };
  }
  const frame = (fill: number): PushedFrame => ({ width: 1, height: 1, colorSpace: "srgb", pixels: new Uint8ClampedArray(4).fill(fill) });

  it("keeps only the newest frame while one is in flight", async () => {
    const h = harness();
    h.holdSends();
    h.pusher.push(frame(1));
    await vi.advanceTimersByTimeAsync(0);
    h.pusher.push(frame(2));
    h.pusher.push(frame(3)); // replaces the second
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sent.map((s) => s.first)).toEqual([1]);
    h.finishSend();
    await vi.advanceTimersByTimeAsync(0);
    h.finishSend();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sent.map((s) => s.first)).toEqual([1, 3]);
  });

  it("starts pushes at least the frame cap's interval apart, and goes on after a failed push", async () => {
    const h = harness(1000 / 30);
    h.pusher.push(frame(66)); // this one fails
    await vi.advanceTimersByTimeAsync(0);
    h.pusher.push(frame(2));
    await vi.advanceTimersByTimeAsync(20);
    expect(h.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(14);
    expect(h.sent.map((s) => s.first)).toEqual([66, 2]);
    expect(h.sent[1].at - h.sent[0].at).toBeGreaterThanOrEqual(33);
    expect(h.failures).toEqual(["surface went away"]);
  });

  it("releases a parked frame by generation once, and sends pixels when the backend has none or the owner moved on", async () => {
    const h = harness(0, (args) => args.generation === 41);
    const kept = frame(5);
    parkNativeGeneration(kept.pixels, 41, OWNER.session, OWNER.handoffNonce);
    h.pusher.push(kept);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sent).toEqual([{ command: "present_pending_frame", at: expect.any(Number), first: -1, args: { generation: 41, lane: 1, expectedSession: 3, expectedHandoffNonce: 4096 } }]);
    h.pusher.push(kept); // the association is taken: pixels this time
    const gone = frame(6);
    parkNativeGeneration(gone.pixels, 42, OWNER.session, OWNER.handoffNonce); // answered false
    const old = frame(7);
    parkNativeGeneration(old.pixels, 41, OWNER.session, 1024); // parked under an older nonce: not asked
    await vi.advanceTimersByTimeAsync(0);
    h.pusher.push(gone);
    await vi.advanceTimersByTimeAsync(0);
    h.pusher.push(old);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sent.slice(1).map((s) => `${s.command} ${s.first}`)).toEqual(["native_present_frame 5", "present_pending_frame -1", "native_present_frame 6", "native_present_frame 7"]);
    h.drop();
    h.pusher.push(frame(8)); // no owner: nothing goes
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sent).toHaveLength(5);
  });
});
