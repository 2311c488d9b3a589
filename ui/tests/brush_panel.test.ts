// The Brush panel and quick menu: which preset a layer shows, what a choice writes, the dab
// count, clearing the strokes as one step, and the quick menu's placement, readout and edits.
import { describe, expect, it } from "vitest";
import { atom } from "nanostores";
import { DocumentEditor } from "../src/document/editor";
import type { EffectItem } from "../src/document/tree";
import {
  brushPresetOf,
  brushPresetPatch,
  clearStrokesEdit,
  dabCountText,
  PRESET_OPTIONS,
  quickMenuChange,
  quickMenuPlacement,
  quickMenuReadout,
} from "../src/canvas/brush_panel";
import { findEffect } from "../src/effects/catalog";
import { documentFromImage } from "../src/stores/document";

const defaults = () => findEffect("brush")!.defaults();
const soft = { ...defaults(), ...brushPresetPatch("soft-paint")! };
const { defaultBgColor: _, ...softWithoutBackground } = soft;

describe("brush presets", () => {
  it("lists Custom first, then the six presets", () => {
    expect(PRESET_OPTIONS.map((o) => o.label)).toEqual(["Custom", "Soft Paint", "Hard Mask", "Eraser", "Block Stamp", "Dodge", "Burn"]);
  });

  it.each<[string, EffectItem["parameters"], string]>([
    ["the type's defaults match none", defaults(), "custom"],
    ["a preset's own values", soft, "soft-paint"],
    ["a hardness 0.0000005 off", { ...soft, defaultHardness: 0.35 + 0.0000005 }, "soft-paint"],
    ["a hardness 0.00001 off", { ...soft, defaultHardness: 0.35001 }, "custom"],
    ["a missing background counts as black", softWithoutBackground, "soft-paint"],
    ["another background", { ...soft, defaultBgColor: "#ffffff" }, "custom"],
    ["the size in px", { ...soft, defaultSizeUnit: "px" }, "custom"],
    ["the square stamp", { ...defaults(), ...brushPresetPatch("block-stamp")! }, "block-stamp"],
  ])("shows %s", (_, parameters, id) => {
    expect(brushPresetOf(parameters)).toBe(id);
  });

  it("writes a preset's every value; Custom writes nothing", () => {
    expect(brushPresetPatch("eraser")).toEqual({
      defaultSize: 6, defaultSizeUnit: "%", defaultHardness: 0.85, defaultOpacity: 1, defaultShape: "round", defaultMode: "erase",
      defaultColor: "#ffffff", defaultBgColor: "#000000",
    });
    expect(brushPresetPatch("custom")).toBeNull();
  });
});

describe("brush strokes in the panel", () => {
  function setup(strokes: unknown[]) {
    const item: EffectItem = {
      kind: "effect", id: "b1", name: "Brush", type: "brush", enabled: true, order: 0,
      parameters: { ...defaults(), strokes: strokes as never }, blendMode: "normal", opacity: 1,
    };
    const base = documentFromImage("/p.png", 40, 20);
    const $doc = atom({ ...base, items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    const editor = new DocumentEditor($doc, {}, { trace() {}, debug() {}, info() {}, warn() {}, error() {} });
    editor.reset($doc.get());
    return editor;
  }

  it.each<[number, string]>([
    [0, "No strokes yet."],
    [1, "1 stroke"],
    [12, "12 strokes"],
  ])("counts %i dabs as %s", (n, text) => {
    expect(dabCountText({ strokes: Array.from({ length: n }, () => ({})) })).toBe(text);
  });

  it("clears every stroke in one step that undo brings back; nothing to clear records nothing", () => {
    const editor = setup([{ x: 0.1 }, { x: 0.2 }]);
    expect(editor.dispatch(clearStrokesEdit(editor.document, "b1"))).toBe(true);
    expect((editor.document.items[0] as EffectItem).parameters.strokes).toEqual([]);
    expect(editor.history.current?.label).toBe("Clear brush strokes");
    expect(clearStrokesEdit(editor.document, "b1")).toBeNull();
    expect(editor.undo()).toBe(true);
    expect(dabCountText((editor.document.items[0] as EffectItem).parameters)).toBe("2 strokes");
  });
});

describe("brush quick menu", () => {
  it.each<[string, { x: number; y: number }, { x: number; y: number }]>([
    ["at the pointer", { x: 100, y: 50 }, { x: 100, y: 50 }],
    ["kept 8 px from the right and bottom", { x: 790, y: 590 }, { x: 800 - 200 - 8, y: 600 - 150 - 8 }],
    ["kept 8 px from the left and top", { x: 2, y: -5 }, { x: 8, y: 8 }],
  ])("opens %s", (_, pointer, at) => {
    expect(quickMenuPlacement(pointer, { width: 200, height: 150 }, { width: 800, height: 600 })).toEqual(at);
  });

  it("reads out what the brush paints and labels each edit by its key", () => {
    expect(quickMenuReadout({ defaultMode: "erase" }, true)).toBe("Erase");
    expect(quickMenuReadout({ defaultMode: "normal" }, true)).toBe("Mask");
    expect(quickMenuReadout({ defaultMode: "dodge" }, false)).toBe("Color");
    expect(quickMenuChange("defaultOpacity", 0.4, "b1")).toEqual({
      patch: { defaultOpacity: 0.4 }, label: "Brush defaultOpacity", coalesceKey: "brush::quickmenu::defaultOpacity::b1",
    });
  });
});
