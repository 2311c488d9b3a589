// Drags on the selected shapes' frames: the body moves them (snapped unless Ctrl or Cmd is held;
// Alt at the press or during the move moves copies instead), a size handle resizes (one shape's
// handle snapping to the canvas), the stem's knob turns them, a line's end squares move its ends,
// the anchor mark moves the anchor with the shape staying put. `shapeFrameDrag` is the pure
// result of a gesture from its start to the pointer; `beginShapeFrameDrag` shows it live inside one modal edit
// and writes it as one step on release, or puts the start back when abandoned (Escape, another
// shape or layer picked, the layer locked).
import type { Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { updateEffect } from "../document/layer_ops";
import { effectiveLock, findItem } from "../document/tree";
import { layerShapes, type ShapeEdit } from "./shape_edits";
import { lineEnds, movedLineEnd, movedShapes, reanchoredShape, resizedShape, resizedShapes, rotatedShape, rotatedShapes, singleShapeFrame, type Pt, type ShapeHandle } from "./shape_frame";
import { MAX_SHAPES, newShapeId, type ShapeRecord, type Size } from "./shape_layer";
import { $shapeSelection, selectedShapes } from "./shape_selection";
import { snapShapeBox, type SnapGuide } from "./shape_snap";
import { shapeTracksMoved } from "./shape_tracks";

export type ShapeFrameTarget = { kind: "move" } | { kind: "resize"; handle: ShapeHandle } | { kind: "rotate" } | { kind: "end"; end: 0 | 1 } | { kind: "anchor" };

export interface ShapeDragModifiers {
  shift: boolean;
  alt: boolean;
  free: boolean; // Ctrl or Cmd: no snapping
}

export interface ShapeDragStart {
  shapes: readonly ShapeRecord[]; // the layer's list at the press
  selected: readonly string[];
  target: ShapeFrameTarget;
  from: Pt; // source pixels, as everything here
  source: Size;
  snapRadius: number;
  copyIds: readonly string[]; // the ids copies take, one per selected shape
}

export interface ShapeDragResult {
  shapes: ShapeRecord[];
  selected: string[];
  guides: SnapGuide[];
  copiedFrom?: Record<string, string>; // each copy's original
}

// Each selected shape copied right after itself (in list order); null past the limit.
function withCopies(shapes: readonly ShapeRecord[], selected: readonly string[], ids: readonly string[]): { shapes: ShapeRecord[]; selected: string[]; copiedFrom: Record<string, string> } | null {
  const chosen = shapes.filter((s) => selected.includes(s.id));
  if (shapes.length + chosen.length > MAX_SHAPES || ids.length < chosen.length) return null;
  const copies = new Map(chosen.map((s, i) => [s.id, { ...s, id: ids[i] }]));
  return {
    shapes: shapes.flatMap((s) => (copies.has(s.id) ? [s, copies.get(s.id)!] : [s])),
    selected: [...copies.values()].map((s) => s.id),
    copiedFrom: Object.fromEntries([...copies].map(([from, copy]) => [copy.id, from])),
  };
}

// A point's movement onto the canvas's edges and middles within the radius.
const snapPoint = (p: Pt, source: Size, radius: number) => snapShapeBox({ x0: p.x, y0: p.y, x1: p.x, y1: p.y }, [], source, radius);

export function shapeFrameDrag(d: ShapeDragStart, to: Pt, m: ShapeDragModifiers): ShapeDragResult {
  const { target, from, source } = d;
  let shapes = [...d.shapes];
  let selected = d.selected.filter((id) => shapes.some((s) => s.id === id));
  let copiedFrom: Record<string, string> | undefined;
  if (target.kind === "move" && m.alt) {
    const copied = withCopies(shapes, selected, d.copyIds);
    if (copied) ({ shapes, selected, copiedFrom } = copied);
  }
  const one = selected.length === 1 ? shapes.find((s) => s.id === selected[0])! : null;
  const replace = (next: ShapeRecord) => shapes.map((s) => (s.id === next.id ? next : s));
  switch (target.kind) {
    case "move": {
      const moved = movedShapes(shapes, selected, to.x - from.x, to.y - from.y, source, d.snapRadius, m.free);
      return { shapes: moved.shapes, selected, guides: moved.guides, copiedFrom };
    }
    case "rotate":
      return { shapes: one ? replace(rotatedShape(one, from, to, m.shift, source)) : rotatedShapes(shapes, selected, from, to, m.shift, source), selected, guides: [] };
    case "resize": {
      if (!one) return { shapes: resizedShapes(shapes, selected, target.handle, from, to, m, source), selected, guides: [] };
      if (one.kind === "line") return { shapes, selected, guides: [] };
      // The dragged handle snaps to the canvas guides, the pointer keeping its offset from it.
      const handle = singleShapeFrame(one, source, 1).handles.find((h) => h.key === target.handle)!.at;
      const spot = { x: handle.x + to.x - from.x, y: handle.y + to.y - from.y };
      const snap = m.free ? { dx: 0, dy: 0, guides: [] } : snapPoint(spot, source, d.snapRadius);
      const pointer = { x: to.x + snap.dx, y: to.y + snap.dy };
      return { shapes: replace(resizedShape(one, target.handle, from, pointer, m, source)), selected, guides: snap.guides };
    }
    case "end": {
      if (one?.kind !== "line") return { shapes, selected, guides: [] };
      // The end keeps its offset from the pointer and snaps to the canvas guides only.
      const start = lineEnds(one, source)[target.end];
      const at = { x: start.x + to.x - from.x, y: start.y + to.y - from.y };
      const snap = m.free ? { dx: 0, dy: 0, guides: [] } : snapPoint(at, source, d.snapRadius);
      return { shapes: replace(movedLineEnd(one, target.end, { x: at.x + snap.dx, y: at.y + snap.dy }, source)), selected, guides: snap.guides };
    }
    case "anchor": {
      if (!one) return { shapes, selected, guides: [] };
      // The mark keeps its offset from the pointer, as the other handles do.
      const mark = singleShapeFrame(one, source, 1).anchor;
      return { shapes: replace(reanchoredShape(one, { x: mark.x + to.x - from.x, y: mark.y + to.y - from.y }, source)), selected, guides: [] };
    }
  }
}

const GESTURE_NAMES = { move: "Move shape", resize: "Resize shape", rotate: "Rotate shape", end: "Move line end", anchor: "Move shape anchor" } as const;

// The step's label and coalescing key: one shape's gesture by its kind, several as one transform.
export function shapeDragStep(layerId: string, d: ShapeDragStart, result: ShapeDragResult, serial: number): { label: string; key: string } {
  const kind = d.target.kind;
  const copied = result.shapes.length > d.shapes.length;
  if (d.selected.length > 1) return { label: copied ? "Duplicate shapes" : `Transform ${d.selected.length} shapes`, key: `gizmo::multi-shape::${layerId}::${kind}::${serial}` };
  return { label: copied ? "Duplicate shape" : GESTURE_NAMES[kind], key: `gizmo::shape::${layerId}::${d.selected[0]}::${kind}::${serial}` };
}

export interface ShapeFrameDrag {
  move(at: Pt, m: ShapeDragModifiers): void;
  release(): void;
  abandon(): void;
  readonly guides: readonly SnapGuide[];
}

let serial = 0;

// Null when the layer is no shape layer or none of its shapes is selected. `onGuides` hears the
// snap guides of each move (none once the gesture ends).
export function beginShapeFrameDrag(
  editor: DocumentEditor,
  layerId: string,
  target: ShapeFrameTarget,
  from: Pt,
  snapRadius: number,
  onGuides: (guides: readonly SnapGuide[]) => void = () => {},
): ShapeFrameDrag | null {
  const before = editor.document;
  const layer = findItem(before.items, layerId);
  if (layer?.kind !== "effect" || layer.type !== "shape") return null;
  const params = layer.parameters;
  const shapes = layerShapes(layer);
  const picked = selectedShapes(layerId).join();
  const selected = selectedShapes(layerId).filter((id) => shapes.some((s) => s.id === id));
  if (selected.length === 0) return null;
  const start: ShapeDragStart = { shapes, selected, target, from, source: before.canvas, snapRadius, copyIds: selected.map(() => newShapeId()) };
  const close = editor.openModalEdit(GESTURE_NAMES[target.kind]);
  const n = ++serial;
  let last: ShapeDragResult | null = null;
  let copying = false; // Alt once pressed during a move keeps the copies
  let open = true;
  let guides: readonly SnapGuide[] = [];
  const withResult = (r: ShapeDragResult) => updateEffect(before, layerId, { parameters: { ...params, shapes: r.shapes as unknown as Json } });
  // Another shape or layer picked, or the layer locked, drops the gesture once the change that
  // did it has recorded its step.
  const drop = () => queueMicrotask(() => finish(false));
  const stopWatching = [
    $shapeSelection.listen((now) => (now[layerId] ?? []).join() !== picked && drop()),
    editor.$document.listen((doc) => (doc.selectedEffectIds.length !== 1 || doc.selectedEffectIds[0] !== layerId || effectiveLock(doc.items, layerId)) && drop()),
  ];
  function finish(keep: boolean) {
    if (!open) return;
    open = false;
    stopWatching.forEach((stop) => stop());
    close();
    onGuides((guides = []));
    const changed = last && JSON.stringify(last.shapes) !== JSON.stringify(shapes);
    const edit = last && changed ? withResult(last) : null;
    if (keep && last && edit) {
      const { label, key } = shapeDragStep(layerId, start, last, n);
      const copiedFrom = last.copiedFrom ?? {};
      const animation = shapeTracksMoved(editor.document.animation, layerId, shapes.map((s) => s.id), last.shapes.map((s) => copiedFrom[s.id] ?? s.id));
      editor.dispatch({ ...edit, label, coalesceKey: key, animation } as ShapeEdit);
      $shapeSelection.set({ ...$shapeSelection.get(), [layerId]: last.selected });
    } else if (last) {
      // Only this layer's shapes go back: what changed the document meanwhile (a lock, another
      // selection) stays, and the step it recorded holds the shapes as they were.
      const back = updateEffect(editor.document, layerId, { parameters: params });
      if (back) {
        const next = { ...editor.document, items: back.items };
        editor.amend(next);
        editor.showLive(next);
      }
    }
  }
  return {
    move: (at, m) => {
      if (!open) return;
      copying ||= target.kind === "move" && m.alt;
      last = shapeFrameDrag(start, at, { ...m, alt: copying });
      onGuides((guides = last.guides));
      const edit = withResult(last);
      if (edit) editor.showLive({ ...before, items: edit.items });
    },
    release: () => finish(true),
    abandon: () => finish(false),
    get guides() {
      return guides;
    },
  };
}
