// Baking a driver whose region links a preset: the preset's own time runs at 1 + signal × warp
// ÷ 100 of the bake's steps, with the same linked presets refused as the page's Live evaluation;
// an LFO region linking a preset drives it by its wave the same way.
import { describe, expect, it } from "vitest";
import { bakeRegion, driverRegionOf } from "../src/audio/driver_regions";
import { applyAnimationPreset, type PresetInstance } from "../src/animation/preset_regions";
import { createProject } from "../src/animation/records";
import { fourSecondAnalysis } from "./audio_fixture";
import { installFakeBackend, settle } from "./fake_backend";

// Four seconds at 10 frames a second of a constant level.
const analysis = (level: number) => fourSecondAnalysis(level);

const timing = { offsetSec: 0, fixedTempo: null };

// An audio level driver on 0..10 from 2, its follower without lag, linking `linked` over 2 s.
function linkedRegion(linked: string, fields: Record<string, unknown> = {}): PresetInstance {
  return {
    id: "preset-1",
    trackId: "track-1",
    presetType: "audio-rms",
    parameters: { attack: 0, decay: 0 },
    startTime: 1,
    endTime: 3,
    baselineValue: 2,
    parameterRange: { min: 0, max: 10 },
    overflow: "clamp",
    loop: false,
    linkedPresetType: linked,
    linkedPresetDuration: 2,
    ...fields,
  };
}

const bake = (r: PresetInstance, level: number, fps = 10) => bakeRegion(r, driverRegionOf(r)!, analysis(level), timing, fps);
const values = (r: PresetInstance, level: number) => bake(r, level).keyframes.map((k) => k.value);

describe("baking a linked preset", () => {
  it("keyframes every step of the region from its start, all linear, at least one step", () => {
    const { keyframes } = bake(linkedRegion("drift"), 1, 24);
    expect(keyframes).toHaveLength(49);
    expect(keyframes.map((k) => k.time)).toEqual(Array.from({ length: 49 }, (_, k) => expect.closeTo(1 + k / 24, 9)));
    expect(new Set(keyframes.map((k) => k.easing))).toEqual(new Set(["linear"]));
    const short = bake(linkedRegion("drift", { endTime: 1.01 }), 1, 30).keyframes;
    expect(short.map((k) => k.time)).toEqual([1, expect.closeTo(1 + 1 / 30, 9)]);
  });

  // Drift of +50 % of the range (5) over its 2 s: 2.5 a second of its own time from 2.
  it.each([
    { name: "warp 0 keeps the preset's own pace whatever the signal", fields: { linkedPresetTimeWarpAmount: 0 }, level: 1, at: [2, 3.25, 4.5, 5.75, 7] },
    { name: "no signal keeps the preset's own pace", fields: { linkedPresetTimeWarpAmount: 100 }, level: 0, at: [2, 3.25, 4.5, 5.75, 7] },
    { name: "a full signal at warp 100 runs it twice as fast", fields: { linkedPresetTimeWarpAmount: 100 }, level: 1, at: [2, 4.5, 7, 9.5, 10] },
    { name: "half a signal at warp 100 runs it one and a half times as fast", fields: { linkedPresetTimeWarpAmount: 100 }, level: 0.5, at: [2, 3.875, 5.75, 7.625, 9.5] },
    { name: "the warp defaults to 100", fields: {}, level: 1, at: [2, 4.5, 7, 9.5, 10] },
  ])("$name", ({ fields, level, at }) => {
    const v = values(linkedRegion("drift", { parameters: { attack: 0, decay: 0 }, linkedPresetParameters: { delta: 50 }, ...fields }), level);
    expect([0, 5, 10, 15, 20].map((k) => v[k])).toEqual(at.map((x) => expect.closeTo(x, 9)));
  });

  it("a drift's change goes on past its duration and wraps in the range", () => {
    // 1 s of drift of +50 % (5) from 2 over a 2 s region: 7 at 1 s, 12 → 2 at 2 s.
    const v = values(linkedRegion("drift", { linkedPresetDuration: 1, linkedPresetParameters: { delta: 50 }, linkedPresetTimeWarpAmount: 0, overflow: "wrap" }), 0);
    expect([v[0], v[10], v[15], v[20]]).toEqual([2, 7, 9.5, 2].map((x) => expect.closeTo(x, 9)));
  });

  it("a curve preset is sampled at its warped time, looping where the preset loops", () => {
    // A pulse of 50 % (5) over 2 s: 2 at 0, 7 at 1 s, 2 at 2 s.
    const own = values(linkedRegion("pulse", { linkedPresetTimeWarpAmount: 0 }), 1);
    expect([own[0], own[10], own[20]]).toEqual([2, 7, 2].map((x) => expect.closeTo(x, 9)));
    const fast = values(linkedRegion("pulse", { linkedPresetTimeWarpAmount: 100 }), 1);
    expect([fast[0], fast[5], fast[10], fast[15], fast[20]]).toEqual([2, 7, 2, 7, 2].map((x) => expect.closeTo(x, 9)));
    expect(fast[2]).toBeCloseTo(own[4], 9);
  });

  it.each([
    ["audio-rms", "Invalid linked live preset: audio-rms"],
    ["visibility-window", "Invalid linked live preset: visibility-window"],
    ["no-such-preset", "Invalid linked live preset: no-such-preset"],
  ])("a linked %s bakes nothing and says why", (linked, text) => {
    expect(bake(linkedRegion(linked), 1)).toEqual({ keyframes: [], refusal: text });
  });

  it("a region without a linked preset bakes as before", () => {
    const { keyframes, refusal } = bake(linkedRegion("drift", { linkedPresetType: undefined, audioDriverMode: "direct", parameters: { attack: 0, decay: 0, amplitude: 50 } }), 1);
    expect(refusal).toBeUndefined();
    expect(keyframes[10].value).toBeCloseTo(7, 9);
  });
});

describe("an LFO driving a linked preset", () => {
  const clock = () => new Date("2026-01-01T00:00:00Z");
  let n = 0;
  const mint = (prefix: string) => `${prefix}-${++n}`;
  // A 1-cycle LFO over 1..3 s at 10 fps on 0..10 from 2, linking a drift of +50 % (5) over 2 s.
  const place = (lfo: string, parameters: Record<string, unknown>, extra: Record<string, unknown>) => {
    const edit = applyAnimationPreset(
      createProject("t", 4, 10, clock()),
      { itemId: "fx", path: "amount", presetType: lfo, parameters: { cycles: 1, ...parameters }, baseline: 2, start: 1, end: 3, range: { min: 0, max: 10 }, overflow: "clamp", loop: true, extra: { linkedPresetType: "drift", linkedPresetParameters: { delta: 50 }, ...extra } },
      clock,
      mint,
    )!;
    return edit.project.tracks[0].keyframes;
  };

  it("bakes the linked preset every frame of the region, its time sped up by (wave + 1) ÷ 2", () => {
    // A square wave is 1 then −1: the signal is 1 for the first second and 0 for the next.
    const keys = place("lfo-square", {}, {});
    expect(keys).toHaveLength(21);
    expect(keys.map((k) => k.timestamp)).toEqual(Array.from({ length: 21 }, (_, k) => expect.closeTo(1 + k / 10, 9)));
    expect(keys.every((k) => k.interpolation === "linear" && k.presetInstanceId === keys[0].presetInstanceId)).toBe(true);
    // Own time 1.0 s at 0.5 s, 1.9 s at 1 s, 3.0 s at the end.
    expect([keys[0], keys[5], keys[10], keys[20]].map((k) => k.value)).toEqual([2, 4.5, 6.75, 9.5].map((x) => expect.closeTo(x, 9)));
  });

  it.each([
    { name: "a sine's signal averages one half over its cycle", lfo: "lfo-sine", parameters: { amplitude: 5 }, extra: {}, end: 2 + 2.5 * 3 },
    { name: "without warp the preset keeps its own pace", lfo: "lfo-sine", parameters: { phase: 90 }, extra: { linkedPresetTimeWarpAmount: 0 }, end: 7 },
  ])("$name", ({ lfo, parameters, extra, end }) => {
    const keys = place(lfo, parameters, extra);
    expect(keys[20].value as number).toBeCloseTo(end, 9);
  });

  it("a linked preset Live refuses generates nothing and the log says why", async () => {
    const backend = installFakeBackend();
    expect(place("lfo-sine", {}, { linkedPresetType: "visibility-window" })).toEqual([]);
    await settle();
    const records = backend.callsOf("log_from_frontend").map((c) => (c.body as { record: { level: string; fields: { reason?: string } } }).record);
    expect(records).toContainEqual(expect.objectContaining({ level: "warn", fields: expect.objectContaining({ reason: "Invalid linked live preset: visibility-window" }) }));
  });

  it("an LFO without a linked preset draws its own wave", () => {
    const keys = place("lfo-square", {}, { linkedPresetType: undefined });
    expect(keys.map((k) => k.interpolation)).toContain("step");
  });
});
