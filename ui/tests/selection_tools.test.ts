// The select layer's canvas tools: simplification of a drawn outline, which strokes add a region
// and with which operation, closing a polygonal lasso, the region list's edits and texts, the
// selected region kept per layer, and the wand seeds as handles (overlap, animation, drag).
import { atom } from "nanostores";
import { beforeEach, describe, expect, it } from "vitest";
import { DocumentEditor } from "../src/document/editor";
import { findItem, type EffectItem } from "../src/document/tree";
import * as sel from "../src/canvas/selection_tools";
import { followDocument } from "../src/editor/selected_regions";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";
import { bootWithPicture, freshPage } from "./booted_page";
import { settle } from "./fake_backend";

const selectLayer = (regions: sel.Region[] = []): EffectItem => ({
  kind: "effect", id: "s", name: "Select", type: "select", enabled: true, order: 0, blendMode: "normal", opacity: 1,
  parameters: { ...sel.SELECT_DEFAULTS, regions: regions as never },
});
const selState = (layer: EffectItem) => ({ items: [layer], selectedEffectIds: [layer.id], selectedEffectId: layer.id });
const wand = (id: string, op: "add" | "subtract" = "add"): sel.Region => ({ id, op, regionType: "wand", points: [], seedX: 0.5, seedY: 0.5, tolerance: 32, contiguous: true });

describe("drawn outlines", () => {
  it("keeps the corners of a path and drops points within the tolerance of the chord", () => {
    const path = [{ x: 0, y: 0 }, { x: 0.25, y: 0.002 }, { x: 0.5, y: 0 }, { x: 0.5, y: 0.5 }, { x: 0.2, y: 0.2 }, { x: 0, y: 0 }];
    expect(sel.simplifyPath(path)).toEqual([{ x: 0, y: 0 }, { x: 0.5, y: 0 }, { x: 0.5, y: 0.5 }, { x: 0, y: 0 }]);
    // 0.004 off the chord is beyond the tolerance and stays.
    expect(sel.simplifyPath([{ x: 0, y: 0 }, { x: 0.5, y: 0.004 }, { x: 1, y: 0 }])).toHaveLength(3);
  });

  it.each([
    ["two points add nothing", [{ x: 0, y: 0 }, { x: 1, y: 1 }], false, null],
    ["a lasso adds", [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }], false, "add"],
    ["an Alt-drawn lasso subtracts", [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }], true, "subtract"],
  ])("%s", (_name, path, alt, op) => {
    const region = sel.polygonRegion(path, "polygon", alt, "r1");
    expect(region?.op ?? null).toBe(op);
    if (region) expect(region).toMatchObject({ regionType: "polygon", seedX: 0, seedY: 0, tolerance: 0, contiguous: false });
  });

  it("seeds a wand at the click, clamped, with the layer's tolerance and contiguity", () => {
    expect(sel.wandRegion({ tolerance: 10, contiguous: false }, { x: 1.2, y: 0.25 }, true, "r")).toEqual({
      id: "r", op: "subtract", regionType: "wand", points: [], seedX: 1, seedY: 0.25, tolerance: 10, contiguous: false,
    });
  });

  it.each([
    ["remove", true, false],
    ["remove", true, true],
    ["add", false, true],
    ["crosshair", false, false],
  ])("shows the %s cursor (alt %s, shift %s)", (cursor, alt, shift) => expect(sel.cursorFor(alt, shift)).toBe(cursor));
});

describe("the polygonal lasso", () => {
  const toScreen = (p: { x: number; y: number }) => ({ x: p.x * 1000, y: p.y * 1000 });
  const three = [{ x: 0.1, y: 0.1 }, { x: 0.3, y: 0.1 }, { x: 0.3, y: 0.3 }];
  it.each([
    ["11 px from the first vertex closes", three, { x: 0.111, y: 0.1 }, false, "close", 3],
    ["13 px from it adds a vertex", three, { x: 0.113, y: 0.1 }, false, "vertex", 4],
    ["near the first of two vertices adds one", three.slice(0, 2), { x: 0.1, y: 0.1 }, false, "vertex", 3],
    ["a double click closes", three, { x: 0.5, y: 0.5 }, true, "close", 3],
    ["a double click on two vertices does not", three.slice(0, 2), { x: 0.5, y: 0.5 }, true, "vertex", 3],
  ])("%s", (_name, vertices, at, double, kind, count) => {
    const click = sel.polygonClick(vertices, at, toScreen, double);
    expect([click.kind, click.vertices.length]).toEqual([kind, count]);
  });
});

describe("the region list", () => {
  it("appends a region as one labelled step and removes or clears them", () => {
    const added = sel.addRegion(selState(selectLayer([wand("a")])), "s", wand("b", "subtract"))!;
    expect(added.label).toBe("Select region");
    const regions = (added.items[0] as EffectItem).parameters.regions as unknown as sel.Region[];
    expect(regions.map((r) => r.id)).toEqual(["a", "b"]);
    expect(sel.removeRegion(selState(selectLayer(regions)), "s", "a")?.label).toBe("Remove region");
    expect(sel.removeRegion(selState(selectLayer(regions)), "s", "zz")).toBeNull();
    expect(sel.clearRegions(selState(selectLayer([])), "s")).toBeNull();
    expect(sel.clearRegions(selState(selectLayer(regions)), "s")?.label).toBe("Clear regions");
  });

  it("moves a wand's seed within the picture", () => {
    const moved = sel.movedSeed(selState(selectLayer([wand("a")])), "s", "a", { x: -0.5, y: 0.75 })!;
    expect(((moved.items[0] as EffectItem).parameters.regions as unknown as sel.Region[])[0]).toMatchObject({ seedX: 0, seedY: 0.75 });
    expect(moved.label).toBe("Moved selection seed");
  });

  it.each([
    [0, false, 'No regions. Click the canvas or use "Add Region".'],
    [1, false, "1 region"],
    [9, false, "9 regions"],
    [10, true, "10 regions"],
  ])("%i regions: asks before clearing %s, reads %j", (n, ask, text) => {
    expect(sel.clearNeedsConfirm(n)).toBe(ask);
    expect(sel.regionCountText(n)).toBe(text);
  });

  it("titles rows by index, type and operation, and makes region ids in the project's form", () => {
    expect(sel.regionTitle(0, wand("a"))).toBe("01 · Wand · +");
    expect(sel.regionTitle(11, { ...wand("a", "subtract"), regionType: "magnetic_polygon" })).toBe("12 · Magnetic · −");
    expect(sel.newRegionId(1700000000000, () => 0.5)).toBe("region-1700000000000-iiiiiiiii");
  });
});

describe("the colour-replace seed picker", () => {
  it("sets the seed at the click, clamped, on a colour-replace filter only", () => {
    const filter = (effectType: string): EffectItem => ({ ...selectLayer(), id: "f", type: "filter", parameters: { effectType, hasSeed: false, seedX: 0.5, seedY: 0.5 } });
    const picked = sel.pickReplaceSeed(selState(filter("color_replace")), "f", { x: 0.2, y: 1.4 })!;
    expect((picked.items[0] as EffectItem).parameters).toMatchObject({ seedX: 0.2, seedY: 1, hasSeed: true });
    expect(sel.pickReplaceSeed(selState(filter("blur")), "f", { x: 0.2, y: 0.2 })).toBeNull();
  });
});

describe("the selected region of each layer", () => {
  const regionsDoc = (...layers: EffectItem[]): EditorDocument => ({ ...EMPTY_DOCUMENT, items: layers });
  const followed = (doc: EditorDocument) => {
    const editor = new DocumentEditor(atom(doc));
    editor.reset(doc);
    const selected = atom<sel.SelectedRegions>({});
    followDocument(selected, editor.$document);
    return { editor, selected, select: (layerId: string, regionId: string) => selected.set(sel.withSelectedRegion(selected.get(), layerId, regionId)) };
  };

  it("keeps one region per layer and drops it when the region is removed, cleared or its layer goes", () => {
    const t = followed(regionsDoc(selectLayer([wand("a"), wand("b")]), { ...selectLayer([wand("c")]), id: "s2" }));
    t.select("s", "a");
    t.select("s", "b");
    t.select("s2", "c");
    expect(t.selected.get()).toEqual({ s: "b", s2: "c" });
    t.editor.dispatch(sel.removeRegion(t.editor.document, "s", "a"));
    expect(t.selected.get()).toEqual({ s: "b", s2: "c" });
    t.editor.dispatch(sel.removeRegion(t.editor.document, "s", "b"));
    expect(t.selected.get()).toEqual({ s2: "c" });
    t.editor.commit({ ...t.editor.document, items: t.editor.document.items.filter((i) => i.id !== "s2") }, "Remove layer");
    expect(t.selected.get()).toEqual({});
  });

  it("lets an undo that takes the region away take its selection, and keeps the entry object while all hold", () => {
    const t = followed(regionsDoc(selectLayer([wand("a")])));
    t.editor.dispatch(sel.addRegion(t.editor.document, "s", wand("b")));
    t.select("s", "b");
    const held = t.selected.get();
    t.editor.dispatch(sel.movedSeed(t.editor.document, "s", "b", { x: 0.1, y: 0.1 }));
    expect(t.selected.get()).toBe(held);
    t.editor.undo();
    expect(t.selected.get()).toEqual({ s: "b" });
    t.editor.undo();
    expect(t.selected.get()).toEqual({});
    // A region that comes back with a redo is not selected again on its own.
    t.editor.redo();
    expect(t.selected.get()).toEqual({});
  });
});

describe("wand seeds as handles", () => {
  it.each([
    ["no tracks", [], 0, false],
    ["its x", ["regions.0.seedX"], 0, true],
    ["its y", ["regions.0.seedY"], 0, true],
    ["the whole region", ["regions.0"], 0, true],
    ["the region list", ["regions"], 0, true],
    ["another region's seed", ["regions.1.seedX"], 0, false],
    ["region 10 for region 1", ["regions.10.seedX"], 1, false],
    ["its tolerance only", ["regions.0.tolerance"], 0, false],
  ])("a seed with %s animated: %s", (_name, tracks, index, animated) => {
    expect(sel.seedAnimated(tracks, index)).toBe(animated);
  });

  const toScreen = (p: { x: number; y: number }) => ({ x: p.x * 400, y: p.y * 300 });
  const overlay = { width: 400, height: 300 };
  const polygon: sel.Region = { ...wand("poly"), regionType: "polygon", points: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }], seedX: 0, seedY: 0 };

  it("sets a seed out from one it would cover, pressed where it is drawn, counting the list's index for animation", () => {
    const handles = sel.seedHandles([wand("a"), polygon, wand("b")], toScreen, overlay, ["regions.2.seedX"]);
    expect(handles.map((h) => [h.region.id, h.drawn, h.displaced, h.animated])).toEqual([
      ["a", { x: 200, y: 150 }, false, false],
      ["b", { x: 240, y: 150 }, true, true],
    ]);
    expect(handles[1].at).toEqual({ x: 200, y: 150 });
    expect(sel.seedHandleAt(handles, { x: 203, y: 150 })?.region.id).toBe("a");
    expect(sel.seedHandleAt(handles, { x: 238, y: 151 })?.region.id).toBe("b");
    expect(sel.seedHandleAt(handles, { x: 220, y: 150 })).toBeNull();
  });

  it("keeps a set-out seed inside the overlay's margin", () => {
    const corner = { ...wand("c"), seedX: 1, seedY: 0.5 };
    const [, second] = sel.seedHandles([corner, { ...corner, id: "d" }], toScreen, overlay, []);
    // Right would leave the overlay, so the first free place is down, held 18 px inside.
    expect(second.drawn).toEqual({ x: 382, y: 190 });
  });

  describe("dragging a seed", () => {
    const dragged = () => {
      const doc: EditorDocument = { ...EMPTY_DOCUMENT, items: [selectLayer([wand("a")])] };
      const editor = new DocumentEditor(atom(doc));
      editor.reset(doc);
      const seed = () => ((findItem(editor.document.items, "s") as EffectItem).parameters.regions as unknown as sel.Region[])[0];
      return { editor, seed, before: editor.document, drag: sel.beginSeedDrag(editor, "s", "a") };
    };

    it("shows the seed live inside a modal edit and records one step on release", () => {
      const t = dragged();
      t.drag.move({ x: 0.2, y: 0.3 });
      expect(t.editor.history.modalEditDepth).toBe(1);
      t.drag.move({ x: 1.5, y: 0.4 });
      expect(t.seed()).toMatchObject({ seedX: 1, seedY: 0.4 });
      t.drag.release();
      expect(t.editor.history.modalEditDepth).toBe(0);
      expect([t.editor.history.undoStack.length, t.editor.history.current?.label]).toEqual([1, "Moved selection seed"]);
      t.editor.undo();
      expect(t.seed()).toMatchObject({ seedX: 0.5, seedY: 0.5 });
    });

    it.each([
      ["abandoned after moving", (d: sel.CanvasDrag) => (d.move({ x: 0.9, y: 0.1 }), d.abandon())],
      ["released without moving", (d: sel.CanvasDrag) => d.release()],
      ["abandoned, then released late", (d: sel.CanvasDrag) => (d.move({ x: 0.9, y: 0.1 }), d.abandon(), d.move({ x: 0.1, y: 0.1 }), d.release())],
    ])("%s: the seed is where it was and no step is recorded", (_name, gesture) => {
      const t = dragged();
      gesture(t.drag);
      expect(t.editor.document).toBe(t.before);
      expect([t.editor.history.undoStack.length, t.editor.history.current?.label]).toEqual([0, "Initial state"]);
      expect(t.editor.history.modalEditDepth).toBe(0);
    });
  });
});

describe("the Select panel in the booted page", () => {
  beforeEach(freshPage);

  async function bootSelectPanel() {
    const { services, actions } = await bootWithPicture();
    await actions.addEffect("select.magic_wand");
    await settle();
    const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
    const click = async (el: HTMLElement) => (el.click(), await settle());
    const rows = () => [...document.querySelectorAll(".region-row")].map((r) => r.classList.contains("selected"));
    return { services, button, click, rows };
  }

  it("heads its sections in order, the Fill section only for the Fill output", async () => {
    const t = await bootSelectPanel();
    const headings = () => [...document.querySelectorAll(".property-group h3")].map((h) => h.textContent).filter((h) => ["Selection", "Tool Defaults", "Regions", "Edge", "Fill"].includes(h!));
    expect(headings()).toEqual(["Selection", "Tool Defaults", "Regions", "Edge"]);
    const layer = t.services.editor.document.selectedEffectId!;
    const { setParameterValue } = await import("../src/animation_actions");
    setParameterValue(layer, "mode", "fill");
    await settle();
    expect(headings()).toEqual(["Selection", "Tool Defaults", "Regions", "Edge", "Fill"]);
  });

  it("marks the added region selected, moves the mark with a row's title, and drops it when the region goes", async () => {
    const t = await bootSelectPanel();
    await t.click(t.button("Add Region"));
    await t.click(t.button("Add Region"));
    expect(t.rows()).toEqual([false, true]);
    await t.click(t.button("01 · Wand · +"));
    expect(t.rows()).toEqual([true, false]);
    await t.click(document.querySelectorAll<HTMLButtonElement>('[aria-label="Remove region"]')[0]);
    expect(t.rows()).toEqual([false]);
    t.services.editor.undo();
    await settle();
    expect(t.rows()).toEqual([false, false]);
  });
});
