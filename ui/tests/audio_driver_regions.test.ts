// Audio drivers on project tracks: a placed driver is a motion region baked at once at the
// project's frame rate; a new analysis re-bakes every driver and leaves other keyframes alone;
// a new frame rate bakes them again; saved regions read their mode; the track asks for a
// re-bake only after the user's own change.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AudioAnalysis } from "../src/audio/analysis_service";
import { AudioTrack, CHANGED_ANALYSIS, CHANGED_MIX } from "../src/audio/audio_track";
import { driverRegionOf, placeAudioDriver, rebakeAudioDrivers, setFrameRateRebaking, sourceTiming } from "../src/audio/driver_regions";
import { applyAnimationPreset, regenerateRegion, type PresetInstance } from "../src/animation/preset_regions";
import { createProject, type AnimationProject } from "../src/animation/records";
import { fourSecondAnalysis } from "./audio_fixture";
import { installFakeBackend, settle } from "./fake_backend";

const clock = () => new Date("2026-01-01T00:00:00Z");
let n = 0;
const mint = (prefix: string) => `${prefix}-${++n}`;

// Four seconds at 10 frames a second, silent, with one onset and the given beats.
function analysis(beats: number[]): AudioAnalysis {
  return fourSecondAnalysis(0, {
    onsets: [{ time: 1, strength: 1 }],
    beats: beats.map((time) => ({ time, strength: 1 })),
    tempo: beats.length ? { bpm: 120, confidence: 1, intervalSecs: 0.5, phaseSecs: 0 } : null,
  });
}

const timing = { offsetSec: 0, fixedTempo: null };

function project(): AnimationProject {
  const p = createProject("t", 4, 10, clock());
  // A manual keyframe on the same track must survive every bake.
  return { ...p, tracks: [{ id: "track-1", effectId: "fx", parameterPath: "amount", keyframes: [{ id: "k-manual", timestamp: 3.5, value: 7, interpolation: "linear" }] }] };
}

const place = (p: AnimationProject, a: AudioAnalysis, start = 0) =>
  placeAudioDriver(p, { itemId: "fx", path: "amount", type: "audio-onset", baseline: 0, start, end: start + 2, range: { min: 0, max: 100 } }, a, timing, clock, mint)!;

describe("placing and baking audio drivers", () => {
  it("places a motion region on the parameter's track and bakes one keyframe per frame", () => {
    const edit = place(project(), analysis([0.5, 1, 1.5, 2]));
    const region = edit.project.presetInstances[0] as unknown as PresetInstance;
    expect(region).toMatchObject({ presetType: "audio-onset", trackId: "track-1", startTime: 0, endTime: 2, audioDriverMode: "motion", loop: false });
    expect(edit.label).toBe("Applied animation preset Audio Beats");
    const keys = edit.project.tracks[0].keyframes;
    const baked = keys.filter((k) => k.presetInstanceId === region.id);
    expect(baked.map((k) => k.timestamp)).toEqual(Array.from({ length: 21 }, (_, i) => expect.closeTo(i / 10, 9)));
    // Motion: 10 % a second of the range plus 10 % a beat; the beats at 0.5, 1, 1.5 and 2 s.
    expect(baked[20].value).toBeCloseTo(2 * 10 + 4 * 10, 6);
    expect(keys.find((k) => k.id === "k-manual")).toBeDefined();
  });

  it("re-bakes every driver from a new analysis, keeping other keyframes and the region's own fields", () => {
    const first = place(project(), analysis([0.5, 1, 1.5, 2]));
    const again = rebakeAudioDrivers(first.project, analysis([1]), timing, CHANGED_MIX, clock, mint)!;
    expect(again.label).toBe(CHANGED_MIX);
    const keys = again.project.tracks[0].keyframes;
    expect(keys.filter((k) => k.presetInstanceId).length).toBe(21);
    expect(keys.at(-1)?.id).toBe("k-manual");
    expect(keys.find((k) => k.timestamp === 2 && k.presetInstanceId)?.value).toBeCloseTo(20 + 10, 6);
    expect(rebakeAudioDrivers(project(), analysis([]), timing, CHANGED_MIX, clock, mint)).toBeNull();
  });

  it("falls back to the transients when the automatic grid finds no beat", () => {
    const placed = place(project(), analysis([])).project;
    const direct = { ...placed, presetInstances: placed.presetInstances.map((r) => ({ ...(r as object), audioDriverMode: "direct" })) } as AnimationProject;
    const keys = rebakeAudioDrivers(direct, analysis([]), timing, CHANGED_MIX, clock, mint)!.project.tracks[0].keyframes;
    // The one onset at 1 s at full strength: half the range at 50 % amplitude.
    expect(keys.find((k) => k.presetInstanceId && Math.abs(k.timestamp - 1) < 1e-9)?.value).toBeCloseTo(50, 6);
    expect(keys.find((k) => k.presetInstanceId && Math.abs(k.timestamp - 0.9) < 1e-9)?.value).toBe(0);
  });

  it("bakes drivers and LFOs driving a linked preset again at a new frame rate, in the same step", () => {
    const placed = place(project(), analysis([0.5, 1, 1.5, 2])).project;
    const lfo = applyAnimationPreset(placed, { itemId: "fx", path: "size", presetType: "lfo-sine", parameters: { cycles: 1 }, baseline: 0, start: 0, end: 2, range: { min: 0, max: 10 }, extra: { linkedPresetType: "drift" } }, clock, mint)!.project;
    const baked = (p: AnimationProject) => p.tracks.map((t) => t.keyframes.filter((k) => k.presetInstanceId).map((k) => k.timestamp));
    expect(baked(lfo).map((times) => times.length)).toEqual([21, 21]);
    const edit = setFrameRateRebaking(lfo, 20, { analysis: analysis([0.5, 1, 1.5, 2]), timing }, clock, mint)!;
    expect(edit.label).toBe("Set frame rate to 20fps");
    expect(baked(edit.project)).toEqual([0, 1].map(() => Array.from({ length: 41 }, (_, i) => expect.closeTo(i / 20, 9))));
    expect(edit.project.tracks[0].keyframes.find((k) => k.id === "k-manual")).toBeDefined();
    // Without an analysis the audio driver keeps what it has, for the next analysis to bake over.
    expect(baked(setFrameRateRebaking(lfo, 20, { analysis: null, timing: null }, clock, mint)!.project).map((times) => times.length)).toEqual([21, 41]);
  });

  it("places a live driver unbaked, in the mode asked for", () => {
    const edit = placeAudioDriver(project(), { itemId: "fx", path: "amount", type: "audio-rms", baseline: 4, start: 1, mode: "direct" }, null, null, clock, mint)!;
    expect(edit.project.presetInstances[0]).toMatchObject({ presetType: "audio-rms", startTime: 1, endTime: 4, audioDriverMode: "direct" });
    expect(edit.project.tracks[0].keyframes.map((k) => k.id)).toEqual(["k-manual"]);
  });

  // An edit of the region through the timeline's region actions regenerates what presets
  // generate; an audio region's baked keyframes are its own and stay inside its new span.
  it("keeps a baked region's keyframes through a region edit, cut to its new span", () => {
    const placed = place(project(), analysis([0.5, 1, 1.5, 2]));
    const edited = regenerateRegion(placed.project, placed.regionId, { endTime: 1, parameters: { gain: 150 } }, clock, mint)!.project;
    const baked = edited.tracks[0].keyframes.filter((k) => k.presetInstanceId === placed.regionId);
    expect(baked.map((k) => k.timestamp)).toEqual(Array.from({ length: 11 }, (_, i) => expect.closeTo(i / 10, 9)));
    expect(edited.tracks[0].keyframes.find((k) => k.id === "k-manual")).toBeDefined();
  });

  it("reads a saved region's mode and motion settings with their defaults and bounds", () => {
    const saved = (extra: Record<string, unknown>) =>
      driverRegionOf({ id: "r", trackId: "t", presetType: "audio-rms", parameters: {}, startTime: 1, endTime: 3, baselineValue: 5, loop: false, ...extra } as PresetInstance)!;
    expect(saved({}).mode).toBe("direct");
    expect(saved({ linkedPresetType: "drift" }).mode).toBe("motion");
    expect(saved({ audioDriverMode: "direct", linkedPresetType: "drift" }).mode).toBe("direct");
    expect(saved({ motionHitAccelSec: 0, motionHitResponse: "bounce" }).motion).toMatchObject({ accelSec: 0.001, hitResponse: "jump" });
    expect(saved({ parameterRange: { min: 0, max: 10 }, overflow: "wrap" }).mapping).toEqual({ baseline: 5, min: 0, max: 10, overflow: "wrap" });
    expect(driverRegionOf({ presetType: "wave" } as unknown as PresetInstance)).toBeNull();
  });

  it("follows the manual beat settings of the source as a fixed tempo", () => {
    const source = { offsetSec: -1, volume: 1, beatSettings: { tempoMode: "manual", bpm: 90, phaseSecs: 0.2, holdSecs: 1.75, changeConfirmSecs: 0 } };
    expect(sourceTiming(source as never)).toMatchObject({ offsetSec: -1, fixedTempo: { bpm: 90, phaseSecs: 0.2 } });
  });
});

describe("re-baking after the track's changes", () => {
  beforeEach(() => {
    const backend = installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    backend.on("probe_audio_source", () => ({ filename: "song.mp3", durationSecs: 3 }));
    backend.on("prepare_audio_mix", () => ({ path: "/cache/mix-1.wav" }));
    backend.on("analyze_audio", () => ({ durationSecs: 3, rms: [], onsets: [] }));
  });

  it("asks once per change, with the change's label", async () => {
    const track = new AudioTrack();
    const asked: string[] = [];
    track.onRebake((_a, source, label) => asked.push(`${label}:${source.status}`));
    await track.attachAudioFile("/music/song.mp3");
    await settle();
    track.setMusicCategory("jazz");
    await settle();
    expect(asked).toEqual([`${CHANGED_MIX}:ready`, `${CHANGED_ANALYSIS}:ready`]);
  });
});
