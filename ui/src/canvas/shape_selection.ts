// Which shapes of each shape layer are selected: page state, never saved, shared by the shape
// panel and the canvas.
import { atom } from "nanostores";
import { findItem, type Items } from "../document/tree";
import { readStoredShapes } from "./shape_layer";

export const $shapeSelection = atom<ShapeSelection>({});

const set = (layerId: string, ids: readonly string[]) => $shapeSelection.set({ ...$shapeSelection.get(), [layerId]: ids });

export const selectedShapes = (layerId: string): readonly string[] => $shapeSelection.get()[layerId] ?? [];
export const selectShape = (layerId: string, shapeId: string): void => set(layerId, [shapeId]);
export function toggleShape(layerId: string, shapeId: string): void {
  const ids = selectedShapes(layerId);
  set(layerId, ids.includes(shapeId) ? ids.filter((id) => id !== shapeId) : [...ids, shapeId]);
}
// Drops ids whose shapes are gone (after a removal or an undo).
export function pruneShapes(layerId: string, existing: readonly string[]): void {
  const ids = selectedShapes(layerId);
  const kept = ids.filter((id) => existing.includes(id));
  if (kept.length !== ids.length) set(layerId, kept);
}
export const clearShapes = (layerId: string): void => set(layerId, []);

export type ShapeSelection = { readonly [layerId: string]: readonly string[] };

// The selection with what the stack no longer holds dropped: layers that are gone or are no longer
// shape layers, and shapes their layer lost (an undo takes back an added shape as well as a
// removal does). The same object when nothing went.
export function keepShapeSelection(selection: ShapeSelection, items: Items): ShapeSelection {
  let changed = false;
  const kept: { [layerId: string]: readonly string[] } = {};
  for (const [layerId, ids] of Object.entries(selection)) {
    const layer = findItem(items, layerId);
    if (layer?.kind !== "effect" || layer.type !== "shape") {
      changed = true;
      continue;
    }
    const existing = new Set(readStoredShapes(layer.parameters.shapes ?? []).map((s) => s.id));
    const left = ids.filter((id) => existing.has(id));
    changed ||= left.length !== ids.length;
    kept[layerId] = left.length === ids.length ? ids : left;
  }
  return changed ? kept : selection;
}

// Keeps the selection in step with every change of the stack, undo and redo included.
export function pruneShapeSelectionWith(subscribeStack: (cb: (items: Items) => void) => () => void): () => void {
  return subscribeStack((items) => {
    const kept = keepShapeSelection($shapeSelection.get(), items);
    if (kept !== $shapeSelection.get()) $shapeSelection.set(kept);
  });
}
