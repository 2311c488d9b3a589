// Baking a driver whose region links a preset: the preset's own time runs at 1 + signal × warp
// ÷ 100 of the bake's steps, with the same linked presets refused as the page's Live evaluation.
import { describe, expect, it } from "vitest";
import type { AudioAnalysis } from "../src/audio/analysis_service";
import { bakeRegion, driverRegionOf } from "../src/audio/driver_regions";
import type { PresetInstance } from "../src/animation/preset_regions";

// Four seconds at 10 frames a second of a constant level.
function analysis(level: number): AudioAnalysis {
  const flat = Array.from({ length: 41 }, () => level);
  return {
    sampleRate: 44100,
    windowSize: 2048,
    hopSize: 512,
    rateHz: 10,
    durationSecs: 4,
    frameCount: 41,
    rms: flat,
    bands: [flat],
    bandEdgesHz: [20, 22050],
    detailedBands: [flat],
    detailedBandEdgesHz: [20, 22050],
    onsets: [],
    drumHits: { kick: [], snare: [], hihat: [] },
    beats: [],
    tempo: null,
  } as AudioAnalysis;
}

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
