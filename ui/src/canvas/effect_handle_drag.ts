// Gestures on the effect handles: dragging points, radius rings, the ribbon's width, list entries,
// arrow tips and pin rotations; adding and removing list entries. Each drag is one modal edit
// whose writes share one coalescing key, so a gesture is one undo step. Held by an object, one per
// editor, with the page-wide hover link and pin selection.
import { atom } from "nanostores";
import { createLogger, invoke, type Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import * as ops from "../document/layer_ops";
import { effectiveLock, findItem, type EffectItem, type Parameters } from "../document/tree";
import type { EditorDocument } from "../stores/document";
import {
  effectHandlesFor,
  handleFromCanvas,
  handleOnCanvas,
  handlePoints,
  ribbonFrame,
  ribbonWidthFromPointer,
  ribbonWidthPatch,
  type HandleDescriptor,
  type HandleModifiers,
  type HandlePoint,
} from "./effect_handles";
import type { ListHandle } from "./effect_list_handles";
import { PuppetMeshLoader } from "./puppet_mesh_loader";
import { rotatedPin } from "./puppet_pins";
import type { Size, Vec } from "./transform_geometry";

// The selected layer whose handles show, with its descriptors and their points.
export function handleLayer(doc: EditorDocument, enabled = true): { layer: EffectItem; handles: HandleDescriptor[]; points: HandlePoint[] } | null {
  if (!enabled || doc.selectedEffectIds.length !== 1) return null;
  const layer = findItem(doc.items, doc.selectedEffectIds[0]);
  if (layer?.kind !== "effect" || effectiveLock(doc.items, layer.id)) return null;
  const handles = effectHandlesFor(layer, doc.canvas);
  return handles.length > 0 ? { layer, handles, points: handlePoints(handles) } : null;
}

// What a press grabbed.
export type HandleTarget =
  | { kind: "point"; key: string } // a point, a pair's or the path's point, by its handle key
  | { kind: "ring"; key: string } // the radius ring of that point
  | { kind: "ribbon"; index: number } // a width handle of the path at that descriptor index
  | { kind: "entry" | "entryRing" | "arrow"; arrayKey: string; index: number }
  | { kind: "rotate"; index: number }; // the rotation handle of a selected pin

export interface HoverLink {
  effectId: string;
  arrayKey: string;
  index: number;
}
export interface PinSelection {
  effectId: string;
  index: number;
}

type Write = (layer: EffectItem, pointer: Vec, m?: HandleModifiers) => Parameters | null;

interface Gesture {
  layerId: string;
  write: Write;
  key: string;
  label: string;
  close: () => void;
}

const px = (at: Vec, canvas: Size): Vec => ({ x: at.x * canvas.width, y: at.y * canvas.height });
const fromPx = (at: Vec, canvas: Size): Vec => ({ x: at.x / canvas.width, y: at.y / canvas.height });
const movedLabel = (layer: EffectItem) => (layer.name ? `Moved ${layer.name}` : "Moved canvas handle");

export class EffectHandleDrags {
  readonly $hoverLink = atom<HoverLink | null>(null);
  readonly $pinSelection = atom<PinSelection | null>(null);
  private counter = 0;
  private gesture: Gesture | null = null;
  private readonly shownCounts = new Set<string>();

  constructor(
    private readonly editor: DocumentEditor,
    readonly meshes = new PuppetMeshLoader((args) => invoke("get_puppet_warp_mesh", args as unknown as { [key: string]: Json }), createLogger("quorvane::ui::canvas")),
  ) {}

  // `pointer` in canvas fractions, as are the updates.
  begin(target: HandleTarget, pointer: Vec, m?: HandleModifiers): boolean {
    this.end();
    const shown = handleLayer(this.editor.document);
    const grabbed = shown && this.grab(shown.layer, shown.handles, shown.points, target, pointer);
    if (!shown || !grabbed) return false;
    if (target.kind === "entry" && target.arrayKey === "pins") this.$pinSelection.set({ effectId: shown.layer.id, index: target.index });
    this.start(shown.layer, grabbed.key, target.kind === "rotate" ? "Rotate puppet pin" : "Canvas handle drag", movedLabel(shown.layer), grabbed.write);
    if (grabbed.jumps) this.update(pointer, m);
    return true;
  }

  update(pointer: Vec, m?: HandleModifiers): void {
    const g = this.gesture;
    if (!g) return;
    const layer = this.liveLayer(g.layerId);
    if (!layer) return this.end();
    const patch = g.write(layer, pointer, m);
    if (patch) this.apply(layer, patch, g.label, g.key);
  }

  end(): void {
    this.gesture?.close();
    this.gesture = null;
  }

  get active(): boolean {
    return this.gesture !== null;
  }

  // The handles went away (another selection, a lock, handles turned off): the gesture ends, and a
  // pin picked there is no longer picked, so a later Delete cannot take it unseen.
  leave(): void {
    this.end();
    this.$pinSelection.set(null);
  }

  // True the first time a layer shows this number of handles.
  firstShown(effectId: string, count: number): boolean {
    const seen = `${effectId}:${count}`;
    if (this.shownCounts.has(seen)) return false;
    this.shownCounts.add(seen);
    return true;
  }

  // A double click on a point: its default back.
  reset(key: string): boolean {
    const shown = handleLayer(this.editor.document);
    const hit = shown?.points.find((p) => p.key === key);
    if (!shown || !hit) return false;
    return this.apply(shown.layer, hit.point.reset(shown.layer.parameters, this.editor.document.canvas), movedLabel(shown.layer), null);
  }

  // A primary click on the canvas where no handle is: a list entry added there. A new puppet pin
  // is selected and the same gesture goes on dragging it. False when nothing was added.
  clickEmpty(pointer: Vec): boolean {
    this.end();
    const shown = handleLayer(this.editor.document);
    const list = shown?.handles.find((h): h is ListHandle => h.kind === "list");
    if (!shown || !list) return false;
    const { layer } = shown;
    const canvas = this.editor.document.canvas;
    const at = { x: Math.min(1, Math.max(0, pointer.x)), y: Math.min(1, Math.max(0, pointer.y)) };
    const pins = list.arrayKey === "pins";
    const patch = list.addOnEmptyClick(layer.parameters, at, { canvas, mesh: pins ? this.meshes.meshFor(layer) : null });
    if (!patch) return false;
    if (!pins) return this.apply(layer, patch, list.addLabel, null);
    const index = list.count(layer.parameters);
    this.start(layer, `new-pin::pins::${index}`, "Add puppet pin", list.addLabel, (l, to) => list.write(l.parameters, index, to));
    this.apply(layer, patch, list.addLabel, this.gesture!.key);
    this.$pinSelection.set({ effectId: layer.id, index });
    return true;
  }

  // Alt-click on an entry; removing a pin also clears the pin selection.
  removeEntry(arrayKey: string, index: number): boolean {
    const shown = handleLayer(this.editor.document);
    const list = shown?.handles.find((h): h is ListHandle => h.kind === "list" && h.arrayKey === arrayKey);
    if (!shown || !list || index >= list.count(shown.layer.parameters)) return false;
    if (arrayKey === "pins") this.$pinSelection.set(null);
    return this.apply(shown.layer, list.removeOnAltClick(shown.layer.parameters, index), list.removeLabel, null);
  }

  // Delete or Backspace: the selected pin of the shown layer goes.
  removeSelectedPin(): boolean {
    const selected = this.selectedPin();
    return selected !== null && this.removeEntry("pins", selected);
  }

  // The index of the selected pin, when it belongs to the shown layer and still exists.
  selectedPin(): number | null {
    const s = this.$pinSelection.get();
    const shown = handleLayer(this.editor.document);
    const list = shown?.handles.find((h): h is ListHandle => h.kind === "list" && h.arrayKey === "pins");
    return s && shown && list && s.effectId === shown.layer.id && s.index < list.count(shown.layer.parameters) ? s.index : null;
  }

  private start(layer: EffectItem, handleKey: string, modal: string, label: string, write: Write): void {
    const key = `canvas-handle::${layer.id}::${handleKey}::gesture-${++this.counter}`;
    this.gesture = { layerId: layer.id, write, key, label, close: this.editor.openModalEdit(modal) };
  }

  // The handle key and the write of a grabbed target; points keep the offset between the pointer
  // and the handle, pair and path points jump to the pointer.
  private grab(layer: EffectItem, handles: HandleDescriptor[], points: HandlePoint[], target: HandleTarget, pointer: Vec): { key: string; write: Write; jumps?: boolean } | null {
    const canvas = this.editor.document.canvas;
    const p = layer.parameters;
    if (target.kind === "point" || target.kind === "ring") {
      const hit = points.find((h) => h.key === target.key);
      if (!hit) return null;
      const { point } = hit;
      const centre = (l: EffectItem) => handleOnCanvas(l, point, point.read(l.parameters, canvas), canvas);
      if (target.kind === "ring") {
        const ring = point.ring;
        if (!ring) return null;
        return { key: ring.key, write: (l, to) => ring.write(l.parameters, Math.hypot(...diff(px(to, canvas), px(centre(l), canvas))), canvas) };
      }
      const at = centre(layer);
      const offset = hit.jumps ? { x: 0, y: 0 } : { x: pointer.x - at.x, y: pointer.y - at.y };
      return {
        key: target.key,
        jumps: hit.jumps,
        write: (l, to, m) => point.write(l.parameters, handleFromCanvas(l, point, { x: to.x - offset.x, y: to.y - offset.y }, canvas), canvas, m),
      };
    }
    if (target.kind === "ribbon") {
      const d = handles[target.index];
      if (d?.kind !== "bezier") return null;
      return {
        key: `ribbon-width::${d.ribbon.widthParam}`,
        jumps: true,
        write: (l, to) => {
          const [p0, p1, p2, p3] = d.points.map((pt) => px(pt.read(l.parameters, canvas), canvas));
          return ribbonWidthPatch(d.ribbon, l.parameters, ribbonWidthFromPointer(ribbonFrame(p0, p1, p2, p3), px(to, canvas)), canvas);
        },
      };
    }
    if (target.kind === "rotate") {
      const pins = handles.find((h): h is ListHandle => h.kind === "list" && h.arrayKey === "pins");
      if (!pins || target.index >= pins.count(p)) return null;
      const entry = (Array.isArray(p.pins) ? p.pins[target.index] : null) as { rotationDeg?: Json } | null;
      const startDeg = typeof entry?.rotationDeg === "number" ? entry.rotationDeg : 0;
      const pin = px(pins.read(p, target.index), canvas);
      const from = px(pointer, canvas);
      const index = target.index;
      return {
        key: `puppet-rotate::${index}`,
        write: (l, to) => {
          const list = l.parameters.pins;
          if (!Array.isArray(list) || index >= list.length) return null;
          const rotationDeg = rotatedPin(startDeg, pin, from, px(to, canvas));
          return { pins: list.map((e, j) => (j === index ? { ...(e as { [key: string]: Json }), rotationDeg } : e)) };
        },
      };
    }
    const list = handles.find((h): h is ListHandle => h.kind === "list" && h.arrayKey === target.arrayKey);
    if (!list || target.index >= list.count(p)) return null;
    const { index } = target;
    const centre = px(list.read(p, index), canvas);
    if (target.kind === "entryRing") {
      const writeRadius = list.writeRadius;
      if (!writeRadius) return null;
      return { key: `radius::${list.arrayKey}::${index}::radius`, write: (l, to) => writeRadius(l.parameters, index, Math.hypot(...diff(px(to, canvas), px(list.read(l.parameters, index), canvas))), canvas) };
    }
    if (target.kind === "arrow") {
      const { arrow, writeArrow } = list;
      if (!arrow || !writeArrow) return null;
      const tip = arrow(p, index, canvas);
      const [ox, oy] = diff(px(pointer, canvas), { x: centre.x + tip.x, y: centre.y + tip.y });
      return {
        key: `list-arrow::${list.arrayKey}::${index}`,
        write: (l, to) => {
          const c = px(list.read(l.parameters, index), canvas);
          const t = px(to, canvas);
          return writeArrow(l.parameters, index, { x: t.x - ox - c.x, y: t.y - oy - c.y }, canvas);
        },
      };
    }
    const [ox, oy] = diff(px(pointer, canvas), centre);
    return { key: `list::${list.arrayKey}::${index}::point`, write: (l, to) => list.write(l.parameters, index, fromPx({ x: to.x * canvas.width - ox, y: to.y * canvas.height - oy }, canvas)) };
  }

  // The gesture's layer while it is still the only selection and unlocked.
  private liveLayer(id: string): EffectItem | null {
    const doc = this.editor.document;
    const layer = findItem(doc.items, id);
    if (layer?.kind !== "effect" || effectiveLock(doc.items, id) || doc.selectedEffectIds.length !== 1 || doc.selectedEffectIds[0] !== id) return null;
    return layer;
  }

  private apply(layer: EffectItem, patch: Parameters, label: string, key: string | null): boolean {
    const edit = ops.updateEffect(this.editor.document, layer.id, { parameters: { ...layer.parameters, ...patch } });
    return this.editor.dispatch(edit && { ...edit, label, coalesceKey: key });
  }
}

const diff = (a: Vec, b: Vec): [number, number] => [a.x - b.x, a.y - b.y];
