// The keyframe clipboard: copy, cut, paste onto tracks of the same value shape with the three
// timings, and duplicate.
import { describe, expect, it } from "vitest";
import type { Json } from "../src/bridge";
import { canPaste, copyKeyframes, cutKeyframes, duplicateKeyframe, pasteKeyframesToTrack, pasteNeedsTiming, sameShape, timingQuestion, type PasteTiming } from "../src/animation/keyframe_clipboard";
import { createProject, type AnimationProject, type AnimationTrack, type Keyframe } from "../src/animation/records";
import type { EffectItem, Items } from "../src/document/tree";

const kf = (id: string, timestamp: number, value: Json, extra: Partial<Keyframe> = {}): Keyframe => ({ id, timestamp, value, interpolation: "linear", ...extra });
const track = (id: string, keyframes: Keyframe[], parameterPath = "amount", effectId = "fx"): AnimationTrack => ({ id, effectId, parameterPath, keyframes });
const project = (tracks: AnimationTrack[], duration = 4): AnimationProject => ({ ...createProject("Test", duration, 30, new Date(0)), tracks });
const items: Items = [{ kind: "effect", id: "fx", name: "Glow", type: "bit_plane", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: {} } as EffectItem];
const now = () => new Date("2026-01-01T00:00:00.000Z");
let minted = 0;
const mint = (prefix: string) => `${prefix}-new${++minted}`;

const source = project([
  track("a", [kf("k1", 1, 5, { interpolation: "custom", bezier: [0.1, 0.2, 0.3, 0.4], name: "peak", presetInstanceId: "region-1" }), kf("k2", 3, 9, { disabled: true })]),
  track("c", [kf("k3", 2, "#ff0000")], "color"),
]);

describe("copy and cut", () => {
  it("copies each distinct pair once, deeply, with where it came from", () => {
    const copies = copyKeyframes(source, [
      { trackId: "a", keyframeId: "k1" },
      { trackId: "a", keyframeId: "k1" },
      { trackId: "a", keyframeId: "missing" },
      { trackId: "c", keyframeId: "k3" },
    ]);
    expect(copies.map((c) => [c.trackId, c.keyframe.id, c.itemId, c.path, c.sourceDuration])).toEqual([
      ["a", "k1", "fx", "amount", 4],
      ["c", "k3", "fx", "color", 4],
    ]);
    expect(copies[0].keyframe).not.toBe(source.tracks[0].keyframes[0]);
  });

  it("cuts as one edit that removes the keyframes", () => {
    const cut = cutKeyframes(source, [{ trackId: "c", keyframeId: "k3" }], items, now)!;
    expect(cut.copied).toHaveLength(1);
    expect(cut.edit.label).toBe("Cut keyframe");
    expect(cut.edit.project.tracks.map((t) => t.id)).toEqual(["a"]); // the emptied track goes
    expect(cutKeyframes(source, [], items, now)).toBeNull();
  });
});

describe("paste", () => {
  it.each<[Json, Json, boolean]>([
    [1, 2, true],
    [1, "1", false],
    [[1, 2, 3], [4, 5, 6], true],
    [[1, 2, 3], [4, 5, 6, 7], false],
    [{ x: 1, y: [1, 2] }, { y: [0, 0], x: 3 }, true],
    [{ x: 1, y: 2 }, { x: 1, z: 2 }, false],
    [true, false, true],
    [null, 0, false],
  ])("the shape of %j against %j: %s", (a, b, same) => {
    expect(sameShape(a, b)).toBe(same);
  });

  it("goes onto a track of the same shape, or an empty one of the same path", () => {
    const [number] = copyKeyframes(source, [{ trackId: "a", keyframeId: "k1" }]);
    expect(canPaste(number, track("t", [kf("x", 0, 3)], "other"))).toBe(true);
    expect(canPaste(number, track("t", [kf("x", 0, "#000")]))).toBe(false);
    // The first enabled keyframe decides; a track with none takes only its own path.
    expect(canPaste(number, track("t", [kf("x", 0, "#000", { disabled: true }), kf("y", 1, 2)]))).toBe(true);
    expect(canPaste(number, track("t", [], "amount"))).toBe(true);
    expect(canPaste(number, track("t", [], "radius"))).toBe(false);
  });

  const copies = copyKeyframes(source, [
    { trackId: "a", keyframeId: "k1" },
    { trackId: "a", keyframeId: "k2" },
    { trackId: "c", keyframeId: "k3" },
  ]);
  it.each<[PasteTiming, boolean, number, number[]]>([
    ["keep", false, 2, [0, 1, 2]], // 3 s is past the end of a 2 s timeline
    ["fit", false, 2, [0, 0.5, 1.5]],
    ["resize", false, 4, [0, 1, 3]],
    ["resize", true, 2, [0, 1, 2]], // a base video fixes the length
  ])("%s (base video %s) onto a 2 s timeline: duration %f, times %j", (timing, baseVideo, duration, times) => {
    const target = project([track("t", [kf("x", 0, 0)])], 2);
    expect(pasteNeedsTiming(target, copies)).toBe(4);
    const edit = pasteKeyframesToTrack(target, "t", copies, items, timing, baseVideo, now, mint)!;
    expect(edit.label).toBe("Pasted 2 keyframes on Glow"); // the colour does not fit a number track
    expect(edit.project.duration).toBe(duration);
    const pasted = edit.project.tracks[0].keyframes;
    expect(pasted.map((k) => k.timestamp)).toEqual(times);
    const custom = pasted.find((k) => k.interpolation === "custom")!;
    expect(custom).toMatchObject({ name: "peak", bezier: [0.1, 0.2, 0.3, 0.4] });
    expect(custom.id).toMatch(/^keyframe-new/);
    expect(custom.presetInstanceId).toBeUndefined();
    expect(pasted.some((k) => k.disabled)).toBe(true);
  });

  it("needs no question on a timeline of the same length, and names one keyframe", () => {
    const one = copyKeyframes(source, [{ trackId: "c", keyframeId: "k3" }]);
    const target = project([track("t", [], "color")]);
    expect(pasteNeedsTiming(target, one)).toBeNull();
    expect(pasteKeyframesToTrack(target, "t", one, items, "keep", false, now, mint)!.label).toBe("Pasted keyframe on Glow");
    expect(pasteKeyframesToTrack(target, "t", copies.slice(0, 1), items, "keep", false, now, mint)).toBeNull();
    expect(timingQuestion(4, 2, true)).toBe("The copied animation comes from a 4s timeline. This project is 2s. The base video controls this project's length, so resizing is unavailable.");
  });
});

describe("duplicate", () => {
  it.each<[number, number]>([
    [2.5, 2.5], // at the playhead
    [1, 1 + 1 / 30], // the keyframe's own time: one frame later
  ])("keyframe at 1 s with the playhead at %f lands at %f", (playhead, at) => {
    const edit = duplicateKeyframe(source, { trackId: "a", keyframeId: "k1" }, playhead, now, mint)!;
    expect(edit.label).toBe("Duplicated keyframe");
    const copy = edit.project.tracks[0].keyframes.find((k) => k.id === edit.ref.keyframeId)!;
    expect(copy.timestamp).toBeCloseTo(at, 9);
    expect(copy.value).toBe(5);
    expect(edit.project.tracks[0].keyframes.map((k) => k.timestamp)).toEqual([...edit.project.tracks[0].keyframes.map((k) => k.timestamp)].sort((a, b) => a - b));
  });

  it("steps back at the end of the timeline", () => {
    const end = project([track("a", [kf("k", 4, 1)])]);
    const edit = duplicateKeyframe(end, { trackId: "a", keyframeId: "k" }, 4, now, mint)!;
    expect(edit.project.tracks[0].keyframes.map((k) => k.timestamp)).toEqual([4 - 1 / 30, 4]);
  });
});
