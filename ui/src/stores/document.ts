// The open document as far as the first screen shows it: the canvas and the layer stack.
// Edits replace the value, never change it in place, so subscribers can compare identities.
import { atom } from "nanostores";

export interface CanvasSettings {
  width: number;
  height: number;
}

export interface LayerSummary {
  id: string;
  name: string;
  kind: string;
  enabled: boolean;
}

export interface EditorDocument {
  name: string;
  canvas: CanvasSettings;
  layers: readonly LayerSummary[];
}

export const DEFAULT_CANVAS: CanvasSettings = { width: 1920, height: 1080 };

export const $document = atom<EditorDocument>({ name: "Untitled", canvas: DEFAULT_CANVAS, layers: [] });

// Largest scale at which a canvas fits an area with `margin` pixels free on every side.
export function fitScale(canvas: CanvasSettings, areaWidth: number, areaHeight: number, margin: number): number {
  const w = areaWidth - 2 * margin;
  const h = areaHeight - 2 * margin;
  if (canvas.width <= 0 || canvas.height <= 0 || w <= 0 || h <= 0) return 0;
  return Math.min(w / canvas.width, h / canvas.height);
}
