// On-canvas effect handles: which handles a layer shows, where they sit for their units, what a
// drag writes, and that a gesture is one undo step.
import { describe, expect, it } from "vitest";
import type { DocumentEditor } from "../src/document/editor";
import type { EffectItem } from "../src/document/tree";
import { cornerHandleSpot, effectHandlesFor, handleFromCanvas, handleOnCanvas, handlePoints, ribbonFrame, ribbonWidthPx } from "../src/canvas/effect_handles";
import { placeHandles } from "../src/canvas/handle_layout";
import { EffectHandleDrags, handleLayer } from "../src/canvas/effect_handle_drag";
import { editorWithLayer } from "./editor_fixture";

const CANVAS = { width: 400, height: 200 };
const layer = (type: string, parameters: EffectItem["parameters"], extra: Partial<EffectItem> = {}): EffectItem => ({
  kind: "effect", id: "fx", name: "Effect", type, enabled: true, order: 0, parameters, blendMode: "normal", opacity: 1, ...extra,
});
const area = (kind: string, shape: { [key: string]: number } = {}) => ({ source: { kind: "procedural", feather: 0.1, shape: { kind, ...shape } }, invert: true });
const labels = (item: EffectItem, canvas: typeof CANVAS | null = CANVAS) => effectHandlesFor(item, canvas).map((h) => h.label);

describe("handles per layer", () => {
  it.each<[string, EffectItem, string[]]>([
    ["a zoom blur", layer("filter", { effectType: "zoom_blur" }), ["Zoom Center"]],
    ["a vignette", layer("surface", { effectType: "vignette" }), ["Vignette Center"]],
    ["a lens flare", layer("surface", { effectType: "lens_flare" }), ["Flare Anchor", "Optical Center"]],
    ["a radial stretch", layer("distortion", { effectType: "directional_stretch", stretchMode: "radial" }), ["Stretch Center"]],
    ["a linear stretch", layer("distortion", { effectType: "directional_stretch", stretchMode: "linear" }), []],
    ["RGB shift", layer("data_corruption", { effectType: "rgb_shift" }), ["Red Offset", "Green Offset", "Blue Offset"]],
    ["a linear gradient", layer("generative", { mode: "generative", patternType: "gradient", gradientMode: "linear" }), ["Gradient"]],
    ["a spline pixel sort", layer("pixel_sort", { pathMode: "spline" }), ["Path"]],
    ["a spiral pixel sort", layer("pixel_sort", { pathMode: "spiral" }), ["Path Origin"]],
    ["a straight pixel sort", layer("pixel_sort", { pathMode: "linear" }), []],
    ["a default scatter", layer("particle", { effectType: "scatter" }), ["Scatter Center"]],
    ["a bit-plane slicer", layer("data_corruption", { effectType: "bit_plane" }), []],
    ["Free Transform", layer("translate", {}), ["TL", "TR", "BL", "BR", "Skew"]],
    ["Free Transform at a zero scale (no skew measure)", layer("translate", { transform: { scale: { x: 0, y: 1 } } }), ["TL", "TR", "BL", "BR"]],
    ["a liquify", layer("distortion", { effectType: "liquify" }), ["Anchors"]],
    ["a puppet warp", layer("distortion", { effectType: "puppet_warp" }), ["Pins"]],
    ["a reaction diffusion", layer("reaction_diffusion", {}), ["Seeds"]],
    ["a vignette over an elliptic area", layer("surface", { effectType: "vignette", regionField: area("ellipse") }), ["Vignette Center", "Effect Area Center", "Effect Area Radii"]],
    ["a radial area", layer("filter", { effectType: "box_blur", regionField: area("radial") }), ["Effect Area Center"]],
    ["a linear area (no handles)", layer("filter", { effectType: "box_blur", regionField: area("linear") }), []],
    ["an area of an asset (no handles)", layer("filter", { effectType: "box_blur", regionField: { source: { kind: "asset", assetId: "a" } } }), []],
    ["a bokeh's focus and region", layer("surface", { effectType: "bokeh", depthField: area("rectangle"), regionField: area("radial") }), ["Effect Area Center", "Focus Center", "Focus Size"]],
    ["a drop shadow's source", layer("layer_style", { effectType: "drop_shadow", casterField: area("radial") }), ["Shadow Offset", "Shadow Source Center"]],
  ])("%s", (_, item, expected) => {
    expect(labels(item)).toEqual(expected);
  });

  it("leaves out pixel offsets while the canvas size is unknown", () => {
    expect(labels(layer("data_corruption", { effectType: "rgb_shift" }), null)).toEqual([]);
    expect(labels(layer("surface", { effectType: "vignette" }), null)).toEqual(["Vignette Center"]);
    expect(labels(layer("translate", {}), null)).toEqual(["TL", "TR", "BL", "BR"]);
  });
});

describe("places and writes", () => {
  const only = (item: EffectItem) => handlePoints(effectHandlesFor(item, CANVAS));
  it.each<[string, EffectItem, number, { x: number; y: number }, { x: number; y: number }, Record<string, number>]>([
    ["a centre in canvas fractions", layer("surface", { effectType: "vignette", centerX: 0.2, centerY: 0.7 }), 0, { x: 0.2, y: 0.7 }, { x: 1.4, y: 0.25 }, { centerX: 1, centerY: 0.25 }],
    ["a percent origin", layer("pixel_sort", { pathMode: "radial", xOrigin: 25 }), 0, { x: 0.25, y: 0.5 }, { x: 0.6, y: 0.1 }, { xOrigin: 60, yOrigin: 10 }],
    ["a centred offset", layer("distortion", { effectType: "mirror_tile", offsetX: -0.25 }), 0, { x: 0.25, y: 0.5 }, { x: 0.75, y: 0.5 }, { offsetX: 0.25, offsetY: 0 }],
    ["an RGB shift in % of each side", layer("data_corruption", { effectType: "rgb_shift", redOffsetX: 10, redOffsetY: -5 }), 0, { x: 0.4, y: 0.45 }, { x: 0.4, y: 0.5 }, { redOffsetX: 10, redOffsetY: 0 }],
    ["an RGB shift in pixels, limited to 256", layer("data_corruption", { effectType: "rgb_shift", blueOffsetX: 40, blueOffsetXUnit: "px" }), 2, { x: 0.8, y: 0.5 }, { x: 0, y: 0.5 }, { blueOffsetX: -256, blueOffsetY: 0 }],
    ["a data-mask offset in cells of the renderer's default size", layer("texture", { effectType: "data_mask", dataMaskOffsetX: 1 }), 0, { x: 0.5 - 3.2 / 400, y: 0.5 }, { x: 0.5, y: 0.5 + 6.4 / 200 }, { dataMaskOffsetX: 0, dataMaskOffsetY: -2 }],
    ["a data-mask offset along the turned pattern", layer("texture", { effectType: "data_mask", dataMaskScale: 10, dataMaskScaleUnit: "px", dataMaskAngle: 90, dataMaskOffsetX: 1 }), 0, { x: 0.5, y: 0.45 }, { x: 0.45, y: 0.5 }, { dataMaskOffsetX: 0, dataMaskOffsetY: -2 }],
    ["a path control point, free to leave the picture within -2..3", layer("pixel_sort", { pathMode: "spline" }), 1, { x: 0.38333334, y: 0.5 }, { x: 2.5, y: -3 }, { pathControl1X: 2.5, pathControl1Y: -2 }],
    ["a pixel grid offset, limited to 64", layer("data_corruption", { effectType: "pixelate", offsetX: 20 }), 0, { x: 0.55, y: 0.5 }, { x: 0.9, y: 0.6 }, { offsetX: 64, offsetY: 20 }],
  ])("%s", (_, item, index, place, to, patch) => {
    const { point } = only(item)[index];
    const at = point.read(item.parameters, CANVAS);
    expect(at.x).toBeCloseTo(place.x, 9);
    expect(at.y).toBeCloseTo(place.y, 9);
    const written = point.write(item.parameters, to, CANVAS);
    for (const [key, value] of Object.entries(patch)) expect(written[key] as number).toBeCloseTo(value, 9);
  });
});

describe("handle gestures", () => {
  function setup(item: EffectItem) {
    const editor = editorWithLayer(item, CANVAS);
    return { editor, drags: new EffectHandleDrags(editor) };
  }
  const params = (editor: DocumentEditor) => (editor.document.items[0] as EffectItem).parameters;

  it("keeps the grab offset of a point and records the gesture as one step", () => {
    const { editor, drags } = setup(layer("surface", { effectType: "vignette", centerX: 0.5, centerY: 0.5 }));
    expect(drags.begin({ kind: "point", key: "point::centerX:centerY" }, { x: 0.52, y: 0.5 })).toBe(true);
    drags.update({ x: 0.62, y: 0.6 });
    drags.update({ x: 0.72, y: 0.7 });
    drags.end();
    expect(params(editor).centerX).toBeCloseTo(0.7, 9);
    expect(params(editor).centerY).toBeCloseTo(0.7, 9);
    expect(editor.history.undoStack.length).toBe(1);
    expect(editor.history.current?.label).toBe("Moved Effect");
    expect(editor.history.current?.coalesceKey).toBe("canvas-handle::fx::point::centerX:centerY::gesture-1");
    editor.undo();
    expect(params(editor).centerX).toBe(0.5);
  });

  it("makes a pair's point jump to the pointer, and a double click resets it", () => {
    const { editor, drags } = setup(layer("generative", { mode: "generative", patternType: "gradient", gradientMode: "linear", startX: 0.2, startY: 0.5 }));
    drags.begin({ kind: "point", key: "pair::0:a" }, { x: 0.1, y: 0.9 });
    drags.end();
    expect([params(editor).startX, params(editor).startY]).toEqual([0.1, 0.9]);
    expect(drags.reset("pair::0:a")).toBe(true);
    expect([params(editor).startX, params(editor).startY]).toEqual([0.2, 0.5]);
  });

  it("moves a perspective corner of a turned layer by the pointer's movement in the layer's frame, Alt passed through", () => {
    const { editor, drags } = setup(layer("translate", { transform: { rotate: 90 } }));
    const tl = handleOnCanvas(editor.document.items[0] as EffectItem, handlePoints(effectHandlesFor(editor.document.items[0] as EffectItem, CANVAS))[0].point, { x: 0, y: 0 }, CANVAS);
    // Grabbed off the corner, as its handle is drawn; 40 canvas pixels to the right are 40 pixels
    // up in the frame of a layer turned 90°.
    drags.begin({ kind: "point", key: "point::perspectiveTlX:perspectiveTlY" }, { x: tl.x - 0.05, y: tl.y - 0.1 }, { alt: false, shift: false });
    drags.update({ x: tl.x - 0.05 + 40 / CANVAS.width, y: tl.y - 0.1 }, { alt: true, shift: false });
    drags.end();
    expect(params(editor).perspectiveTlX as number).toBeCloseTo(0, 9);
    expect(params(editor).perspectiveTlY as number).toBeCloseTo(-40 / CANVAS.height, 9);
    expect(params(editor).perspectiveTrY as number).toBeCloseTo(-40 / CANVAS.height, 9);
    expect(editor.history.undoStack.length).toBe(1);
  });

  it("shows nothing on a locked layer and ends a gesture when the selection moves away", () => {
    expect(handleLayer(setup(layer("surface", { effectType: "vignette" }, { locked: true })).editor.document)).toBeNull();
    const { editor, drags } = setup(layer("surface", { effectType: "vignette" }));
    drags.begin({ kind: "point", key: "point::centerX:centerY" }, { x: 0.5, y: 0.5 });
    editor.select({ items: editor.document.items, selectedEffectIds: [], selectedEffectId: null });
    drags.update({ x: 0.9, y: 0.9 });
    expect(drags.active).toBe(false);
    expect(params(editor).centerX).toBeUndefined();
  });
});

describe("Free Transform's perspective corners and skew", () => {
  const handle = (item: EffectItem, label: string) => handlePoints(effectHandlesFor(item, CANVAS)).find((h) => h.point.label === label)!.point;
  const quad = (p: EffectItem["parameters"]) => ["Tl", "Tr", "Bl", "Br"].map((c) => [p[`perspective${c}X`] ?? null, p[`perspective${c}Y`] ?? null]);

  it.each<[string, { alt: boolean; shift: boolean }, (number | null)[][]]>([
    ["alone", { alt: false, shift: false }, [[0.1, 0.05], [null, null], [null, null], [null, null]]],
    ["Alt mirrors the partner across", { alt: true, shift: false }, [[0.1, 0.05], [0.9, 0.05], [null, null], [null, null]]],
    ["Shift keeps the edges axis-aligned", { alt: false, shift: true }, [[0.1, 0.05], [null, 0.05], [0.1, null], [null, null]]],
    ["both", { alt: true, shift: true }, [[0.1, 0.05], [0.9, 0.05], [0.1, null], [null, null]]],
  ])("dragging TL %s", (_, m, expected) => {
    const item = layer("translate", {});
    expect(quad(handle(item, "TL").write(item.parameters, { x: 0.1, y: 0.05 }, CANVAS, m))).toEqual(expected);
  });

  it("holds corners to -1..2 and resets all four on a double click", () => {
    const item = layer("translate", { perspectiveBrX: 1.5 });
    expect(handle(item, "BR").write(item.parameters, { x: 3, y: -2 }, CANVAS)).toEqual({ perspectiveBrX: 2, perspectiveBrY: -1 });
    expect(quad(handle(item, "TR").reset(item.parameters, CANVAS))).toEqual([[0, 0], [1, 0], [0, 1], [1, 1]]);
  });

  it.each<[string, EffectItem["parameters"], { x: number; y: number }]>([
    ["at rest beside a centred anchor", {}, { x: 0.75, y: 0.25 }],
    ["skewed 45° across", { skewX: 45 }, { x: 0.75 - 0.25 * 0.5, y: 0.25 }],
    ["on the other side of a moved anchor", { transform: { anchor: { x: 0.8, y: 0.2 } } }, { x: 0.25, y: 0.75 }],
  ])("places the skew handle %s, and a drag there writes the same angles back", (_, parameters, place) => {
    const item = layer("translate", parameters);
    const skew = handle(item, "Skew");
    const at = skew.read(item.parameters, CANVAS);
    expect(at.x).toBeCloseTo(place.x, 9);
    expect(at.y).toBeCloseTo(place.y, 9);
    const back = skew.write(item.parameters, at, CANVAS);
    expect(back.skewX as number).toBeCloseTo((parameters.skewX as number) ?? 0, 9);
    expect(back.skewY as number).toBeCloseTo(0, 9);
  });

  it("holds the skew below 89°", () => {
    const item = layer("translate", {});
    expect(handle(item, "Skew").write(item.parameters, { x: 1e6, y: -1e6 }, CANVAS)).toEqual({ skewX: -89, skewY: -89 });
  });

  it("draws the layer-frame handles through the layer's transform and its flips, and maps the pointer back", () => {
    const item = layer("translate", { transform: { translate: { x: 0.75, y: 0.5 }, rotate: 90, scale: { x: 0.5, y: 0.5 } }, flipHorizontal: true });
    const tl = handle(item, "TL");
    // TL (0, 0) sits (-200, -100) from the anchor: halved and mirrored (100, -50), turned 90° (50, 100),
    // then moved 100 px right.
    const at = handleOnCanvas(item, tl, { x: 0, y: 0 }, CANVAS);
    expect(at.x * CANVAS.width).toBeCloseTo(200 + 50 + 100, 9);
    expect(at.y * CANVAS.height).toBeCloseTo(100 + 100, 9);
    const back = handleFromCanvas(item, tl, at, CANVAS);
    expect(back.x).toBeCloseTo(0, 9);
    expect(back.y).toBeCloseTo(0, 9);
    expect(handleOnCanvas(item, handle(layer("surface", { effectType: "vignette" }), "Vignette Center"), { x: 0.3, y: 0.4 }, CANVAS)).toEqual({ x: 0.3, y: 0.4 });
  });

  it.each<[string, { x: number; y: number }, { x: number; y: number }]>([
    ["out along the diagonal from the centre", { x: 100, y: 100 }, { x: 100 - 36 / Math.SQRT2, y: 100 - 36 / Math.SQRT2 }],
    ["mirrored inward where it would leave the margin", { x: 20, y: 100 }, { x: 20 + 36 / Math.SQRT2, y: 100 - 36 / Math.SQRT2 }],
  ])("a corner handle sits %s", (_, corner, expected) => {
    const spot = cornerHandleSpot(corner, { x: corner.x + 50, y: corner.y + 50 }, { width: 800, height: 600 });
    expect(spot.x).toBeCloseTo(expected.x, 9);
    expect(spot.y).toBeCloseTo(expected.y, 9);
  });
});

describe("the pixel-sorting path's ribbon", () => {
  const spline = (extra: EffectItem["parameters"]) => layer("pixel_sort", { pathMode: "spline", pathStartX: 0.1, pathStartY: 0.5, pathControl1X: 0.3, pathControl1Y: 0.5, pathControl2X: 0.7, pathControl2Y: 0.5, pathEndX: 0.9, pathEndY: 0.5, ...extra });
  const ribbonOf = (item: EffectItem) => {
    const d = effectHandlesFor(item, CANVAS)[0];
    if (d.kind !== "bezier") throw new Error("no path");
    return d.ribbon;
  };

  it.each<[string, EffectItem["parameters"], number]>([
    ["24 pixels by default", {}, 24],
    ["% of the shorter side", { pathWidth: 10, pathWidthUnit: "%" }, 20],
    ["at least 4 pixels", { pathWidth: 1 }, 4],
    ["at most 2000 pixels", { pathWidth: 5000, pathWidthUnit: "px" }, 2000],
  ])("is %s wide", (_, extra, px) => {
    const item = spline(extra);
    expect(ribbonWidthPx(ribbonOf(item), item.parameters, CANVAS)).toBeCloseTo(px, 9);
  });

  it("stands its width handles across the curve's midpoint", () => {
    const { mid, normal } = ribbonFrame({ x: 0, y: 0 }, { x: 100, y: 0 }, { x: 100, y: 100 }, { x: 200, y: 100 });
    expect(mid).toEqual({ x: 100, y: 50 });
    expect(normal.x).toBeCloseTo(-Math.SQRT1_2, 9);
    expect(normal.y).toBeCloseTo(Math.SQRT1_2, 9);
  });

  it.each<[string, EffectItem["parameters"], number, number]>([
    ["in pixels", {}, 30, 60],
    ["converted back to %", { pathWidthUnit: "%" }, 30, 30],
    ["held to 2000 pixels", {}, 5000, 2000],
  ])("sets twice the pointer's distance along the normal as the width %s, as one step", (_, extra, off, width) => {
    const editor = editorWithLayer(spline(extra), CANVAS);
    const drags = new EffectHandleDrags(editor);
    // The path runs along y = 0.5: the normal is vertical; moving along the curve changes nothing.
    expect(drags.begin({ kind: "ribbon", index: 0 }, { x: 0.5, y: 0.5 + 12 / 200 })).toBe(true);
    drags.update({ x: 0.7, y: 0.5 - off / 200 });
    drags.end();
    expect((editor.document.items[0] as EffectItem).parameters.pathWidth as number).toBeCloseTo(width, 9);
    expect(editor.history.undoStack.length).toBe(1);
    expect(editor.history.current?.coalesceKey).toBe("canvas-handle::fx::ribbon-width::pathWidth::gesture-1");
  });
});

describe("area handles of procedural fields", () => {
  const sizeHandle = (item: EffectItem) => handlePoints(effectHandlesFor(item, CANVAS)).find((h) => / (Radii|Size)$/.test(h.point.label))!.point;
  const shapeOf = (p: EffectItem["parameters"], field = "regionField") => ((p[field] as { source: { shape: object } }).source.shape);

  it.each<[string, EffectItem, { x: number; y: number }]>([
    ["an ellipse's radii out to the right and down from a centre above and left of the middle", layer("filter", { regionField: area("ellipse", { center_x: 0.3, center_y: 0.4, radius_x: 0.2, radius_y: 0.1 }) }), { x: 0.5, y: 0.5 }],
    ["an ellipse's radii to the left and up from a centre below and right of the middle", layer("filter", { regionField: area("ellipse", { center_x: 0.7, center_y: 0.8, radius_x: 0.2, radius_y: 0.1 }) }), { x: 0.5, y: 0.7 }],
    ["a rectangle's half size, the renderer's full size when missing", layer("filter", { regionField: area("rectangle", { center_x: 0.2, center_y: 0.2 }) }), { x: 0.7, y: 0.7 }],
  ])("places %s", (_, item, place) => {
    const at = sizeHandle(item).read(item.parameters, CANVAS);
    expect(at.x).toBeCloseTo(place.x, 9);
    expect(at.y).toBeCloseTo(place.y, 9);
  });

  it("writes the renderer's own shape keys inside the field, keeping the rest of it", () => {
    const item = layer("filter", { regionField: area("ellipse", { center_x: 0.7, center_y: 0.8 }) });
    const size = sizeHandle(item).write(item.parameters, { x: 0.45, y: 2 }, CANVAS);
    expect(size.regionField).toEqual({ source: { kind: "procedural", feather: 0.1, shape: { kind: "ellipse", center_x: 0.7, center_y: 0.8, radius_x: expect.closeTo(0.25, 9), radius_y: 0.01 } }, invert: true });
    const centre = handlePoints(effectHandlesFor(item, CANVAS))[0].point;
    expect(shapeOf(centre.write(item.parameters, { x: -1, y: 0.25 }, CANVAS))).toEqual({ kind: "ellipse", center_x: 0, center_y: 0.25 });
    expect(shapeOf(sizeHandle(item).reset(item.parameters, CANVAS))).toMatchObject({ radius_x: 0.5, radius_y: 0.5 });
  });

  it("drags an area's centre as one step under its dotted handle key", () => {
    const editor = editorWithLayer(layer("filter", { regionField: area("radial", { radius: 0.3 }) }), CANVAS);
    const drags = new EffectHandleDrags(editor);
    expect(drags.begin({ kind: "point", key: "point::regionField.source.shape.center_x:regionField.source.shape.center_y" }, { x: 0.5, y: 0.5 })).toBe(true);
    drags.update({ x: 0.6, y: 0.25 });
    drags.end();
    expect(shapeOf((editor.document.items[0] as EffectItem).parameters)).toEqual({ kind: "radial", radius: 0.3, center_x: 0.6, center_y: 0.25 });
    expect(editor.history.undoStack.length).toBe(1);
  });
});

describe("handles that would cover each other", () => {
  const overlay = { width: 800, height: 600 };
  const spot = (x: number, y: number, more: { displaceable?: boolean; keepInside?: boolean } = {}) => ({ at: { x, y }, displaceable: true, keepInside: false, ...more });

  it.each<[string, ReturnType<typeof spot>[], { x: number; y: number; displaced: boolean }[]]>([
    ["two at one place are drawn 40 pixels apart", [spot(100, 100), spot(100, 100)], [{ x: 100, y: 100, displaced: false }, { x: 140, y: 100, displaced: true }]],
    ["a third goes to the next free direction", [spot(100, 100), spot(100, 100), spot(100, 100)], [{ x: 100, y: 100, displaced: false }, { x: 140, y: 100, displaced: true }, { x: 100, y: 140, displaced: true }]],
    ["one at the right edge is set out downward, inside the margin", [spot(790, 100), spot(790, 100)], [{ x: 790, y: 100, displaced: false }, { x: 782, y: 140, displaced: true }]],
    ["handles 38 pixels apart stay", [spot(100, 100), spot(138, 100)], [{ x: 100, y: 100, displaced: false }, { x: 138, y: 100, displaced: false }]],
    ["corners are neither moved nor avoided", [spot(100, 100, { displaceable: false }), spot(100, 100)], [{ x: 100, y: 100, displaced: false }, { x: 100, y: 100, displaced: false }]],
    ["a handle with a reference stays inside the margin", [spot(-30, 700, { keepInside: true })], [{ x: 18, y: 582, displaced: false }]],
  ])("%s", (_, spots, expected) => {
    expect(placeHandles(spots, overlay).map((p) => ({ x: p.at.x, y: p.at.y, displaced: p.displaced }))).toEqual(expected);
  });
});
