// Drags on the shape frames: the pure result of each gesture (moves that snap or copy, line ends,
// several shapes resized about their joint box), then the overlay in the page: a drag is shown
// live and written as one step on release, Escape puts it back, Alt moves a copy (with its own
// keyframes), the anchor mark re-anchors in place, and several shapes' corner handle scales them
// all as one "Transform <n> shapes".
import { beforeEach, describe, expect, it, vi } from "vitest";
import { lineEnds, resizedShapes, shapeOutlinePoints, singleShapeFrame } from "../src/canvas/shape_frame";
import { shapeFrameDrag, type ShapeDragStart } from "../src/canvas/shape_frame_drag";
import { addedShape, MAX_SHAPES, SHAPE_LAYER_DEFAULTS, shapeBox, type ShapeRecord } from "../src/canvas/shape_layer";
import type { EffectItem } from "../src/document/tree";
import { installFakeBackend, settle } from "./fake_backend";

const src = { width: 1000, height: 500 };
const shapeAt = (over: Partial<ShapeRecord> = {}): ShapeRecord => ({ ...addedShape(SHAPE_LAYER_DEFAULTS, src, "s")!, width: 200, height: 100, ...over });
const r6 = (v: number) => Math.round(v * 1e6) / 1e6;
const still = { shift: false, alt: false, free: false };

describe("a shape frame's gesture", () => {
  const start = (shapes: ShapeRecord[], selected: string[], target: ShapeDragStart["target"], from: readonly [number, number]): ShapeDragStart => ({
    shapes, selected, target, from: { x: from[0], y: from[1] }, source: src, snapRadius: 6, copyIds: selected.map((id) => `${id}-copy`),
  });

  it("moves one shape, snapping its box to the canvas's middle unless free", () => {
    const a = shapeAt({ id: "a", x: 300, y: 100 });
    const d = start([a], ["a"], { kind: "move" }, [300, 100]);
    // The box's middle lands 3 px left of the canvas's middle and snaps onto it.
    expect(shapeFrameDrag(d, { x: 497, y: 100 }, still).shapes[0].x).toBe(500);
    expect(shapeFrameDrag(d, { x: 497, y: 100 }, { ...still, free: true }).shapes[0].x).toBe(497);
  });

  it("moves copies with Alt, each right after its original, and the originals stay; not past 256", () => {
    const [a, b, c] = ["a", "b", "c"].map((id, i) => shapeAt({ id, x: 150 + 300 * i, width: 40, height: 40 }));
    const r = shapeFrameDrag(start([a, b, c], ["a", "c"], { kind: "move" }, [0, 0]), { x: 10, y: 20 }, { ...still, alt: true });
    expect(r.shapes.map((s) => [s.id, s.x, s.y])).toEqual([["a", 150, 250], ["a-copy", 160, 270], ["b", 450, 250], ["c", 750, 250], ["c-copy", 760, 270]]);
    expect(r.selected).toEqual(["a-copy", "c-copy"]);
    const full = Array.from({ length: MAX_SHAPES }, (_, i) => shapeAt({ id: `s${i}` }));
    const capped = shapeFrameDrag(start(full, ["s0"], { kind: "move" }, [0, 0]), { x: 10, y: 0 }, { ...still, alt: true, free: true });
    expect([capped.shapes.length, capped.selected, capped.shapes[0].x]).toEqual([MAX_SHAPES, ["s0"], 510]);
  });

  it("snaps one shape's dragged edge handle to the canvas's edge unless free", () => {
    // 200 wide about x = 500: its east edge at 600 pulled to 3 px short of the canvas's edge.
    const d = start([shapeAt({ id: "a" })], ["a"], { kind: "resize", handle: "e" }, [600, 250]);
    const width = (m: typeof still) => shapeFrameDrag(d, { x: 997, y: 260 }, m).shapes[0].width;
    expect([width(still), width({ ...still, free: true })]).toEqual([600, 597]);
  });

  it("moves a line's end, the other staying, snapped to the canvas guides only", () => {
    const line = shapeAt({ id: "l", kind: "line", x: 400, y: 200, width: 200, height: 0, rotation: 30 });
    const [s0, e0] = lineEnds(line, src);
    const r = shapeFrameDrag(start([line], ["l"], { kind: "end", end: 1 }, [e0.x, e0.y]), { x: 996, y: 300 }, still);
    const [s1, e1] = lineEnds(r.shapes[0], src);
    expect([r6(s1.x), r6(s1.y)]).toEqual([r6(s0.x), r6(s0.y)]);
    expect([r6(e1.x), r6(e1.y)]).toEqual([1000, 300]);
    expect(r.shapes[0].rotation).toBe(30);
    // Size handles do nothing to a line.
    expect(shapeFrameDrag(start([line], ["l"], { kind: "resize", handle: "se" }, [0, 0]), { x: 50, y: 50 }, still).shapes[0]).toEqual(line);
  });

  it.each([
    // A 200 × 100 box about (500, 250): the mark pressed 3 px off and dragged, keeping that offset.
    ["to the north-west corner", shapeAt({ id: "a" }), [503, 250], [403, 200], [0, 0]],
    ["past the box, clamped to its east edge", shapeAt({ id: "a" }), [500, 250], [900, 260], [1, 0.6]],
    ["of a shape turned by 90°, along its own axes", shapeAt({ id: "a", rotation: 90 }), [500, 250], [525, 350], [1, 0.25]],
  ] as const)("moves the anchor %s, the shape staying where it is", (_, s, from, to, anchor) => {
    const r = shapeFrameDrag(start([s], ["a"], { kind: "anchor" }, from), { x: to[0], y: to[1] }, still);
    const moved = r.shapes[0];
    expect([moved.anchorX, moved.anchorY].map(r6)).toEqual(anchor);
    expect(shapeOutlinePoints(moved, src).map((p) => [r6(p.x), r6(p.y)])).toEqual(shapeOutlinePoints(s, src).map((p) => [r6(p.x), r6(p.y)]));
  });
});

describe("a shape's outline", () => {
  const pts = (s: ShapeRecord) => shapeOutlinePoints(s, src).map((p) => [r6(p.x), r6(p.y)]);
  it("follows the turned box, the triangle's apex and a star's first point at the top", () => {
    const turned = shapeAt({ rotation: 30 });
    expect(pts(turned)).toEqual(singleShapeFrame(turned, src, 1).corners.map((p) => [r6(p.x), r6(p.y)]));
    expect(pts(shapeAt({ kind: "triangle" }))).toEqual([[500, 200], [600, 300], [400, 300]]);
    const star = pts(shapeAt({ kind: "star", starPoints: 5 }));
    expect([star.length, star[0]]).toEqual([10, [500, 200]]);
    expect(pts(shapeAt({ kind: "ellipse" }))[0]).toEqual([600, 250]);
  });
});

describe("several shapes resized", () => {
  // a: 100 x 100 centred at (150, 150); b: 100 x 100 centred at (350, 250). The joint box is
  // 100..400 by 100..300.
  const a = shapeAt({ id: "a", x: 150, y: 150, width: 100, height: 100 });
  const b = shapeAt({ id: "b", x: 350, y: 250, width: 100, height: 100 });
  const boxes = (shapes: ShapeRecord[]) => shapes.map((s) => {
    const x = shapeBox(s, src, src);
    return [x.cx, x.cy, x.width, x.height].map(r6);
  });
  it.each([
    ["a corner scales both by the pointer's distance from the opposite corner", "se", [400, 300], [700, 500], { shift: false, alt: false }, [a, b], [[200, 200, 200, 200], [600, 400, 200, 200]]],
    ["Shift frees a corner's axes where the frame has edge handles", "se", [400, 300], [700, 300], { shift: true, alt: false }, [a, b], [[200, 150, 200, 100], [600, 250, 200, 100]]],
    ["an edge scales one axis", "s", [250, 300], [250, 500], { shift: false, alt: false }, [a, b], [[150, 200, 100, 200], [350, 400, 100, 200]]],
    ["Alt scales about the centre", "e", [400, 200], [550, 200], { shift: false, alt: true }, [a, b], [[50, 150, 200, 100], [450, 250, 200, 100]]],
    ["a pointer past the pivot keeps a sliver", "e", [400, 200], [50, 200], { shift: false, alt: false }, [a, b], [[100.05, 150, 0.1, 100], [100.25, 250, 0.1, 100]]],
    ["a quarter-turned shape takes the ratios crosswise", "s", [250, 300], [250, 500], { shift: false, alt: false }, [a, { ...b, rotation: 90 }], [[150, 200, 100, 200], [350, 400, 200, 100]]],
  ] as const)("%s", (_, handle, from, to, m, shapes, expected) => {
    expect(boxes(resizedShapes(shapes, ["a", "b"], handle, { x: from[0], y: from[1] }, { x: to[0], y: to[1] }, m, src))).toEqual(expected);
  });

  it("scales a turned line's ends and leaves unselected shapes alone", () => {
    // From (100, 100) to (200, 100); the joint box with b is 100..400 wide, so the east handle
    // pulled from 400 to 700 doubles every length from x = 100.
    const line = shapeAt({ id: "l", kind: "line", x: 100, y: 100, width: 0, height: 100, anchorX: 0, rotation: -90 });
    const out = resizedShapes([a, line, b], ["l", "b"], "e", { x: 400, y: 200 }, { x: 700, y: 200 }, { shift: false, alt: false }, src);
    const [s, e] = lineEnds(out[1], src);
    expect([s.x, s.y, e.x, e.y].map(r6)).toEqual([100, 100, 300, 100]);
    expect(out[0]).toBe(a);
  });
});

describe("the shape frames in the page", () => {
  beforeEach(() => {
    vi.resetModules();
    installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
  });

  const layerWith = (shapes: ShapeRecord[]): EffectItem => ({
    kind: "effect", id: "L", name: "Shapes", type: "shape", enabled: true, order: 0, blendMode: "normal", opacity: 1,
    parameters: { ...SHAPE_LAYER_DEFAULTS, shapes: shapes as never },
  });
  // A 400 × 200 picture shown at scale 1 from the overlay's corner, so page and picture pixels agree.
  async function mount(shapes: ShapeRecord[], selected: string[]) {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { selectShape, toggleShape, $shapeSelection } = await import("../src/canvas/shape_selection");
    const { EffectHandlesOverlay } = await import("../src/editor/effect_handles_overlay");
    services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items: [layerWith(shapes)], selectedEffectIds: ["L"], selectedEffectId: "L" });
    selected.forEach((id, i) => (i === 0 ? selectShape("L", id) : toggleShape("L", id)));
    render(h(EffectHandlesOverlay, {}), document.getElementById("root")!);
    await settle();
    const stored = () => ((services.editor.document.items[0] as EffectItem).parameters.shapes as unknown as ShapeRecord[]).map((s) => [s.id, r6(s.x), r6(s.y), r6(s.width), r6(s.height)]);
    return { services, stored, selection: () => $shapeSelection.get().L };
  }
  const q = (selector: string) => document.querySelector(selector)!;
  const pointer = (type: string, x: number, y: number, altKey = false) => new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y, altKey });
  const drag = async (target: Element, from: [number, number], path: [number, number][], alt = false) => {
    target.dispatchEvent(pointer("pointerdown", ...from, alt));
    for (const p of path) window.dispatchEvent(pointer("pointermove", ...p, alt));
    await settle();
  };
  const a = shapeAt({ id: "a", x: 100, y: 100, width: 60, height: 40 });
  const b = shapeAt({ id: "b", x: 300, y: 60, width: 40, height: 40 });

  it("moves a shape by its box as one step, shown live, and Escape puts a second drag back", async () => {
    const { services, stored } = await mount([a, b], ["a"]);
    const undoDepth = services.editor.history.undoStack.length;
    await drag(q('[data-testid="shape-frame"] .shape-frame-body'), [110, 100], [[130, 110], [151, 131]]);
    expect(stored()[0]).toEqual(["a", 141, 131, 60, 40]);
    expect(services.editor.history.undoStack.length).toBe(undoDepth);
    window.dispatchEvent(pointer("pointerup", 151, 131));
    await settle();
    expect(services.editor.history.current).toMatchObject({ label: "Move shape" });
    expect(services.editor.history.current?.coalesceKey).toMatch(/^gizmo::shape::L::a::move::\d+$/);
    expect(services.editor.history.undoStack.length).toBe(undoDepth + 1);
    await drag(q(".shape-frame-body"), [141, 131], [[60, 30]]);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(stored()[0]).toEqual(["a", 141, 131, 60, 40]);
    services.editor.undo();
    expect(stored()[0]).toEqual(["a", 100, 100, 60, 40]);
  });

  it("drops a drag when another shape is picked or the layer is locked", async () => {
    const { services, stored } = await mount([a, b], ["a"]);
    const { selectShape } = await import("../src/canvas/shape_selection");
    const depth = services.editor.history.undoStack.length;
    await drag(q(".shape-frame-body"), [100, 100], [[150, 150]]);
    selectShape("L", "b");
    await settle();
    window.dispatchEvent(pointer("pointerup", 150, 150));
    await settle();
    expect(stored()[0]).toEqual(["a", 100, 100, 60, 40]);
    selectShape("L", "a");
    await settle();
    await drag(q(".shape-frame-body"), [100, 100], [[150, 150]]);
    const doc = services.editor.document;
    services.editor.commit({ ...doc, items: doc.items.map((i) => ({ ...i, locked: true })) }, "Lock layer");
    await settle();
    window.dispatchEvent(pointer("pointerup", 150, 150));
    await settle();
    // The lock stays, in the document and in its step; the shapes are back where they were.
    const item = services.editor.document.items[0] as EffectItem;
    expect([item.locked, item.parameters.shapes]).toEqual([true, [a, b]]);
    expect((services.editor.history.current?.snapshot.items[0] as EffectItem).parameters.shapes).toEqual([a, b]);
    expect(services.editor.history.undoStack.length).toBe(depth + 1);
  });

  it("Alt-drags a copy as one step that an undo takes back whole", async () => {
    const { services, stored, selection } = await mount([a, b], ["a"]);
    await drag(q(".shape-frame-body"), [100, 100], [[120, 100]], true);
    window.dispatchEvent(pointer("pointerup", 120, 100, true));
    await settle();
    expect(stored().map((s) => s.slice(1, 3))).toEqual([[100, 100], [120, 100], [300, 60]]);
    // The copy is picked; the original stays put.
    expect(services.editor.history.current?.label).toBe("Duplicate shape");
    expect(selection()).toEqual([stored()[1][0]]);
    services.editor.undo();
    await settle();
    expect(stored().map((s) => s[0])).toEqual(["a", "b"]);
  });

  it("drags the anchor mark as one step with the shape in place, and a double-click centres it again", async () => {
    const { services, stored } = await mount([a], ["a"]);
    const shape = () => ((services.editor.document.items[0] as EffectItem).parameters.shapes as unknown as ShapeRecord[])[0];
    const mark = () => q('[data-handle="shape-frame::anchor"]');
    // a is 60 × 40 about (100, 100): its mark dragged onto the south-east corner.
    await drag(mark(), [100, 100], [[120, 110], [130, 120]]);
    window.dispatchEvent(pointer("pointerup", 130, 120));
    await settle();
    expect([shape().anchorX, shape().anchorY, shape().x, shape().y].map(r6)).toEqual([1, 1, 130, 120]);
    expect(shapeBox(shape(), { width: 400, height: 200 }, { width: 400, height: 200 })).toMatchObject({ cx: 100, cy: 100 });
    expect(services.editor.history.current?.label).toBe("Move shape anchor");
    expect(services.editor.history.current?.coalesceKey).toMatch(/^gizmo::shape::L::a::anchor::\d+$/);
    const circle = mark().querySelector("circle:not(.handle-hit)")!;
    expect([circle.getAttribute("cx"), circle.getAttribute("cy")]).toEqual(["130", "120"]);
    const depth = services.editor.history.undoStack.length;
    mark().dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await settle();
    expect(stored()[0]).toEqual(["a", 100, 100, 60, 40]);
    expect([shape().anchorX, services.editor.history.current?.label, services.editor.history.undoStack.length]).toEqual([0.5, "Center shape anchor", depth + 1]);
  });

  it("Alt-drags a copy that takes its own copy of the original's keyframes", async () => {
    const { services, stored } = await mount([a, b], ["a"]);
    const doc = services.editor.document;
    const keyframes = [{ id: "k0", timestamp: 0, value: 100, interpolation: "linear" as const }];
    const tracks = [
      { id: "t-ax", effectId: "L", parameterPath: "shapes.0.x", keyframes },
      { id: "t-by", effectId: "L", parameterPath: "shapes.1.y", keyframes },
    ];
    const project = { id: "p", name: "p", duration: 5, frameRate: 30, frameStep: 1, presetInstances: [], createdAt: "", updatedAt: "", tracks };
    services.editor.reset({ ...doc, animation: project });
    await settle();
    await drag(q(".shape-frame-body"), [100, 100], [[120, 100]], true);
    window.dispatchEvent(pointer("pointerup", 120, 100, true));
    await settle();
    expect(stored().map((s) => s[0])).toEqual(["a", expect.any(String), "b"]);
    const after = services.editor.document.animation!.tracks;
    expect(after.map((t) => [t.parameterPath, t.keyframes.map((k) => k.value)])).toEqual([["shapes.0.x", [100]], ["shapes.1.x", [100]], ["shapes.2.y", [100]]]);
    expect(new Set(after.map((t) => t.id)).size).toBe(3);
    services.editor.undo();
    expect(services.editor.document.animation!.tracks).toEqual(tracks);
  });

  it("turns a shape by its knob and resizes it by a corner, each its own step", async () => {
    const { services } = await mount([a], ["a"]);
    const shape = () => ((services.editor.document.items[0] as EffectItem).parameters.shapes as unknown as ShapeRecord[])[0];
    // The knob sits 26 px above the top edge's middle (100, 80).
    const knob = q('[data-handle="shape-frame::rotate"]');
    await drag(knob, [100, 54], [[146, 100]]);
    window.dispatchEvent(pointer("pointerup", 146, 100));
    await settle();
    expect(shape().rotation).toBeCloseTo(90, 6);
    expect(services.editor.history.current?.label).toBe("Rotate shape");
    services.editor.undo();
    await settle();
    // The south-east corner (130, 120) dragged to (160, 140) about the opposite corner: both
    // sides take the larger ratio, 1.5.
    await drag(q('[data-handle="shape-frame::se"]'), [130, 120], [[160, 140]]);
    window.dispatchEvent(pointer("pointerup", 160, 140));
    await settle();
    expect([shape().width, shape().height].map(r6)).toEqual([90, 60]);
    expect(services.editor.history.current?.label).toBe("Resize shape");
  });

  it("shows a dashed draft while a shape is drawn, gone on release", async () => {
    const { services, stored } = await mount([a], []);
    expect(document.querySelector('[data-testid="shape-frame"]')).toBeNull();
    q('[data-testid="list-add-target"]').dispatchEvent(pointer("pointerdown", 200, 150));
    window.dispatchEvent(pointer("pointermove", 260, 190));
    await settle();
    const draft = q('[data-testid="shape-draft"]') as SVGPathElement;
    expect(draft.getAttribute("d")).toBe("M200 150L260 150L260 190L200 190Z");
    expect(draft.style.fillOpacity).toBe("0.5");
    window.dispatchEvent(pointer("pointerup", 260, 190));
    await settle();
    expect(document.querySelector('[data-testid="shape-draft"]')).toBeNull();
    expect(stored()[1].slice(1)).toEqual([230, 170, 60, 40]);
    expect(services.editor.history.current?.label).toBe("Draw shape");
  });

  it("frames several shapes: a press on an unselected one picks it, a corner scales them all as one step", async () => {
    const c = shapeAt({ id: "c", x: 200, y: 100, width: 20, height: 20 });
    const { services, stored, selection } = await mount([a, b, c], ["a", "b"]);
    expect(document.querySelectorAll('[data-testid="shape-frame"] .handle-connector.dashed')).toHaveLength(2);
    // Square shapes: edge handles too.
    expect(document.querySelector('[data-handle="shape-frame::n"]')).not.toBeNull();
    // The joint box is 70..320 by 40..120; its south-east corner pulled to double its distance
    // from the north-west one.
    await drag(q('[data-handle="shape-frame::se"]'), [320, 120], [[570, 200]]);
    window.dispatchEvent(pointer("pointerup", 570, 200));
    await settle();
    expect(stored()).toEqual([["a", 130, 160, 120, 80], ["b", 530, 80, 80, 80], ["c", 200, 100, 20, 20]]);
    expect(services.editor.history.current?.label).toBe("Transform 2 shapes");
    expect(services.editor.history.current?.coalesceKey).toMatch(/^gizmo::multi-shape::L::resize::\d+$/);
    services.editor.undo();
    await settle();
    q(".shape-frame-body").dispatchEvent(pointer("pointerdown", 200, 100));
    await settle();
    expect(selection()).toEqual(["c"]);
  });
});
