// On-canvas effect handles: which handles a layer shows, where they sit for their units, what a
// drag writes, and that a gesture is one undo step.
import { describe, expect, it } from "vitest";
import { atom } from "nanostores";
import { DocumentEditor } from "../src/document/editor";
import type { EffectItem } from "../src/document/tree";
import { effectHandlesFor, handlePoints } from "../src/canvas/effect_handles";
import { EffectHandleDrags, handleLayer } from "../src/canvas/effect_handle_drag";
import { documentFromImage } from "../src/stores/document";

const CANVAS = { width: 400, height: 200 };
const layer = (type: string, parameters: EffectItem["parameters"], extra: Partial<EffectItem> = {}): EffectItem => ({
  kind: "effect", id: "fx", name: "Effect", type, enabled: true, order: 0, parameters, blendMode: "normal", opacity: 1, ...extra,
});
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
  ])("%s", (_, item, expected) => {
    expect(labels(item)).toEqual(expected);
  });

  it("leaves out pixel offsets while the canvas size is unknown", () => {
    expect(labels(layer("data_corruption", { effectType: "rgb_shift" }), null)).toEqual([]);
    expect(labels(layer("surface", { effectType: "vignette" }), null)).toEqual(["Vignette Center"]);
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
    const base = documentFromImage("/p.png", CANVAS.width, CANVAS.height);
    const $doc = atom({ ...base, items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    const editor = new DocumentEditor($doc, {}, { trace() {}, debug() {}, info() {}, warn() {}, error() {} });
    editor.reset($doc.get());
    return { editor, drags: new EffectHandleDrags(editor) };
  }
  const params = (editor: DocumentEditor) => (editor.document.items[0] as EffectItem).parameters;

  it("keeps the grab offset of a point and records the gesture as one step", () => {
    const { editor, drags } = setup(layer("surface", { effectType: "vignette", centerX: 0.5, centerY: 0.5 }));
    expect(drags.begin("point::centerX:centerY", { x: 0.52, y: 0.5 })).toBe(true);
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
    drags.begin("pair::0:a", { x: 0.1, y: 0.9 });
    drags.end();
    expect([params(editor).startX, params(editor).startY]).toEqual([0.1, 0.9]);
    expect(drags.reset("pair::0:a")).toBe(true);
    expect([params(editor).startX, params(editor).startY]).toEqual([0.2, 0.5]);
  });

  it("shows nothing on a locked layer and ends a gesture when the selection moves away", () => {
    expect(handleLayer(setup(layer("surface", { effectType: "vignette" }, { locked: true })).editor.document)).toBeNull();
    const { editor, drags } = setup(layer("surface", { effectType: "vignette" }));
    drags.begin("point::centerX:centerY", { x: 0.5, y: 0.5 });
    editor.select({ items: editor.document.items, selectedEffectIds: [], selectedEffectId: null });
    drags.update({ x: 0.9, y: 0.9 });
    expect(drags.active).toBe(false);
    expect(params(editor).centerX).toBeUndefined();
  });
});
