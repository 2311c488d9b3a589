// Audio drivers evaluated from live frames: direct regions map the shaped level, motion regions
// move at their base rate and step on hits newer than those seen on entering, linked presets run
// on their own warped time, and regions leave their state behind when the playhead leaves them.
import { describe, expect, it } from "vitest";
import { LiveDriverRuntime } from "../src/audio/live_overrides";
import type { LiveFrame } from "../src/audio/drivers";
import { createProject, type AnimationProject } from "../src/animation/records";

function project(region: Record<string, unknown>): AnimationProject {
  const p = createProject("t", 10, 30, new Date(0));
  return {
    ...p,
    tracks: [{ id: "track-0", effectId: "fx", parameterPath: "amount", keyframes: [] }],
    presetInstances: [{ id: "r", trackId: "track-0", presetType: "audio-rms", parameters: { attack: 0, decay: 0.01 }, startTime: 1, endTime: 5, baselineValue: 0, parameterRange: { min: 0, max: 100 }, overflow: "clamp", loop: false, ...region }] as never,
  };
}
const frame = (changes: Partial<LiveFrame> = {}): LiveFrame => ({ tMs: 0, rms: 0, peak: 0, bands: [], detailedBands: [], recentOnsets: [], recentBeats: [], tempo: null, analysisTimeSecs: 0, ...changes });
const onset = (index: number, ageSecs = 0) => ({ index, ageSecs, strength: 1, kickStrength: 0, snareStrength: 0, hihatStrength: 0 });
const valueOf = (o: Map<string, Map<string, number>>) => o.get("fx")?.get("amount");

describe("live driver overrides", () => {
  it("maps the shaped level of a direct region, only inside the region and with a frame", () => {
    const rt = new LiveDriverRuntime();
    const p = project({ audioDriverMode: "direct" });
    expect(valueOf(rt.computeLiveOverrides(p, frame({ rms: 0.5 }), 2, 0))).toBeCloseTo(25, 6);
    expect(rt.computeLiveOverrides(p, frame({ rms: 0.5 }), 6, 10).size).toBe(0);
    expect(rt.computeLiveOverrides(p, null, 2, 20).size).toBe(0);
  });

  it("moves a motion region at its base rate of wall-clock time, from the track's value on entering", () => {
    const rt = new LiveDriverRuntime();
    const p = project({ audioDriverMode: "motion", motionAudioRate: 0 });
    expect(valueOf(rt.computeLiveOverrides(p, frame(), 2, 1000, () => 30))).toBeCloseTo(30, 6); // dt 0 on entering
    expect(valueOf(rt.computeLiveOverrides(p, frame(), 2.5, 1500))).toBeCloseTo(35, 6);
    // A stall counts at most half a second.
    expect(valueOf(rt.computeLiveOverrides(p, frame(), 3, 9000))).toBeCloseTo(40, 6);
    expect(rt.values("r")).toHaveLength(3);
  });

  it("steps only on hits newer than those present on entering, and starts over after leaving", () => {
    const rt = new LiveDriverRuntime();
    const p = project({ presetType: "audio-onset", parameters: { hitSource: "onset" }, audioDriverMode: "motion", motionBaseRate: 0, motionHitDelta: 10, motionHitResponse: "jump" });
    expect(valueOf(rt.computeLiveOverrides(p, frame({ recentOnsets: [onset(4)] }), 2, 0, () => 0))).toBeCloseTo(0, 6);
    expect(valueOf(rt.computeLiveOverrides(p, frame({ recentOnsets: [onset(4, 0.1), onset(5)] }), 2.1, 100))).toBeCloseTo(10, 6);
    expect(valueOf(rt.computeLiveOverrides(p, frame({ recentOnsets: [onset(5, 0.1)] }), 2.2, 200))).toBeCloseTo(10, 6);
    rt.computeLiveOverrides(p, frame(), 7, 300);
    expect(rt.values("r")).toEqual([]);
  });

  it("eases a smooth hit in over its acceleration and deceleration", () => {
    const rt = new LiveDriverRuntime();
    const p = project({ presetType: "audio-onset", parameters: { hitSource: "onset" }, audioDriverMode: "motion", motionBaseRate: 0, motionHitDelta: 10, motionHitResponse: "smooth" });
    rt.computeLiveOverrides(p, frame(), 2, 0, () => 0);
    const started = valueOf(rt.computeLiveOverrides(p, frame({ recentOnsets: [onset(1)] }), 2.01, 10))!;
    const midway = valueOf(rt.computeLiveOverrides(p, frame({ recentOnsets: [onset(1, 0.1)] }), 2.11, 110))!;
    const done = valueOf(rt.computeLiveOverrides(p, frame({ recentOnsets: [onset(1, 0.4)] }), 2.41, 410))!;
    expect(started).toBe(0);
    expect(midway).toBeGreaterThan(0);
    expect(midway).toBeLessThan(10);
    expect(done).toBeCloseTo(10, 6);
  });

  it("runs a linked preset on its own time from the region's start, sped up by the signal, and drops one no run could take", () => {
    const rt = new LiveDriverRuntime();
    // 50 % of 0..100 over 2 s: 25 a second; the level at 1 doubles the speed.
    const drift = project({ linkedPresetType: "drift", linkedPresetParameters: { delta: 50 }, linkedPresetDuration: 2 });
    expect(valueOf(rt.computeLiveOverrides(drift, frame(), 2, 0, () => 30))).toBeCloseTo(25, 6);
    expect(valueOf(rt.computeLiveOverrides(drift, frame(), 2.5, 500))).toBeCloseTo(37.5, 6);
    expect(valueOf(rt.computeLiveOverrides(drift, frame({ rms: 1 }), 3, 1000))).toBeCloseTo(62.5, 6);
    // A one-second pulse peaks halfway and loops back to its start.
    const pulse = project({ id: "p", linkedPresetType: "pulse", linkedPresetDuration: 1 });
    expect(valueOf(rt.computeLiveOverrides(pulse, frame(), 1.5, 0, () => 0))).toBeCloseTo(50, 6);
    expect(valueOf(rt.computeLiveOverrides(pulse, frame(), 2, 500))).toBeCloseTo(0, 6);
    expect(rt.computeLiveOverrides(project({ id: "q", linkedPresetType: "audio-rms" }), frame(), 2, 0).size).toBe(0);
    expect(rt.computeLiveOverrides(project({ id: "z", linkedPresetType: "drift", linkedPresetDuration: 0 }), frame(), 2, 0).size).toBe(0);
  });

  it("previews what the native frames showed while a native run reports values, the page's own values again after it", () => {
    const rt = new LiveDriverRuntime();
    const p = project({ audioDriverMode: "direct", parameters: { attack: 0, decay: 0.01, amplitude: 100 } });
    rt.computeLiveOverrides(p, frame({ rms: 0.5 }), 2, 0);
    for (let i = 0; i < 130; i++) rt.publishNativeLiveAudioValues([{ instanceId: "r", value: i }]);
    expect(rt.values("r")).toHaveLength(120);
    expect(rt.values("r").at(-1)).toBe(129);
    rt.publishNativeLiveAudioValues(null);
    expect(rt.values("r")).toEqual([50]);
  });
});
