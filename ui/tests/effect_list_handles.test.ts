// List handles on the canvas: liquify anchors, reaction-diffusion seeds and puppet pins are added
// by a click, moved, resized by their rings, pointed by their arrows and removed, each gesture one
// undo step; puppet pins are placed through the editing mesh and turned by their rotation handle.
import { describe, expect, it } from "vitest";
import type { DocumentEditor } from "../src/document/editor";
import type { EffectItem } from "../src/document/tree";
import type { Json } from "../src/bridge";
import { EffectHandleDrags } from "../src/canvas/effect_handle_drag";
import { PuppetMeshLoader, type FetchMesh } from "../src/canvas/puppet_mesh_loader";
import { addPin, meshEdges, newPinId, readMesh, restPosition, rotatedPin, rotationHandleSpot, type PuppetMesh } from "../src/canvas/puppet_pins";
import { editorWithLayer } from "./editor_fixture";

const CANVAS = { width: 400, height: 200 };
const silent = { trace() {}, debug() {}, info() {}, warn() {}, error() {} };
const layer = (type: string, parameters: EffectItem["parameters"]): EffectItem => ({
  kind: "effect", id: "fx", name: "Effect", type, enabled: true, order: 0, parameters, blendMode: "normal", opacity: 1,
});
const liquify = (anchors: Json[], extra: EffectItem["parameters"] = {}) => layer("distortion", { effectType: "liquify", anchors, ...extra });
const seeds = (seedPoints: Json[]) => layer("reaction_diffusion", { seedPoints });
const puppet = (pins: Json[], extra: EffectItem["parameters"] = {}) => layer("distortion", { effectType: "puppet_warp", pins, ...extra });
const anchor = (x: number, y: number, more: { [key: string]: Json } = {}) => ({ kind: "forward_warp", x, y, dx: 0.05, dy: 0, radius: 8, strength: 1, ...more });

function setup(item: EffectItem, canvas = CANVAS, fetch: FetchMesh = () => Promise.reject(new Error("no mesh"))) {
  const editor = editorWithLayer(item, canvas);
  const meshes = new PuppetMeshLoader(fetch, silent);
  return { editor, drags: new EffectHandleDrags(editor, meshes), meshes };
}
const params = (editor: DocumentEditor) => (editor.document.items[0] as EffectItem).parameters;
const list = (editor: DocumentEditor, key: string) => params(editor)[key] as { [key: string]: Json }[];

describe("adding by a click on empty canvas", () => {
  it.each<[string, EffectItem, { x: number; y: number }, string, string, Json]>([
    ["an anchor", liquify([]), { x: 0.25, y: 0.75 }, "anchors", "Added anchor", { kind: "forward_warp", x: 0.25, y: 0.75, dx: 0.05, dy: 0, radius: 8, strength: 1 }],
    ["a seed, clamped to the picture", seeds([]), { x: 1.3, y: -0.2 }, "seedPoints", "Added seed", { x: 1, y: 0, radius: 0.04, polarity: 1 }],
  ])("adds %s as one step of its own", (_, item, at, key, label, entry) => {
    const { editor, drags } = setup(item);
    expect(drags.clickEmpty(at)).toBe(true);
    expect(list(editor, key)).toEqual([entry]);
    expect(editor.history.current?.label).toBe(label);
    expect(editor.history.current?.coalesceKey).toBeNull();
    drags.clickEmpty(at);
    expect(editor.history.undoStack.length).toBe(2);
    expect(drags.active).toBe(false);
  });

  it.each<[string, EffectItem, string]>([
    ["a 33rd anchor", liquify(Array.from({ length: 32 }, () => anchor(0.5, 0.5))), "anchors"],
    ["a 17th seed", seeds(Array.from({ length: 16 }, () => ({ x: 0.5, y: 0.5 }))), "seedPoints"],
  ])("adds no %s", (_, item, key) => {
    const { editor, drags } = setup(item);
    expect(drags.clickEmpty({ x: 0.1, y: 0.1 })).toBe(false);
    expect(list(editor, key)).toBe(item.parameters[key]);
    expect(editor.history.undoStack.length).toBe(0);
  });
});

describe("dragging entries, rings and arrows", () => {
  it("moves an entry by the pointer, keeping the grab offset and holding it to the picture, as one step", () => {
    const { editor, drags } = setup(liquify([anchor(0.5, 0.5), anchor(0.2, 0.2)]));
    expect(drags.begin({ kind: "entry", arrayKey: "anchors", index: 1 }, { x: 0.21, y: 0.2 })).toBe(true);
    drags.update({ x: 0.41, y: 0.3 });
    drags.update({ x: 2, y: 0.4 });
    drags.end();
    expect(list(editor, "anchors")[1]).toMatchObject({ x: 1, y: 0.4, radius: 8 });
    expect(list(editor, "anchors")[0]).toEqual(anchor(0.5, 0.5));
    expect(editor.history.undoStack.length).toBe(1);
    expect(editor.history.current?.coalesceKey).toBe("canvas-handle::fx::list::anchors::1::point::gesture-1");
    editor.undo();
    expect(list(editor, "anchors")[1]).toEqual(anchor(0.2, 0.2));
  });

  // Pointers 30 canvas pixels right of an entry at the middle of the 400 × 200 canvas.
  const anchorRing = { kind: "entryRing", arrayKey: "anchors", index: 0 } as const;
  const seedRing = { kind: "entryRing", arrayKey: "seedPoints", index: 0 } as const;
  const firstRadius = (key: string) => (e: DocumentEditor) => list(e, key)[0].radius;
  it.each<[string, EffectItem, { kind: "entryRing"; arrayKey: string; index: number } | { kind: "ring"; key: string }, number, string, (e: DocumentEditor) => Json, number]>([
    ["a liquify ring in % of the shorter side", liquify([anchor(0.5, 0.5)]), anchorRing, 30, "radius::anchors::0::radius", firstRadius("anchors"), 15],
    ["a liquify ring in pixels", liquify([anchor(0.5, 0.5)], { radiusUnit: "px" }), anchorRing, 30, "radius::anchors::0::radius", firstRadius("anchors"), 30],
    ["a seed ring in fractions of the shorter side", seeds([{ x: 0.5, y: 0.5 }]), seedRing, 30, "radius::seedPoints::0::radius", firstRadius("seedPoints"), 0.15],
    ["a seed ring held to 0.5", seeds([{ x: 0.5, y: 0.5 }]), seedRing, 150, "radius::seedPoints::0::radius", firstRadius("seedPoints"), 0.5],
    ["a seed ring held above 0.001", seeds([{ x: 0.5, y: 0.5 }]), seedRing, 0, "radius::seedPoints::0::radius", firstRadius("seedPoints"), 0.001],
    ["an obstacle ring in fractions of the longer side", layer("pixel_sort", { pathMode: "flow_obstacle", obstacleX: 0.5, obstacleY: 0.5 }), { kind: "ring", key: "point::obstacleX:obstacleY" }, 100, "radius::obstacleRadius", (e) => params(e).obstacleRadius, 0.25],
  ])("%s", (_, item, target, distance, handleKey, value, expected) => {
    const { editor, drags } = setup(item);
    expect(drags.begin(target, { x: 0.5 + 10 / 400, y: 0.5 })).toBe(true);
    drags.update({ x: 0.5 + distance / 400, y: 0.5 });
    drags.end();
    expect(value(editor) as number).toBeCloseTo(expected, 9);
    expect(editor.history.current?.coalesceKey).toBe(`canvas-handle::fx::${handleKey}::gesture-1`);
    expect(editor.history.undoStack.length).toBe(1);
  });

  // An anchor at the middle; its arrow tip is dragged 60 pixels left and 20 up of the middle.
  it.each<[string, { [key: string]: Json }, { [key: string]: number }]>([
    ["a forward warp's arrow sets dx and dy", { kind: "forward_warp" }, { dx: -0.3, dy: -0.1 }],
    ["a twirl's arrow sets a signed strength", { kind: "twirl" }, { strength: -2 }],
    ["a pucker's arrow sets the strength's size", { kind: "pucker" }, { strength: 2 }],
  ])("%s", (_, kind, expected) => {
    const { editor, drags } = setup(liquify([anchor(0.5, 0.5, kind)]));
    // Forward warp's tip is 0.05 × 200 = 10 pixels right; the others' 1 × 0.15 × 200 = 30.
    const tipX = kind.kind === "forward_warp" ? 10 : 30;
    expect(drags.begin({ kind: "arrow", arrayKey: "anchors", index: 0 }, { x: 0.5 + (tipX + 2) / 400, y: 0.5 })).toBe(true);
    drags.update({ x: 0.5 + (2 - 60) / 400, y: 0.5 - 20 / 200 });
    drags.end();
    const written = list(editor, "anchors")[0];
    for (const [key, v] of Object.entries(expected)) expect(written[key] as number).toBeCloseTo(v, 9);
    if (kind.kind !== "forward_warp") expect([written.dx, written.dy]).toEqual([0.05, 0]);
    expect(editor.history.current?.coalesceKey).toBe("canvas-handle::fx::list-arrow::anchors::0::gesture-1");
  });

  it("removes an entry on Alt-click as one step", () => {
    const { editor, drags } = setup(seeds([{ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.2 }, { x: 0.3, y: 0.3 }]));
    expect(drags.removeEntry("seedPoints", 1)).toBe(true);
    expect(list(editor, "seedPoints")).toEqual([{ x: 0.1, y: 0.1 }, { x: 0.3, y: 0.3 }]);
    expect(drags.removeEntry("seedPoints", 5)).toBe(false);
    expect(editor.history.undoStack.length).toBe(1);
    expect(editor.history.current?.label).toBe("Removed seed");
  });
});

// A mesh over a 401 × 201 canvas (a 400 × 200 pixel grid): two triangles whose deformed place is
// shifted 40 pixels right of their rest.
const shifted = (by: number, depthKey = 0): PuppetMesh => [
  { rest: [[0, 0], [400, 0], [0, 200]], deformed: [[by, 0], [400 + by, 0], [by, 200]], depthKey },
  { rest: [[400, 0], [400, 200], [0, 200]], deformed: [[400 + by, 0], [400 + by, 200], [by, 200]], depthKey },
];
const GRID = { width: 401, height: 201 };

describe("puppet pins on the editing mesh", () => {
  it.each<[string, PuppetMesh, { x: number; y: number }, { x: number; y: number } | null]>([
    ["maps a click back to the undeformed picture", shifted(40), { x: 0.5, y: 0.5 }, { x: 0.4, y: 0.5 }],
    ["finds nothing off the deformed mesh", shifted(40), { x: 0.05, y: 0.5 }, null],
    ["takes the front-most triangle", [...shifted(40, 0), ...shifted(0, 1)], { x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5 }],
    ["skips degenerate triangles", [{ rest: [[0, 0], [1, 1], [2, 2]], deformed: [[0, 0], [400, 100], [400, 100]], depthKey: 5 }, ...shifted(0)], { x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5 }],
    ["refuses a rest place off the picture", [{ rest: [[0, 0], [800, 0], [0, 200]], deformed: [[0, 0], [400, 0], [0, 200]], depthKey: 0 }], { x: 0.75, y: 0.1 }, null],
  ])("%s", (_, mesh, at, expected) => {
    const rest = restPosition(mesh, at, GRID);
    if (!expected) return expect(rest).toBeNull();
    expect(rest!.x).toBeCloseTo(expected.x, 9);
    expect(rest!.y).toBeCloseTo(expected.y, 9);
  });

  it("adds no pin where one already rests, and numbers new pins past those taken", () => {
    expect(addPin([{ id: "pin-1", restX: 0.4, restY: 0.5 }], { x: 0.5, y: 0.5 }, shifted(40), GRID)).toBeNull();
    expect(newPinId([{ id: "pin-2" }, { id: "pin-3" }])).toBe("pin-4");
    expect(newPinId([{ id: "pin-7" }])).toBe("pin-2");
  });

  it("adds a pin under the click, selects it and goes on dragging it, all one step", () => {
    const item = puppet([{ id: "pin-1", restX: 0.1, restY: 0.1, x: 0.1, y: 0.1 }]);
    const { editor, drags, meshes } = setup(item, GRID);
    meshes.$mesh.set({ effectId: "fx", parameters: item.parameters, mesh: shifted(40) });
    expect(drags.clickEmpty({ x: 0.5, y: 0.5 })).toBe(true);
    expect(editor.history.activeModalEditLabel).toBe("Add puppet pin");
    expect(drags.selectedPin()).toBe(1);
    drags.update({ x: 0.6, y: 0.7 });
    drags.end();
    const pin = list(editor, "pins")[1];
    expect(pin).toMatchObject({ id: "pin-2", restY: 0.5, x: 0.6, y: 0.7, rotationDeg: 0, rotationMode: "auto", depth: 0, fixed: false });
    expect(pin.restX as number).toBeCloseTo(0.4, 9);
    expect(editor.history.undoStack.length).toBe(1);
    expect(editor.history.current?.label).toBe("Added pin");
    expect(editor.history.current?.coalesceKey).toBe("canvas-handle::fx::new-pin::pins::1::gesture-1");
    expect(editor.history.activeModalEditLabel).toBeNull();
  });

  it("adds no pin without a mesh for the current parameters, off the mesh or as a 33rd; the other pin handles still work", () => {
    const item = puppet([{ id: "pin-1", x: 0.5, y: 0.5 }]);
    const { editor, drags, meshes } = setup(item, GRID);
    expect(drags.clickEmpty({ x: 0.5, y: 0.5 })).toBe(false);
    meshes.$mesh.set({ effectId: "fx", parameters: { ...item.parameters }, mesh: shifted(40) });
    expect(drags.clickEmpty({ x: 0.5, y: 0.5 })).toBe(false);
    meshes.$mesh.set({ effectId: "fx", parameters: item.parameters, mesh: shifted(40) });
    expect(drags.clickEmpty({ x: 0.05, y: 0.5 })).toBe(false);
    const full = puppet(Array.from({ length: 32 }, (_, i) => ({ id: `pin-${i + 1}`, restX: 0.1, restY: 0.1 })));
    const crowded = setup(full, GRID);
    crowded.meshes.$mesh.set({ effectId: "fx", parameters: full.parameters, mesh: shifted(40) });
    expect(crowded.drags.clickEmpty({ x: 0.5, y: 0.5 })).toBe(false);
    expect(drags.begin({ kind: "entry", arrayKey: "pins", index: 0 }, { x: 0.5, y: 0.5 })).toBe(true);
    drags.update({ x: 0.25, y: 0.5 });
    drags.end();
    expect(list(editor, "pins")[0]).toMatchObject({ x: 0.25, y: 0.5, fixed: false });
    expect(drags.selectedPin()).toBe(0);
  });

  it.each<[number, number, number]>([
    [170, 30, -160],
    [-170, -30, 160],
    [10, 90, 100],
  ])("turning a pin at %s° by %s° gives %s°", (start, by, expected) => {
    const pin = { x: 100, y: 100 };
    const a = (by * Math.PI) / 180;
    expect(rotatedPin(start, pin, { x: 150, y: 100 }, { x: 100 + 50 * Math.cos(a), y: 100 + 50 * Math.sin(a) })).toBeCloseTo(expected, 9);
  });

  it("turns the selected pin by its rotation handle in one step, and Delete removes the selected pin", () => {
    const item = puppet([{ id: "pin-1", x: 0.5, y: 0.5, rotationDeg: 170 }]);
    const { editor, drags } = setup(item, { width: 201, height: 201 });
    drags.begin({ kind: "entry", arrayKey: "pins", index: 0 }, { x: 0.5, y: 0.5 });
    drags.end();
    expect(drags.begin({ kind: "rotate", index: 0 }, { x: 0.75, y: 0.5 })).toBe(true);
    expect(editor.history.activeModalEditLabel).toBe("Rotate puppet pin");
    drags.update({ x: 0.5 + 0.25 * Math.cos(Math.PI / 6), y: 0.5 + 0.25 * Math.sin(Math.PI / 6) });
    drags.end();
    expect(list(editor, "pins")[0].rotationDeg as number).toBeCloseTo(-160, 6);
    expect(editor.history.current?.coalesceKey).toBe("canvas-handle::fx::puppet-rotate::0::gesture-2");
    expect(drags.removeSelectedPin()).toBe(true);
    expect(list(editor, "pins")).toEqual([]);
    expect(drags.selectedPin()).toBeNull();
    expect(drags.removeSelectedPin()).toBe(false);
  });

  it("keeps the rotation handle 42 pixels out along the pin's rotation, inside the overlay", () => {
    const overlay = { width: 300, height: 200 };
    const out = rotationHandleSpot({ x: 100, y: 100 }, 90, overlay);
    expect(out.x).toBeCloseTo(100, 9);
    expect(out.y).toBeCloseTo(142, 9);
    expect(rotationHandleSpot({ x: 280, y: 100 }, 0, overlay)).toEqual({ x: 287, y: 100 });
  });

  it("draws each mesh edge once", () => {
    expect(meshEdges(shifted(0)).length).toBe(5);
  });
});

describe("loading the editing mesh", () => {
  const wait = () => new Promise((r) => setTimeout(r, 5));
  const triangle = (depthKey: number) => [{ rest: [[0, 0], [1, 0], [0, 1]], deformed: [[0, 0], [1, 0], [0, 1]], depthKey }];

  it("asks once for a burst of changes and keeps only the newest answer", async () => {
    const asked: { resolve: (v: unknown) => void }[] = [];
    const fetch: FetchMesh = () => new Promise((resolve) => asked.push({ resolve }));
    const loader = new PuppetMeshLoader(fetch, silent);
    const item = puppet([]);
    loader.refresh(item, GRID);
    loader.refresh(item, GRID);
    await wait();
    expect(asked.length).toBe(1);
    loader.refresh(item, GRID);
    await wait();
    asked[1].resolve(triangle(2));
    asked[0].resolve(triangle(1));
    await wait();
    expect(loader.$mesh.get()?.mesh[0].depthKey).toBe(2);
    expect(loader.meshFor(item)).not.toBeNull();
    loader.refresh(null, GRID);
    expect(loader.$mesh.get()).toBeNull();
  });

  it("logs a failed or malformed answer and holds no mesh, and asks nothing of a 1 × 1 canvas", async () => {
    const warnings: string[] = [];
    let calls = 0;
    const loader = new PuppetMeshLoader(
      () => (++calls === 1 ? Promise.reject(new Error("boom")) : Promise.resolve([{ rest: [[0, 0]], deformed: [] }])),
      { ...silent, warn: (m: string) => warnings.push(m) },
    );
    loader.refresh(puppet([]), GRID);
    await wait();
    loader.refresh(puppet([]), GRID);
    await wait();
    loader.refresh(puppet([]), { width: 1, height: 1 });
    await wait();
    expect(calls).toBe(2);
    expect(warnings).toEqual(["Could not load editing mesh", "Could not load editing mesh"]);
    expect(loader.$mesh.get()).toBeNull();
    expect(readMesh({ triangles: [] })).toBeNull();
  });
});
