// Audio drivers: the declared types, shaping, the overflow rules, the smooth hit curve, baking
// from a small analysis, and the live frame's features.
import { describe, expect, it } from "vitest";
import type { AudioAnalysis } from "../src/audio/analysis_service";
import {
  applyOverflow,
  bakeDriver,
  DEFAULT_MOTION,
  driverDefaults,
  liveFeature,
  liveHits,
  logBandEdges,
  namedRange,
  shape,
  signalSource,
  smoothHitProgress,
  type DriverRegion,
  type LiveFrame,
} from "../src/audio/drivers";

// Two seconds at 10 frames a second: the level ramps up, two detailed bands (20–100 Hz and
// 100–1000 Hz), onsets at 0.5 and 1.5 s and no beats.
function analysisFixture(changes: Partial<AudioAnalysis> = {}): AudioAnalysis {
  const ramp = Array.from({ length: 21 }, (_, i) => i / 20);
  return {
    sampleRate: 44100,
    windowSize: 2048,
    hopSize: 512,
    rateHz: 10,
    durationSecs: 2,
    frameCount: 21,
    rms: ramp,
    bands: [ramp, ramp.map(() => 0.25)],
    bandEdgesHz: [20, 100, 1000],
    detailedBands: [ramp.map(() => 1), ramp.map(() => 0)],
    detailedBandEdgesHz: [20, 100, 1000],
    onsets: [
      { time: 0.5, strength: 1 },
      { time: 1.5, strength: 0.5 },
    ],
    drumHits: { kick: [{ time: 0.5, strength: 1 }], snare: [], hihat: [] },
    beats: [],
    tempo: null,
    ...changes,
  };
}

const timing = { offsetSec: 0, fixedTempo: null };

function region(type: DriverRegion["type"], params: Record<string, unknown>, changes: Partial<DriverRegion> = {}): DriverRegion {
  return {
    type,
    params: { ...driverDefaults(type), ...params },
    startSec: 0,
    lengthSec: 2,
    mode: "direct",
    mapping: { baseline: 0, min: 0, max: 1, overflow: "clamp" },
    motion: DEFAULT_MOTION,
    ...changes,
  };
}

describe("driver declarations and signal sources", () => {
  it("derives the feature from each type's parameters", () => {
    expect(signalSource("audio-rms", {}).feature).toBe("rms");
    expect(signalSource("audio-band", {}).feature).toBe("bandRange");
    expect(signalSource("audio-band", { useCustomRange: false, band: 2.6 })).toMatchObject({ feature: "band", band: 3 });
    expect(signalSource("audio-onset", {}).feature).toBe("beat");
    expect(signalSource("audio-onset", { useBeatGrid: false }).feature).toBe("onset");
    expect(signalSource("audio-onset", { hitSource: "snare" })).toMatchObject({ feature: "drum", drumHitSource: "snare" });
    expect(signalSource("audio-onset", { drumLowHz: 500, drumHighHz: 80 })).toMatchObject({ bandLowHz: 80, bandHighHz: 500 });
    expect(signalSource("audio-onset", { gain: 150 }).envelope).toEqual({ attack: 0, decay: 0.3, gain: 1.5, floor: 0 });
    expect(signalSource("audio-rms", { floor: 25 }).envelope).toEqual({ attack: 0.02, decay: 0.15, gain: 1, floor: 0.25 });
  });

  it("names the offered frequency ranges and calls any other custom", () => {
    expect(namedRange(60.2, 159.8)).toBe("Bass");
    expect(namedRange(60, 170)).toBe("custom");
  });
});

describe("shaping and mapping", () => {
  it("shapes with gain 200 % and floor 50 %", () => {
    const e = { attack: 0, decay: 0.1, gain: 2, floor: 0.5 };
    expect(shape(0.5, e)).toBeCloseTo(1, 9);
    expect(shape(0.3, e)).toBeCloseTo(0.2, 9);
    expect(shape(0.1, e)).toBe(0);
  });

  it.each([
    { overflow: "clamp", v: 1.3, want: 1 },
    { overflow: "wrap", v: 1.3, want: 0.3 },
    { overflow: "wrap", v: -0.25, want: 0.75 },
    { overflow: "mirror", v: 1.3, want: 0.7 },
    { overflow: "mirror", v: 2.2, want: 0.2 },
  ] as const)("$overflow keeps $v in range", ({ overflow, v, want }) => {
    expect(applyOverflow(v, { baseline: 0, min: 0, max: 1, overflow })).toBeCloseTo(want, 9);
  });

  it("eases a smooth hit over accel + decel and ends at its whole distance", () => {
    expect(smoothHitProgress(0.08, 0.08, 0.18)).toBeCloseTo(0.08 / 0.26, 9);
    expect(smoothHitProgress(0.26, 0.08, 0.18)).toBeCloseTo(1, 9);
    expect(smoothHitProgress(1, 0.08, 0.18)).toBe(1);
  });
});

describe("baking", () => {
  it("samples a direct level driver at the frame rate, a keyframe per step and both ends", () => {
    const keys = bakeDriver(region("audio-rms", { attack: 0, decay: 0.01, amplitude: 100 }), analysisFixture(), timing, 10);
    expect(keys).toHaveLength(21);
    expect(keys[10]).toEqual({ time: 1, value: expect.closeTo(0.5, 6), easing: "linear" });
    expect(keys.every((k) => k.easing === "linear")).toBe(true);
  });

  it("reads nothing outside the source's clip and follows the source's offset", () => {
    const keys = bakeDriver(region("audio-rms", { attack: 0, decay: 0.01, amplitude: 100 }), analysisFixture(), { ...timing, offsetSec: 1, clipEndSec: 0.5 }, 10);
    expect(keys[2].value).toBeCloseTo(0.6, 6); // timeline 0.2 s is audio 1.2 s
    expect(keys[8].value).toBeLessThan(0.01); // past the clip's end, decayed to 0
  });

  it("falls back to transients when beats find no grid", () => {
    const keys = bakeDriver(region("audio-onset", { amplitude: 100 }), analysisFixture(), timing, 10);
    expect(keys[5].value).toBeCloseTo(1, 6); // the onset at 0.5 s
    expect(keys[15].value).toBeCloseTo(0.5, 6);
    const gridless = bakeDriver(region("audio-onset", { amplitude: 100 }), analysisFixture({ onsets: [] }), timing, 10);
    expect(gridless.every((k) => k.value === 0)).toBe(true);
  });

  it("places a manual grid's whole beats at full strength and the half beats at 0.65", () => {
    const params = { beatGridMode: "manual", manualBpm: 60, subdivision: 2, amplitude: 100 };
    const keys = bakeDriver(region("audio-onset", params), analysisFixture({ onsets: [] }), timing, 10);
    expect([keys[0].value, keys[5].value, keys[10].value]).toEqual([1, expect.closeTo(0.65, 6), 1]);
  });

  it("moves a motion region without audio a tenth of the range a second and wraps", () => {
    const silent = analysisFixture({ rms: new Array(21).fill(0) });
    const r = region("audio-rms", {}, { lengthSec: 12, mode: "motion", mapping: { baseline: 0, min: 0, max: 1, overflow: "wrap" } });
    const keys = bakeDriver(r, { ...silent, durationSecs: 12 }, timing, 10);
    expect(keys[10].value).toBeCloseTo(0.1, 6);
    expect(keys[50].value).toBeCloseTo(0.5, 6);
    expect(keys[110].value).toBeCloseTo(0.1, 6); // 1.1 of the range, wrapped
  });

  it("gives each of two simultaneous smooth hits its whole distance after 0.26 s", () => {
    const hits = { kick: [{ time: 0.5, strength: 1 }, { time: 0.5, strength: 1 }], snare: [], hihat: [] };
    const motion = { ...DEFAULT_MOTION, baseRate: 0, hitResponse: "smooth" as const };
    const r = region("audio-onset", { hitSource: "kick" }, { mode: "motion", motion, mapping: { baseline: 0, min: 0, max: 1, overflow: "clamp" } });
    const keys = bakeDriver(r, analysisFixture({ drumHits: hits }), timing, 100);
    expect(keys[50].value).toBe(0);
    expect(keys[60].value).toBeGreaterThan(0);
    expect(keys[60].value).toBeLessThan(0.2);
    expect(keys[76].value).toBeCloseTo(0.2, 6);
    expect(keys[150].value).toBeCloseTo(0.2, 6);
  });
});

describe("live features", () => {
  const frame: LiveFrame = {
    tMs: 1000,
    rms: 0.4,
    peak: 0.9,
    bands: [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8],
    detailedBands: [1, 0],
    recentOnsets: [{ index: 3, ageSecs: 0.1, strength: 0.8, kickStrength: 1.4, snareStrength: 0, hihatStrength: 0.2 }],
    recentBeats: [{ index: 8, ageSecs: 0.2, strength: 1 }],
    tempo: { bpm: 120, confidence: 1, intervalSecs: 0.5, phaseSecs: 0, locked: true },
    analysisTimeSecs: 1,
  };

  it("reads levels and bands, and weighs bands on log edges when the frame has none", () => {
    expect(liveFeature(frame, signalSource("audio-rms", {}), [])).toBe(0.4);
    expect(liveFeature(frame, signalSource("audio-band", { useCustomRange: false, band: 9 }), [])).toBe(0.8);
    expect(logBandEdges(2)).toEqual([20, expect.closeTo(Math.sqrt(20 * 22050), 6), expect.closeTo(22050, 6)]);
    const low = signalSource("audio-band", { lowHz: 20, highHz: 100 });
    expect(liveFeature(frame, low, [])).toBe(1);
  });

  it("decays hits by their age and clamps drum strengths", () => {
    const kick = signalSource("audio-onset", { hitSource: "kick", decay: 0.5 });
    expect(liveFeature(frame, kick, liveHits(frame, kick))).toBeCloseTo(Math.exp(-0.1 / 0.5), 9);
    const onset = signalSource("audio-onset", { hitSource: "onset", decay: 0.5 });
    expect(liveFeature(frame, onset, liveHits(frame, onset))).toBeCloseTo(0.8 * Math.exp(-0.1 / 0.5), 9);
  });

  it("expands detected beats by the subdivision, keeping only events already past", () => {
    const halves = signalSource("audio-onset", { subdivision: 2, decay: 0.5 });
    const hits = liveHits(frame, halves);
    // The beat 0.2 s ago and its half, due 0.05 s from now, not yet heard.
    expect(hits).toEqual([{ index: 16, ageSecs: 0.2, strength: 1 }]);
    const manual = signalSource("audio-onset", { beatGridMode: "manual", manualBpm: 120, subdivision: 2, decay: 0.1 });
    const grid = liveHits(frame, manual, 10.1);
    expect(grid[0]).toEqual({ index: 40, ageSecs: expect.closeTo(0.1, 9), strength: 1 });
    expect(grid.length).toBeLessThanOrEqual(64);
  });
});
