// Brush painting on the canvas: the pointer path sampled into dabs (a quarter of the radius
// apart), Shift for straight lines and axis locks, and the stroke appended to the layer's
// `strokes` as one undo step when the button comes up. Held by an object, one per editor.
import type { Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import * as ops from "../document/layer_ops";
import { effectiveLock, findItem, type EffectItem } from "../document/tree";
import type { EditorDocument } from "../stores/document";
import type { Vec } from "./transform_geometry";

export interface Size {
  width: number;
  height: number;
}

export interface BrushDab {
  strokeId: string;
  x: number;
  y: number;
  size: number;
  sizeUnit: string;
  hardness: number;
  color: string;
  opacity: number;
  shape: string;
  mode: string;
  angle: number;
}

const MIN_MOVE = 0.0005;

// The one selected layer when it is an unlocked brush.
export function brushLayer(doc: EditorDocument): EffectItem | null {
  if (doc.selectedEffectIds.length !== 1) return null;
  const layer = findItem(doc.items, doc.selectedEffectIds[0]);
  if (layer?.kind !== "effect" || layer.type !== "brush" || effectiveLock(doc.items, layer.id)) return null;
  return layer;
}

const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const text = (v: Json | undefined, fallback: string) => (typeof v === "string" ? v : fallback);

// The radius in content pixels, at least half a pixel, and as a share of the shorter side S.
export function brushRadius(parameters: EffectItem["parameters"], content: Size, renderScale: number) {
  const side = Math.max(1, Math.min(content.width, content.height));
  const size = num(parameters.defaultSize, 8);
  const pixels = Math.max(0.5, text(parameters.defaultSizeUnit, "%") === "px" ? size * renderScale : (size / 100) * side);
  return { pixels, normalised: pixels / side, side };
}

// The dab spacing in canvas units: a quarter of the radius, at least half a content pixel.
export function dabSpacing(radiusPixels: number, side: number): number {
  return Math.max(0.5, radiusPixels / 4) / side;
}

// Points from `from` (excluded) to `to` (included), n = max(1, ceil(distance / spacing)) of them.
export function segmentPoints(from: Vec, to: Vec, spacing: number): Vec[] {
  const n = Math.max(1, Math.ceil(Math.hypot(to.x - from.x, to.y - from.y) / spacing));
  return Array.from({ length: n }, (_, i) => ({ x: from.x + ((to.x - from.x) * (i + 1)) / n, y: from.y + ((to.y - from.y) * (i + 1)) / n }));
}

export function newStrokeId(now: number, random: () => number): string {
  let tail = "";
  for (let i = 0; i < 7; i++) tail += Math.floor(random() * 36).toString(36);
  return `stroke-${now}-${tail}`;
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

interface Stroke {
  layerId: string;
  id: string;
  press: Vec;
  last: Vec;
  lineStart: Vec | null;
  axis: "x" | "y" | null;
  moved: boolean; // a move has placed dabs
  dabs: BrushDab[];
  spacing: number;
  source: Size; // the document's canvas when the stroke began
  close: () => void;
}

export interface BrushPainterOptions {
  content: () => Size;
  renderScale: () => number;
  now?: () => number;
  random?: () => number;
}

export class BrushPainter {
  private stroke: Stroke | null = null;
  private lastEnd: Vec | null = null;

  constructor(
    private readonly editor: DocumentEditor,
    private readonly options: BrushPainterOptions,
  ) {}

  get active(): boolean {
    return this.stroke !== null;
  }

  // The dabs of the running stroke, for the local preview.
  get pending(): readonly BrushDab[] {
    return this.stroke?.dabs ?? [];
  }

  begin(point: Vec, shift: boolean): boolean {
    this.cancel();
    const layer = brushLayer(this.editor.document);
    if (!layer) return false;
    const { pixels, side } = brushRadius(layer.parameters, this.options.content(), this.options.renderScale());
    const id = newStrokeId((this.options.now ?? Date.now)(), this.options.random ?? Math.random);
    const close = this.editor.openModalEdit("Brush stroke");
    const lineStart = shift ? this.lastEnd : null;
    const { width, height } = this.editor.document.canvas;
    this.stroke = {
      layerId: layer.id, id, press: point, last: point, lineStart, axis: null, moved: false, dabs: [],
      spacing: dabSpacing(pixels, side), source: { width, height }, close,
    };
    if (!lineStart) this.place([point]);
    return true;
  }

  move(point: Vec, shift: boolean): void {
    const s = this.stroke;
    if (!s) return;
    if (!this.stillValid(s)) return this.cancel();
    let to = point;
    if (shift) {
      if (s.axis === null && Math.hypot(point.x - s.press.x, point.y - s.press.y) >= MIN_MOVE)
        s.axis = Math.abs(point.x - s.press.x) >= Math.abs(point.y - s.press.y) ? "x" : "y";
      if (s.axis === "x") to = { x: point.x, y: s.press.y };
      if (s.axis === "y") to = { x: s.press.x, y: point.y };
    } else {
      s.axis = null;
    }
    if (!s.moved && Math.hypot(to.x - s.last.x, to.y - s.last.y) < MIN_MOVE) return;
    this.place(segmentPoints(s.last, to, s.spacing));
    s.moved = true;
    s.last = to;
  }

  // The stroke's dabs appended in one step; the number appended (0 records nothing).
  end(): number {
    const s = this.stroke;
    if (!s) return 0;
    if (!this.stillValid(s)) {
      this.cancel();
      return 0;
    }
    if (s.dabs.length === 0 && s.lineStart) this.place(segmentPoints(s.lineStart, s.press, s.spacing));
    this.stroke = null;
    s.close();
    const layer = findItem(this.editor.document.items, s.layerId);
    if (s.dabs.length === 0 || layer?.kind !== "effect") return 0;
    const strokes = Array.isArray(layer.parameters.strokes) ? layer.parameters.strokes : [];
    const edit = ops.updateEffect(this.editor.document, layer.id, {
      parameters: { ...layer.parameters, strokes: [...strokes, ...(s.dabs as unknown as Json[])] },
    });
    this.editor.dispatch(edit && { ...edit, label: "Brush stroke", coalesceKey: null });
    const last = s.dabs[s.dabs.length - 1];
    this.lastEnd = { x: last.x, y: last.y };
    return s.dabs.length;
  }

  // Ends a running stroke without appending (the selection or the source changed).
  cancel(): void {
    this.stroke?.close();
    this.stroke = null;
  }

  // The stroke's layer is still the one selected brush, on a source of the same size.
  private stillValid(s: Stroke): boolean {
    const { canvas } = this.editor.document;
    return brushLayer(this.editor.document)?.id === s.layerId && canvas.width === s.source.width && canvas.height === s.source.height;
  }

  private place(points: Vec[]): void {
    const s = this.stroke!;
    const layer = findItem(this.editor.document.items, s.layerId);
    if (layer?.kind !== "effect") return;
    const p = layer.parameters;
    for (const at of points)
      s.dabs.push({
        strokeId: s.id,
        x: clamp01(at.x),
        y: clamp01(at.y),
        size: num(p.defaultSize, 8),
        sizeUnit: text(p.defaultSizeUnit, "%"),
        hardness: num(p.defaultHardness, 0.7),
        color: text(p.defaultColor, "#ffffff"),
        opacity: num(p.defaultOpacity, 1),
        shape: text(p.defaultShape, "round"),
        mode: text(p.defaultMode, "normal"),
        angle: 0,
      });
    s.lineStart = null;
  }
}

export interface KeyPress {
  key: string;
  shift: boolean;
  ctrl: boolean;
  alt: boolean;
  meta: boolean;
}

export interface BrushSettingChange {
  patch: EffectItem["parameters"];
  label: string;
  coalesceKey: string | null;
}

const isBlack = (colour: string) => /^#?000000(ff)?$/i.test(colour.trim());

// The brush keys: "[" and "]" size, "{" and "}" (or Shift with the brackets) hardness, the
// digits opacity, "x" swaps the colours and "d" resets them. Null for any other key.
export function brushShortcut(parameters: EffectItem["parameters"], press: KeyPress, layerId: string): BrushSettingChange | null {
  const plain = !press.shift && !press.ctrl && !press.alt && !press.meta;
  const noCommand = !press.ctrl && !press.alt && !press.meta;
  const px = text(parameters.defaultSizeUnit, "%") === "px";
  const size = num(parameters.defaultSize, 8);
  const hardness = num(parameters.defaultHardness, 0.7);
  const sizeChange = (direction: number) => {
    const step = px ? 1 : 0.5;
    const next = Math.round((size + direction * step) / step) * step;
    return { patch: { defaultSize: Math.min(px ? 500 : 50, Math.max(px ? 1 : 0.5, next)) }, label: "Brush size", coalesceKey: `brush::size::${layerId}` };
  };
  const hardnessChange = (direction: number) => ({
    patch: { defaultHardness: Math.min(1, Math.max(0, Math.round((hardness + direction * 0.1) * 10) / 10)) },
    label: "Brush hardness",
    coalesceKey: `brush::hardness::${layerId}`,
  });
  if (noCommand && (press.key === "}" || (press.shift && press.key === "]"))) return hardnessChange(1);
  if (noCommand && (press.key === "{" || (press.shift && press.key === "["))) return hardnessChange(-1);
  if (!plain) return null;
  if (press.key === "]") return sizeChange(1);
  if (press.key === "[") return sizeChange(-1);
  if (/^[0-9]$/.test(press.key))
    return { patch: { defaultOpacity: press.key === "0" ? 1 : Number(press.key) / 10 }, label: "Brush opacity", coalesceKey: `brush::opacity::${layerId}` };
  if (press.key === "x" || press.key === "X") {
    const fg = text(parameters.defaultColor, "#ffffff");
    const bg = typeof parameters.defaultBgColor === "string" ? parameters.defaultBgColor : isBlack(fg) ? "#ffffff" : "#000000";
    return { patch: { defaultColor: bg, defaultBgColor: fg }, label: "Brush color swap", coalesceKey: null };
  }
  if (press.key === "d" || press.key === "D")
    return { patch: { defaultColor: "#ffffff", defaultBgColor: "#000000" }, label: "Brush color reset", coalesceKey: null };
  return null;
}
