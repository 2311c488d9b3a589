// Gestures on pixel stretch's warp quad: each drag is one modal edit whose writes share one
// coalescing key, so it is one undo step; Escape puts the start values back inside that step.
// Held by an object, one per editor.
import type { Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import * as ops from "../document/layer_ops";
import { effectiveLock, findItem, type EffectItem } from "../document/tree";
import type { EditorDocument } from "../stores/document";
import type { Vec } from "./transform_geometry";
import { dragWarpQuad, readWarpQuad, resetWarpQuadPatch, WARP_GESTURE_LABELS, warpQuadPatch, type WarpPart, type WarpQuad } from "./warp_quad";

// The layer whose quad shows: a single selected, unlocked pixel stretch layer.
export function warpQuadLayer(doc: EditorDocument, enabled = true): EffectItem | null {
  if (!enabled || doc.selectedEffectIds.length !== 1) return null;
  const layer = findItem(doc.items, doc.selectedEffectIds[0]);
  if (layer?.kind !== "effect" || layer.type !== "pixel_stretch" || effectiveLock(doc.items, layer.id)) return null;
  return layer;
}

type Patch = { readonly [key: string]: Json | undefined };

interface Gesture {
  layerId: string;
  part: WarpPart;
  from: Vec;
  start: WarpQuad;
  restore: Patch; // the written keys as they were (undefined: absent)
  label: string;
  key: string;
  close: () => void;
}

export class WarpQuadDrags {
  private counter = 0;
  private gesture: Gesture | null = null;

  constructor(private readonly editor: DocumentEditor) {}

  // A press on a part (canvas fractions); the chip is a click, the rest start a drag.
  begin(part: WarpPart, pointer: Vec): boolean {
    this.end();
    const layer = warpQuadLayer(this.editor.document);
    if (!layer) return false;
    if (part.kind === "chip") {
      const base = readWarpQuad(layer.parameters).baseEdge;
      this.apply(layer, { baseEdge: (base + 1) % 4 }, "Base edge", null);
      return false;
    }
    const p = layer.parameters;
    const close = this.editor.openModalEdit(WARP_GESTURE_LABELS[part.kind]);
    this.gesture = {
      layerId: layer.id,
      part,
      from: pointer,
      start: readWarpQuad(p),
      restore: { corners: p.corners, edgeHandles: p.edgeHandles },
      label: WARP_GESTURE_LABELS[part.kind],
      key: `pixstretch::${layer.id}::${++this.counter}`,
      close,
    };
    return true;
  }

  update(pointer: Vec): void {
    const g = this.gesture;
    const layer = g && this.liveLayer(g);
    if (!g || !layer) return this.end();
    this.apply(layer, warpQuadPatch(dragWarpQuad(g.start, g.part, g.from, pointer)), g.label, g.key);
  }

  // Escape: the values from the start of the drag, inside the same step.
  cancel(): void {
    const g = this.gesture;
    const layer = g && this.liveLayer(g);
    if (g && layer) this.apply(layer, g.restore, g.label, g.key);
    this.end();
  }

  end(): void {
    this.gesture?.close();
    this.gesture = null;
  }

  get active(): boolean {
    return this.gesture !== null;
  }

  // A double click on the patch.
  reset(): boolean {
    const layer = warpQuadLayer(this.editor.document);
    return layer !== null && this.apply(layer, resetWarpQuadPatch(), "Reset warp quad", null);
  }

  // The dragged layer while it is still the only selection and unlocked.
  private liveLayer(g: Gesture): EffectItem | null {
    const layer = warpQuadLayer(this.editor.document);
    return layer?.id === g.layerId ? layer : null;
  }

  private apply(layer: EffectItem, patch: Patch, label: string, key: string | null): boolean {
    const parameters: { [key: string]: Json } = { ...layer.parameters };
    // Keys that were absent at the start stay absent when written back.
    for (const [k, v] of Object.entries(patch)) if (v === undefined) delete parameters[k];
    else parameters[k] = v;
    const edit = ops.updateEffect(this.editor.document, layer.id, { parameters });
    return this.editor.dispatch(edit && { ...edit, label, coalesceKey: key });
  }
}
