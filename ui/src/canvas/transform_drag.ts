// The transform frames' state: which frame the selection shows, and the drag in progress. A drag
// is one modal edit; every write of it goes through the editor under one coalescing key, so the
// whole drag (an Alt copy included) is one undo step. Held by an object, one per editor.
import { atom } from "nanostores";
import type { Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import * as ops from "../document/layer_ops";
import { effectiveLock, findItem, updateItem, type EffectItem } from "../document/tree";
import type { EditorDocument } from "../stores/document";
import {
  DEFAULT_TRANSFORM,
  KEEP_INSIDE_TYPES,
  compositeDrag,
  contentBox,
  drag,
  frameTransform,
  moveAnchor,
  multiFrame,
  readTransform,
  singleFrame,
  transformValue,
  type Box,
  type FrameGeometry,
  type Guide,
  type Modifiers,
  type Part,
  type Transform,
  type Vec,
} from "./transform_geometry";
import { $textBounds, type TextBoundsMap } from "./text_bounds";

export interface FrameLayer {
  item: EffectItem;
  box: Box;
  t: Transform;
}
export interface ShownFrame {
  kind: "single" | "multi";
  layers: FrameLayer[];
  geometry: FrameGeometry;
}

const FIXED_RATIO_TYPES = new Set(["crop", "text"]);
const CORNERS = new Set<Part>(["nw", "ne", "se", "sw"]);

// The frame the selection shows, if any.
export function shownFrame(doc: EditorDocument, pxPerUnit: number, enabled = true, textBounds: TextBoundsMap = {}): ShownFrame | null {
  if (!enabled || doc.source === null) return null;
  const layers: FrameLayer[] = [];
  for (const id of doc.selectedEffectIds) {
    const item = findItem(doc.items, id);
    if (item?.kind !== "effect" || effectiveLock(doc.items, id)) return null;
    const box = contentBox(item, doc.canvas, textBounds);
    if (!box) return null;
    layers.push({ item, box, t: frameTransform(item) });
  }
  if (layers.length === 1) {
    const { box, t } = layers[0];
    return { kind: "single", layers, geometry: singleFrame(box, t, doc.canvas, pxPerUnit) };
  }
  if (layers.length < 2) return null;
  const geometry = multiFrame(layers, doc.canvas, pxPerUnit);
  return geometry ? { kind: "multi", layers, geometry } : null;
}

interface ActiveDrag {
  frame: ShownFrame;
  part: Part;
  pointer: Vec;
  pxPerUnit: number;
  ids: string[]; // the layers written (the Alt copy replaces its original)
  key: string;
  close: () => void;
  copied: boolean;
}

function frameBox(g: FrameGeometry): Box {
  const [nw, , se] = g.corners;
  return { x: nw.x, y: nw.y, w: se.x - nw.x, h: se.y - nw.y };
}

export class TransformDrags {
  readonly $enabled = atom(true); // the setting that shows the frames
  readonly $guides = atom<Guide[]>([]);
  readonly $dragging = atom(false);
  private counter = 0;
  private active: ActiveDrag | null = null;

  constructor(
    private readonly editor: DocumentEditor,
    private readonly mint: ops.Mint,
  ) {}

  frame(pxPerUnit: number): ShownFrame | null {
    return shownFrame(this.editor.document, pxPerUnit, this.$enabled.get(), $textBounds.get());
  }

  // A press on a part of the shown frame; the answer says whether a drag started.
  begin(part: Part, pointer: Vec, pxPerUnit: number, m: Modifiers): boolean {
    if (this.active) this.end();
    const frame = this.frame(pxPerUnit);
    if (!frame || (frame.kind === "multi" && part === "anchor")) return false;
    // Text turns about the point its `anchor` setting names: a press on that point moves it.
    if (part === "anchor" && frame.layers[0].item.type === "text") part = "body";
    const kind = part === "body" ? "translate" : part === "rotate" ? "rotate" : part === "anchor" ? "anchor" : "scale";
    const tag = `${kind}-${++this.counter}`;
    const key = frame.kind === "single" ? `gizmo::${frame.layers[0].item.id}::transform::${tag}` : `gizmo::composite::${tag}`;
    const close = this.editor.openModalEdit(`${frame.kind === "single" ? "Transform" : "Composite transform"} ${kind}`);
    this.active = { frame, part, pointer, pxPerUnit, ids: frame.layers.map((l) => l.item.id), key, close, copied: false };
    if (frame.kind === "single" && part === "body" && m.alt) this.copyForDrag();
    this.$dragging.set(true);
    return true;
  }

  // The Alt copy: a duplicate above the dragged layer, selected, moved in its place.
  private copyForDrag(): void {
    const a = this.active!;
    const edit = ops.duplicateEffect(this.editor.document, a.ids[0], this.mint);
    if (!edit) return;
    this.editor.dispatch({ ...edit, label: transformedLabel(a.frame.layers[0].item), coalesceKey: a.key });
    a.ids = [edit.selectedEffectId!];
    a.copied = true;
  }

  update(pointer: Vec, m: Modifiers): void {
    const a = this.active;
    if (!a) return;
    if (!this.stillValid()) return this.end();
    const { canvas } = this.editor.document;
    if (a.frame.kind === "single") {
      const l = a.frame.layers[0];
      // Alt pressed during a move: the layer goes back to where it started and a copy moves on.
      if (a.part === "body" && m.alt && !a.copied) {
        this.write([l.t]);
        this.copyForDrag();
      }
      const start = { part: a.part, box: l.box, start: l.t, pointer: a.pointer, canvas, pxPerUnit: a.pxPerUnit, keepInside: KEEP_INSIDE_TYPES.has(l.item.type), lockAspect: l.item.parameters.lockAspect === true };
      const r = drag(start, pointer, m, FIXED_RATIO_TYPES.has(l.item.type));
      // A text's corner makes its letters bigger instead of stretching them: the size takes the
      // whole factor (and the start scale), the scale stays 1 and the pivot where it was.
      if (l.item.type === "text" && CORNERS.has(a.part) && !m.shift) {
        const size = typeof l.item.parameters.fontSizePx === "number" ? l.item.parameters.fontSizePx : 64;
        const factor = l.t.scale.x === 0 ? 1 : r.transform.scale.x / l.t.scale.x;
        this.write([{ ...r.transform, scale: { x: 1, y: 1 } }], { fontSizePx: Math.max(0.5, size * Math.abs(l.t.scale.x) * factor) });
      } else this.write([r.transform]);
      this.$guides.set(r.guides);
    } else {
      const r = compositeDrag(a.part, a.frame.layers.map((l) => ({ box: l.box, start: l.t })), frameBox(a.frame.geometry), a.pointer, pointer, canvas, a.pxPerUnit, m);
      this.write(r.transforms);
      this.$guides.set(r.guides);
    }
  }

  // Escape: the start transforms back, inside the same step.
  cancel(): void {
    const a = this.active;
    if (!a) return;
    if (this.stillValid()) this.write(a.frame.layers.map((l) => l.t));
    this.end();
  }

  end(): void {
    const a = this.active;
    if (!a) return;
    this.active = null;
    a.close();
    this.$guides.set([]);
    this.$dragging.set(false);
  }

  get dragging(): boolean {
    return this.active !== null;
  }

  // The dragged layers still exist, are unlocked and are the selection.
  private stillValid(): boolean {
    const a = this.active!;
    const doc = this.editor.document;
    if (a.ids.some((id) => findItem(doc.items, id) === undefined || effectiveLock(doc.items, id))) return false;
    const sel = doc.selectedEffectIds;
    return sel.length === a.ids.length && a.ids.every((id) => sel.includes(id));
  }

  private write(transforms: Transform[], also: { [key: string]: Json } = {}): void {
    const a = this.active!;
    const doc = this.editor.document;
    let items = doc.items;
    let last: EffectItem | undefined;
    a.ids.forEach((id, i) => {
      items = updateItem(items, id, (item) => {
        if (item.kind !== "effect") return item;
        last = item;
        return { ...item, parameters: { ...item.parameters, ...also, transform: transformValue(transforms[i]) } };
      });
    });
    if (items === doc.items || !last) return;
    this.editor.dispatch({ items, selectedEffectId: doc.selectedEffectId, selectedEffectIds: doc.selectedEffectIds, label: transformedLabel(last), coalesceKey: a.key });
  }

  // Double click on the body: the default transform back.
  reset(id: string): boolean {
    const item = findItem(this.editor.document.items, id);
    if (item?.kind !== "effect") return false;
    return this.editor.dispatch(ops.updateEffect(this.editor.document, id, { parameters: { ...item.parameters, transform: transformValue(DEFAULT_TRANSFORM) } }));
  }

  // Double click on the anchor: back to the centre, the layer staying where it is.
  centreAnchor(id: string): boolean {
    const doc = this.editor.document;
    const item = findItem(doc.items, id);
    if (item?.kind !== "effect" || item.type === "text") return false;
    const box = contentBox(item, doc.canvas);
    const t = readTransform(item.parameters.transform);
    if (!box || (t.anchor.x === 0.5 && t.anchor.y === 0.5)) return false;
    const next = moveAnchor(box, t, { x: 0.5, y: 0.5 }, doc.canvas);
    const edit = ops.updateEffect(doc, id, { parameters: { ...item.parameters, transform: transformValue(next) } });
    return this.editor.dispatch(edit && { ...edit, label: `Reset ${ops.itemLabel(item)} anchor`, coalesceKey: null });
  }
}

function transformedLabel(item: EffectItem): string {
  return `Transformed ${item.name || "layer"}`;
}
