// Animation presets and preset regions: the generators' points on the cases users see (pulse,
// wrapping drift, frame-snapped oscillators, seeded jitter, looping noise), the overflow rules,
// and placing, editing, disabling, detaching and removing regions on a project.
import { describe, expect, it } from "vitest";
import { animationPreset, applyOverflow, lcg, noiseHash, presetParameters, type GeneratorInput } from "../src/animation/preset_generators";
import { applyAnimationPreset, clampSpan, detachPresetInstances, INPUT_REGION_REFUSAL, regenerateRegion, regionsOf, removePresetInstances, setPresetInstancesDisabled } from "../src/animation/preset_regions";
import { createProject, type AnimationProject, type Keyframe } from "../src/animation/records";

const clock = () => new Date("2026-01-01T00:00:00Z");
let counter = 0;
const mint = (prefix: string) => `${prefix}-${++counter}`;

function points(id: string, input: Partial<GeneratorInput> & { params?: Record<string, unknown> }) {
  const def = animationPreset(id)!;
  return def.generate({ current: 0, duration: def.defaultDuration, frameRate: 30, range: {}, overflow: def.defaultOverflow ?? "clamp", loop: false, ...input, params: presetParameters(def, input.params) });
}

function project(duration = 4, frameRate = 30): AnimationProject {
  return { ...createProject("t", duration, frameRate, clock()), id: "project-1" };
}

function place(p: AnimationProject, presetType: string, extra: Partial<Parameters<typeof applyAnimationPreset>[1]> = {}) {
  return applyAnimationPreset(p, { itemId: "fx", path: "amount", presetType, baseline: 20, start: 0, end: 1, range: { min: 0, max: 100 }, ...extra }, clock, mint);
}
const keyframes = (p: AnimationProject, trackIndex = 0): Keyframe[] => [...p.tracks[trackIndex].keyframes];

describe("the generators", () => {
  it("pulses by a percent of the range", () => {
    const edit = place(project(), "pulse", { end: 2 })!;
    expect(keyframes(edit.project).map((k) => [k.timestamp, k.value, k.interpolation])).toEqual([[0, 20, "ease-in-out"], [1, 70, "ease-in-out"], [2, 20, "ease-in-out"]]);
    expect(edit.label).toBe("Applied animation preset Pulse");
  });

  it("wraps a drift past the top bound three times", () => {
    const out = points("drift", { current: 0.5, duration: 1, range: { min: 0, max: 1 }, overflow: "wrap", params: { delta: 250 } });
    expect(out.map((p) => [p.value, p.easing])).toEqual([[0.5, "linear"], [1, "linear"], [0, "step"], [1, "linear"], [0, "step"], [1, "linear"], [0, "step"]]);
    expect(out.filter((p) => p.easing === "step").map((p) => p.time)).toEqual([0.2, 0.6, 1].map((t) => expect.closeTo(t, 9)));
    // Without wrap the same drift is clamped to the top.
    expect(points("drift", { current: 0.5, duration: 1, range: { min: 0, max: 1 }, params: { delta: 250 } }).map((p) => applyOverflow(p.value, { min: 0, max: 1 }, "clamp"))).toEqual([0.5, 1]);
  });

  it("samples oscillators on frames", () => {
    const sine = points("lfo-sine", { current: 0, duration: 2, frameRate: 30, params: { cycles: 2, amplitude: 100 } });
    expect(sine).toHaveLength(33);
    for (const p of sine) expect(p.time * 30).toBeCloseTo(Math.round(p.time * 30), 9);
    expect(sine[4].value).toBeCloseTo(1, 9); // a quarter cycle in, the crest (amplitude 100 % of 1)
    const tri = points("lfo-triangle", { current: 0, duration: 1, params: { cycles: 1, amplitude: 100 } });
    expect([tri[0].value, tri[4].value, tri[8].value, tri[12].value].map((v) => Math.round(v * 1e9) / 1e9)).toEqual([0, 1, 0, -1]);

    // A square of duty 25 % over two cycles: steps at every cycle and at every quarter after it.
    const sq = points("lfo-square", { current: 0, duration: 2, frameRate: 30, params: { cycles: 2, amplitude: 100, duty: 25 } });
    expect(sq.map((p) => [p.time, p.value, p.easing])).toEqual([[0, 1, "step"], [0.25, -1, "step"], [1, 1, "step"], [1.25, -1, "step"], [2, 1, "step"]]);

    // A sawtooth climbs to its peak a frame before each cycle and steps back to the bottom.
    const saw = points("lfo-sawtooth", { current: 0, duration: 2, frameRate: 10, params: { cycles: 2, amplitude: 100 } });
    expect(saw.filter((p) => p.easing === "step").map((p) => [p.time, p.value])).toEqual([[1, -1]]);
    expect(saw.find((p) => Math.abs(p.time - 0.9) < 1e-9)?.value).toBe(1);
    expect(saw.some((p) => p.time > 0.9 + 1e-9 && p.time < 1 - 1e-9)).toBe(false);
  });

  it("jitters with the seeded generator, the same every time", () => {
    const run = () => points("jitter", { current: 0, duration: 1, params: { frequency: 6, amplitude: 100 } });
    const out = run();
    expect(out.map((p) => p.time)).toEqual([0, 1, 2, 3, 4, 5, 6].map((m) => m / 6));
    expect(out.every((p) => p.easing === "step")).toBe(true);
    expect(run()).toEqual(out);
    // The first draw, worked out in 64-bit integers: s = (seed × 1664525 + 1013904223) mod 2^32.
    const s = Number((2654435761n * 1664525n + 1013904223n) % 4294967296n);
    expect(out[1].value).toBeCloseTo((s / 4294967295) * 2 - 1, 12);
    expect(lcg(3528531795)()).not.toBeCloseTo(lcg(2654435761)(), 3);
  });

  it("hashes noise cells as 32-bit integers and loops handheld drift back to its start", () => {
    const m = 4294967296n;
    let n = (0n ^ ((1n * 23726566n) % m) ^ ((5n * 668265263n) % m)) % m;
    n = ((n ^ (n >> 15n)) * 739982445n) % m;
    n = ((n ^ (n >> 12n)) * 695872825n) % m;
    n = n ^ (n >> 15n);
    expect(noiseHash(0, 1, 5)).toBeCloseTo((Number(n) / 4294967295) * 2 - 1, 12);

    const edit = place(project(), "handheld", { end: 3, loop: true, baseline: 50 })!;
    const k = keyframes(edit.project);
    expect(k[k.length - 1].value).toBe(k[0].value);
    expect(k.length).toBe(Math.max(2, Math.ceil(3 * 8)) + 1);
    expect(new Set(k.map((x) => x.value)).size).toBeGreaterThan(3);
  });

  it("swings a shimmy and a bounce around the value", () => {
    const shimmy = points("shimmy", { current: 10, duration: 1, params: { cycles: 2, amplitude: 10, invert: true } });
    expect(shimmy.map((p) => [p.time, p.value])).toEqual([[0, 10], [0.125, 9], [0.375, 11], [0.625, 9], [0.875, 11], [1, 10]]);
    const bounce = points("bounce", { current: 0, duration: 1, range: { min: 0, max: 1 }, params: { cycles: 2, amplitude: 100, damping: 0.5 } });
    expect(bounce.map((p) => p.value)).toEqual([0, 1, -0.5, 0.25, -0.125, 0]);
  });

  it.each<[number, string, number]>([
    [1.5, "clamp", 1],
    [-0.5, "clamp", 0],
    [1.25, "wrap", 0.25],
    [-0.25, "wrap", 0.75],
    [1, "wrap", 1], // a bound stays a bound
    [1.25, "mirror", 0.75],
    [2.25, "mirror", 0.25],
    [-0.25, "mirror", 0.25],
  ])("overflow of %f by %s", (v, overflow, want) => {
    expect(applyOverflow(v, { min: 0, max: 1 }, overflow as "clamp")).toBeCloseTo(want, 12);
  });

  it("clamps to the bounds that exist and treats an empty range as clamp", () => {
    expect(applyOverflow(5, { max: 2 }, "wrap")).toBe(2);
    expect(applyOverflow(-5, { min: 0 }, "mirror")).toBe(0);
    expect(applyOverflow(3, { min: 1, max: 1 }, "wrap")).toBe(1);
  });
});

describe("preset regions on a project", () => {
  it("refuses input regions and keeps the clip window to the enabled path", () => {
    expect(() => place(project(), "midi-input")).toThrow(INPUT_REGION_REFUSAL);
    expect(place(project(), "visibility-window")).toBeNull();
    expect(place(project(), "no-such-preset")).toBeNull();
    const clip = place(project(), "visibility-window", { path: "enabled", start: 1, end: 3 })!;
    expect(keyframes(clip.project).map((k) => [k.timestamp, k.value, k.interpolation])).toEqual([[1, true, "step"], [3, false, "step"]]);
  });

  it("holds the span inside the timeline", () => {
    expect(clampSpan(-1, 0.01, 4)).toEqual([0, 0.05]);
    expect(clampSpan(3.99, 9, 4)).toEqual([3.95, 4]);
    const edit = place(project(2), "pulse", { start: 1.5, end: 5 })!;
    expect(regionsOf(edit.project)[0]).toMatchObject({ startTime: 1.5, endTime: 2, trackId: edit.project.tracks[0].id });
    expect(keyframes(edit.project).every((k) => k.timestamp >= 1.5 && k.timestamp <= 2 && k.presetInstanceId === edit.regionId)).toBe(true);
  });

  it("regenerates a region's own keyframes and leaves manual ones", () => {
    const placed = place(project(), "pulse", { end: 2 })!;
    const manual: Keyframe = { id: "manual", timestamp: 3, value: 5, interpolation: "linear" };
    const withManual = { ...placed.project, tracks: [{ ...placed.project.tracks[0], keyframes: [...keyframes(placed.project), manual] }] };
    const edit = regenerateRegion(withManual, placed.regionId, { parameters: { amplitude: 10 } }, clock, mint)!;
    expect(keyframes(edit.project).map((k) => [k.timestamp, k.value])).toEqual([[0, 20], [1, 30], [2, 20], [3, 5]]);
    expect(edit.label).toBe("Edited preset region Pulse");
    expect(edit.coalesceKey).toBe(`region::${placed.regionId}::parameters`);
    expect(regenerateRegion(withManual, "nope", { loop: false }, clock, mint)).toBeNull();
  });

  it("disables, detaches and removes regions with their keyframes", () => {
    const a = place(project(), "pulse", { end: 1 })!;
    const b = place(a.project, "jitter", { itemId: "other", start: 1, end: 2 })!;
    const both = [a.regionId, b.regionId];

    const off = setPresetInstancesDisabled(b.project, both, true, clock)!;
    expect(off.label).toBe("Disabled 2 animations");
    expect(off.project.tracks.flatMap((t) => t.keyframes).every((k) => k.disabled === true)).toBe(true);
    expect(setPresetInstancesDisabled(off.project, [a.regionId], false, clock)!.label).toBe("Enabled animation");

    const detached = detachPresetInstances(b.project, [a.regionId], clock)!;
    expect(detached.label).toBe("Converted preset region to manual keyframes");
    expect(keyframes(detached.project).map((k) => k.presetInstanceId)).toEqual([undefined, undefined, undefined]);
    expect(regionsOf(detached.project).map((r) => r.id)).toEqual([b.regionId]);

    const removed = removePresetInstances(b.project, both, clock)!;
    expect(removed.label).toBe("Deleted 2 preset regions");
    expect(removed.project.tracks).toEqual([]);
    expect(removed.project.presetInstances).toEqual([]);
    expect(removePresetInstances(b.project, ["nope"], clock)).toBeNull();
  });
});
