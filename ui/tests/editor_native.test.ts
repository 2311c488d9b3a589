// The editor canvas on the native surface outside Live runs, against a fake backend whose
// surface counts the frames pushed to it: a nonce taken, frames pushed under it, the page's
// canvas hidden only once they show; a Live run taking the surface and giving it back; a lost
// surface asked for again once (off and on when it admits no one); the page hidden.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invokeRaw } from "../src/bridge";
import { EditorNativeCanvas } from "../src/live/editor_native";
import { NativeOwnerBinding } from "../src/live/native_owner";
import { pageBridge } from "../src/live/page_bridge";
import type { NativeOwner } from "../src/live/pump_client";
import { installFakeBackend, type FakeBackend } from "./fake_backend";

const frame = (fill: number) => ({ width: 1, height: 1, colorSpace: "srgb" as const, pixels: new Uint8ClampedArray(4).fill(fill) });

function surface(backend: FakeBackend) {
  const s = { session: 7, admitted: 0, presented: 0, owner: "ours" as "ours" | "other" | "none" };
  backend.on("set_native_present_enabled", (c) => {
    if ((c.body as { enabled: boolean }).enabled === false) s.session++;
    return { session: s.session, epoch: 1, initialized: true };
  });
  backend.on("set_native_present_viewport", (c) => void (s.admitted = Math.max(s.admitted, (c.body as { handoffNonce: number }).handoffNonce)));
  backend.on("native_present_frame", (c) => {
    if (c.headers.get("x-quorvane-native-present-handoff-nonce") === String(s.admitted)) s.presented++;
    return null;
  });
  backend.on("get_native_present_health", () => {
    const owner = s.owner === "none" ? null : { session: s.session, epoch: 2, handoffNonce: s.owner === "ours" ? s.admitted : s.admitted + 1 };
    return { initialized: true, session: s.session, epoch: 1, handoffNonce: s.admitted, healthy: true, revealed: true, layerBusy: false, presentSequence: s.presented, admission: { state: "known", owner } };
  });
  return s;
}

function editorCanvas() {
  const state = { wanted: true, canvas: { left: 10, top: 10, width: 64, height: 36 } };
  const native = new NativeOwnerBinding(pageBridge, () => ({ window: { width: 100, height: 100 }, canvas: state.canvas, canvasPixelWidth: 64, devicePixelRatio: 1 }));
  let hidden = 0;
  const canvas = new EditorNativeCanvas({
    bridge: { ...pageBridge, invokeRaw: (command, bytes, headers) => invokeRaw(command, bytes, {}, headers) },
    native,
    wanted: () => state.wanted,
    frameCapMinIntervalMs: () => 0,
    afterLayout: (run) => void setTimeout(run, 16),
    reveal: () => {
      hidden++;
      return () => hidden--;
    },
    log: () => undefined,
  });
  return { canvas, native, state, hidden: () => hidden };
}

let backend: FakeBackend;
beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const enables = () => backend.callsOf("set_native_present_enabled").map((c) => (c.body as { enabled: boolean }).enabled);
const viewportNonces = () => backend.callsOf("set_native_present_viewport").map((c) => (c.body as { handoffNonce: number }).handoffNonce);
const pushedNonces = () => backend.callsOf("native_present_frame").map((c) => Number(c.headers.get("x-quorvane-native-present-handoff-nonce")));

// Shows frames until the page's canvas is hidden over the native picture.
async function reveal(e: ReturnType<typeof editorCanvas>, fill = 1): Promise<void> {
  for (let i = 0; i < 30 && e.hidden() === 0; i++) {
    e.canvas.show(frame(fill + i));
    await vi.advanceTimersByTimeAsync(120);
  }
}

describe("the editor canvas on the native surface", () => {
  it("pushes shown frames under its own nonce and hides its canvas, and renders present natively, only once they show", async () => {
    const s = surface(backend);
    const e = editorCanvas();
    e.canvas.show(frame(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(e.hidden()).toBe(0);
    expect(e.canvas.presentOwner()).toBeNull();
    await reveal(e, 2);
    expect(e.hidden()).toBe(1);
    expect(e.canvas.presentOwner()).toEqual({ session: 7, epoch: 2, handoffNonce: s.admitted });
    expect(new Set(pushedNonces())).toEqual(new Set([s.admitted]));
    expect(backend.callsOf("native_present_frame")[0].headers.get("x-quorvane-native-present-session")).toBe("7");
    expect(enables()).toEqual([true]);
    // A picture of another shape: the native picture follows the canvas's new place, once.
    const sent = () => backend.callsOf("set_native_present_viewport").map((c) => (c.body as { payload: { width: number; height: number } }).payload);
    const before = sent().length;
    e.state.canvas = { left: 20, top: 0, width: 48, height: 36 };
    e.canvas.show(frame(7));
    e.canvas.show(frame(8));
    await vi.advanceTimersByTimeAsync(50);
    e.canvas.show(frame(9));
    await vi.advanceTimersByTimeAsync(50);
    expect(sent().slice(before)).toEqual([expect.objectContaining({ x: 20, y: 0, width: 48, height: 36 })]);
    // The canvas moved with no new frame (a fit, a panel opening): the native picture follows it.
    e.state.canvas = { left: 30, top: 5, width: 40, height: 30 };
    await vi.advanceTimersByTimeAsync(50);
    expect(sent().slice(before)).toEqual([
      expect.objectContaining({ x: 20, y: 0, width: 48, height: 36 }),
      expect.objectContaining({ x: 30, y: 5, width: 40, height: 30 }),
    ]);
  });

  it("stands down while a Live run holds the surface and takes a new nonce when the run gives it back", async () => {
    const s = surface(backend);
    const e = editorCanvas();
    await reveal(e);
    const first = s.admitted;
    const live = (await e.native.acquire()) as NativeOwner; // the run's own nonce
    expect([e.hidden(), e.canvas.presentOwner()]).toEqual([0, null]);
    const pushes = backend.callsOf("native_present_frame").length;
    e.canvas.show(frame(9));
    await vi.advanceTimersByTimeAsync(500);
    expect(backend.callsOf("native_present_frame")).toHaveLength(pushes); // the run's surface, not ours
    e.native.release(live);
    await reveal(e, 20);
    expect(e.hidden()).toBe(1);
    expect(e.canvas.presentOwner()!.handoffNonce).toBeGreaterThan(live.handoffNonce);
    expect(live.handoffNonce).toBeGreaterThan(first);
  });

  it.each([
    ["a surface admitting no one is switched off and on", "none" as const, [true, false, true]],
    ["a surface admitting another owner is switched on again", "other" as const, [true, true]],
  ])("%s, once; a second loss only waits for the next frame", async (_name, owner, expected) => {
    const s = surface(backend);
    const e = editorCanvas();
    await reveal(e);
    s.owner = owner;
    await vi.advanceTimersByTimeAsync(2100); // the active check sees it
    expect(e.hidden()).toBe(0);
    expect(enables()).toEqual(expected);
    s.owner = "ours";
    await reveal(e, 30);
    expect(e.hidden()).toBe(1); // ours again under a new nonce
    s.owner = owner;
    await vi.advanceTimersByTimeAsync(2100);
    expect([e.hidden(), enables()]).toEqual([0, expected]);
    s.owner = "ours";
    await reveal(e, 40); // the next frame takes the surface again, without switching
    expect([e.hidden(), enables()]).toEqual([1, expected]);
  });

  it("gives the surface back when the page is hidden, and takes a new nonce when it is shown", async () => {
    const s = surface(backend);
    const e = editorCanvas();
    await reveal(e);
    const before = s.admitted;
    e.state.wanted = false;
    e.canvas.renew();
    expect([e.hidden(), e.canvas.presentOwner(), e.native.owner()]).toEqual([0, null, null]);
    e.canvas.show(frame(3));
    await vi.advanceTimersByTimeAsync(500);
    expect(new Set(viewportNonces())).toEqual(new Set([before])); // no new nonce while hidden
    e.state.wanted = true;
    e.canvas.renew();
    await reveal(e, 50);
    expect(e.hidden()).toBe(1);
    expect(s.admitted).toBeGreaterThan(before);
  });
});
