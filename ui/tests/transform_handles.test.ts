// The transform frames on the canvas: where a layer's box lands, which part a point hits, what
// each drag writes, and how a drag is recorded (one undo step, Escape restores, Alt copies).
import { describe, expect, it } from "vitest";
import { atom } from "nanostores";
import { DocumentEditor } from "../src/document/editor";
import type { EffectItem } from "../src/document/tree";
import { TransformDrags, shownFrame } from "../src/canvas/transform_drag";
import {
  DEFAULT_TRANSFORM,
  contentBox,
  corners,
  drag,
  gridOverlayLines,
  hitPart,
  readTransform,
  singleFrame,
  type DragStart,
  type Modifiers,
  type Part,
  type Transform,
  type Vec,
} from "../src/canvas/transform_geometry";
import { keepTextBounds, readTextBounds, textFingerprint, type TextBounds, type TextBoundsMap } from "../src/canvas/text_bounds";
import { documentFromImage, type EditorDocument } from "../src/stores/document";

const CANVAS = { width: 200, height: 100 };
const NONE: Modifiers = { shift: false, alt: false, ctrl: false };
const T = (over: Partial<Transform> = {}): Transform => ({ ...DEFAULT_TRANSFORM, ...over });
const quiet = { trace() {}, debug() {}, info() {}, warn() {}, error() {} };

const layer = (id: string, extra: Partial<EffectItem> = {}, parameters: EffectItem["parameters"] = {}): EffectItem => ({
  kind: "effect",
  id,
  name: `Layer ${id}`,
  type: "image",
  enabled: true,
  order: 0,
  parameters: { assetWidth: 100, assetHeight: 100, ...parameters },
  blendMode: "normal",
  opacity: 1,
  ...extra,
});

function docWith(items: EffectItem[], selected: string[]): EditorDocument {
  const base = documentFromImage("/p.png", CANVAS.width, CANVAS.height);
  return { ...base, items: items.map((item, order) => ({ ...item, order })), selectedEffectIds: selected, selectedEffectId: selected[0] ?? null };
}

const round = (v: number) => Math.round(v * 1e6) / 1e6;

describe("content box and placement", () => {
  it.each([
    ["a square picture is fitted to the canvas height", layer("a"), { x: 50, y: 0, w: 100, h: 100 }],
    ["a picture of unknown size takes the whole canvas", layer("a", {}, { assetWidth: 0 }), { x: 0, y: 0, w: 200, h: 100 }],
    ["a crop frame is the whole canvas", layer("a", { type: "crop" }), { x: 0, y: 0, w: 200, h: 100 }],
    ["a colour effect has no frame", layer("a", { type: "colour" }), null],
    // Text: 0.6 of the size per character, a line and then the line height per further line.
    ["a centred text is centred on the canvas", layer("a", { type: "text" }, { text: "Hi", fontSizePx: 20 }), { x: 88, y: 40, w: 24, h: 20 }],
    [
      "a top-left text starts at the canvas centre, its size a share of the shorter side",
      layer("a", { type: "text" }, { text: "abc\nde", fontSizePx: 10, fontSizeUnit: "%", lineHeight: 1.5, anchor: "top-left" }),
      { x: 100, y: 50, w: 18, h: 25 },
    ],
    ["a bottom-right text ends at the canvas centre", layer("a", { type: "text" }, { text: "abc\nde", fontSizePx: 10, lineHeight: 1.5, anchor: "bottomright" }), { x: 82, y: 25, w: 18, h: 25 }],
  ])("%s", (_, item, box) => {
    expect(contentBox(item, CANVAS)).toEqual(box);
  });

  it.each([
    ["the default leaves the box where it is", T(), [50, 0, 150, 0, 150, 100, 50, 100]],
    ["translate moves by a fraction of the canvas", T({ translate: { x: 0.6, y: 0.4 } }), [70, -10, 170, -10, 170, 90, 70, 90]],
    ["scale works about the anchor", T({ scale: { x: 0.5, y: 0.5 } }), [75, 25, 125, 25, 125, 75, 75, 75]],
    ["scale about a corner anchor keeps that corner", T({ scale: { x: 0.5, y: 0.5 }, anchor: { x: 0, y: 0 } }), [50, 0, 100, 0, 100, 50, 50, 50]],
    ["a quarter turn is clockwise on screen", T({ rotate: 90 }), [150, 0, 150, 100, 50, 100, 50, 0]],
  ])("%s", (_, t, expected) => {
    const box = { x: 50, y: 0, w: 100, h: 100 };
    expect(corners(box, t, CANVAS).flatMap((p) => [round(p.x), round(p.y)])).toEqual(expected);
  });

  it("reads a partial or broken transform with the defaults filled in", () => {
    expect(readTransform({ rotate: 30, scale: { x: 2 } })).toEqual(T({ rotate: 30, scale: { x: 2, y: 1 } }));
    expect(readTransform("nonsense")).toEqual(T());
  });
});

describe("crop grid overlay", () => {
  // A frame turned a quarter: its nw corner at the top right.
  const turned = [{ x: 100, y: 0 }, { x: 100, y: 60 }, { x: 0, y: 60 }, { x: 0, y: 0 }];
  const ends = (overlay: string) => gridOverlayLines(overlay, turned).map(([a, b]) => [a.x, a.y, b.x, b.y].map((v) => Math.round(v * 100) / 100));
  it.each<[string, number[][]]>([
    ["off", []],
    ["unknown", []],
    ["thirds", [[100, 20, 0, 20], [66.67, 0, 66.67, 60], [100, 40, 0, 40], [33.33, 0, 33.33, 60]]],
    ["golden", [[100, 22.92, 0, 22.92], [61.8, 0, 61.8, 60], [100, 37.08, 0, 37.08], [38.2, 0, 38.2, 60]]],
    ["diagonals", [[100, 0, 0, 60], [100, 60, 0, 0]]],
  ])("%s", (overlay, lines) => expect(ends(overlay)).toEqual(lines));
  it("grid draws quarters both ways", () => expect(ends("grid")).toHaveLength(6));
});

describe("hit parts", () => {
  // The frame of a 100 × 100 box at x 50 on a 200 × 100 canvas, shown at 2 screen pixels per canvas pixel.
  const box = { x: 50, y: 0, w: 100, h: 100 };
  const frame = singleFrame(box, T({ anchor: { x: 0.25, y: 0.5 } }), CANVAS, 2);
  it.each<[string, number, number, Part | null]>([
    ["a corner", 50, 0, "nw"],
    ["within the 18-pixel hit square of a corner", 54, 4, "nw"],
    ["an edge midpoint", 150, 50, "e"],
    ["the rotation ring 26 screen pixels above the top edge", 100, -13, "rotate"],
    ["the anchor point", 75, 50, "anchor"],
    ["inside the box", 120, 70, "body"],
    ["outside the frame", 180, 50, null],
  ])("%s", (_, x, y, part) => {
    expect(hitPart(frame, { x, y }, 2)).toBe(part);
  });

  it("turns its handles with the layer", () => {
    const turned = singleFrame(box, T({ rotate: 90 }), CANVAS, 1);
    expect(hitPart(turned, { x: 150, y: 0 }, 1)).toBe("nw");
    expect(round(turned.rotate.x)).toBe(176);
  });
});

describe("drags", () => {
  const box = { x: 50, y: 0, w: 100, h: 100 };
  const start = (part: Part, t: Transform, x: number, y: number, extra: Partial<DragStart> = {}): DragStart => ({
    part,
    box,
    start: t,
    pointer: { x, y },
    canvas: CANVAS,
    pxPerUnit: 1,
    ...extra,
  });
  const after = (d: DragStart, x: number, y: number, m: Partial<Modifiers> = {}) => drag(d, { x, y }, { ...NONE, ...m }).transform;

  it.each<[string, DragStart, number, number, Partial<Modifiers>, Partial<Transform>]>([
    ["moving adds the pointer's path as canvas fractions", start("body", T(), 100, 50), 120, 40, {}, { translate: { x: 0.6, y: 0.4 } }],
    ["the left edge within 6 pixels of the canvas edge snaps onto it", start("body", T({ translate: { x: 0.2, y: 0.5 } }), 100, 50), 105, 50, {}, { translate: { x: 0.25, y: 0.5 } }],
    ["with Control held it does not snap", start("body", T({ translate: { x: 0.2, y: 0.5 } }), 100, 50), 105, 50, { ctrl: true }, { translate: { x: 0.225, y: 0.5 } }],
    ["translation stops at its limits", start("body", T(), 0, 0), 5000, 0, { ctrl: true }, { translate: { x: 3, y: 0.5 } }],
    ["Shift snaps the anchor point to the canvas middle", start("body", T({ translate: { x: 0.2, y: 0.5 } }), 0, 0), 57, 3, { shift: true, ctrl: true }, { translate: { x: 0.5, y: 0.5 } }],
    ["a corner scales uniformly about the opposite corner", start("se", T(), 150, 100), 100, 50, {}, { translate: { x: 0.375, y: 0.25 }, scale: { x: 0.5, y: 0.5 } }],
    ["an edge scales its own axis", start("e", T(), 150, 50), 200, 80, {}, { translate: { x: 0.625, y: 0.5 }, scale: { x: 1.5, y: 1 } }],
    ["Shift scales a corner freely", start("se", T(), 150, 100), 200, 50, { shift: true }, { translate: { x: 0.625, y: 0.25 }, scale: { x: 1.5, y: 0.5 } }],
    ["Alt scales about the centre", start("e", T(), 150, 50), 200, 50, { alt: true }, { scale: { x: 2, y: 1 } }],
    ["scale stops at 8", start("e", T(), 150, 50), 100000, 50, { alt: true }, { scale: { x: 8, y: 1 } }],
    ["rotating adds the angle about the anchor", start("rotate", T(), 150, 50), 100, 100, {}, { rotate: 90 }],
    ["Shift-rotating to 22 degrees gives 15", start("rotate", T(), 200, 50), 100 + 100 * Math.cos((22 * Math.PI) / 180), 50 + 100 * Math.sin((22 * Math.PI) / 180), { shift: true }, { rotate: 15 }],
    ["Shift-rotating to 23 degrees gives 30", start("rotate", T(), 200, 50), 100 + 100 * Math.cos((23 * Math.PI) / 180), 50 + 100 * Math.sin((23 * Math.PI) / 180), { shift: true }, { rotate: 30 }],
    ["moving the anchor keeps the layer in place", start("anchor", T({ scale: { x: 2, y: 2 } }), 100, 50), 0, 50, {}, { anchor: { x: 0, y: 0.5 }, translate: { x: 0.25, y: 0.5 }, scale: { x: 2, y: 2 } }],
  ])("%s", (_, d, x, y, m, expected) => {
    const t = after(d, x, y, m);
    const want = { ...d.start, ...expected };
    expect({ ...t, rotate: round(t.rotate) }).toEqual({ ...want, rotate: round(want.rotate) });
    // The pivot of a scale and the layer under an anchor move stay where they were.
    if (d.part === "anchor") expect(corners(box, t, CANVAS).map((p) => round(p.x))).toEqual(corners(box, d.start, CANVAS).map((p) => round(p.x)));
  });

  // The frame spans 50..150 × 0..100 on the 200 × 100 canvas.
  it.each<[string, DragStart, number, number, Partial<Modifiers>, Vec, Vec, number]>([
    ["an edge landing 4 px short of the canvas edge snaps onto it", start("e", T(), 150, 50), 196, 50, {}, { x: 1.5, y: 1 }, { x: 0.625, y: 0.5 }, 200],
    ["with Control held the edge stays where the pointer put it", start("e", T(), 150, 50), 196, 50, { ctrl: true }, { x: 1.46, y: 1 }, { x: 0.615, y: 0.5 }, 196],
    ["a free corner meets guides on both axes at once", start("se", T({ scale: { x: 1, y: 0.5 }, translate: { x: 0.5, y: 0.25 } }), 150, 50), 197, 97, { shift: true }, { x: 1.5, y: 1 }, { x: 0.625, y: 0.5 }, 200],
    ["nothing within reach of a guide: the pointer's scale stands", start("e", T({ translate: { x: 0.49, y: 0.5 } }), 148, 50), 160, 50, { alt: true }, { x: 1.24, y: 1 }, { x: 0.49, y: 0.5 }, 160],
  ])("scaling: %s", (_, d, x, y, m, scale, translate, right) => {
    const t = after(d, x, y, m);
    expect({ x: round(t.scale.x), y: round(t.scale.y) }).toEqual(scale);
    expect({ x: round(t.translate.x), y: round(t.translate.y) }).toEqual(translate);
    expect(round(corners(box, t, CANVAS)[1].x)).toBe(right);
  });

  it("reports the guides a snapped scale meets", () => {
    const guides = drag(start("se", T({ scale: { x: 1, y: 0.5 }, translate: { x: 0.5, y: 0.25 } }), 150, 50), { x: 197, y: 97 }, { ...NONE, shift: true }).guides;
    expect(guides).toEqual([{ axis: "x", at: 200 }, { axis: "y", at: 0 }, { axis: "y", at: 50 }, { axis: "y", at: 100 }]);
  });

  it("keeps a crop frame inside the canvas", () => {
    const crop = { x: 0, y: 0, w: 200, h: 100 };
    const half = T({ scale: { x: 0.5, y: 0.5 } });
    const moved = drag({ part: "body", box: crop, start: half, pointer: { x: 0, y: 0 }, canvas: CANVAS, pxPerUnit: 1, keepInside: true }, { x: 400, y: 0 }, { ...NONE, ctrl: true });
    expect(corners(crop, moved.transform, CANVAS)[1].x).toBeCloseTo(200, 6);
    const big = drag({ part: "body", box: crop, start: T({ scale: { x: 2, y: 2 } }), pointer: { x: 0, y: 0 }, canvas: CANVAS, pxPerUnit: 1, keepInside: true }, { x: 30, y: 10 }, { ...NONE, ctrl: true });
    expect(big.transform.translate).toEqual({ x: 0.5, y: 0.5 });
    const grown = drag({ part: "se", box: crop, start: half, pointer: { x: 150, y: 75 }, canvas: CANVAS, pxPerUnit: 1, keepInside: true }, { x: 300, y: 150 }, NONE);
    expect(corners(crop, grown.transform, CANVAS)[2].x).toBeLessThanOrEqual(200.5);
    expect(grown.transform.scale.x).toBeGreaterThan(0.7);
  });
});

describe("drag recording", () => {
  function setup(items: EffectItem[], selected: string[]) {
    const $doc = atom(docWith(items, selected));
    const editor = new DocumentEditor($doc, {}, quiet);
    editor.reset($doc.get());
    let n = 0;
    return { editor, drags: new TransformDrags(editor, (prefix) => `${prefix}-copy${++n}`) };
  }
  const transformOf = (editor: DocumentEditor, id: string) => readTransform((editor.document.items.find((i) => i.id === id) as EffectItem).parameters.transform);

  it("records a whole drag as one step that undo takes back", () => {
    const { editor, drags } = setup([layer("a")], ["a"]);
    expect(drags.begin("body", { x: 100, y: 50 }, 1, NONE)).toBe(true);
    expect(editor.$historyState.get().canUndo).toBe(false); // the modal edit holds undo
    for (const x of [110, 120, 130]) drags.update({ x, y: 50 }, { ...NONE, ctrl: true });
    drags.end();
    expect(transformOf(editor, "a").translate.x).toBeCloseTo(0.65, 9);
    expect(editor.history.current?.label).toBe("Transformed Layer a");
    expect(editor.history.undoStack.length).toBe(1);
    editor.undo();
    expect(transformOf(editor, "a")).toEqual(T());
  });

  it("moves a text layer's placement with its frame", () => {
    const { editor, drags } = setup([layer("t", { type: "text" }, { text: "Hello", fontSizePx: 20 })], ["t"]);
    expect(drags.begin("body", { x: 100, y: 50 }, 1, NONE)).toBe(true);
    drags.update({ x: 140, y: 30 }, { ...NONE, ctrl: true });
    drags.end();
    expect(transformOf(editor, "t").translate).toEqual({ x: 0.7, y: 0.3 });
    editor.undo();
    expect(transformOf(editor, "t")).toEqual(T());
  });

  it.each([
    { name: "Shift on a corner stretches a free layer", lockAspect: false, part: "se", to: { x: 180, y: 110 }, shift: true, scale: [1.3, 1.1] },
    { name: "Shift on a corner keeps a locked layer's shape", lockAspect: true, part: "se", to: { x: 180, y: 110 }, shift: true, scale: [1.3, 1.3] },
    { name: "an edge stretches a free layer", lockAspect: false, part: "e", to: { x: 180, y: 50 }, shift: false, scale: [1.3, 1] },
    { name: "an edge scales a locked layer both ways", lockAspect: true, part: "e", to: { x: 180, y: 50 }, shift: false, scale: [1.3, 1.3] },
  ] as const)("$name", ({ lockAspect, part, to, shift, scale }) => {
    const { editor, drags } = setup([layer("a", {}, { lockAspect })], ["a"]);
    // The 100×100 picture sits at x 50–150 of the 200×100 canvas.
    drags.begin(part, { x: 150, y: part === "e" ? 50 : 100 }, 1, NONE);
    drags.update(to, { ...NONE, shift, ctrl: true });
    drags.end();
    const s = transformOf(editor, "a").scale;
    [s.x, s.y].forEach((v, i) => expect(v).toBeCloseTo(scale[i], 6));
  });

  it("Escape during a scale drag puts the layer back exactly", () => {
    const { editor, drags } = setup([layer("a", {}, { transform: { translate: { x: 0.4, y: 0.6 }, rotate: 12, scale: { x: 1.2, y: 0.8 }, anchor: { x: 0.3, y: 0.7 } } })], ["a"]);
    const before = transformOf(editor, "a");
    drags.begin("se", { x: 150, y: 100 }, 1, NONE);
    drags.update({ x: 190, y: 130 }, NONE);
    drags.cancel();
    expect(transformOf(editor, "a")).toEqual(before);
    expect(drags.dragging).toBe(false);
  });

  it("Alt-drag leaves the layer in place and moves a selected copy; one undo removes it", () => {
    const { editor, drags } = setup([layer("a")], ["a"]);
    drags.begin("body", { x: 100, y: 50 }, 1, { ...NONE, alt: true });
    drags.update({ x: 140, y: 50 }, { ...NONE, ctrl: true });
    drags.end();
    const ids = editor.document.items.map((i) => i.id);
    expect(ids).toEqual(["a", "image-copy1"]);
    expect(editor.document.selectedEffectIds).toEqual(["image-copy1"]);
    expect(transformOf(editor, "a")).toEqual(T());
    expect(transformOf(editor, "image-copy1").translate.x).toBeCloseTo(0.7, 9);
    editor.undo();
    expect(editor.document.items.map((i) => i.id)).toEqual(["a"]);
  });

  it("Alt pressed during a move puts the layer back and moves a copy instead, in the same step", () => {
    const { editor, drags } = setup([layer("a")], ["a"]);
    drags.begin("body", { x: 100, y: 50 }, 1, NONE);
    drags.update({ x: 120, y: 50 }, { ...NONE, ctrl: true });
    expect(transformOf(editor, "a").translate.x).toBeCloseTo(0.6, 9);
    drags.update({ x: 140, y: 50 }, { ...NONE, ctrl: true, alt: true });
    drags.update({ x: 150, y: 50 }, { ...NONE, ctrl: true, alt: true });
    drags.end();
    expect(editor.document.items.map((i) => i.id)).toEqual(["a", "image-copy1"]);
    expect(transformOf(editor, "a")).toEqual(T());
    expect(transformOf(editor, "image-copy1").translate.x).toBeCloseTo(0.75, 9);
    expect(editor.history.undoStack.length).toBe(1);
    editor.undo();
    expect(editor.document.items.map((i) => i.id)).toEqual(["a"]);
    expect(transformOf(editor, "a")).toEqual(T());
  });

  it("scaling three layers with the joint frame is one step, each about the same pivot", () => {
    const items = [layer("a"), layer("b", {}, { transform: { ...T({ translate: { x: 0.25, y: 0.5 } }) } as never }), layer("c", { type: "crop" }, { transform: { ...T({ scale: { x: 0.5, y: 0.5 } }) } as never })];
    const { editor, drags } = setup(items, ["a", "b", "c"]);
    const frame = drags.frame(1)!;
    expect(frame.kind).toBe("multi");
    const se = frame.geometry.handles.se;
    const nw = frame.geometry.handles.nw;
    drags.begin("se", se, 1, NONE);
    drags.update({ x: (se.x + nw.x) / 2, y: (se.y + nw.y) / 2 }, NONE);
    drags.update({ x: nw.x + (se.x - nw.x) / 2, y: nw.y + (se.y - nw.y) / 2 }, NONE);
    drags.end();
    expect(editor.history.undoStack.length).toBe(1);
    expect(transformOf(editor, "a").scale).toEqual({ x: 0.5, y: 0.5 });
    expect(transformOf(editor, "c").scale).toEqual({ x: 0.25, y: 0.25 });
    // The joint frame's top-left corner is the pivot: it stays.
    const after = drags.frame(1)!.geometry.handles.nw;
    expect([round(after.x), round(after.y)]).toEqual([round(nw.x), round(nw.y)]);
    editor.undo();
    expect(transformOf(editor, "b").scale).toEqual({ x: 1, y: 1 });
  });

  it.each([
    ["one unlocked picture", [layer("a")], ["a"], "single"],
    ["a locked picture", [layer("a", { locked: true })], ["a"], null],
    ["a layer without a placement", [layer("a", { type: "colour" })], ["a"], null],
    ["two pictures", [layer("a"), layer("b")], ["a", "b"], "multi"],
    ["two pictures, one locked", [layer("a"), layer("b", { locked: true })], ["a", "b"], null],
    ["nothing selected", [layer("a")], [], null],
  ])("frame shown for %s", (_, items, selected, kind) => {
    expect(shownFrame(docWith(items, selected), 1)?.kind ?? null).toBe(kind);
    expect(shownFrame(docWith(items, selected), 1, false)).toBeNull();
  });

  it("a double click resets the transform or centres the anchor without moving the layer", () => {
    const t = { translate: { x: 0.3, y: 0.5 }, rotate: 30, scale: { x: 2, y: 2 }, anchor: { x: 0, y: 0 } };
    const { editor, drags } = setup([layer("a", {}, { transform: t })], ["a"]);
    const box = contentBox(editor.document.items[0] as EffectItem, CANVAS)!;
    const before = corners(box, transformOf(editor, "a"), CANVAS);
    expect(drags.centreAnchor("a")).toBe(true);
    expect(transformOf(editor, "a").anchor).toEqual({ x: 0.5, y: 0.5 });
    corners(box, transformOf(editor, "a"), CANVAS).forEach((p, i) => {
      expect(p.x).toBeCloseTo(before[i].x, 6);
      expect(p.y).toBeCloseTo(before[i].y, 6);
    });
    expect(drags.centreAnchor("a")).toBe(false);
    expect(drags.reset("a")).toBe(true);
    expect(transformOf(editor, "a")).toEqual(T());
  });
});

describe("text frames from the renderer's measurement", () => {
  // The renderer's fingerprint of { text: "Hi", fontSizePx: 20 } with every other setting at its
  // default, as the backend prints it.
  const HI_20 = "Hi\t\t20.0000\tpx\t0.0000\t0\t400\t1.2000\tnone\tleft\t0\t0\t0.0000";
  const measured = (paramsFingerprint: string, over: Partial<TextBounds> = {}): TextBoundsMap => ({
    t: { widthNorm: 0.1, heightNorm: 0.3, baselineNorm: 0.8, hasMeasurement: true, paramsFingerprint, ...over },
  });
  const text = (parameters: EffectItem["parameters"]) => layer("t", { type: "text" }, parameters);

  it("prints the settings as the renderer does, defaults and tabs in the text included", () => {
    expect(textFingerprint({ text: "Hi", fontSizePx: 20 })).toBe(HI_20);
    expect(textFingerprint({ text: "a\tb", fontFamily: "Anton", italic: true, baselineShift: -0.5 })).toBe(
      "a\tb\tAnton\t64.0000\tpx\t0.0000\t1\t400\t1.2000\tnone\tleft\t0\t0\t-0.5000",
    );
    // The renderer rounds to a 32-bit float before printing (0.00005 as a double prints 0.0001).
    expect(textFingerprint({ fontSizePx: 0.00005, weight: 700.9 }).split("\t").slice(2, 7)).toEqual(["0.0000", "px", "0.0000", "0", "700"]);
  });

  it.each([
    // The estimate is 24 × 20 (0.6 of the size per character); the measurement 20 × 30 on 200 × 100.
    ["the measurement of the same settings", { text: "Hi", fontSizePx: 20 }, measured(HI_20), { x: 90, y: 35, w: 20, h: 30 }],
    ["the measurement scaled when only the size changed", { text: "Hi", fontSizePx: 40 }, measured(HI_20), { x: 80, y: 20, w: 40, h: 60 }],
    ["placed by the text's anchor", { text: "Hi", fontSizePx: 20, anchor: "bottom-right" }, measured(HI_20), { x: 80, y: 20, w: 20, h: 30 }],
    ["the estimate once the text changed", { text: "Ho", fontSizePx: 20 }, measured(HI_20), { x: 88, y: 40, w: 24, h: 20 }],
    ["the estimate once the alignment changed", { text: "Hi", fontSizePx: 20, textAlign: "center" }, measured(HI_20), { x: 88, y: 40, w: 24, h: 20 }],
    ["the estimate for a render that measured nothing", { text: "Hi", fontSizePx: 20 }, measured(HI_20, { hasMeasurement: false }), { x: 88, y: 40, w: 24, h: 20 }],
    ["the estimate for an empty measurement", { text: "Hi", fontSizePx: 20 }, measured(HI_20, { widthNorm: 0 }), { x: 88, y: 40, w: 24, h: 20 }],
    ["the estimate for a text whose tabs hide the size", { text: "Hi\t20.0000", fontSizePx: 20 }, measured(HI_20), { x: 40, y: 40, w: 120, h: 20 }],
  ])("%s", (_, parameters, bounds, box) => {
    const item = text(parameters);
    expect(contentBox(item, CANVAS, bounds)).toEqual(box);
    expect(shownFrame({ ...docWith([item], ["t"]) }, 1, true, bounds)?.layers[0].box).toEqual(box);
  });

  it("turns and scales a text about the point its anchor names, where the renderer puts translate", () => {
    // A top-left text at translate 0.5, 0.5 starts at the canvas centre; a quarter turn clockwise
    // and a double scale keep that corner there, whatever the stored anchor fraction says.
    const item = text({ text: "Hi", fontSizePx: 20, anchor: "top-left", transform: { ...T({ rotate: 90, scale: { x: 2, y: 2 } }), anchor: { x: 0.5, y: 0.5 } } as never });
    const g = shownFrame(docWith([item], ["t"]), 1, true, measured(HI_20))!.geometry;
    expect(g.corners.map((p) => [round(p.x), round(p.y)])).toEqual([
      [100, 50],
      [100, 90],
      [40, 90],
      [40, 50],
    ]);
    expect([round(g.anchor.x), round(g.anchor.y)]).toEqual([100, 50]);
  });

  it("a corner drag changes a text's font size with the scale left at 1 and the far corner fixed; an edge drag changes the scale", () => {
    const $doc = atom(docWith([text({ text: "Hi", fontSizePx: 20 })], ["t"]));
    const editor = new DocumentEditor($doc, {}, quiet);
    editor.reset($doc.get());
    const drags = new TransformDrags(editor, (prefix) => `${prefix}-copy`);
    const item = () => editor.document.items[0] as EffectItem;
    const nw = () => shownFrame(editor.document, 1)!.geometry.corners[0];
    const before = nw();
    // The estimated box is 24 x 20 about the centre: its south-east corner at (112, 60).
    expect(drags.begin("se", { x: 112, y: 60 }, 1, NONE)).toBe(true);
    drags.update({ x: 136, y: 80 }, { ...NONE, ctrl: true });
    drags.end();
    expect(item().parameters.fontSizePx).toBeCloseTo(40, 9);
    expect(readTransform(item().parameters.transform).scale).toEqual({ x: 1, y: 1 });
    expect([nw().x, nw().y].map(round)).toEqual([before.x, before.y].map(round));
    expect(editor.history.undoStack.length).toBe(1);
    // Now 48 x 40 from (88, 40): the east edge's middle at (136, 60), the pivot the west edge.
    drags.begin("e", { x: 136, y: 60 }, 1, NONE);
    drags.update({ x: 160, y: 60 }, { ...NONE, ctrl: true });
    drags.end();
    expect(item().parameters.fontSizePx).toBeCloseTo(40, 9);
    expect(readTransform(item().parameters.transform).scale.x).toBeCloseTo(1.5, 9);
  });

  it("moves a text pressed on its anchor point instead of moving the anchor, and never recentres it", () => {
    const $doc = atom(docWith([text({ text: "Hi", fontSizePx: 20 })], ["t"]));
    const editor = new DocumentEditor($doc, {}, quiet);
    editor.reset($doc.get());
    const drags = new TransformDrags(editor, (prefix) => `${prefix}-copy`);
    expect(drags.begin("anchor", { x: 100, y: 50 }, 1, NONE)).toBe(true);
    drags.update({ x: 120, y: 60 }, { ...NONE, ctrl: true });
    drags.end();
    const t = readTransform((editor.document.items[0] as EffectItem).parameters.transform);
    expect(t.translate).toEqual({ x: 0.6, y: 0.6 });
    expect(drags.centreAnchor("t")).toBe(false);
  });
});

describe("text bounds events", () => {
  it.each([
    ["a full event", { effectId: "t", contentWidthNorm: 0.5, contentHeightNorm: 0.25, baselineNorm: 0.8, hasMeasurement: true, paramsFingerprint: "f" }, ["t", { widthNorm: 0.5, heightNorm: 0.25, baselineNorm: 0.8, hasMeasurement: true, paramsFingerprint: "f" }]],
    ["a baseline past the block and negative sizes", { effectId: "t", contentWidthNorm: -1, contentHeightNorm: "x", baselineNorm: 1.4, hasMeasurement: 1 }, ["t", { widthNorm: 0, heightNorm: 0, baselineNorm: 1, hasMeasurement: false, paramsFingerprint: "" }]],
    ["an event without a layer", { contentWidthNorm: 0.5 }, null],
    ["an event with an empty layer id", { effectId: "" }, null],
    ["no object", [1, 2], null],
  ])("reads %s", (_, payload, expected) => {
    expect(readTextBounds(payload)).toEqual(expected);
  });

  it("drops the bounds of layers that left the stack, keeping those inside groups and masks", () => {
    const b = { widthNorm: 1, heightNorm: 1, baselineNorm: 0, hasMeasurement: true, paramsFingerprint: "" };
    const bounds = { kept: b, grouped: b, masked: b, gone: b };
    const items = [
      { ...layer("kept"), mask: { children: [layer("masked")] } },
      { kind: "group", id: "g", name: "g", enabled: true, order: 1, blendMode: "normal", opacity: 1, children: [layer("grouped")] },
    ] as unknown as EffectItem[];
    expect(Object.keys(keepTextBounds(bounds, items)).sort()).toEqual(["grouped", "kept", "masked"]);
    const unchanged = { kept: b };
    expect(keepTextBounds(unchanged, items)).toBe(unchanged);
  });
});
