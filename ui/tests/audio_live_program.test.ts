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
const curve = (times: number[]) => ({ kind: "curve", durationSeconds: 1, loop: false, keyframes: times.map((time) => ({ time, value: 0, easing: "linear" })) });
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
    ["a linked audio driver", [{ linkedPresetType: "audio-rms" }], 1, "Invalid linked live preset: audio-rms"],
    ["a linked boolean preset", [{ linkedPresetType: "visibility-window" }], 1, "Invalid linked live preset: visibility-window"],
    ["an unknown linked preset", [{ linkedPresetType: "spin" }], 1, "Invalid linked live preset: spin"],
    ["a linked preset shorter than a millisecond", [{ linkedPresetType: "drift", linkedPresetDuration: 0.0005 }], 1, "Invalid linked native live-audio program"],
    ["a linked curve of a non-finite length", [{ linkedPresetType: "pulse", linkedPresetDuration: NaN }], 1, "Native live-audio program contains a non-finite number"],
    // 30 fps: one second past 8738.13 s is more frames than the curve budget.
    ["a linked curve longer than the budget", [{ linkedPresetType: "pulse", linkedPresetDuration: 262144 / 30 + 1 }], 1, "Linked live preset exceeds the native curve budget"],
  ])("refuses %s", (_name, regions, tracks, text) => {
    expect(refusal(() => compileNativeLiveAudioProgram(project(regions, tracks), both))).toBe(text);
  });

  it("links a drift and a cycle as their change over one duration, and any other preset as the curve it generates", () => {
    const p = project([
      { linkedPresetType: "drift", linkedPresetParameters: { delta: 50 } },
      { linkedPresetType: "cycle", linkedPresetParameters: { rateMode: "hz", frequency: 2 }, linkedPresetDuration: 3, linkedPresetTimeWarpAmount: 250 },
      { linkedPresetType: "pulse", linkedPresetDuration: 1 },
      { linkedPresetType: "lfo-sine", linkedPresetDuration: 2, overflow: "clamp" },
    ]);
    const [drift, cycle, pulse, sine] = compileNativeLiveAudioProgram(p, both)!.bindings.map((b) => b.linked!);
    // The range 0..10 is the width: 50 % is 5; 2 Hz over 3 s is six turns.
    expect(drift).toEqual({ timeWarpAmount: 100, program: { kind: "drift", delta: 5, durationSeconds: 2 } });
    expect(cycle).toEqual({ timeWarpAmount: 250, program: { kind: "cycle", delta: 60, durationSeconds: 3 } });
    expect(pulse.program).toEqual({
      kind: "curve",
      durationSeconds: 1,
      loop: true,
      keyframes: [
        { time: 0, value: 1, easing: "ease-in-out" },
        { time: 0.5, value: 6, easing: "ease-in-out" },
        { time: 1, value: 1, easing: "ease-in-out" },
      ],
    });
    // Two cycles over 2 s at 30 fps: 33 frame-snapped keyframes, clamped into the range, ending where they began.
    if (sine.program.kind !== "curve") throw new Error("not a curve");
    const keys = sine.program.keyframes;
    expect(keys).toHaveLength(33);
    expect([keys[0].time, keys[32].time, keys[32].value]).toEqual([0, 2, keys[0].value]);
    expect(keys.every((k) => k.value >= 0 && k.value <= 10 && Math.abs(k.time * 30 - Math.round(k.time * 30)) < 1e-9)).toBe(true);
    expect(compileNativeLiveAudioProgram({ ...project([{ linkedPresetType: "lfo-sine", linkedPresetDuration: 8192 }]), frameRate: 32 }, both)).not.toBeNull();
  });

  it.each<[string, (k: number) => Record<string, unknown>, string | null]>([
    ["an unknown kind", () => ({ kind: "spiral", delta: 1, durationSeconds: 1 }), "Invalid linked native live-audio program"],
    ["a drift of no length", () => ({ kind: "drift", delta: 1, durationSeconds: 0 }), "Invalid linked native live-audio program"],
    ["keyframes out of order", () => curve([0.5, 0.25]), "Invalid linked native live-audio curve"],
    ["a keyframe before the start", () => curve([-0.1, 0.5]), "Invalid linked native live-audio curve"],
    ["a keyframe past the duration", () => curve([0, 1.5]), "Invalid linked native live-audio curve"],
    ["an unknown easing", () => ({ ...curve([0, 1]), keyframes: [{ time: 0, value: 0, easing: "bouncy" }] }), "Invalid linked native live-audio curve"],
    ["a non-finite keyframe value", () => ({ ...curve([0]), keyframes: [{ time: 0, value: NaN, easing: "linear" }] }), "Native live-audio program contains a non-finite number"],
    ["the budget in all, over two curves", () => curve(Array(131072).fill(0.5)), null],
    ["one keyframe past the budget in all", (k) => curve(Array(k === 0 ? 131072 : 131073).fill(0.5)), "Native live-audio program exceeds the curve budget"],
  ])("judges a linked program with %s", (_name, program, text) => {
    const p = project([{}, { id: "r-1" }]);
    const bindings = compileNativeLiveAudioProgram(p, both)!.bindings.map((b, k) => ({ ...b, linked: { timeWarpAmount: 100, program: program(k) } }));
    expect(refusal(() => checkNativeBindings(bindings as never, p))).toBe(text);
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
