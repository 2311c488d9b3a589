// The shape layer's records: adding at the limit, reading stored lists, each shape's box and hit
// test on a canvas shown at another size than its source, moving in each axis's unit, star points.
import { describe, expect, it } from "vitest";
import {
  addedShape,
  drawnShape,
  hitShape,
  MAX_SHAPES,
  movedShape,
  newShapeId,
  readStoredShapes,
  shapeBox,
  shapeCountText,
  shapeOutline,
  SHAPE_LAYER_DEFAULTS,
  type ShapeRecord,
} from "../src/canvas/shape_layer";
import { anchoredShape, centredAnchorEdit, clearShapesEdit, duplicateShapeEdit, featherInUnit, featherUnitEdit, removeShapeEdit, reorderShapeEdit, shapeUnitEdit, type ShapeEdit } from "../src/canvas/shape_edits";
import type { AnimationProject, AnimationTrack } from "../src/animation/records";
import { keepShapeSelection } from "../src/canvas/shape_selection";
import { movedShapes, multiShapeFrame, reanchoredShape, resizedShape, rotatedShape, rotatedShapes, singleShapeFrame } from "../src/canvas/shape_frame";
import { snapShapeBox } from "../src/canvas/shape_snap";
import type { EffectItem } from "../src/document/tree";

const canvas = { width: 500, height: 250 };
const source = { width: 1000, height: 500 };

describe("adding shapes", () => {
  it("adds the default kind at the centre and refuses the 257th", () => {
    const layer = { ...SHAPE_LAYER_DEFAULTS, defaultKind: "star" as const, defaultColor: "#ff000080" };
    const s = addedShape(layer, source, "shape-1")!;
    expect(s).toMatchObject({ kind: "star", x: 500, y: 250, width: 200, widthUnit: "px", anchorX: 0.5, color: "#ff000080" });
    expect(s.starPoints).toBe(5);
    const full = { ...layer, shapes: Array.from({ length: MAX_SHAPES }, () => s) };
    expect(addedShape(full, source)).toBeNull();
  });

  it("names shapes by time and seven base-36 characters", () => {
    expect(newShapeId(1700000000000, () => 0.5)).toBe("shape-1700000000000-iiiiiii");
    expect(newShapeId()).toMatch(/^shape-\d+-[0-9a-z]{7}$/);
  });

  it("counts shapes in words", () => {
    expect([0, 1, 3].map(shapeCountText)).toEqual(['No shapes yet. Click "Add Shape" or drag on the canvas.', "1 shape", "3 shapes"]);
  });
});

describe("stored lists", () => {
  it("reads index-keyed objects in order, fractions as percent and missing anchors as the centre, unturned without a rotation", () => {
    const shapes = readStoredShapes({ "1": { kind: "ellipse", x: 0.5 }, "0": { kind: "line", x: 0.25, xUnit: "px", anchorX: 0 } });
    expect(shapes.map((s) => s.kind)).toEqual(["line", "ellipse"]);
    expect(shapes[0]).toMatchObject({ x: 0.25, xUnit: "px", anchorX: 0, anchorY: 0.5 });
    expect(shapes[1]).toMatchObject({ x: 50, xUnit: "%", anchorX: 0.5 });
    expect(shapes.map((s) => s.rotation)).toEqual([0, 0]);
    expect(readStoredShapes([{ kind: "rect", rotation: 30 }])[0].rotation).toBe(30);
    expect(readStoredShapes(null)).toEqual([]);
  });
});

const star = (over: Partial<ShapeRecord> = {}): ShapeRecord => ({ ...addedShape(SHAPE_LAYER_DEFAULTS, source, "s")!, kind: "star", ...over });

describe("geometry", () => {
  it("places the box from its anchor on a canvas shown at half size", () => {
    const box = shapeBox(star({ anchorX: 0, anchorY: 0, x: 100, y: 100 }), canvas, source);
    expect(box.width).toBeCloseTo(100);
    expect(box.cx).toBeCloseTo(100);
    expect(box.cy).toBeCloseTo(100);
    const percent = shapeBox(star({ x: 50, xUnit: "%", width: 10, widthUnit: "%" }), canvas, source);
    expect(percent.cx).toBeCloseTo(250);
    expect(percent.width).toBeCloseTo(50);
  });

  it("hits the topmost shape and misses outside a rotated box", () => {
    const a = star({ id: "a" }), b = star({ id: "b", x: 560 });
    expect(hitShape([a, b], 270, 125, canvas, source)?.id).toBe("b");
    expect(hitShape([a, b], 210, 125, canvas, source)?.id).toBe("a");
    const turned = star({ id: "t", width: 400, height: 20, rotation: 90 });
    expect(hitShape([turned], 250, 200, canvas, source)?.id).toBe("t");
    expect(hitShape([turned], 330, 125, canvas, source)).toBeNull();
  });

  it("moves in each axis's own unit so the shape follows the pointer", () => {
    const s = star({ y: 50, yUnit: "%" });
    const moved = movedShape(s, 10, 25, canvas, source);
    expect(moved.x).toBeCloseTo(520);
    expect(moved.y).toBeCloseTo(60);
    const before = shapeBox(s, canvas, source), after = shapeBox(moved, canvas, source);
    expect(after.cx - before.cx).toBeCloseTo(10);
    expect(after.cy - before.cy).toBeCloseTo(25);
  });

  it("stretches star and polygon points to fill the box", () => {
    const pts = shapeOutline("star", 5, 0.5, 100, 40);
    expect(pts).toHaveLength(10);
    const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
    expect(Math.min(...xs)).toBeCloseTo(-50);
    expect(Math.max(...xs)).toBeCloseTo(50);
    expect(Math.min(...ys)).toBeCloseTo(-20);
    expect(Math.max(...ys)).toBeCloseTo(20);
    expect(pts[0][1]).toBeCloseTo(-20); // the first point is at the top
    expect(shapeOutline("polygon", 1, 0.5, 10, 10)).toHaveLength(3);
  });
});

describe("the shape selection after the stack changed", () => {
  const shapeLayerItem = (id: string, ids: string[], type = "shape"): EffectItem => ({
    kind: "effect", id, name: id, type, enabled: true, order: 0, blendMode: "normal", opacity: 1,
    parameters: { shapes: ids.map((s) => ({ id: s, kind: "rectangle" })) as never },
  });
  it.each([
    ["keeps shapes still there", [shapeLayerItem("a", ["s1", "s2"])], { a: ["s1", "s2"] }],
    ["drops a shape an undo took away", [shapeLayerItem("a", ["s1"])], { a: ["s1"] }],
    ["drops a layer that left the stack", [shapeLayerItem("b", ["s1"])], {}],
    ["drops a layer that is no longer a shape layer", [shapeLayerItem("a", ["s1", "s2"], "text")], {}],
  ])("%s", (_, items, expected) => {
    expect(keepShapeSelection({ a: ["s1", "s2"] }, items)).toEqual(expected);
  });
  it("gives back the same selection when nothing went", () => {
    const selection = { a: ["s1"] };
    expect(keepShapeSelection(selection, [shapeLayerItem("a", ["s1", "s2"])])).toBe(selection);
  });
});

describe("shape list edits", () => {
  const rect = (over: Partial<ShapeRecord> = {}): ShapeRecord => ({ ...addedShape(SHAPE_LAYER_DEFAULTS, source, "r")!, ...over });
  const stateWith = (shapes: ShapeRecord[]) => ({
    items: [{ kind: "effect", id: "L", name: "L", type: "shape", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: { ...SHAPE_LAYER_DEFAULTS, shapes } } as unknown as EffectItem],
    selectedEffectId: "L",
    selectedEffectIds: ["L"],
  });
  const idsAfter = (e: { items: readonly unknown[] } | null) => (e ? ((e.items[0] as EffectItem).parameters.shapes as unknown as ShapeRecord[]).map((s) => s.id) : null);
  const three = stateWith(["a", "b", "c"].map((id) => rect({ id })));

  it.each([
    ["b sent backward", "b", -1, ["b", "a", "c"]],
    ["b brought forward", "b", 1, ["a", "c", "b"]],
    ["the first sent backward", "a", -1, null],
    ["the last brought forward", "c", 1, null],
    ["an unknown shape", "x", 1, null],
  ] as const)("reorders: %s", (_, id, by, expected) => {
    const e = reorderShapeEdit(three, "L", id, by);
    expect(idsAfter(e)).toEqual(expected);
    if (e) expect(e.label).toBe("Reorder shape");
  });

  it("duplicates right after the shape, and not past 256", () => {
    const made = duplicateShapeEdit(three, "L", "a", "a2")!;
    expect(idsAfter(made.edit)).toEqual(["a", "a2", "b", "c"]);
    expect(made.edit.label).toBe("Duplicate shape");
    expect({ ...made.shape, id: "a" }).toEqual(rect({ id: "a" }));
    const full = stateWith(Array.from({ length: MAX_SHAPES }, (_, i) => rect({ id: `s${i}` })));
    expect(duplicateShapeEdit(full, "L", "s0")).toBeNull();
  });

  it("clears every shape as one step, and does nothing without shapes", () => {
    const e = clearShapesEdit(three, "L")!;
    expect([idsAfter(e), e.label]).toEqual([[], "Clear shapes"]);
    expect(clearShapesEdit(stateWith([]), "L")).toBeNull();
  });

  it.each([
    ["a rectangle to its top-left corner", rect({ width: 200, height: 100 }), 0, 0],
    ["a turned rectangle to its bottom-right corner", rect({ width: 200, height: 100, rotation: 30 }), 1, 1],
    ["a rectangle in % units", rect({ x: 40, xUnit: "%", y: 60, yUnit: "%", width: 10, widthUnit: "%", height: 20, heightUnit: "%", rotation: 75 }), 0.2, 0.9],
    ["a line to its start", rect({ kind: "line", width: 120, height: -50, rotation: 10 }), 0, 0.5],
  ])("moving the anchor of %s leaves the shape in place", (_, s, ax, ay) => {
    const moved = anchoredShape(s, ax, ay, source);
    expect([moved.anchorX, moved.anchorY]).toEqual([ax, ay]);
    const [a, b] = [shapeBox(s, source, source), shapeBox(moved, source, source)];
    expect(b.cx).toBeCloseTo(a.cx, 9);
    expect(b.cy).toBeCloseTo(a.cy, 9);
    if (ax !== 0.5 || ay !== 0.5) expect([moved.x, moved.y]).not.toEqual([s.x, s.y]);
  });

  it("centres the anchor as its own step with the shape staying put, and does nothing when centred", () => {
    const s = rect({ id: "a", width: 200, height: 100, rotation: 30, anchorX: 0, anchorY: 1 });
    const e = centredAnchorEdit(stateWith([s]), "L", "a", source)!;
    const after = (e.items[0] as EffectItem).parameters.shapes as unknown as ShapeRecord[];
    expect([e.label, after[0].anchorX, after[0].anchorY]).toEqual(["Center shape anchor", 0.5, 0.5]);
    expect(shapeBox(after[0], source, source).cx).toBeCloseTo(shapeBox(s, source, source).cx, 9);
    expect(centredAnchorEdit(stateWith([rect({ id: "a" })]), "L", "a", source)).toBeNull();
  });

  // Tracks name shapes by place: a list edit must carry each shape's keyframes to its new place.
  describe("with animated shapes", () => {
    const key = (id: string, t: number, value: number) => ({ id, timestamp: t, value, interpolation: "linear" as const });
    const track = (id: string, path: string, effectId = "L"): AnimationTrack => ({ id, effectId, parameterPath: path, keyframes: [key(`${id}-k0`, 0, 1), { ...key(`${id}-k1`, 2, 5), presetInstanceId: "region-1" }] });
    const animation: AnimationProject = {
      id: "p", name: "p", duration: 5, frameRate: 30, frameStep: 1, presetInstances: [], createdAt: "", updatedAt: "",
      tracks: [track("ax", "shapes.0.x"), track("by", "shapes.1.y"), track("cw", "shapes.2.width"), track("other", "shapes.0.x", "M"), track("op", "opacity")],
    };
    const doc = { ...three, animation };
    const paths = (e: ShapeEdit | null) => e?.animation?.tracks.map((t) => `${t.id}:${t.effectId}:${t.parameterPath}`);

    it.each([
      ["removing the first", () => removeShapeEdit(doc, "L", "a"), ["by:L:shapes.0.y", "cw:L:shapes.1.width", "other:M:shapes.0.x", "op:L:opacity"]],
      ["sending the last backward", () => reorderShapeEdit(doc, "L", "c", -1), ["ax:L:shapes.0.x", "by:L:shapes.2.y", "cw:L:shapes.1.width", "other:M:shapes.0.x", "op:L:opacity"]],
      ["clearing", () => clearShapesEdit(doc, "L"), ["other:M:shapes.0.x", "op:L:opacity"]],
    ] as const)("%s moves or drops the tracks with their shapes", (_, run, expected) => {
      expect(paths(run())).toEqual(expected);
    });

    it("duplicating gives the copy its own copies of the original's keyframes and moves the later shapes' tracks", () => {
      const made = duplicateShapeEdit(doc, "L", "a", "a2")!;
      const tracks = made.edit.animation!.tracks;
      expect(tracks.map((t) => `${t.effectId}:${t.parameterPath}`)).toEqual(["L:shapes.0.x", "L:shapes.1.x", "L:shapes.2.y", "L:shapes.3.width", "M:shapes.0.x", "L:opacity"]);
      const [original, copy] = tracks;
      expect(original).toEqual(animation.tracks[0]);
      expect(copy.keyframes.map((k) => [k.timestamp, k.value, k.presetInstanceId])).toEqual([[0, 1, undefined], [2, 5, undefined]]);
      const ids = tracks.flatMap((t) => [t.id, ...t.keyframes.map((k) => k.id)]);
      expect(new Set(ids).size).toBe(ids.length);
    });

    it("leaves the animation alone when no shape changes place, and without a project", () => {
      expect("animation" in centredAnchorEdit({ ...doc, items: stateWith([rect({ id: "a", anchorX: 0 })]).items }, "L", "a", source)!).toBe(false);
      expect(duplicateShapeEdit({ ...three, animation: null }, "L", "a", "a2")!.edit.animation).toBeUndefined();
    });
  });

  it("converts the feather with its unit against the shorter side, as its own step", () => {
    expect(featherInUnit(rect({ feather: 2, featherUnit: "%" }), "px", source)).toEqual({ feather: 10, featherUnit: "px" });
    expect(featherInUnit(rect({ feather: 10, featherUnit: "px" }), "%", source)).toEqual({ feather: 2, featherUnit: "%" });
    const state = stateWith([rect({ id: "a", feather: 2, featherUnit: "%" })]);
    const e = featherUnitEdit(state, "L", "a", "px", source)!;
    expect(e.label).toBe("Changed shape feather unit to px");
    expect(((e.items[0] as EffectItem).parameters.shapes as unknown as ShapeRecord[])[0]).toMatchObject({ feather: 10, featherUnit: "px" });
    expect(featherUnitEdit(state, "L", "a", "%", source)).toBeNull();
  });

  // The animation must keep its size on the canvas: a converted value with unconverted keyframes jumps.
  describe("a unit change with the length animated", () => {
    const kf = (id: string, timestamp: number, value: number | string) => ({ id, timestamp, value, interpolation: "linear" as const });
    const animated = (path: string, values: (number | string)[]): AnimationProject => ({
      id: "p", name: "p", duration: 5, frameRate: 30, frameStep: 1, presetInstances: [], createdAt: "", updatedAt: "",
      tracks: [
        { id: "t", effectId: "L", parameterPath: path, keyframes: values.map((v, i) => kf(`k${i}`, i, v)) },
        { id: "u", effectId: "L", parameterPath: "shapes.0.feather", keyframes: [kf("j", 0, 3)] },
      ],
    });
    it.each([
      ["the feather % to px (shorter side)", { feather: 2, featherUnit: "%" }, "feather", "px", [2, 4, "x"], [10, 20, "x"]],
      ["the feather px to %", { feather: 10, featherUnit: "px" }, "feather", "%", [10, 25], [2, 5]],
      ["x px to % (width)", { x: 100, xUnit: "px" }, "x", "%", [100, 400], [10, 40]],
      ["height % to px (height)", { height: 50, heightUnit: "%" }, "height", "px", [50, 10], [250, 50]],
    ] as const)("%s converts the value and every keyframe in one step", (_, over, field, unit, values, expected) => {
      const doc = { ...stateWith([rect({ id: "z" }), rect({ id: "a", ...over })]), animation: animated(`shapes.1.${field}`, [...values]) };
      const e = shapeUnitEdit(doc, "L", "a", field, unit, source)!;
      const shape = ((e.items[0] as EffectItem).parameters.shapes as unknown as ShapeRecord[])[1];
      expect([shape[field], shape[`${field}Unit`]]).toEqual([expected[0], unit]);
      const [track, other] = e.animation!.tracks;
      expect(track.keyframes.map((k) => k.value)).toEqual(expected);
      expect(other).toBe(doc.animation.tracks[1]); // another shape's track is left alone
    });

    it("leaves the animation as it is when the length has no track, and answers null for the same unit", () => {
      const doc = { ...stateWith([rect({ id: "a", feather: 2, featherUnit: "%" })]), animation: animated("shapes.0.x", [1]) };
      const e = shapeUnitEdit({ ...doc, animation: { ...doc.animation, tracks: [doc.animation.tracks[0]] } }, "L", "a", "feather", "px", source)!;
      expect("animation" in e).toBe(false);
      expect(shapeUnitEdit(doc, "L", "a", "feather", "%", source)).toBeNull();
    });
  });
});

describe("drawing a shape by dragging", () => {
  const layerOf = (defaultKind: ShapeRecord["kind"]) => ({ ...SHAPE_LAYER_DEFAULTS, defaultKind });
  const none = { shift: false, alt: false };
  const drawn = (kind: ShapeRecord["kind"], to: [number, number], m = none) => {
    const s = drawnShape(layerOf(kind), source, { x: 100, y: 100 }, { x: to[0], y: to[1] }, m, "d");
    return s && [s.x, s.y, s.width, s.height].map((v) => Math.round(v * 1e6) / 1e6);
  };
  it.each([
    ["a rectangle from corner to corner", "rectangle", [300, 150], none, [200, 125, 200, 50]],
    ["a rectangle dragged up and left", "rectangle", [40, 60], none, [70, 80, 60, 40]],
    ["Shift: a square of the larger side, keeping the direction", "ellipse", [160, 80], { shift: true, alt: false }, [130, 70, 60, 60]],
    ["Alt: centred on the press, twice the size", "rectangle", [130, 110], { shift: false, alt: true }, [100, 100, 60, 20]],
    ["a line keeps its signed vector", "line", [40, 160], none, [70, 130, -60, 60]],
    ["Shift turns a 30 degree line to 45 keeping its length", "line", [100 + 100 * Math.cos(Math.PI / 6), 100 + 100 * Math.sin(Math.PI / 6)], { shift: true, alt: false }, [100 + 50 * Math.SQRT1_2, 100 + 50 * Math.SQRT1_2, 100 * Math.SQRT1_2, 100 * Math.SQRT1_2].map((v) => Math.round(v * 1e6) / 1e6)],
    ["a drag shorter than 0.005 of the canvas adds nothing", "rectangle", [103, 101], none, null],
  ] as const)("%s", (_, kind, to, m, expected) => {
    expect(drawn(kind, to as [number, number], m)).toEqual(expected);
  });
  it("draws with the layer's defaults in px, anchor centred, and not past 256", () => {
    const layer = { ...layerOf("star"), defaultColor: "#ff0000", defaultOpacity: 0.5 };
    expect(drawnShape(layer, source, { x: 0, y: 0 }, { x: 50, y: 50 }, none, "d")).toMatchObject({ kind: "star", color: "#ff0000", opacity: 0.5, xUnit: "px", widthUnit: "px", anchorX: 0.5, rotation: 0 });
    const full = { ...layer, shapes: Array.from({ length: MAX_SHAPES }, () => addedShape(layer, source)!) };
    expect(drawnShape(full, source, { x: 0, y: 0 }, { x: 50, y: 50 }, none)).toBeNull();
  });
});

describe("snapping a moved shape", () => {
  const area = { width: 1000, height: 500 };
  const r = (x0: number, x1: number, y0 = 100, y1 = 200) => ({ x0, x1, y0, y1 });
  it.each([
    // Halfway between two shapes beside it: equal gaps, labelled with the gap.
    ["centred in the gap between two neighbours", r(322, 382, 110, 190), [r(100, 200), r(500, 600)], -2, 0, [{ axis: "x", at: 350, priority: 0, label: "120 px" }, { axis: "y", at: 150, priority: 1 }]],
    // The canvas middle and the spacing both 3 px away: spacing wins the tie.
    ["after the second at their gap, over the canvas middle", r(503, 563, 120, 180), [r(100, 200), r(300, 400)], -3, 0, [{ axis: "x", at: 500, priority: 0, label: "100 px" }, { axis: "y", at: 150, priority: 1 }]],
    ["the canvas edge", r(3, 63, 300, 360), [], -3, 0, [{ axis: "x", at: 0, priority: 2 }]],
    ["another shape's edge over the canvas edge at the same distance", r(4, 64, 300, 360), [r(0, 50, 400, 450)], -4, 0, [{ axis: "x", at: 0, priority: 1 }]],
    ["its start on another's end", r(205, 265, 300, 360), [r(100, 200, 400, 450)], -5, 0, [{ axis: "x", at: 200, priority: 1 }]],
    ["nothing within the radius", r(322, 382, 310, 370), [r(100, 200), r(500, 600)], 0, 0, []],
    // Shapes that do not overlap it vertically give no spacing.
    ["no spacing from shapes above it", r(322, 382, 300, 360), [r(100, 200), r(500, 600)], 0, 0, []],
  ])("%s", (_, box, others, dx, dy, guides) => {
    expect(snapShapeBox(box, others, area, 6)).toEqual({ dx, dy, guides });
  });
});

describe("shape frames", () => {
  const src = { width: 1000, height: 500 };
  const base = (over: Partial<ShapeRecord> = {}): ShapeRecord => ({ ...addedShape(SHAPE_LAYER_DEFAULTS, src, "s")!, width: 200, height: 100, ...over });
  const pts = (ps: { x: number; y: number }[]) => ps.map((p) => [Math.round(p.x * 1e6) / 1e6, Math.round(p.y * 1e6) / 1e6]);
  const centreOf = (s: ShapeRecord) => {
    const b = shapeBox(s, src, src);
    return [Math.round(b.cx * 1e6) / 1e6, Math.round(b.cy * 1e6) / 1e6, Math.round(b.width * 1e6) / 1e6, Math.round(b.height * 1e6) / 1e6];
  };

  it("draws one shape's turned box with its rotation handle out from the top edge, and no size handles for a line", () => {
    const f = singleShapeFrame(base({ rotation: 90 }), src, 2);
    expect(pts(f.corners)).toEqual([[550, 150], [550, 350], [450, 350], [450, 150]]);
    expect(pts([f.rotate, f.anchor])).toEqual([[563, 250], [500, 250]]);
    expect(f.handles).toHaveLength(8);
    expect(singleShapeFrame(base({ kind: "line" }), src, 1).handles).toEqual([]);
  });

  it.each([
    ["a quarter turn about the anchor", base(), [600, 250], [500, 350], false, 90],
    ["Shift snaps 22 degrees to 15", base(), [600, 250], [500 + 100 * Math.cos(0.384), 250 + 100 * Math.sin(0.384)], true, 15],
    ["Shift snaps 23 degrees to 30", base(), [600, 250], [500 + 100 * Math.cos(0.402), 250 + 100 * Math.sin(0.402)], true, 30],
    ["a turn past zero stays within 0..360", base({ rotation: 10 }), [600, 250], [500, 150], false, 280],
  ] as const)("rotates: %s", (_, s, from, to, shift, rotation) => {
    // Pressed right of the anchor at (500, 250) and turned about it.
    const r = rotatedShape(s, { x: from[0], y: from[1] }, { x: to[0], y: to[1] }, shift, src);
    expect(r.rotation).toBeCloseTo(rotation, 6);
  });

  it("turns a line's vector instead of its rotation", () => {
    const r = rotatedShape(base({ kind: "line", width: 100, height: 0 }), { x: 600, y: 250 }, { x: 500, y: 350 }, false, src);
    expect([r.rotation, Math.round(r.width * 1e6) / 1e6, r.height]).toEqual([0, 0, 100]);
  });

  it("moves the anchor to the pointer, kept in the box, the shape staying in place", () => {
    const s = base({ rotation: 30 });
    const corner = singleShapeFrame(s, src, 1).corners[0];
    const r = reanchoredShape(s, corner, src);
    expect([r.anchorX, r.anchorY].map((v) => Math.round(v * 1e9) / 1e9)).toEqual([0, 0]);
    expect(centreOf(r)).toEqual(centreOf(s));
    expect(reanchoredShape(s, { x: -500, y: 250 }, src).anchorX).toBe(0);
  });

  it.each([
    // 200 x 100 centred at (500, 250).
    ["a corner scales both sides about the opposite corner", "se", [600, 300], [700, 350], { shift: false, alt: false }, [550, 275, 300, 150]],
    ["a corner takes the ratio farther from 1 for both", "se", [600, 300], [700, 310], { shift: false, alt: false }, [550, 275, 300, 150]],
    ["Shift frees a corner's axes", "se", [600, 300], [700, 310], { shift: true, alt: false }, [550, 255, 300, 110]],
    ["an edge scales one axis", "e", [600, 250], [650, 260], { shift: false, alt: false }, [525, 250, 250, 100]],
    ["Alt scales about the centre", "se", [600, 300], [700, 350], { shift: false, alt: true }, [500, 250, 400, 200]],
  ] as const)("resizes: %s", (_, handle, from, to, m, expected) => {
    const r = resizedShape(base(), handle, { x: from[0], y: from[1] }, { x: to[0], y: to[1] }, m, src);
    expect(centreOf(r)).toEqual(expected);
  });

  it("resizes a turned shape along its own axes", () => {
    // Turned a quarter, the shape's east edge faces down the canvas.
    const r = resizedShape(base({ rotation: 90 }), "e", { x: 500, y: 350 }, { x: 520, y: 400 }, { shift: false, alt: false }, src);
    expect(centreOf(r)).toEqual([500, 275, 250, 100]);
  });

  it.each([
    ["square shapes", [base({ id: "a" }), base({ id: "b", x: 100, rotation: 180 })], true],
    ["a turned shape", [base({ id: "a" }), base({ id: "b", rotation: 45 })], false],
    ["a turned line", [base({ id: "a" }), base({ id: "b", kind: "line", rotation: 45 })], true],
  ])("several %s: edge handles %s", (_, shapes, edges) => {
    expect(multiShapeFrame(shapes, src, 1)?.edgeHandles).toBe(edges);
  });

  it("frames several shapes in the box around their turned boxes, one shape in none", () => {
    const f = multiShapeFrame([base({ id: "a", width: 100, height: 100, rotation: 45 }), base({ id: "b", x: 800, y: 100, width: 20, height: 20 })], src, 1)!;
    expect(pts([{ x: f.box.x0, y: f.box.y0 }, { x: f.box.x1, y: f.box.y1 }])).toEqual([[Math.round((500 - 50 * Math.SQRT2) * 1e6) / 1e6, 90], [810, Math.round((250 + 50 * Math.SQRT2) * 1e6) / 1e6]]);
    expect(multiShapeFrame([base()], src, 1)).toBeNull();
  });

  it("moves several shapes together, snapped to the canvas unless free, each in its own units", () => {
    const a = base({ id: "a", x: 200, y: 250 });
    const b = base({ id: "b", x: 40, xUnit: "%", y: 50, yUnit: "%" }); // 400, 250
    const c = base({ id: "c", x: 900, y: 100, width: 20, height: 20 });
    // The joint box 100..500 moved 97 left starts 3 px from the canvas's edge: it snaps onto it.
    const moved = movedShapes([a, b, c], ["a", "b"], -97, 0, src, 6);
    expect(moved.shapes.map((s) => [s.x, s.y])).toEqual([[100, 250], [30, 50], [900, 100]]);
    expect(moved.guides).toContainEqual({ axis: "x", at: 0, priority: 2 });
    expect(movedShapes([a, b, c], ["a", "b"], -97, 0, src, 6, true).shapes[0].x).toBe(103);
  });

  it("turns several shapes about their joint centre", () => {
    const a = base({ id: "a", x: 400, y: 250, width: 100 });
    const b = base({ id: "b", x: 600, y: 250, width: 100 });
    const r = rotatedShapes([a, b], ["a", "b"], { x: 700, y: 250 }, { x: 500, y: 450 }, false, src);
    expect(r.map((s) => [Math.round(s.x * 1e6) / 1e6, Math.round(s.y * 1e6) / 1e6, s.rotation])).toEqual([[500, 150, 90], [500, 350, 90]]);
  });
});
