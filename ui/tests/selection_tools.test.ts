// The select layer's canvas tools: simplification of a drawn outline, which strokes add a region
// and with which operation, closing a polygonal lasso, and the region list's edits and texts.
import { describe, expect, it } from "vitest";
import type { EffectItem } from "../src/document/tree";
import * as sel from "../src/canvas/selection_tools";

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
