// Pixel stretch's warp quad: reading the stored quad, the patch, hit testing on screen, what each
// gesture writes, and that a gesture is one undo step that Escape can take back.
import { describe, expect, it } from "vitest";
import type { Json } from "../src/bridge";
import type { DocumentEditor } from "../src/document/editor";
import type { EffectItem } from "../src/document/tree";
import type { Vec } from "../src/canvas/transform_geometry";
import { dragWarpQuad, hitWarpQuad, patchPoint, readWarpQuad, straightHandles, type WarpPart } from "../src/canvas/warp_quad";
import { WarpQuadDrags, warpQuadLayer } from "../src/canvas/warp_quad_drag";
import { editorWithLayer } from "./editor_fixture";

const SQUARE = [
  { x: 0, y: 0 },
  { x: 1, y: 0 },
  { x: 1, y: 1 },
  { x: 0, y: 1 },
];
const json = (points: Vec[]): Json => points.map((p) => ({ x: p.x, y: p.y }));
const close = (a: Vec, b: Vec) => {
  expect(a.x).toBeCloseTo(b.x, 9);
  expect(a.y).toBeCloseTo(b.y, 9);
};

describe("the stored quad", () => {
  it.each<[string, EffectItem["parameters"], Partial<ReturnType<typeof readWarpQuad>>]>([
    ["nothing stored", {}, { corners: [{ x: 0.35, y: 0.25 }, { x: 0.65, y: 0.25 }, { x: 0.65, y: 0.75 }, { x: 0.35, y: 0.75 }], baseEdge: 2, extent: 1 }],
    ["three corners take the defaults", { corners: SQUARE.slice(0, 3) }, { corners: [{ x: 0.35, y: 0.25 }, { x: 0.65, y: 0.25 }, { x: 0.65, y: 0.75 }, { x: 0.35, y: 0.75 }] }],
    ["too few handles: thirds of the stored sides", { corners: SQUARE, edgeHandles: [{ x: 9, y: 9 }] }, { edgeHandles: straightHandles(SQUARE) }],
    ["a base edge beyond 3 wraps", { baseEdge: 5 }, { baseEdge: 1 }],
    ["a negative base edge wraps", { baseEdge: -1 }, { baseEdge: 3 }],
    ["the extent is held to 0..1", { extent: 3 }, { extent: 1 }],
  ])("%s", (_, parameters, expected) => {
    expect(readWarpQuad(parameters)).toMatchObject(expected);
  });

  it("places straight handles at one and two thirds of each side", () => {
    const h = straightHandles(SQUARE);
    close(h[0], { x: 1 / 3, y: 0 });
    close(h[3], { x: 1, y: 2 / 3 });
    close(h[7], { x: 0, y: 1 / 3 });
  });
});

describe("the patch", () => {
  // On the unit square with straight sides the patch is bilinear, starting at the base side.
  it.each<[number, Vec, Vec]>([
    [0, { x: 0.25, y: 0.1 }, { x: 0.25, y: 0.1 }],
    [1, { x: 0.25, y: 0.1 }, { x: 0.9, y: 0.25 }],
    [2, { x: 0.25, y: 0.1 }, { x: 0.75, y: 0.9 }],
    [3, { x: 0.25, y: 0.1 }, { x: 0.1, y: 0.75 }],
  ])("base edge %i: (u, v) = %o lies at %o", (baseEdge, uv, expected) => {
    close(patchPoint(readWarpQuad({ corners: SQUARE, baseEdge }), uv.x, uv.y), expected);
  });

  it("follows a bent side exactly along it and blends it into the interior", () => {
    const handles = straightHandles(SQUARE);
    handles[0] = { x: 1 / 3, y: -0.3 };
    handles[1] = { x: 2 / 3, y: -0.3 };
    const q = readWarpQuad({ corners: SQUARE, edgeHandles: json(handles), baseEdge: 0 });
    close(patchPoint(q, 0.5, 0), { x: 0.5, y: -0.225 });
    close(patchPoint(q, 0.5, 0.5), { x: 0.5, y: 0.5 - 0.225 / 2 });
    close(patchPoint(q, 0.5, 1), { x: 0.5, y: 1 });
  });
});

describe("hits on screen", () => {
  const q = readWarpQuad({ corners: SQUARE, baseEdge: 2 });
  const toScreen = (p: Vec) => ({ x: 100 + p.x * 300, y: 100 + p.y * 300 });
  it.each<[string, Vec, WarpPart | null]>([
    ["a corner within its 13 pixels", { x: 110, y: 108 }, { kind: "corner", index: 0 }],
    ["an edge handle (side 1's first)", { x: 405, y: 200 }, { kind: "edge", index: 2 }],
    ["the chip at the middle of the base side", { x: 250, y: 403 }, { kind: "chip" }],
    ["a side's band away from its handles", { x: 100 + 300 * 0.85, y: 106 }, { kind: "side", index: 0 }],
    ["inside the patch", { x: 250, y: 250 }, { kind: "body" }],
    ["outside", { x: 60, y: 250 }, null],
  ])("%s", (_, at, expected) => {
    expect(hitWarpQuad(q, at, toScreen)).toEqual(expected);
  });
});

describe("what a gesture writes", () => {
  const start = readWarpQuad({ corners: SQUARE });
  const from = { x: 0.5, y: 0.5 };
  const moved = (a: Vec[], b: Vec[]) => a.map((_, i) => i).filter((i) => a[i].x !== b[i].x || a[i].y !== b[i].y);

  it("moves a corner and only the first handle of its outgoing side and the second of its incoming side", () => {
    for (const i of [0, 1, 2, 3]) {
      const to = { x: SQUARE[i].x + 0.1, y: SQUARE[i].y };
      const q = dragWarpQuad(start, { kind: "corner", index: i }, to, to);
      close(q.corners[i], to);
      const incoming = 2 * ((i + 3) % 4) + 1;
      expect(moved(q.edgeHandles, start.edgeHandles)).toEqual([2 * i, incoming].sort((a, b) => a - b));
      close(q.edgeHandles[2 * i], { x: start.edgeHandles[2 * i].x + 0.1, y: start.edgeHandles[2 * i].y });
    }
  });

  it.each<[string, WarpPart, Vec, number[], number[]]>([
    ["an edge handle jumps to the pointer", { kind: "edge", index: 5 }, { x: 0.2, y: 1.2 }, [], [5]],
    ["a side moves its two corners and two handles", { kind: "side", index: 1 }, { x: 0.6, y: 0.5 }, [1, 2], [2, 3]],
    ["the body moves everything", { kind: "body" }, { x: 0.6, y: 0.4 }, [0, 1, 2, 3], [0, 1, 2, 3, 4, 5, 6, 7]],
  ])("%s", (_, part, to, corners, handles) => {
    const q = dragWarpQuad(start, part, from, to);
    expect(moved(q.corners, start.corners)).toEqual(corners);
    expect(moved(q.edgeHandles, start.edgeHandles)).toEqual(handles);
  });

  it("keeps every corner within -0.5..1.5 without bending the quad", () => {
    const q = dragWarpQuad(start, { kind: "body" }, from, { x: 2, y: 0.5 });
    expect(q.corners.map((c) => c.x)).toEqual([0.5, 1.5, 1.5, 0.5]);
    expect(dragWarpQuad(start, { kind: "corner", index: 2 }, from, { x: 4, y: -3 }).corners[2]).toEqual({ x: 1.5, y: -0.5 });
  });
});

describe("warp quad gestures", () => {
  const layer = (extra: Partial<EffectItem> = {}): EffectItem => ({
    kind: "effect", id: "ps", name: "Stretch", type: "pixel_stretch", enabled: true, order: 0, parameters: { extent: 1 }, blendMode: "normal", opacity: 1, ...extra,
  });
  function setup(item = layer()) {
    const editor = editorWithLayer(item, { width: 400, height: 200 });
    return { editor, drags: new WarpQuadDrags(editor) };
  }
  const params = (editor: DocumentEditor) => (editor.document.items[0] as EffectItem).parameters;

  it("records a drag as one step under its own key, and Escape puts the quad back as it was", () => {
    const { editor, drags } = setup();
    expect(drags.begin({ kind: "body" }, { x: 0.5, y: 0.5 })).toBe(true);
    drags.update({ x: 0.55, y: 0.5 });
    drags.update({ x: 0.6, y: 0.5 });
    expect(editor.history.canUndo()).toBe(false); // the modal edit holds undo back
    drags.end();
    expect(editor.history.undoStack.length).toBe(1);
    expect(editor.history.current).toMatchObject({ label: "Move warp quad", coalesceKey: "pixstretch::ps::1" });
    expect((params(editor).corners as { x: number }[])[0].x).toBeCloseTo(0.45, 9);

    const before = params(editor);
    drags.begin({ kind: "corner", index: 0 }, { x: 0.45, y: 0.25 });
    drags.update({ x: 0.1, y: 0.1 });
    drags.cancel();
    expect(drags.active).toBe(false);
    expect(editor.history.undoStack.length).toBe(2);
    expect(params(editor)).toEqual(before);
    editor.undo();
    editor.undo();
    expect(params(editor)).toEqual({ extent: 1 }); // keys absent at the start are absent again
  });

  it("turns the base side with the chip (four clicks come back) and resets on a double click", () => {
    const { editor, drags } = setup(layer({ parameters: { baseEdge: 2, corners: SQUARE, twistStops: [{ v: 0, angleDeg: 90 }] } }));
    const bases = [1, 2, 3, 4].map(() => (drags.begin({ kind: "chip" }, { x: 0, y: 0 }), params(editor).baseEdge));
    expect(bases).toEqual([3, 0, 1, 2]);
    expect(editor.history.current?.label).toBe("Base edge");
    expect(drags.reset()).toBe(true);
    expect(params(editor)).toMatchObject({ baseEdge: 2, twistStops: [], corners: [{ x: 0.35, y: 0.25 }, { x: 0.65, y: 0.25 }, { x: 0.65, y: 0.75 }, { x: 0.35, y: 0.75 }] });
    expect(editor.history.current?.label).toBe("Reset warp quad");
  });

  it("shows no quad on a locked layer and ends a drag when the layer is locked", () => {
    expect(warpQuadLayer(setup(layer({ locked: true })).editor.document)).toBeNull();
    const { editor, drags } = setup();
    drags.begin({ kind: "edge", index: 0 }, { x: 0.4, y: 0.25 });
    editor.dispatch({ items: [{ ...(editor.document.items[0] as EffectItem), locked: true }], selectedEffectId: "ps", selectedEffectIds: ["ps"], label: "Locked", coalesceKey: null });
    drags.update({ x: 0.9, y: 0.9 });
    expect(drags.active).toBe(false);
    expect(params(editor).edgeHandles).toBeUndefined();
  });
});
