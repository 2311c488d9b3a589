// Brush painting: the radius and spacing, the sampled dabs of a stroke (a click, a drag, Shift
// lines and axis locks, the border), and that a stroke is one undo step which undo removes whole.
import { describe, expect, it } from "vitest";
import { atom } from "nanostores";
import { DocumentEditor } from "../src/document/editor";
import type { EffectItem } from "../src/document/tree";
import {
  BrushPainter,
  brushLayer,
  brushRadius,
  brushShortcut,
  dabSpacing,
  newStrokeId,
  segmentPoints,
  type BrushDab,
  type KeyPress,
} from "../src/canvas/brush";
import { paintPreviewDab, previewCoverage } from "../src/canvas/brush_preview";
import { findEffect } from "../src/effects/catalog";
import { documentFromImage } from "../src/stores/document";

const CONTENT = { width: 400, height: 200 };

function setup(parameters: EffectItem["parameters"] = {}, extra: Partial<EffectItem> = {}) {
  const item: EffectItem = {
    kind: "effect", id: "b1", name: "Brush", type: "brush", enabled: true, order: 0,
    parameters: { ...findEffect("brush")!.defaults(), ...parameters }, blendMode: "normal", opacity: 1, ...extra,
  };
  const base = documentFromImage("/p.png", CONTENT.width, CONTENT.height);
  const $doc = atom({ ...base, items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  const editor = new DocumentEditor($doc, {}, { trace() {}, debug() {}, info() {}, warn() {}, error() {} });
  editor.reset($doc.get());
  let t = 1700000000000;
  const painter = new BrushPainter(editor, { content: () => CONTENT, renderScale: () => 0.5, now: () => t++, random: () => 0.5 });
  const strokes = () => (editor.document.items[0] as EffectItem).parameters.strokes as unknown as BrushDab[];
  return { editor, painter, strokes };
}

describe("brush geometry", () => {
  it.each<[string, EffectItem["parameters"], number]>([
    ["8 % of the shorter side", { defaultSize: 8, defaultSizeUnit: "%" }, 16],
    ["pixels at the render scale", { defaultSize: 10, defaultSizeUnit: "px" }, 5],
    ["at least half a pixel", { defaultSize: 0.2, defaultSizeUnit: "px" }, 0.5],
  ])("radius: %s", (_, parameters, pixels) => {
    const r = brushRadius(parameters, CONTENT, 0.5);
    expect(r.pixels).toBeCloseTo(pixels, 9);
    expect(r.normalised).toBeCloseTo(pixels / 200, 9);
  });

  it("spaces dabs a quarter radius apart, at least half a pixel, ending on the new point", () => {
    expect(dabSpacing(16, 200)).toBeCloseTo(4 / 200, 12);
    expect(dabSpacing(1, 200)).toBeCloseTo(0.5 / 200, 12);
    const points = segmentPoints({ x: 0, y: 0 }, { x: 0.1, y: 0 }, 0.02);
    expect(points.length).toBe(5);
    expect(points[0].x).toBeCloseTo(0.02, 12);
    expect(points[4]).toEqual({ x: 0.1, y: 0 });
    expect(segmentPoints({ x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5 }, 0.02)).toEqual([{ x: 0.5, y: 0.5 }]);
  });

  it("names a stroke by its time and seven base-36 characters", () => {
    expect(newStrokeId(42, () => 0.999)).toBe("stroke-42-zzzzzzz");
  });
});

describe("strokes", () => {
  it("paints one dab for a click, with the brush settings, as one step", () => {
    const { editor, painter, strokes } = setup({ defaultColor: "#ff0000", defaultMode: "burn" });
    expect(painter.begin({ x: 0.25, y: 0.75 }, false)).toBe(true);
    expect(painter.end()).toBe(1);
    expect(strokes()).toEqual([
      { strokeId: "stroke-1700000000000-iiiiiii", x: 0.25, y: 0.75, size: 8, sizeUnit: "%", hardness: 0.7, color: "#ff0000", opacity: 1, shape: "round", mode: "burn", angle: 0 },
    ]);
    expect(editor.history.current?.label).toBe("Brush stroke");
    expect(editor.history.undoStack.length).toBe(1);
  });

  it("samples a drag, clamps it to the border and undoes it whole; undo waits while painting", () => {
    const { editor, painter, strokes } = setup();
    painter.begin({ x: 0.5, y: 0.5 }, false);
    painter.move({ x: 0.6, y: 0.5 }, false);
    expect(editor.undo()).toBe(false); // a stroke is running
    painter.move({ x: 1.3, y: 0.5 }, false);
    const count = painter.end();
    // spacing 4 / 200 = 0.02: 1 + 5 + 35 dabs
    expect(count).toBe(41);
    expect(strokes().every((d) => d.x <= 1 && d.strokeId === strokes()[0].strokeId)).toBe(true);
    expect(strokes()[40].x).toBe(1);
    painter.begin({ x: 0.1, y: 0.1 }, false);
    painter.end();
    expect(strokes().length).toBe(42);
    expect(editor.undo()).toBe(true);
    expect(strokes().length).toBe(41);
    expect(editor.undo()).toBe(true);
    expect(strokes()).toEqual([]);
  });

  it("draws a Shift-click line from the last stroke's end and locks a Shift-drag to one axis", () => {
    const { painter, strokes } = setup();
    painter.begin({ x: 0.2, y: 0.5 }, false);
    painter.end();
    painter.begin({ x: 0.3, y: 0.5 }, true);
    painter.end();
    const line = strokes().slice(1);
    expect(line.length).toBe(5);
    expect(line[4].x).toBeCloseTo(0.3, 12);
    painter.begin({ x: 0.5, y: 0.5 }, false);
    painter.move({ x: 0.6, y: 0.52 }, true);
    painter.move({ x: 0.62, y: 0.7 }, true);
    painter.end();
    expect(strokes().slice(7).every((d) => d.y === 0.5)).toBe(true);
  });

  it("ignores a tiny first move, and ends without appending when the selection moves away", () => {
    const { editor, painter, strokes } = setup();
    painter.begin({ x: 0.5, y: 0.5 }, false);
    painter.move({ x: 0.5002, y: 0.5 }, false);
    expect(painter.pending.length).toBe(1);
    editor.select({ items: editor.document.items, selectedEffectIds: [], selectedEffectId: null });
    painter.move({ x: 0.7, y: 0.5 }, false);
    expect(painter.active).toBe(false);
    expect(painter.end()).toBe(0);
    expect(strokes()).toEqual([]);
    expect(editor.history.undoStack.length).toBe(0);
    expect(editor.$historyState.get().canUndo).toBe(false);
  });

  it("ends without appending when the source changes size", () => {
    const { editor, painter, strokes } = setup();
    painter.begin({ x: 0.5, y: 0.5 }, false);
    painter.move({ x: 0.6, y: 0.5 }, false);
    editor.reset({ ...editor.document, canvas: { ...editor.document.canvas, width: 300 } });
    expect(painter.end()).toBe(0);
    expect(painter.active).toBe(false);
    expect(strokes()).toEqual([]);
    // The same size again paints as before.
    painter.begin({ x: 0.5, y: 0.5 }, false);
    expect(painter.end()).toBe(1);
  });

  it("paints only on one unlocked brush layer", () => {
    expect(brushLayer(setup({}, { locked: true }).editor.document)).toBeNull();
    expect(brushLayer(setup({}, { type: "filter" }).editor.document)).toBeNull();
    expect(setup({}, { locked: true }).painter.begin({ x: 0.5, y: 0.5 }, false)).toBe(false);
  });
});

describe("local preview", () => {
  const dab = (extra: Partial<BrushDab> = {}): BrushDab => ({
    strokeId: "s", x: 0.5, y: 0.5, size: 8, sizeUnit: "%", hardness: 1, color: "#ff000080", opacity: 1, shape: "round", mode: "normal", angle: 0, ...extra,
  });
  const at = (pixels: Uint8ClampedArray, x: number, y: number) => Array.from(pixels.slice((y * 20 + x) * 4, (y * 20 + x) * 4 + 4));

  it("paints the dab's colour at its coverage, never weakening a stronger pixel", () => {
    expect(previewCoverage(0.5, 0)).toBeCloseTo(0.5, 12);
    expect(previewCoverage(0.3, 0.4)).toBe(1);
    const pixels = new Uint8ClampedArray(20 * 20 * 4);
    const rect = paintPreviewDab(pixels, 20, 20, dab(), 4);
    expect(rect).toEqual({ x: 6, y: 6, width: 9, height: 9 });
    expect(at(pixels, 10, 10)).toEqual([255, 0, 0, 128]);
    expect(at(pixels, 15, 10)).toEqual([0, 0, 0, 0]);
    paintPreviewDab(pixels, 20, 20, dab({ color: "#00ff00", opacity: 0.2 }), 4);
    expect(at(pixels, 10, 10)).toEqual([255, 0, 0, 128]);
  });

  it("paints an eraser white at its opacity and a colour it cannot read opaque white", () => {
    const pixels = new Uint8ClampedArray(20 * 20 * 4);
    paintPreviewDab(pixels, 20, 20, dab({ mode: "erase", color: "#00000000", opacity: 0.5 }), 4);
    expect(at(pixels, 10, 10)).toEqual([255, 255, 255, 128]);
    const other = new Uint8ClampedArray(20 * 20 * 4);
    paintPreviewDab(other, 20, 20, dab({ color: "red" }), 4);
    expect(at(other, 10, 10)).toEqual([255, 255, 255, 255]);
    expect(paintPreviewDab(other, 20, 20, dab({ opacity: 0 }), 4)).toBeNull();
  });
});

describe("brush keys", () => {
  const press = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({ key, shift: false, ctrl: false, alt: false, meta: false, ...extra });
  it.each<[string, EffectItem["parameters"], KeyPress, EffectItem["parameters"] | null]>([
    ["] at 50 % stays", { defaultSize: 50, defaultSizeUnit: "%" }, press("]"), { defaultSize: 50 }],
    ["] in %", { defaultSize: 8, defaultSizeUnit: "%" }, press("]"), { defaultSize: 8.5 }],
    ["[ at 1 px stays", { defaultSize: 1, defaultSizeUnit: "px" }, press("["), { defaultSize: 1 }],
    ["} to tenths", { defaultHardness: 0.74 }, press("}", { shift: true }), { defaultHardness: 0.8 }],
    ["Shift+[ lowers hardness", { defaultHardness: 0.05 }, press("[", { shift: true }), { defaultHardness: 0 }],
    ["Ctrl+] is no brush key", {}, press("]", { ctrl: true }), null],
    ["0 is full opacity", {}, press("0"), { defaultOpacity: 1 }],
    ["5 is half", {}, press("5"), { defaultOpacity: 0.5 }],
    ["x on black without a background", { defaultColor: "#000000" }, press("x"), { defaultColor: "#ffffff", defaultBgColor: "#000000" }],
    ["x swaps", { defaultColor: "#ff0000", defaultBgColor: "#00ff00" }, press("x"), { defaultColor: "#00ff00", defaultBgColor: "#ff0000" }],
    ["d resets", { defaultColor: "#ff0000", defaultBgColor: "#00ff00" }, press("d"), { defaultColor: "#ffffff", defaultBgColor: "#000000" }],
  ])("%s", (_, parameters, key, patch) => {
    expect(brushShortcut(parameters, key, "b1")?.patch ?? null).toEqual(patch);
  });

  it("labels each change and keeps a run of one key as one step", () => {
    expect(brushShortcut({}, press("]"), "b1")).toMatchObject({ label: "Brush size", coalesceKey: "brush::size::b1" });
    expect(brushShortcut({}, press("x"), "b1")).toMatchObject({ label: "Brush color swap", coalesceKey: null });
  });
});
