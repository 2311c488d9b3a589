// The open document: its name, the canvas, where its picture comes from and the layer stack.
// Edits are pure functions that return a new value and never change one in place, so
// subscribers (and the render planner) can compare identities.
import { atom } from "nanostores";
import type { Json } from "../bridge";
import type { EffectDefinition } from "../effects/catalog";

export interface CanvasSettings {
  width: number;
  height: number;
}

export type LayerParameters = Readonly<{ [key: string]: Json }>;

export interface EffectLayer {
  id: string;
  name: string;
  kind: "effect";
  type: string;
  enabled: boolean;
  locked: boolean; // the opened picture's base layer stays in place
  parameters: LayerParameters;
  blendMode: string;
  opacity: number;
}

// The backend holds the picture itself; the page knows what was loaded into it.
export type DocumentSource = { kind: "image"; path: string } | { kind: "blank" };

export interface EditorDocument {
  name: string;
  canvas: CanvasSettings;
  source: DocumentSource | null;
  layers: readonly EffectLayer[]; // bottom first
  selectedId: string | null;
}

export const DEFAULT_CANVAS: CanvasSettings = { width: 1920, height: 1080 };

export const EMPTY_DOCUMENT: EditorDocument = {
  name: "Untitled",
  canvas: DEFAULT_CANVAS,
  source: null,
  layers: [],
  selectedId: null,
};

export const $document = atom<EditorDocument>(EMPTY_DOCUMENT);

// Opening an image starts a new document around it.
export function documentFromImage(path: string, width: number, height: number): EditorDocument {
  const name = path.slice(path.lastIndexOf("/") + 1) || path;
  return { ...EMPTY_DOCUMENT, name, canvas: { width, height }, source: { kind: "image", path } };
}

// What the asset store answers for an imported picture.
export interface AssetMeta {
  assetId: string;
  filename: string;
  mime: string;
  width: number;
  height: number;
}

// The picture enters the stack as its locked base layer, an image layer naming its asset.
export function withBaseImageLayer(doc: EditorDocument, asset: AssetMeta, id: string): EditorDocument {
  const layer: EffectLayer = {
    id,
    name: asset.filename,
    kind: "effect",
    type: "image",
    enabled: true,
    locked: true,
    parameters: {
      sourceKind: "image",
      assetId: asset.assetId,
      assetFilename: asset.filename,
      assetWidth: asset.width,
      assetHeight: asset.height,
      assetMime: asset.mime,
    },
    blendMode: "normal",
    opacity: 1,
  };
  return { ...doc, layers: [layer, ...doc.layers] };
}

export function withBlankSource(doc: EditorDocument): EditorDocument {
  return { ...doc, source: { kind: "blank" } };
}

// A new effect layer on top of the stack with the effect's defaults, selected.
export function addEffectLayer(doc: EditorDocument, effect: EffectDefinition, id: string): EditorDocument {
  const layer: EffectLayer = {
    id,
    name: effect.label,
    kind: "effect",
    type: effect.type,
    enabled: true,
    locked: false,
    parameters: effect.defaults(),
    blendMode: "normal",
    opacity: 1,
  };
  return { ...doc, layers: [...doc.layers, layer], selectedId: id };
}

export function selectLayer(doc: EditorDocument, id: string | null): EditorDocument {
  if (id !== null && !doc.layers.some((layer) => layer.id === id)) return doc;
  return doc.selectedId === id ? doc : { ...doc, selectedId: id };
}

// One parameter of one layer; an unknown layer or an unchanged value gives the same document.
export function setLayerParameter(doc: EditorDocument, id: string, key: string, value: Json): EditorDocument {
  const index = doc.layers.findIndex((layer) => layer.id === id);
  if (index < 0 || doc.layers[index].parameters[key] === value) return doc;
  const layers = doc.layers.slice();
  layers[index] = { ...layers[index], parameters: { ...layers[index].parameters, [key]: value } };
  return { ...doc, layers };
}

export function selectedLayer(doc: EditorDocument): EffectLayer | undefined {
  return doc.layers.find((layer) => layer.id === doc.selectedId);
}

// The stack as the render commands read it: one record per layer, its position as its order.
export function stackItems(layers: readonly EffectLayer[]): Json[] {
  return layers.map((layer, order) => ({
    kind: "effect",
    id: layer.id,
    type: layer.type,
    enabled: layer.enabled,
    locked: layer.locked,
    parameters: layer.parameters,
    order,
    blendMode: layer.blendMode,
    opacity: layer.opacity,
  }));
}

// Largest scale at which a canvas fits an area with `margin` pixels free on every side.
export function fitScale(canvas: CanvasSettings, areaWidth: number, areaHeight: number, margin: number): number {
  const w = areaWidth - 2 * margin;
  const h = areaHeight - 2 * margin;
  if (canvas.width <= 0 || canvas.height <= 0 || w <= 0 || h <= 0) return 0;
  return Math.min(w / canvas.width, h / canvas.height);
}
