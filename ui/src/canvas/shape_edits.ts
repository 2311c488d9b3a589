// The shape panel's edits of a shape layer's list, as history steps: add, remove, and a field
// change (one shape's edits coalesce into one step while the user keeps editing it). Pure: the
// panel dispatches the answer; null when nothing changes.
import type { Json } from "../bridge";
import { updateEffect, type Edit, type LayerState } from "../document/layer_ops";
import { findItem, type EffectItem } from "../document/tree";
import { addedShape, MAX_SHAPES, readStoredShapes, SHAPE_LAYER_DEFAULTS, type ShapeLayerParameters, type ShapeRecord, type Size } from "./shape_layer";

function shapeLayer(state: LayerState, layerId: string): EffectItem | null {
  const item = findItem(state.items, layerId);
  return item?.kind === "effect" && item.type === "shape" ? item : null;
}

export function layerShapes(layer: EffectItem): ShapeRecord[] {
  return readStoredShapes(layer.parameters.shapes ?? []);
}

function withShapes(state: LayerState, layer: EffectItem, shapes: ShapeRecord[], label: string, coalesceKey: string | null): Edit | null {
  const e = updateEffect(state, layer.id, { parameters: { ...layer.parameters, shapes: shapes as unknown as Json } });
  return e && { ...e, label, coalesceKey };
}

// "Add Shape": the layer's default kind at the canvas centre, or null at the limit.
export function addShapeEdit(state: LayerState, layerId: string, canvas: Size, id?: string): { edit: Edit; shape: ShapeRecord } | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const settings = { ...SHAPE_LAYER_DEFAULTS, ...layer.parameters, shapes } as ShapeLayerParameters;
  const shape = addedShape(settings, canvas, id);
  if (!shape) return null;
  const edit = withShapes(state, layer, [...shapes, shape], "Add shape", null);
  return edit && { edit, shape };
}

export function removeShapeEdit(state: LayerState, layerId: string, shapeId: string): Edit | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const kept = shapes.filter((s) => s.id !== shapeId);
  return kept.length === shapes.length ? null : withShapes(state, layer, kept, "Remove shape", null);
}

export function changeShapeEdit(state: LayerState, layerId: string, shapeId: string, patch: Partial<ShapeRecord>): Edit | null {
  const layer = shapeLayer(state, layerId);
  if (!layer) return null;
  const shapes = layerShapes(layer);
  const i = shapes.findIndex((s) => s.id === shapeId);
  if (i < 0) return null;
  const next = shapes.map((s, j) => (j === i ? { ...s, ...patch } : s));
  return withShapes(state, layer, next, "Edit shape", `shape::edit::${layerId}::${shapeId}`);
}

export const canAddShape = (shapes: readonly ShapeRecord[]): boolean => shapes.length < MAX_SHAPES;
