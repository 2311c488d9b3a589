// The open document: its name, the canvas, where its picture comes from, the layer stack with
// its selection, the canvas background and the animation. It is never changed in place: an edit
// replaces the objects on the path to the change, so subscribers, the history and the render
// planner compare identities.
import { atom } from "nanostores";
import type { AnimationProject } from "../animation/records";
import type { Json } from "../bridge";
import type { ControlBinding } from "../control_input/bindings";
import type { InputSettings } from "../control_input/settings";
import type { LayerState } from "../document/layer_ops";
import { findItem, type EffectItem, type Items, type StackItem } from "../document/tree";
import { resolveAugment } from "../render/augment_profile";
import { PAGE_ONLY_KEYS } from "../render/page_only_keys";

export interface CanvasSettings {
  width: number;
  height: number;
}

// The backend holds the picture itself; the page knows what was loaded into it.
export type DocumentSource = { kind: "image"; path: string } | { kind: "blank" };

export interface EditorDocument extends LayerState {
  readonly name: string;
  readonly canvas: CanvasSettings;
  readonly source: DocumentSource | null;
  readonly canvasBackground: string | null;
  // The timeline: made when a non-still mode is first entered.
  readonly animation: AnimationProject | null;
  // MIDI and OSC mappings of parameters and transport actions.
  readonly controlBindings?: readonly ControlBinding[];
  // Whether MIDI/OSC input was connected and control enabled, and with what.
  readonly controlInput?: InputSettings;
}

export type { EffectItem, StackItem };

export const DEFAULT_CANVAS: CanvasSettings = { width: 1920, height: 1080 };

export const EMPTY_DOCUMENT: EditorDocument = {
  name: "Untitled",
  canvas: DEFAULT_CANVAS,
  source: null,
  items: [],
  selectedEffectId: null,
  selectedEffectIds: [],
  canvasBackground: null,
  animation: null,
};

export const $document = atom<EditorDocument>(EMPTY_DOCUMENT);

// Opening an image starts a new document around it.
export function documentFromImage(path: string, width: number, height: number): EditorDocument {
  const name = path.slice(path.lastIndexOf("/") + 1) || path;
  return { ...EMPTY_DOCUMENT, name, canvas: { width, height }, source: { kind: "image", path } };
}

// A new blank canvas of a size, its pixels made by the backend.
export function blankDocument(width: number, height: number, name = "Untitled"): EditorDocument {
  return { ...EMPTY_DOCUMENT, name, canvas: { width, height }, source: { kind: "blank" } };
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
  if (doc.items[0]?.locked) return doc;
  const layer: EffectItem = {
    id,
    name: "Base Image",
    kind: "effect",
    type: "image",
    enabled: true,
    order: 0,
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
  return { ...doc, items: [layer, ...doc.items].map((item, order) => (item.order === order ? item : { ...item, order })) };
}

export function withBlankSource(doc: EditorDocument): EditorDocument {
  return { ...doc, source: { kind: "blank" } };
}

export function selectedLayer(doc: EditorDocument): StackItem | undefined {
  return doc.selectedEffectId === null ? undefined : findItem(doc.items, doc.selectedEffectId);
}

// The stack as the render commands read it: the items as they stand (order = index throughout),
// without the parameters only the page reads, and a 3D augment's "auto" choices resolved.
export function stackItems(items: Items): Json[] {
  return renderedList(items) as unknown as Json[];
}

function renderedList(items: Items): StackItem[] {
  return items.map((item, index) => renderedItem(item, items, index));
}

function renderedItem(item: StackItem, siblings: Items, index: number): StackItem {
  const mask = item.mask ? { mask: { ...item.mask, children: renderedList(item.mask.children) } } : {};
  if (item.kind === "group") return { ...item, ...mask, children: renderedList(item.children) };
  if (item.kind === "effect" && item.type === "three_d_augment") {
    const before = siblings.slice(0, index).filter((s) => s.enabled).at(-1);
    return { ...item, ...mask, parameters: resolveAugment(item.parameters, before) };
  }
  const pageOnly = item.kind === "effect" ? PAGE_ONLY_KEYS[item.type] : undefined;
  if (item.kind !== "effect" || !pageOnly) return item.mask ? { ...item, ...mask } : item;
  const parameters = Object.fromEntries(Object.entries(item.parameters).filter(([key]) => !pageOnly.includes(key)));
  return { ...item, ...mask, parameters } as StackItem;
}

// Largest scale at which a canvas fits an area with `margin` pixels free on every side.
export function fitScale(canvas: CanvasSettings, areaWidth: number, areaHeight: number, margin: number): number {
  const w = areaWidth - 2 * margin;
  const h = areaHeight - 2 * margin;
  if (canvas.width <= 0 || canvas.height <= 0 || w <= 0 || h <= 0) return 0;
  return Math.min(w / canvas.width, h / canvas.height);
}
