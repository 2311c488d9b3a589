// Drags of the effect handles: one modal edit per gesture, every write under one coalescing key,
// so a gesture is one undo step. Held by an object, one per editor.
import type { DocumentEditor } from "../document/editor";
import * as ops from "../document/layer_ops";
import { effectiveLock, findItem, type EffectItem } from "../document/tree";
import type { EditorDocument } from "../stores/document";
import { effectHandlesFor, handleFromCanvas, handleOnCanvas, handlePoints, type HandleModifiers, type PointHandle } from "./effect_handles";
import type { Vec } from "./transform_geometry";

// The selected layer whose handles show, with its points.
export function handleLayer(doc: EditorDocument, enabled = true): { layer: EffectItem; points: ReturnType<typeof handlePoints> } | null {
  if (!enabled || doc.selectedEffectIds.length !== 1) return null;
  const layer = findItem(doc.items, doc.selectedEffectIds[0]);
  if (layer?.kind !== "effect" || effectiveLock(doc.items, layer.id)) return null;
  const points = handlePoints(effectHandlesFor(layer, doc.canvas));
  return points.length > 0 ? { layer, points } : null;
}

interface Gesture {
  layerId: string;
  point: PointHandle;
  grab: Vec; // pointer minus handle on the canvas, kept for the drag
  key: string;
  close: () => void;
}

export class EffectHandleDrags {
  private counter = 0;
  private gesture: Gesture | null = null;

  constructor(private readonly editor: DocumentEditor) {}

  // `pointer` in canvas fractions, as are the updates.
  begin(key: string, pointer: Vec, m?: HandleModifiers): boolean {
    this.end();
    const shown = handleLayer(this.editor.document);
    const hit = shown?.points.find((p) => p.key === key);
    if (!shown || !hit) return false;
    const canvas = this.editor.document.canvas;
    const at = handleOnCanvas(shown.layer, hit.point, hit.point.read(shown.layer.parameters, canvas), canvas);
    const grab = hit.jumps ? { x: 0, y: 0 } : { x: pointer.x - at.x, y: pointer.y - at.y };
    const close = this.editor.openModalEdit("Canvas handle drag");
    this.gesture = { layerId: shown.layer.id, point: hit.point, grab, key: `canvas-handle::${shown.layer.id}::${key}::gesture-${++this.counter}`, close };
    if (hit.jumps) this.update(pointer, m);
    return true;
  }

  update(pointer: Vec, m?: HandleModifiers): void {
    const g = this.gesture;
    if (!g) return;
    const doc = this.editor.document;
    const layer = findItem(doc.items, g.layerId);
    // A gesture whose layer is no longer the only selection, or is locked, ends.
    if (layer?.kind !== "effect" || effectiveLock(doc.items, g.layerId) || doc.selectedEffectIds.length !== 1 || doc.selectedEffectIds[0] !== g.layerId) return this.end();
    const at = handleFromCanvas(layer, g.point, { x: pointer.x - g.grab.x, y: pointer.y - g.grab.y }, doc.canvas);
    const patch = g.point.write(layer.parameters, at, doc.canvas, m);
    this.apply(layer, patch, g.key);
  }

  end(): void {
    this.gesture?.close();
    this.gesture = null;
  }

  get active(): boolean {
    return this.gesture !== null;
  }

  // A double click: the point's default back.
  reset(key: string): boolean {
    const shown = handleLayer(this.editor.document);
    const hit = shown?.points.find((p) => p.key === key);
    if (!shown || !hit) return false;
    return this.apply(shown.layer, hit.point.reset(shown.layer.parameters, this.editor.document.canvas), null);
  }

  private apply(layer: EffectItem, patch: EffectItem["parameters"], key: string | null): boolean {
    const edit = ops.updateEffect(this.editor.document, layer.id, { parameters: { ...layer.parameters, ...patch } });
    return this.editor.dispatch(edit && { ...edit, label: layer.name ? `Moved ${layer.name}` : "Moved canvas handle", coalesceKey: key });
  }
}
