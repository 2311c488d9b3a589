// Which shapes of each shape layer are selected: page state, never saved, shared by the shape
// panel and the canvas.
import { atom } from "nanostores";

export const $shapeSelection = atom<{ readonly [layerId: string]: readonly string[] }>({});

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
