// Timeline records, sampling, writing sampled values into the stack, and the track and keyframe
// edits with their undo through the document editor.
import { atom } from "nanostores";
import { describe, expect, it } from "vitest";
import type { Json } from "../src/bridge";
import { createProject, effectiveDuration, formatTime, frameCount, quantiseTime, type AnimationProject, type AnimationTrack, type Keyframe } from "../src/animation/records";
import { animatedStackAt, applyTrackValues, cubicBezier, easing, sampleTrack, setAtPath, withColorChannel } from "../src/animation/sampling";
import * as ops from "../src/animation/track_ops";
import { clampViewport, snapTime, timeToX, wheelZoom, xToTime } from "../src/animation/viewport";
import { DocumentEditor } from "../src/document/editor";
import type { EffectItem, GroupItem, Items } from "../src/document/tree";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";

const kf = (id: string, timestamp: number, value: Json, extra: Partial<Keyframe> = {}): Keyframe => ({ id, timestamp, value, interpolation: "linear", ...extra });
const track = (keyframes: Keyframe[], effectId = "fx", parameterPath = "amount"): AnimationTrack => ({ id: `track-${effectId}-${parameterPath}`, effectId, parameterPath, keyframes });

function effect(id: string, parameters: EffectItem["parameters"], extra: Partial<EffectItem> = {}): EffectItem {
  return { kind: "effect", id, name: id, type: "bit_plane", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters, ...extra };
}

function project(tracks: AnimationTrack[], extra: Partial<AnimationProject> = {}): AnimationProject {
  return { ...createProject("Test", 3, 24, new Date(0)), tracks, ...extra };
}

const fixedNow = () => new Date("2026-01-01T00:00:00.000Z");
let minted = 0;
const mint = (prefix: string) => `${prefix}-${++minted}`;

describe("timing", () => {
  it.each([
    [{ duration: 3, frameRate: 30 }, 90, 3],
    [{ duration: 3, frameRate: 30, dropLastFrame: true }, 89, 89 / 30],
    [{ duration: 1.01, frameRate: 30 }, 31, 1.01],
    [{ duration: 0.01, frameRate: 30, dropLastFrame: true }, 1, 1 / 30],
  ])("%o has %i frames and lasts %f s", (timing, frames, duration) => {
    expect(frameCount(timing)).toBe(frames);
    expect(effectiveDuration(timing)).toBeCloseTo(duration, 12);
  });

  it.each([
    [0.05, 24, 2, 0],
    [0.07, 24, 2, 2 / 24],
    [0.07, 24, 1, 0.07],
    [0.95, 30, 3, 0.9],
  ])("time %f at %i fps with step %i samples at %f", (t, fps, step, expected) => {
    expect(quantiseTime(t, fps, step)).toBeCloseTo(expected, 12);
  });

  it.each([
    [65.25, "01:05.250"],
    [0, "00:00.000"],
    [0.0005, "00:00.001"],
    [600.999, "10:00.999"],
  ])("%f s reads %s", (t, text) => expect(formatTime(t)).toBe(text));
});

describe("sampling one track", () => {
  const pair = (interpolation: Keyframe["interpolation"]) => track([kf("a", 1, 0), kf("b", 2, 10, { interpolation })]);
  it.each([
    ["ease-in", 1.5, 2.5],
    ["step", 1.5, 0],
    ["step", 1.999, 0],
    ["step", 2, 10],
    ["linear", 1.25, 2.5],
    ["ease-out", 1.5, 7.5],
    ["ease-in-out", 1.25, 1.25],
    ["ease-in-out", 1.75, 8.75],
    ["linear", 0, 0], // before the first keyframe the first value holds
    ["linear", 9, 10], // after the last, the last
  ] as const)("%s at %f s is %f", (interpolation, t, value) => {
    expect(sampleTrack(pair(interpolation), t)).toBeCloseTo(value, 9);
  });

  it("takes the later of two keyframes at the same time, and skips disabled ones", () => {
    const t = track([kf("a", 0, 0), kf("b", 1, 5), kf("c", 1, 7), kf("d", 2, 100, { disabled: true }), kf("e", 3, 10)]);
    expect(sampleTrack(t, 1)).toBe(7);
    // The disabled keyframe at 2 s is skipped: the curve runs from 7 at 1 s to 10 at 3 s.
    expect(sampleTrack(t, 2)).toBeCloseTo(8.5, 9);
    expect(sampleTrack(track([kf("x", 1, 3, { disabled: true })]), 1)).toBeUndefined();
    expect(sampleTrack(track([]), 0)).toBeUndefined();
  });

  it("steps values that are not numbers", () => {
    const flags = track([kf("a", 0, false), kf("b", 1, true), kf("c", 2, false)]);
    expect([0.5, 0.999, 1, 1.5, 2, 3].map((t) => sampleTrack(flags, t))).toEqual([false, false, true, true, false, false]);
    expect(sampleTrack(track([kf("a", 0, "#000000"), kf("b", 1, "#ffffff")]), 0.9)).toBe("#000000");
  });

  it("follows a custom curve, and is linear without one", () => {
    expect(cubicBezier([0.42, 0, 0.58, 1], 0.5)).toBeCloseTo(0.5, 5);
    expect(cubicBezier([0.42, 0, 1, 1], 0.5)).toBeCloseTo(0.3153, 3); // ease-in
    expect(cubicBezier([0, 0, 1, 1], 0.3)).toBeCloseTo(0.3, 5);
    expect(cubicBezier([0.42, 0, 0.58, 1], -1)).toBe(0);
    expect(cubicBezier([0.42, 0, 0.58, 1], 2)).toBe(1);
    // Flat start (derivative 0 at s = 0): Newton gives up, bisection finds it.
    expect(cubicBezier([1, 0, 1, 0], 0.01)).toBeGreaterThanOrEqual(0);
    expect(easing("custom", 0.3)).toBe(0.3);
    expect(easing("bogus", 0.3)).toBe(0.3);
  });
});

describe("writing values into the stack", () => {
  it.each([
    [{ a: { b: 1 } }, "a.b", 2, { a: { b: 2 } }],
    [{}, "a.b.c", 2, { a: { b: { c: 2 } } }],
    [{ a: 5 }, "a.b", 2, { a: { b: 2 } }],
    [{ p: [0, 0] }, "p.1", 9, { p: [0, 9] }],
    [{ p: [0] }, "p.3", 9, { p: [0, 1, 1, 9] }],
    [{ p: { "0": 4, "2": 6 } }, "p.1", 9, { p: [4, 9, 6] }],
    [{ p: [{ x: 1 }] }, "p.0.x", 2, { p: [{ x: 2 }] }],
  ])("%j with %s = %j", (root, path, value, expected) => {
    const before = JSON.stringify(root);
    expect(setAtPath(root as never, path, value)).toEqual(expected);
    expect(JSON.stringify(root)).toBe(before); // copy-on-write
  });

  it("stops at a non-object entry inside an array", () => {
    expect(setAtPath({ p: [3] }, "p.0.x", 1)).toBeUndefined();
  });

  it.each([
    ["#ff0000", 3, 0.5, "#ff000080"],
    ["#f00", 1, 255, "#ffff00"],
    ["#f00f", 0, 0, "#000000ff"],
    ["#102030", 2, 300, "#1020ff"],
    [[10, 20, 30], 0, 99.6, [100, 20, 30]],
    [[10, 20, 30, 40], 3, 1, [10, 20, 30, 255]],
    [[10, 20, 30], 3, 0.5, [10, 20, 30]],
    ["red", 0, 1, undefined],
    [[1, 2], 0, 1, undefined],
  ])("colour %j channel %i = %f gives %j", (color, channel, value, expected) => {
    expect(withColorChannel(color as Json, channel, value)).toEqual(expected);
  });

  const items: Items = [
    effect("base", {}, { locked: true }),
    effect("fx", { amount: 0, color: "#ff0000", nested: { k: 1 } }),
    { kind: "group", id: "g", name: "g", enabled: true, order: 2, blendMode: "normal", opacity: 1, collapsed: false, selfContained: false, resolutionSource: "auto", children: [effect("inner", { amount: 1 })] } as GroupItem,
    effect("other", { amount: 3 }),
  ];
  const values = (entries: Record<string, Record<string, Json>>) => new Map(Object.entries(entries).map(([id, paths]) => [id, new Map(Object.entries(paths))]));

  it("applies layer-level values and keeps untouched items' identity", () => {
    const out = applyTrackValues(items, values({ base: { enabled: false }, fx: { opacity: 50, amount: 4, blendMode: "multiply" }, inner: { "nested.x": 2 } }), () => undefined);
    expect(out[0]).toBe(items[0]); // a locked layer is never switched off
    expect(out[1]).toMatchObject({ opacity: 0.5, blendMode: "normal", parameters: { amount: 4 } });
    expect((out[1] as EffectItem).parameters.nested).toBe((items[1] as EffectItem).parameters.nested);
    expect((out[2] as GroupItem).children[0]).toMatchObject({ parameters: { amount: 1, nested: { x: 2 } } });
    expect(out[3]).toBe(items[3]);
    expect(applyTrackValues(items, new Map())).toBe(items);
  });

  it("writes channel tracks after the whole colour, and rounds discrete parameters", () => {
    const out = applyTrackValues(items, values({ fx: { "color.$alpha": 0.5, color: "#00ff00", amount: 2.6 } }), (_, path) => (path === "amount" ? 1 : undefined));
    expect((out[1] as EffectItem).parameters).toMatchObject({ color: "#00ff0080", amount: 3 });
  });

  it("samples only active items at the frame-step time and merges overrides", () => {
    const p = project(
      [track([kf("a", 0, 0), kf("b", 1, 24)], "fx"), track([kf("c", 0, 0), kf("d", 1, 24)], "inner"), track([kf("e", 0, 5)], "gone")],
      { frameStep: 2 },
    );
    const disabledGroup = items.map((item) => (item.id === "g" ? { ...item, enabled: false } : item));
    const out = animatedStackAt(0.07, p, disabledGroup, values({ other: { amount: 9 } }), () => undefined);
    expect((out[1] as EffectItem).parameters.amount).toBeCloseTo(2, 9); // sampled at 2/24 s
    expect((out[2] as GroupItem).children[0]).toBe((disabledGroup[2] as GroupItem).children[0]);
    expect((out[3] as EffectItem).parameters.amount).toBe(9);
  });
});

describe("track and keyframe edits", () => {
  const items: Items = [effect("fx", { amount: 0 }, { name: "Bit-Plane Slicer" })];

  it("adds keyframes from a control, sorted, making the track once", () => {
    let p = project([]);
    const first = ops.keyframeFromControl(p, "fx", "amount", 2, 10, undefined, fixedNow, mint)!;
    expect(first.label).toBe("Added keyframe on amount");
    p = first.project;
    p = ops.keyframeFromControl(p, "fx", "amount", 0.5, 3, undefined, fixedNow, mint)!.project;
    expect(p.tracks).toHaveLength(1);
    expect(p.tracks[0].keyframes.map((k) => [k.timestamp, k.value])).toEqual([[0.5, 3], [2, 10]]);
    // Again at 2 s: the keyframe there takes the value.
    const again = ops.keyframeFromControl(p, "fx", "amount", 2, 7, undefined, fixedNow, mint)!;
    expect(again.label).toBe("Edited keyframe value");
    expect(again.project.tracks[0].keyframes.map((k) => k.value)).toEqual([3, 7]);
    expect(again.project.updatedAt).toBe("2026-01-01T00:00:00.000Z");
    expect(() => ops.keyframeFromControl(p, "fx", "amount", 1, Number.NaN)).toThrow("non-finite");
    expect(() => ops.keyframeFromControl(p, "fx", "blendMode", 1, "multiply")).toThrow("Blend modes cannot be animated.");
    expect(() => ops.addTrack(p, "fx", "layer.blend")).toThrow(ops.BLEND_REFUSAL);
  });

  const sample = () =>
    project([track([kf("a", 0, 0), kf("b", 1, 5), kf("c", 2, 10)], "fx"), track([kf("z", 1.5, 1)], "fx", "other")]);
  const ref = (keyframeId: string, trackId = "track-fx-amount") => ({ trackId, keyframeId });

  it.each([
    [[ref("b")], 0.5, "Moved keyframe", [0, 1.5, 2]],
    [[ref("a")], 1.5, "Moved keyframe", [1, 1.5, 2]], // re-sorted
    [[ref("b"), ref("c")], 5, "Moved 2 keyframes", [0, 2, 3]], // clamped so none leaves the timeline
    [[ref("a"), ref("b")], -1, null, [0, 1, 2]], // already at 0
    [[ref("b")], 5e-7, null, [0, 1, 2]],
  ])("moving %j by %f", (refs, delta, label, times) => {
    const edit = ops.moveKeyframes(sample(), refs, delta, fixedNow);
    expect(edit?.label ?? null).toBe(label);
    expect((edit?.project ?? sample()).tracks[0].keyframes.map((k) => k.timestamp)).toEqual(times);
  });

  it("removes keyframes and the tracks they leave empty", () => {
    const one = ops.removeKeyframes(sample(), [ref("b")], items, fixedNow)!;
    expect(one.label).toBe("Removed keyframe from Bit-Plane Slicer");
    expect(one.project.tracks[0].keyframes.map((k) => k.id)).toEqual(["a", "c"]);
    const all = ops.removeKeyframes(sample(), [ref("a"), ref("b"), ref("c"), ref("z", "track-fx-other")], items, fixedNow)!;
    expect(all.label).toBe("Removed 4 keyframes");
    expect(all.project.tracks).toEqual([]);
    const kept = ops.removeKeyframes({ ...sample(), presetInstances: [{ id: "r", trackId: "track-fx-other" }] }, [ref("z", "track-fx-other")], [], fixedNow)!;
    expect(kept.label).toBe("Removed keyframe");
    expect(kept.project.tracks[1].keyframes).toEqual([]);
    expect(ops.removeKeyframes(sample(), [ref("nope")], items)).toBeNull();
  });

  it("changes interpolation, giving custom its default curve and taking it away again", () => {
    const custom = ops.setInterpolation(sample(), [ref("b")], "custom", fixedNow)!;
    expect(custom.label).toBe("Edited keyframe interpolation");
    expect(custom.project.tracks[0].keyframes[1]).toMatchObject({ interpolation: "custom", bezier: [0.42, 0, 0.58, 1] });
    const back = ops.setInterpolation(custom.project, [ref("b"), ref("c")], "step", fixedNow)!;
    expect(back.label).toBe("Edited 2 keyframes");
    expect(back.project.tracks[0].keyframes[1]).not.toHaveProperty("bezier");
    expect(ops.setInterpolation(back.project, [ref("b")], "step")).toBeNull();
    const named = ops.updateKeyframe(sample(), "track-fx-amount", "b", { name: "  " }, fixedNow)!;
    expect(named.project.tracks[0].keyframes[1]).not.toHaveProperty("name");
  });

  it("converts a length's keyframes with its unit", () => {
    const p = project([track([kf("a", 0, 10), kf("b", 1, "n/a"), kf("c", 2, 50)], "fx", "size")]);
    const px = ops.convertTrackValues(p, "fx", "size", "%", "px", "min", { width: 1920, height: 1080 });
    expect(px.tracks[0].keyframes.map((k) => k.value)).toEqual([108, "n/a", 540]);
    expect(ops.convertTrackValues(p, "fx", "size", "px", "px", "min", { width: 1920, height: 1080 })).toBe(p);
    expect(ops.convertTrackValues(p, "fx", "other", "%", "px", "min", { width: 1920, height: 1080 })).toBe(p);
  });

  it.each([
    [ops.setProjectDuration, 4, "Set animation duration to 4s"],
    [ops.setProjectDuration, 0, null],
    [ops.setProjectDuration, Infinity, null],
    [ops.setProjectFrameRate, 30, "Set frame rate to 30fps"],
    [ops.setProjectFrameStep, 2, "Set frame step to 2"],
    [ops.setProjectFrameStep, 1.5, null],
    [ops.setProjectDropLastFrame, true, "Enabled Drop last frame"],
    [ops.setProjectDropLastFrame, false, null],
  ] as const)("%o(%j)", (op, value, label) => {
    expect((op as (p: AnimationProject, v: unknown) => ops.AnimationEdit | null)(sample(), value)?.label ?? null).toBe(label);
  });

  it("records each edit in the document history, undone and redone whole", () => {
    const $doc = atom<EditorDocument>({ ...EMPTY_DOCUMENT, items, source: { kind: "blank" } });
    const editor = new DocumentEditor($doc, {}, { trace() {}, debug() {}, info() {}, warn() {}, error() {} });
    editor.reset($doc.get());
    editor.amend({ ...editor.document, animation: project([]) }); // no step of its own
    const apply = (edit: ops.AnimationEdit | null) => edit && editor.commit({ ...editor.document, animation: edit.project }, edit.label, edit.coalesceKey);
    apply(ops.keyframeFromControl(editor.document.animation!, "fx", "amount", 0, 1, undefined, fixedNow, mint));
    apply(ops.keyframeFromControl(editor.document.animation!, "fx", "amount", 1, 2, undefined, fixedNow, mint));
    const [first, second] = editor.document.animation!.tracks[0].keyframes;
    apply(ops.moveKeyframe(editor.document.animation!, { trackId: editor.document.animation!.tracks[0].id, keyframeId: second.id }, 2, fixedNow));
    expect(editor.$historyState.get().undoLabel).toBe("Moved keyframe");
    editor.undo();
    expect(editor.document.animation!.tracks[0].keyframes[1].timestamp).toBe(1);
    editor.undo();
    editor.undo();
    expect(editor.document.animation).not.toBeNull(); // the amended project stays
    expect(editor.document.animation!.tracks).toEqual([]);
    editor.redo();
    expect(editor.document.animation!.tracks[0].keyframes).toEqual([first]);
  });
});

describe("timeline geometry", () => {
  const v = { zoom: 2, scrollSec: 1 };
  it("maps time to x and back, clamped to the timeline", () => {
    expect(timeToX(1, v, 4, 432)).toBe(16);
    expect(timeToX(3, v, 4, 432)).toBe(416);
    expect(xToTime(216, v, 4, 432)).toBe(2);
    expect(xToTime(-1000, v, 4, 432)).toBe(0);
    expect(xToTime(10000, v, 4, 432)).toBe(4);
  });

  it("clamps zoom and scroll, and zooms about the pointer", () => {
    expect(clampViewport({ zoom: 500, scrollSec: -3 }, 4)).toEqual({ zoom: 128, scrollSec: 0 });
    expect(clampViewport({ zoom: 2, scrollSec: 3 }, 4)).toEqual({ zoom: 2, scrollSec: 2 });
    const zoomed = wheelZoom({ zoom: 1, scrollSec: 0 }, -100, 116, 4, 432);
    expect(zoomed.zoom).toBeCloseTo(Math.E, 9);
    expect(xToTime(116, zoomed, 4, 432)).toBeCloseTo(1, 9);
  });

  it("snaps to the nearest candidate within the radius, keyframes winning ties", () => {
    expect(snapTime(1.03, [1, 1.2], [], 0.05)).toBe(1);
    expect(snapTime(1.1, [1], [1.2], 0.05)).toBe(1.1);
    expect(snapTime(1.1, [1.15], [1.05], 0.06)).toBe(1.15);
  });
});
