// The Brush panel's and the quick menu's logic: presets, the dab count, clearing the strokes,
// and the quick menu's placement, readout and edits. Pure: the components apply the results.
import type { Json } from "../bridge";
import * as ops from "../document/layer_ops";
import { findItem, type EffectItem } from "../document/tree";
import type { EditorDocument } from "../stores/document";

type Parameters = EffectItem["parameters"];

export interface BrushPreset {
  id: string;
  label: string;
  values: Parameters;
}

const preset = (id: string, label: string, size: number, hardness: number, opacity: number, shape: string, mode: string): BrushPreset => ({
  id,
  label,
  values: {
    defaultSize: size,
    defaultSizeUnit: "%",
    defaultHardness: hardness,
    defaultOpacity: opacity,
    defaultShape: shape,
    defaultMode: mode,
    defaultColor: "#ffffff",
    defaultBgColor: "#000000",
  },
});

export const BRUSH_PRESETS: readonly BrushPreset[] = [
  preset("soft-paint", "Soft Paint", 8, 0.35, 0.65, "round", "normal"),
  preset("hard-mask", "Hard Mask", 4, 1, 1, "round", "normal"),
  preset("eraser", "Eraser", 6, 0.85, 1, "round", "erase"),
  preset("block-stamp", "Block Stamp", 5, 1, 0.85, "square", "normal"),
  preset("dodge", "Dodge", 7, 0.25, 0.4, "round", "dodge"),
  preset("burn", "Burn", 7, 0.25, 0.4, "round", "burn"),
];

// The "Preset" list: "Custom" first.
export const PRESET_OPTIONS = [{ value: "custom", label: "Custom" }, ...BRUSH_PRESETS.map((p) => ({ value: p.id, label: p.label }))];

function same(key: string, want: Json, have: Json | undefined): boolean {
  if (key === "defaultBgColor" && have === undefined) have = "#000000";
  if (typeof want === "number") return typeof have === "number" && Math.abs(have - want) <= 0.000001;
  return have === want;
}

// The first preset whose values the layer holds, else "custom".
export function brushPresetOf(parameters: Parameters): string {
  const match = BRUSH_PRESETS.find((p) => Object.entries(p.values).every(([key, want]) => same(key, want, parameters[key])));
  return match?.id ?? "custom";
}

// The values a choice writes; "custom" (or an unknown id) writes nothing.
export function brushPresetPatch(id: string): Parameters | null {
  const found = BRUSH_PRESETS.find((p) => p.id === id);
  return found ? { ...found.values } : null;
}

export function dabCount(parameters: Parameters): number {
  return Array.isArray(parameters.strokes) ? parameters.strokes.length : 0;
}

export function dabCountText(parameters: Parameters): string {
  const n = dabCount(parameters);
  return n === 0 ? "No strokes yet." : `${n} ${n === 1 ? "stroke" : "strokes"}`;
}

// "Clear all strokes" as one labelled step; none when there is nothing to clear.
export function clearStrokesEdit(doc: EditorDocument, layerId: string): ops.Edit | null {
  const layer = findItem(doc.items, layerId);
  if (layer?.kind !== "effect" || dabCount(layer.parameters) === 0) return null;
  const edit = ops.updateEffect(doc, layerId, { parameters: { ...layer.parameters, strokes: [] } });
  return edit && { ...edit, label: "Clear brush strokes", coalesceKey: null };
}

// The quick menu's top-left corner: at the pointer, kept 8 pixels inside the window.
export function quickMenuPlacement(
  pointer: { x: number; y: number },
  menu: { width: number; height: number },
  window: { width: number; height: number },
): { x: number; y: number } {
  const keep = (at: number, size: number, room: number) => Math.max(8, Math.min(at, room - size - 8));
  return { x: keep(pointer.x, menu.width, window.width), y: keep(pointer.y, menu.height, window.height) };
}

// What the brush paints: "Erase" in erase mode, "Mask" inside a mask, else "Color".
export function quickMenuReadout(parameters: Parameters, insideMask: boolean): "Erase" | "Mask" | "Color" {
  if (parameters.defaultMode === "erase") return "Erase";
  return insideMask ? "Mask" : "Color";
}

// One quick-menu edit: "Brush <key>", coalesced per key and layer.
export function quickMenuChange(key: string, value: Json, layerId: string) {
  return { patch: { [key]: value } as Parameters, label: `Brush ${key}`, coalesceKey: `brush::quickmenu::${key}::${layerId}` };
}
