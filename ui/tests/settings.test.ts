// Preferences loaded over the defaults, the canvas size dialog's edits, and applying it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend } from "./fake_backend";
import { DEFAULT_SETTINGS, nearestFrameCacheStop, qualityLabel, readSettings, withRecentEffect } from "../src/settings/preferences";
import { SETTINGS_KEY, SettingsStore } from "../src/settings/settings_store";
import * as cs from "../src/canvas/canvas_size";
import { applyCanvasSize } from "../src/canvas_size_actions";
import { createServices } from "../src/services";
import { blankDocument } from "../src/stores/document";

const known = (id: string) => id.startsWith("fx.");
const ids = (n: number) => Array.from({ length: n }, (_, i) => `fx.${i}`);

describe("stored settings over the defaults", () => {
  it.each([
    ["nothing stored", {}, {}],
    ["a retired accent", { accentMode: "cobalt" }, { accentMode: "amber" }],
    ["a known accent", { accentMode: "rose" }, { accentMode: "rose" }],
    ["an unknown theme", { themeMode: "sepia" }, { themeMode: "dark" }],
    ["the retired playback mode", { previewPlaybackMode: "batched" }, { previewPlaybackMode: "frame_by_frame" }],
    ["a quality off the ladder", { defaultRenderQuality: 0.3 }, { defaultRenderQuality: 1 }],
    ["a quality on the ladder", { defaultRenderQuality: 0.25 }, { defaultRenderQuality: 0.25 }],
    ["a frame cache past 128 GB", { frameCacheMaxGb: 200 }, { frameCacheMaxGb: 8 }],
    ["a fractional frame cache", { frameCacheMaxGb: 2.5 }, { frameCacheMaxGb: 8 }],
    ["a text where a switch belongs", { autoCheckUpdates: "no" }, { autoCheckUpdates: true }],
    ["20 recents keep the newest 12", { recentEffectEndpointIds: ids(20) }, { recentEffectEndpointIds: ids(12) }],
    ["favourites: repeats, non-texts and unknown endpoints dropped", { favoriteEffectEndpointIds: ["fx.a", 3, "fx.a", "gone", "fx.b"] }, { favoriteEffectEndpointIds: ["fx.a", "fx.b"] }],
    ["one start-screen module hidden", { landingModuleVisibility: { "whats-new": false } }, { landingModuleVisibility: { "tip-of-the-day": true, "whats-new": false } }],
  ])("%s", (_, stored, changed) => {
    expect(readSettings(stored, known)).toEqual({ ...DEFAULT_SETTINGS, ...changed });
  });

  it("drops the retired keys and keeps other parts' keys in storage", () => {
    const data = new Map<string, string>([[SETTINGS_KEY, JSON.stringify({ gpuResidency: true, export: { stillFormat: "jpeg" }, accentMode: "magenta" })]]);
    const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
    const store = new SettingsStore(storage, known);
    expect(store.$settings.get()).not.toHaveProperty("gpuResidency");
    expect(store.$settings.get().accentMode).toBe("amber");
    store.set("accentMode", "sage");
    const written = JSON.parse(data.get(SETTINGS_KEY)!);
    expect(written).toMatchObject({ accentMode: "sage", export: { stillFormat: "jpeg" } });
    expect(new SettingsStore(storage, known).$settings.get().accentMode).toBe("sage");
  });

  it("recents put the newest first, once each, at most 12", () => {
    let s = { ...DEFAULT_SETTINGS, recentEffectEndpointIds: ids(12) };
    s = withRecentEffect(s, "fx.5");
    expect(s.recentEffectEndpointIds.slice(0, 2)).toEqual(["fx.5", "fx.0"]);
    s = withRecentEffect(s, "fx.new");
    expect(s.recentEffectEndpointIds).toHaveLength(12);
    expect(s.recentEffectEndpointIds[0]).toBe("fx.new");
    expect(s.recentEffectEndpointIds).not.toContain("fx.11");
  });

  it.each([
    [3, 1],
    [5, 8],
    [12, 8],
    [13, 16],
    [100, 128],
  ])("the frame cache slider at %i GB snaps to %i", (gb, stop) => expect(nearestFrameCacheStop(gb)).toBe(stop));

  it("names the quality levels", () => {
    expect([0.1, 0.25, 0.5, 0.75, 1].map(qualityLabel)).toEqual(["Low 10%", "Draft 25%", "Standard 50%", "High 75%", "Full 100%"]);
  });
});

describe("canvas size editing", () => {
  const start = (w = 1920, h = 1080) => cs.initialCanvasSize({ width: w, height: h }, null);

  it.each([
    ["16:9 landscape, width 1000", cs.editWidth(cs.chooseAspect(start(), "16:9"), 1000), 1000, 563],
    ["16:9 portrait swaps the sides", cs.switchOrientation(cs.editWidth(cs.chooseAspect(start(), "16:9"), 1000), "portrait"), 563, 1000],
    ["portrait 16:9 carries height to width", cs.editHeight(cs.switchOrientation(cs.chooseAspect(start(), "16:9"), "portrait"), 1600), 900, 1600],
    ["original keeps the canvas's ratio", cs.editWidth(start(1000, 500), 300), 300, 150],
    ["freeform unlocked leaves the other side", cs.editWidth(cs.chooseAspect(start(), "freeform"), 700), 700, 1080],
    ["freeform locked keeps the locked ratio", cs.editHeight(cs.setLocked(cs.chooseAspect(start(400, 100), "freeform"), true), 50), 200, 50],
    ["a typed 20000 is clamped", cs.editWidth(cs.chooseAspect(start(), "freeform"), 20000), 16384, 1080],
    ["the other side is clamped too", cs.editWidth(cs.chooseAspect(start(), "square"), 20000), 16384, 16384],
    ["a tall ratio never gives 0", cs.editWidth(cs.chooseAspect(start(1, 16384), "original"), 1), 1, 16384],
    ["choosing a preset recomputes the height", cs.chooseAspect(start(1200, 1000), "4:3"), 1200, 900],
    ["a size preset goes freeform, portrait", cs.chooseSize(start(), { width: 1080, height: 1920 }), 1080, 1920],
  ])("%s", (_, s, width, height) => {
    expect([s.width, s.height]).toEqual([width, height]);
  });

  it("a size preset unlocks and takes the new orientation", () => {
    const s = cs.chooseSize(cs.setLocked(start(), true), { width: 1080, height: 1920 });
    expect(s).toMatchObject({ aspect: "freeform", orientation: "portrait", locked: false });
  });

  it.each([
    [20000, 100, "Width must be between 1 and 16384"],
    [100, 0, "Height must be between 1 and 16384"],
    [Number.NaN, 100, "Width must be between 1 and 16384"],
    [16384, 1, null],
  ])("typed %d × %d: %s", (w, h, message) => expect(cs.sizeError(w, h)).toBe(message));

  it("reads out ratio, output, delta and the heavy warning", () => {
    const s = cs.editWidth(cs.chooseAspect(start(), "freeform"), 5000);
    expect(cs.readouts(s)).toEqual({ aspect: "4.630:1", output: "5000 × 1080 px (5.40 MP)", delta: "+3080 × 0 px", heavy: false });
    expect(cs.readouts(cs.editHeight(s, 4000)).heavy).toBe(true);
  });

  it("clipboard sizes out of range or missing are refused with their texts", () => {
    expect(() => cs.clipboardSize(null)).toThrow("Clipboard has no image to size from.");
    expect(() => cs.clipboardSize({ width: 0, height: 5 })).toThrow("Clipboard image dimensions must be between 1 and 16384 px.");
    expect(cs.clipboardSize({ width: 800, height: 600 })).toEqual({ width: 800, height: 600 });
  });
});

describe("applying the canvas size", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const ready = () => {
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    const backend = installFakeBackend();
    const s = createServices();
    s.editor.reset(blankDocument(1920, 1080));
    return { backend, s };
  };

  it("extends the canvas with the anchor and solid fill, as one step", async () => {
    const { backend, s } = ready();
    const state = { ...cs.editWidth(cs.chooseAspect(cs.initialCanvasSize(s.editor.document.canvas, null), "freeform"), 2000), anchor: "tl" as const, fillMode: "solid" as const, fillColor: "#ff8800" };
    expect(await applyCanvasSize(s, state)).toBeNull();
    expect(backend.callsOf("resize_canvas_extend").map((c) => c.body)).toEqual([{ width: 2000, height: 1080, anchor: "tl", fillMode: "solid", fillColor: "#ff8800" }]);
    expect(backend.callsOf("set_canvas_background")).toHaveLength(0);
    expect(s.editor.document.canvas).toMatchObject({ width: 2000, height: 1080 });
    expect(s.editor.$historyState.get()).toMatchObject({ canUndo: true, undoLabel: "Canvas Size" });
    s.editor.undo();
    expect(s.editor.document.canvas.width).toBe(1920);
  });

  it("a new background alone sets only the background, and nothing changed closes without a step", async () => {
    const { backend, s } = ready();
    const initial = cs.initialCanvasSize(s.editor.document.canvas, null);
    expect(await applyCanvasSize(s, initial)).toBeNull();
    expect(backend.calls.filter((c) => c.command === "resize_canvas_extend" || c.command === "set_canvas_background")).toHaveLength(0);
    expect(s.editor.$historyState.get().canUndo).toBe(false);
    expect(await applyCanvasSize(s, { ...initial, background: "solid", backgroundColor: "#102030" })).toBeNull();
    expect(backend.callsOf("resize_canvas_extend")).toHaveLength(0);
    expect(backend.callsOf("set_canvas_background").map((c) => c.body)).toEqual([{ color: [16, 32, 48, 255] }]);
    expect(s.editor.document.canvasBackground).toBe("#102030");
  });

  it("a failure is shown and records nothing", async () => {
    const { backend, s } = ready();
    backend.on("resize_canvas_extend", () => errorAnswer("Canvas too large"));
    const state = cs.editWidth(cs.chooseAspect(cs.initialCanvasSize(s.editor.document.canvas, null), "freeform"), 3000);
    expect(await applyCanvasSize(s, state)).toBe("Canvas too large");
    expect(s.editor.document.canvas.width).toBe(1920);
    expect(s.editor.$historyState.get().canUndo).toBe(false);
  });
});
