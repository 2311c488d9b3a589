// The live-audio program for the live render pump: bindings from enabled drivers on active
// items, in the shape the pump reads, and each refusal with its text.
import { describe, expect, it } from "vitest";
import { checkNativeBindings, compileNativeLiveAudioProgram, liveAudioForRun, NativeProgramError } from "../src/audio/live_program";
import { createProject, type AnimationProject } from "../src/animation/records";

function project(regions: Record<string, unknown>[], tracks = 1): AnimationProject {
  const p = createProject("t", 4, 30, new Date(0));
  return {
    ...p,
    tracks: Array.from({ length: tracks }, (_, i) => ({ id: `track-${i}`, effectId: `fx-${i % 2}`, parameterPath: `p${i}`, keyframes: [] })),
    presetInstances: regions.map((r, i) => ({ id: `r-${i}`, trackId: "track-0", presetType: "audio-onset", parameters: { hitSource: "kick" }, startTime: 0, endTime: 2, baselineValue: 1, parameterRange: { min: 0, max: 10 }, overflow: "wrap", loop: false, audioDriverMode: "motion", ...r })) as never,
  };
}
const both = new Set(["fx-0", "fx-1"]);
const refusal = (f: () => unknown) => {
  try {
    f();
  } catch (e) {
    if (e instanceof NativeProgramError) return e.message;
    throw e;
  }
  return null;
};

describe("the native live-audio program", () => {
  it("binds each enabled driver on an active item, in the pump's shape", () => {
    const p = project([{}, { id: "off", disabled: true }, { id: "other", trackId: "track-1" }], 2);
    const program = compileNativeLiveAudioProgram(p, new Set(["fx-0"]))!;
    expect(program.bindings).toHaveLength(1);
    expect(program.bindings[0]).toMatchObject({
      instanceId: "r-0",
      trackId: "track-0",
      targetId: "fx-0",
      parameterPath: "p0",
      startTimeSeconds: 0,
      endTimeSeconds: 2,
      range: { min: 0, max: 10 },
      overflow: "wrap",
      mode: "motion",
      amplitudePct: 50,
      source: { kind: "audio", feature: "drum", drumHitSource: "kick", envelope: { attackSec: 0, decaySec: 0.3, gain: 1, floor: 0 } },
      motion: { baseRatePctPerSec: 10, hitResponse: "jump", direction: "forward", shape: "ramp" },
    });
    expect(compileNativeLiveAudioProgram(p, new Set())).toBeNull();
  });

  it.each<[string, Record<string, unknown>[], number, string]>([
    ["513 bindings", Array.from({ length: 513 }, (_, i) => ({ id: `r-${i}` })), 1, "Native live-audio program exceeds the binding budget"],
    ["a non-finite baseline", [{ baselineValue: Infinity }], 1, "Native live-audio program contains a non-finite number"],
    ["an instance twice", [{ id: "same" }, { id: "same" }], 1, "Duplicate native live-audio instance"],
    ["an id with a control character", [{ id: "a\u0001" }], 1, "Invalid native live-audio binding identity"],
    ["an end before the start", [{ startTime: 2, endTime: 1 }], 1, "Invalid native live-audio region or mapping"],
    ["a band past the eighth", [{ presetType: "audio-band", parameters: { useCustomRange: false, band: 9 } }], 1, "Invalid native live-audio source or motion"],
    ["a linked preset", [{ linkedPresetType: "audio-rms" }], 1, "Invalid linked live preset: audio-rms"],
  ])("refuses %s", (_name, regions, tracks, text) => {
    expect(refusal(() => compileNativeLiveAudioProgram(project(regions, tracks), both))).toBe(text);
  });

  it("refuses a binding whose track names another target", () => {
    const p = project([{}]);
    const { bindings } = compileNativeLiveAudioProgram(p, both)!;
    expect(refusal(() => checkNativeBindings([{ ...bindings[0], parameterPath: "elsewhere" }], p))).toBe("Native live-audio track does not match its target");
  });

  it("gives a Live run its program only while a capture feeds it, and pre-roll only without one", () => {
    const p = project([{}]);
    const run = liveAudioForRun(p, both, "tok");
    expect(run).toMatchObject({ captureSessionToken: "tok", temporalPreroll: false });
    expect(run.liveAudioProgram?.bindings).toHaveLength(1);
    expect(liveAudioForRun(p, both, null)).toEqual({ temporalPreroll: true });
    expect(liveAudioForRun(p, new Set(), "tok")).toEqual({ temporalPreroll: true });
    expect(liveAudioForRun(project([{ linkedPresetType: "audio-rms" }]), both, "tok")).toEqual({ temporalPreroll: true, refused: "Invalid linked live preset: audio-rms" });
  });
});
