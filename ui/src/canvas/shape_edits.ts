// The shape panel's edits of a shape layer's list, as history steps: add, remove, reorder,
// duplicate, clear, the anchor and the feather's unit, and a field change (one shape's edits coalesce into one step while the user keeps editing it). Pure: the
// panel dispatches the answer; null when nothing changes. Given the document's animation, an edit
// that changes the shapes' places carries the animation with their tracks moved along.
import type { AnimationProject } from "../animation/records";
import { convertTrackValues } from "../animation/track_ops";
import type { Json } from "../bridge";
import { updateEffect, type Edit, type LayerState } from "../document/layer_ops";
import { findItem, type EffectItem } from "../document/tree";
import { convertUnitValue, type UnitBasis } from "../effects/parameters";
import {
  addedShape,
  drawnShape,
  MAX_SHAPES,
  movedShape,
  newShapeId,
  readStoredShapes,
  shapeBox,
  SHAPE_LAYER_DEFAULTS,
  type LengthUnit,
  type ShapeLayerParameters,
  type ShapeRecord,
  type Size,
} from "./shape_layer";
import { shapeTracksMoved } from "./shape_tracks";

type Vec = { x: number; y: number };

function shapeLayer(state: LayerState, layerId: string): EffectItem | null {
  const item = findItem(state.items, layerId);
  return item?.kind === "effect" && item.type === "shape" ? item : null;
}

export function layerShapes(layer: EffectItem): ShapeRecord[] {
  return readStoredShapes(layer.parameters.shapes ?? []);
}

export type ShapeState = LayerState & { readonly animation?: AnimationProject | null };
export type ShapeEdit = Edit & { readonly animation?: AnimationProject | null };

// `copiedFrom` names each copy's original, whose tracks the copy takes.
function withShapes(state: ShapeState, layer: EffectItem, shapes: ShapeRecord[], label: string, coalesceKey: string | null, copiedFrom: Record<string, string> = {}): ShapeEdit | null {
  const e = updateEffect(state, layer.id, { parameters: { ...layer.parameters, shapes: shapes as unknown as Json } });
  if (!e) return null;
  const before = layerShapes(layer).map((s) => s.id);
  const animation = shapeTracksMoved(state.animation ?? null, layer.id, before, shapes.map((s) => copiedFrom[s.id] ?? s.id));
  return animation === (state.animation ?? null) ? { ...e, label, coalesceKey } : { ...e, label, coalesceKey, animation };
}

// "Add Shape": the layer's default kind at the canvas centre, or null at the limit.
export function addShapeEdit(state: ShapeState, layerId: string, canvas: Size, id?: string): { edit: ShapeEdit; shape: ShapeRecord } | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const settings = { ...SHAPE_LAYER_DEFAULTS, ...layer.parameters, shapes } as ShapeLayerParameters;
  const shape = addedShape(settings, canvas, id);
  if (!shape) return null;
  const edit = withShapes(state, layer, [...shapes, shape], "Add shape", null);
  return edit && { edit, shape };
}

export function removeShapeEdit(state: ShapeState, layerId: string, shapeId: string): ShapeEdit | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const kept = shapes.filter((s) => s.id !== shapeId);
  return kept.length === shapes.length ? null : withShapes(state, layer, kept, "Remove shape", null);
}

export function changeShapeEdit(state: ShapeState, layerId: string, shapeId: string, patch: Partial<ShapeRecord>): Edit | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const i = shapes.findIndex((s) => s.id === shapeId);
  if (i < 0) return null;
  const next = shapes.map((s, j) => (j === i ? { ...s, ...patch } : s));
  return withShapes(state, layer, next, "Edit shape", `shape::edit::${layerId}::${shapeId}`);
}

export const canAddShape = (shapes: readonly ShapeRecord[]): boolean => shapes.length < MAX_SHAPES;

// "Send backward" (-1) and "Bring forward" (+1): one place down or up the list, which is the
// drawing order; null at either end.
export function reorderShapeEdit(state: ShapeState, layerId: string, shapeId: string, by: -1 | 1): ShapeEdit | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const i = shapes.findIndex((s) => s.id === shapeId);
  const j = i + by;
  if (i < 0 || j < 0 || j >= shapes.length) return null;
  const next = [...shapes];
  [next[i], next[j]] = [next[j], next[i]];
  return withShapes(state, layer, next, "Reorder shape", null);
}

// A copy with a new id right after the shape, its animation copied; null at the limit.
export function duplicateShapeEdit(state: ShapeState, layerId: string, shapeId: string, id: string = newShapeId()): { edit: ShapeEdit; shape: ShapeRecord } | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const i = shapes.findIndex((s) => s.id === shapeId);
  if (i < 0 || !canAddShape(shapes)) return null;
  const shape = { ...shapes[i], id };
  const edit = withShapes(state, layer, [...shapes.slice(0, i + 1), shape, ...shapes.slice(i + 1)], "Duplicate shape", null, { [id]: shapeId });
  return edit && { edit, shape };
}

// "Clear all shapes"; null when there are none.
export function clearShapesEdit(state: ShapeState, layerId: string): ShapeEdit | null {
  const layer = shapeLayer(state, layerId);
  if (!layer || layerShapes(layer).length === 0) return null;
  return withShapes(state, layer, [], "Clear shapes", null);
}
// With this many shapes "Clear all shapes" asks first.
export const CLEAR_ASKS_FROM = 10;

// The anchor moved inside the shape's box (each 0..1) with the position following, so that the
// shape stays where it is on the canvas.
export function anchoredShape(s: ShapeRecord, anchorX: number, anchorY: number, source: Size): ShapeRecord {
  const clamp01 = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0.5));
  const next = { ...s, anchorX: clamp01(anchorX), anchorY: clamp01(anchorY) };
  const before = shapeBox(s, source, source);
  const after = shapeBox(next, source, source);
  return movedShape(next, before.cx - after.cx, before.cy - after.cy, source, source);
}

// A double-click on the anchor mark: the anchor back at the box's centre, the shape staying put;
// null when it is there already.
export function centredAnchorEdit(state: ShapeState, layerId: string, shapeId: string, source: Size): Edit | null {
  const layer = shapeLayer(state, layerId);
  const shape = layer && layerShapes(layer).find((s) => s.id === shapeId);
  if (!layer || !shape || (shape.anchorX === 0.5 && shape.anchorY === 0.5)) return null;
  const next = layerShapes(layer).map((s) => (s.id === shapeId ? anchoredShape(s, 0.5, 0.5, source) : s));
  return withShapes(state, layer, next, "Center shape anchor", null);
}

// The basis of each length of a shape that has a unit ("%" of it): the feather is a share of the
// source's shorter side, a position or size of the side along it.
const SHAPE_UNIT_BASIS = { feather: "min", x: "width", width: "width", y: "height", height: "height" } as const satisfies Record<string, UnitBasis>;
export type ShapeLength = keyof typeof SHAPE_UNIT_BASIS;

// The feather in the other unit, the same softness.
export function featherInUnit(s: ShapeRecord, unit: LengthUnit, source: Size): Partial<ShapeRecord> {
  if (unit === s.featherUnit) return {};
  return { feather: convertUnitValue(s.feather, s.featherUnit, unit, "min", source), featherUnit: unit };
}

// A length's unit change: its value and the keyframes of its track converted by one rule, so the
// animation keeps its size on the canvas, as one step. The feather's change is a step of its own;
// the others join the shape's field edits.
export function shapeUnitEdit(state: ShapeState, layerId: string, shapeId: string, field: ShapeLength, unit: LengthUnit, source: Size): ShapeEdit | null {
  const layer = shapeLayer(state, layerId);
  const shapes = layer ? layerShapes(layer) : [];
  const i = shapes.findIndex((s) => s.id === shapeId);
  const unitKey = `${field}Unit` as const;
  if (!layer || i < 0 || shapes[i][unitKey] === unit) return null;
  const from = shapes[i][unitKey];
  const basis = SHAPE_UNIT_BASIS[field];
  const next = shapes.map((s, j) => (j === i ? { ...s, [field]: convertUnitValue(s[field], from, unit, basis, source), [unitKey]: unit } : s));
  const e =
    field === "feather"
      ? withShapes(state, layer, next, `Changed shape feather unit to ${unit}`, null)
      : withShapes(state, layer, next, "Edit shape", `shape::edit::${layerId}::${shapeId}`);
  const animation = state.animation;
  if (!e || !animation) return e;
  const converted = convertTrackValues(e.animation ?? animation, layerId, `shapes.${i}.${field}`, from, unit, basis, source);
  return converted === animation ? e : { ...e, animation: converted };
}

export const featherUnitEdit = (state: ShapeState, layerId: string, shapeId: string, unit: LengthUnit, source: Size): ShapeEdit | null =>
  shapeUnitEdit(state, layerId, shapeId, "feather", unit, source);

// A drag on the canvas (press and release in source pixels) drawn as a new shape, as the step
// "Draw shape"; null for a drag too short or at the limit.
export function drawShapeEdit(state: ShapeState, layerId: string, source: Size, from: Vec, to: Vec, m: { shift: boolean; alt: boolean }, id?: string): { edit: ShapeEdit; shape: ShapeRecord } | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const shape = drawnShape({ ...SHAPE_LAYER_DEFAULTS, ...layer.parameters, shapes } as ShapeLayerParameters, source, from, to, m, id);
  const edit = shape && withShapes(state, layer, [...shapes, shape], "Draw shape", null);
  return edit && shape ? { edit, shape } : null;
}
