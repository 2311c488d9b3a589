// The placement of a transformable layer on the canvas and the arithmetic of its frame's drags.
// Everything is in canvas pixels; `pxPerUnit` (screen pixels per canvas pixel) turns the on-screen
// tolerances (handle sizes, 6-pixel snaps) into canvas pixels. Pure functions, no stores.
import type { Json } from "../bridge";
import type { EffectItem } from "../document/tree";
import type { TextBoundsMap } from "./text_bounds";
import { textAnchorPoint, textContentBox } from "./text_box";

export interface Vec {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Transform {
  translate: Vec;
  rotate: number;
  scale: Vec;
  anchor: Vec;
}
// A layer's content box before its transform, in canvas pixels.
export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const DEFAULT_TRANSFORM: Transform = { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } };
export const SNAP_PX = 6;
export const STEM_PX = 26;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const vec = (v: Json | undefined, fallback: Vec): Vec => {
  const o = v !== null && typeof v === "object" && !Array.isArray(v) ? v : {};
  return { x: num(o.x, fallback.x), y: num(o.y, fallback.y) };
};

export function readTransform(value: Json | undefined): Transform {
  const o = value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
  return {
    translate: vec(o.translate, DEFAULT_TRANSFORM.translate),
    rotate: num(o.rotate, 0),
    scale: vec(o.scale, DEFAULT_TRANSFORM.scale),
    anchor: vec(o.anchor, DEFAULT_TRANSFORM.anchor),
  };
}

export function transformValue(t: Transform): Json {
  return { translate: { ...t.translate }, rotate: t.rotate, scale: { ...t.scale }, anchor: { ...t.anchor } };
}

const IMAGE_TYPES = new Set(["image", "ai_image", "ai_video"]);
// Layer types whose frame may not leave the canvas.
export const KEEP_INSIDE_TYPES = new Set(["crop"]);

// Where an image-mode outpaint's picture starts on one axis, as the renderer places it: its
// source region over the canvas, at the crop's canvas offset when it was cropped.
function outpaintStart(layer: number, asset: number, source: number, offset: number, canvasOffset: number | null): number {
  const src = source > 0 ? source : asset;
  const grow = Math.max(asset - src, 0);
  const inner = source > 0 ? Math.min(asset, offset) : 0;
  const frac = grow > 1e-6 ? Math.min(inner / grow, 1) : 0;
  return (canvasOffset ?? Math.max(layer - src, 0) * frac) - inner;
}

// An outpaint's picture at its own size; only "Image" output with a result has a frame.
function outpaintBox(p: EffectItem["parameters"], canvas: Size): Box | null {
  const aw = num(p.assetWidth, 0);
  const ah = num(p.assetHeight, 0);
  if (p.outputMode !== "image" || typeof p.assetId !== "string" || aw <= 0 || ah <= 0) return null;
  const at = (key: string) => (typeof p[key] === "number" ? (p[key] as number) : null);
  return {
    x: outpaintStart(canvas.width, aw, num(p.outpaintSourceWidth, 0), num(p.outpaintOffsetX, 0), at("outpaintCanvasOffsetX")),
    y: outpaintStart(canvas.height, ah, num(p.outpaintSourceHeight, 0), num(p.outpaintOffsetY, 0), at("outpaintCanvasOffsetY")),
    w: aw,
    h: ah,
  };
}

// The content box of a transformable layer; null for any other layer. A picture is fitted inside
// the canvas keeping its aspect ratio (the whole canvas while its size is unknown); text takes
// the renderer's measurement from `textBounds` when there is one for its settings.
export function contentBox(item: EffectItem, canvas: Size, textBounds: TextBoundsMap = {}): Box | null {
  const { width: W, height: H } = canvas;
  if (IMAGE_TYPES.has(item.type)) {
    const aw = num(item.parameters.assetWidth, 0);
    const ah = num(item.parameters.assetHeight, 0);
    if (aw <= 0 || ah <= 0) return { x: 0, y: 0, w: W, h: H };
    const k = Math.min(W / aw, H / ah);
    return { x: (W - aw * k) / 2, y: (H - ah * k) / 2, w: aw * k, h: ah * k };
  }
  if (item.type === "ai_outpaint") return outpaintBox(item.parameters, canvas);
  if (item.type === "crop" || item.type === "translate") return { x: 0, y: 0, w: W, h: H };
  if (item.type === "text") return textContentBox(item.parameters, canvas, textBounds[item.id]);
  return null;
}

function rotateVec(v: Vec, degrees: number): Vec {
  const a = (degrees * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  return { x: v.x * c - v.y * s, y: v.x * s + v.y * c };
}

// The anchor inside the box, before the transform.
function anchorLocal(box: Box, t: Transform): Vec {
  return { x: box.x + t.anchor.x * box.w, y: box.y + t.anchor.y * box.h };
}

function shift(t: Transform, canvas: Size): Vec {
  return { x: (t.translate.x - 0.5) * canvas.width, y: (t.translate.y - 0.5) * canvas.height };
}

// A point of the content box on the canvas: scaled and turned about the anchor, then shifted.
export function mapPoint(p: Vec, box: Box, t: Transform, canvas: Size): Vec {
  const a = anchorLocal(box, t);
  const d = rotateVec({ x: (p.x - a.x) * t.scale.x, y: (p.y - a.y) * t.scale.y }, t.rotate);
  const s = shift(t, canvas);
  return { x: a.x + d.x + s.x, y: a.y + d.y + s.y };
}

// The inverse of mapPoint: a canvas point back into the content box. A zero scale has no
// inverse; the anchor answers then.
export function unmapPoint(q: Vec, box: Box, t: Transform, canvas: Size): Vec {
  const a = anchorLocal(box, t);
  if (Math.abs(t.scale.x) < 1e-12 || Math.abs(t.scale.y) < 1e-12) return a;
  const s = shift(t, canvas);
  const d = rotateVec({ x: q.x - a.x - s.x, y: q.y - a.y - s.y }, -t.rotate);
  return { x: a.x + d.x / t.scale.x, y: a.y + d.y / t.scale.y };
}

// The transform a layer's frame turns and scales about. Text turns about the point its own
// `anchor` names, as the renderer does; its stored anchor fraction plays no part.
export function frameTransform(item: Pick<EffectItem, "type" | "parameters">): Transform {
  const t = readTransform(item.parameters.transform);
  return item.type === "text" ? { ...t, anchor: textAnchorPoint(item.parameters.anchor) } : t;
}

// The transform as drawn: Free Transform's flips mirror its scale.
export function placedTransform(item: Pick<EffectItem, "type" | "parameters">): Transform {
  const t = frameTransform(item);
  if (item.type !== "translate") return t;
  return { ...t, scale: { x: item.parameters.flipHorizontal === true ? -t.scale.x : t.scale.x, y: item.parameters.flipVertical === true ? -t.scale.y : t.scale.y } };
}

export function anchorOnCanvas(box: Box, t: Transform, canvas: Size): Vec {
  const a = anchorLocal(box, t);
  const s = shift(t, canvas);
  return { x: a.x + s.x, y: a.y + s.y };
}

// Box fractions of the eight handles.
export const HANDLE_AT = {
  nw: { x: 0, y: 0 },
  n: { x: 0.5, y: 0 },
  ne: { x: 1, y: 0 },
  e: { x: 1, y: 0.5 },
  se: { x: 1, y: 1 },
  s: { x: 0.5, y: 1 },
  sw: { x: 0, y: 1 },
  w: { x: 0, y: 0.5 },
} as const;
export type ScaleHandle = keyof typeof HANDLE_AT;
export type Part = ScaleHandle | "rotate" | "anchor" | "body";
export const SCALE_HANDLES = Object.keys(HANDLE_AT) as ScaleHandle[];

const boxPoint = (box: Box, f: Vec): Vec => ({ x: box.x + f.x * box.w, y: box.y + f.y * box.h });

export function corners(box: Box, t: Transform, canvas: Size): Vec[] {
  return [HANDLE_AT.nw, HANDLE_AT.ne, HANDLE_AT.se, HANDLE_AT.sw].map((f) => mapPoint(boxPoint(box, f), box, t, canvas));
}

export function boundsOf(points: readonly Vec[]): { minX: number; minY: number; maxX: number; maxY: number } {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  return { minX: Math.min(...xs), minY: Math.min(...ys), maxX: Math.max(...xs), maxY: Math.max(...ys) };
}

// The frame as drawn: handle centres, the rotation ring and the anchor, in canvas pixels.
export interface FrameGeometry {
  corners: Vec[]; // nw, ne, se, sw
  handles: Record<ScaleHandle, Vec>;
  rotate: Vec;
  stemFrom: Vec;
  anchor: Vec;
  rotation: number; // degrees the frame is turned
}

export function singleFrame(box: Box, t: Transform, canvas: Size, pxPerUnit: number): FrameGeometry {
  const handles = Object.fromEntries(SCALE_HANDLES.map((h) => [h, mapPoint(boxPoint(box, HANDLE_AT[h]), box, t, canvas)])) as Record<ScaleHandle, Vec>;
  const centre = mapPoint(boxPoint(box, { x: 0.5, y: 0.5 }), box, t, canvas);
  return { corners: corners(box, t, canvas), handles, ...stem(handles.n, centre, t.rotate, pxPerUnit), anchor: anchorOnCanvas(box, t, canvas), rotation: t.rotate };
}

// The guide lines a crop layer draws over its frame for its `gridOverlay`, as segments between
// points of the frame given by its corners (nw, ne, se, sw); "off" or an unknown value draws none.
const GOLDEN = 1 / 1.6180339887;
const GRID_FRACTIONS: Record<string, readonly number[]> = { thirds: [1 / 3, 2 / 3], golden: [0.381966, GOLDEN], grid: [0.25, 0.5, 0.75] };

export function gridOverlayLines(overlay: string, frameCorners: readonly Vec[]): [Vec, Vec][] {
  const [nw, ne, , sw] = frameCorners;
  const at = (u: number, v: number): Vec => ({ x: nw.x + u * (ne.x - nw.x) + v * (sw.x - nw.x), y: nw.y + u * (ne.y - nw.y) + v * (sw.y - nw.y) });
  if (overlay === "diagonals") return [[at(0, 0), at(1, 1)], [at(1, 0), at(0, 1)]];
  return (GRID_FRACTIONS[overlay] ?? []).flatMap((f): [Vec, Vec][] => [[at(f, 0), at(f, 1)], [at(0, f), at(1, f)]]);
}

// The stem leaves the top edge's midpoint away from the box, perpendicular to that edge.
function stem(top: Vec, centre: Vec, rotation: number, pxPerUnit: number): { rotate: Vec; stemFrom: Vec } {
  const up = rotateVec({ x: 0, y: -1 }, rotation);
  const away = (top.x - centre.x) * up.x + (top.y - centre.y) * up.y >= 0 ? 1 : -1;
  const len = (STEM_PX / pxPerUnit) * away;
  return { stemFrom: top, rotate: { x: top.x + up.x * len, y: top.y + up.y * len } };
}

// The axis-aligned frame around several layers; its anchor cross sits at the centre.
export function multiFrame(layers: readonly { box: Box; t: Transform }[], canvas: Size, pxPerUnit: number): FrameGeometry | null {
  const b = boundsOf(layers.flatMap((l) => corners(l.box, l.t, canvas)));
  const pxW = (b.maxX - b.minX) * pxPerUnit;
  const pxH = (b.maxY - b.minY) * pxPerUnit;
  if (!(pxW > 0.5 || pxH > 0.5)) return null;
  const box = { x: b.minX, y: b.minY, w: b.maxX - b.minX, h: b.maxY - b.minY };
  return singleFrame(box, DEFAULT_TRANSFORM, { width: 0, height: 0 }, pxPerUnit);
}

// Which part of a frame a point (canvas pixels) is on: the anchor and rotation rings first (hit
// radius 14 screen pixels), then the handles (18-pixel squares), then the body.
export function hitPart(frame: FrameGeometry, p: Vec, pxPerUnit: number, anchorDraggable = true): Part | null {
  const dist = (a: Vec) => Math.hypot(a.x - p.x, a.y - p.y) * pxPerUnit;
  if (anchorDraggable && dist(frame.anchor) <= 14) return "anchor";
  if (dist(frame.rotate) <= 14) return "rotate";
  const local = (a: Vec) => rotateVec({ x: (p.x - a.x) * pxPerUnit, y: (p.y - a.y) * pxPerUnit }, -frame.rotation);
  for (const h of SCALE_HANDLES) {
    const d = local(frame.handles[h]);
    if (Math.abs(d.x) <= 9 && Math.abs(d.y) <= 9) return h;
  }
  return insidePolygon(frame.corners, p) ? "body" : null;
}

export function insidePolygon(poly: readonly Vec[], p: Vec): boolean {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i];
    const b = poly[j];
    if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

const CURSOR_ORDER = ["ns", "nesw", "ew", "nwse"] as const;
const HANDLE_ANGLE: Record<ScaleHandle, number> = { n: 0, ne: 45, e: 90, se: 135, s: 180, sw: 225, w: 270, nw: 315 };
// The resize cursor of a handle, turned with the layer.
export function resizeCursor(h: ScaleHandle, rotation: number): string {
  const steps = Math.round((((HANDLE_ANGLE[h] + rotation) % 180) + 180) % 180 / 45) % 4;
  return `${CURSOR_ORDER[steps]}-resize`;
}

export interface Modifiers {
  shift: boolean;
  alt: boolean;
  ctrl: boolean; // Command or Control: no smart guides
}

export type Guide = { axis: "x" | "y"; at: number };
export interface DragResult {
  transform: Transform;
  guides: Guide[];
}

// The closest of the box's lower edge, centre and upper edge to a canvas edge or its middle,
// within the tolerance: the shift onto it.
function guideShift(lo: number, hi: number, size: number, tol: number): { shift: number; at: number } | null {
  let best: { shift: number; at: number } | null = null;
  for (const edge of [lo, (lo + hi) / 2, hi])
    for (const target of [0, size / 2, size]) {
      const d = target - edge;
      if (Math.abs(d) <= tol && (best === null || Math.abs(d) < Math.abs(best.shift))) best = { shift: d, at: target };
    }
  return best;
}

export function smartGuides(points: readonly Vec[], canvas: Size, tol: number): { dx: number; dy: number; guides: Guide[] } {
  const b = boundsOf(points);
  const gx = guideShift(b.minX, b.maxX, canvas.width, tol);
  const gy = guideShift(b.minY, b.maxY, canvas.height, tol);
  const guides: Guide[] = [];
  if (gx) guides.push({ axis: "x", at: gx.at });
  if (gy) guides.push({ axis: "y", at: gy.at });
  return { dx: gx?.shift ?? 0, dy: gy?.shift ?? 0, guides };
}

// The box features a guide may hold (lower edge, centre, upper edge) on each axis.
function features(points: readonly Vec[]): { x: number[]; y: number[] } {
  const b = boundsOf(points);
  return { x: [b.minX, (b.minX + b.maxX) / 2, b.maxX], y: [b.minY, (b.minY + b.maxY) / 2, b.maxY] };
}

type Wanted = { axis: "x" | "y"; feature: number; at: number };

// The guides a frame meets exactly (to a hundredth of a pixel), and how many of its edges and
// centres lie on them.
function metGuides(points: readonly Vec[], canvas: Size): { guides: Guide[]; matches: number } {
  const f = features(points);
  const guides: Guide[] = [];
  let matches = 0;
  for (const axis of ["x", "y"] as const) {
    const size = axis === "x" ? canvas.width : canvas.height;
    for (const at of [0, size / 2, size]) {
      const met = f[axis].filter((v) => Math.abs(v - at) < 0.01).length;
      if (met > 0) guides.push({ axis, at });
      matches += met;
    }
  }
  return { guides, matches };
}

// Smart guides on a dragged handle: `frameAt` gives the frame's corners for a pointer position.
// Each guide, or pair of guides on both axes, that the unsnapped frame comes within the tolerance
// of is solved for the smallest pointer correction that meets it exactly (Gauss-Newton on the
// frame's response to the pointer); the result meeting more guides wins, then the smaller
// correction. The pointer as given when none can be met.
export function snapHandle(frameAt: (p: Vec) => Vec[], p: Vec, canvas: Size, tol: number): { pointer: Vec; guides: Guide[] } {
  const start = features(frameAt(p));
  const near: Wanted[] = [];
  for (const axis of ["x", "y"] as const) {
    const size = axis === "x" ? canvas.width : canvas.height;
    start[axis].forEach((v, feature) => {
      for (const at of [0, size / 2, size]) if (Math.abs(at - v) <= tol) near.push({ axis, feature, at });
    });
  }
  const sets: Wanted[][] = near.map((w) => [w]);
  for (const a of near) for (const b of near) if (a.axis === "x" && b.axis === "y") sets.push([a, b]);
  const h = Math.max(1e-3, tol / 64);
  const residual = (q: Vec, set: Wanted[]) => {
    const f = features(frameAt(q));
    return set.map((w) => w.at - f[w.axis][w.feature]);
  };
  let best: { pointer: Vec; guides: Guide[]; matches: number; moved: number } | null = null;
  for (const set of sets) {
    let q = p;
    for (let i = 0; i < 8; i++) {
      const r = residual(q, set);
      if (r.every((v) => Math.abs(v) < 1e-4)) break;
      const rx = residual({ x: q.x + h, y: q.y }, set).map((v, k) => (r[k] - v) / h);
      const ry = residual({ x: q.x, y: q.y + h }, set).map((v, k) => (r[k] - v) / h);
      let step: Vec;
      if (set.length === 1) {
        const n = rx[0] * rx[0] + ry[0] * ry[0];
        if (n < 1e-12) break;
        step = { x: (rx[0] * r[0]) / n, y: (ry[0] * r[0]) / n };
      } else {
        const det = rx[0] * ry[1] - ry[0] * rx[1];
        if (Math.abs(det) < 1e-12) break;
        step = { x: (r[0] * ry[1] - ry[0] * r[1]) / det, y: (rx[0] * r[1] - r[0] * rx[1]) / det };
      }
      q = { x: q.x + step.x, y: q.y + step.y };
    }
    if (!residual(q, set).every((v) => Math.abs(v) < 0.01)) continue;
    const met = metGuides(frameAt(q), canvas);
    const moved = Math.hypot(q.x - p.x, q.y - p.y);
    if (best === null || met.matches > best.matches || (met.matches === best.matches && moved < best.moved)) best = { pointer: q, ...met, moved };
  }
  return best ? { pointer: best.pointer, guides: best.guides } : { pointer: p, guides: [] };
}

const snapTo = (v: number, targets: readonly number[], tol: number) => {
  const hit = targets.find((t) => Math.abs(t - v) <= tol);
  return hit ?? v;
};

export interface DragStart {
  part: Part;
  box: Box;
  start: Transform;
  pointer: Vec; // canvas pixels at the press
  canvas: Size;
  pxPerUnit: number;
  keepInside?: boolean;
  lockAspect?: boolean; // the layer's aspect lock: every handle, Shift too, keeps the shape
}

const withTranslate = (t: Transform, x: number, y: number): Transform => ({ ...t, translate: { x: clamp(x, -2, 3), y: clamp(y, -2, 3) } });

export function dragMove(d: DragStart, p: Vec, m: Modifiers): DragResult {
  const { width: W, height: H } = d.canvas;
  const tol = SNAP_PX / d.pxPerUnit;
  let t = withTranslate(d.start, d.start.translate.x + (p.x - d.pointer.x) / W, d.start.translate.y + (p.y - d.pointer.y) / H);
  let snappedX = false;
  let snappedY = false;
  if (m.shift) {
    const a = anchorOnCanvas(d.box, t, d.canvas);
    const sx = snapTo(a.x, [0, W / 2, W], tol);
    const sy = snapTo(a.y, [0, H / 2, H], tol);
    snappedX = sx !== a.x;
    snappedY = sy !== a.y;
    t = withTranslate(t, t.translate.x + (sx - a.x) / W, t.translate.y + (sy - a.y) / H);
  }
  let guides: Guide[] = [];
  if (!m.ctrl) {
    const g = smartGuides(corners(d.box, t, d.canvas), d.canvas, tol);
    guides = g.guides.filter((guide) => (guide.axis === "x" ? !snappedX : !snappedY));
    t = withTranslate(t, t.translate.x + (snappedX ? 0 : g.dx) / W, t.translate.y + (snappedY ? 0 : g.dy) / H);
  }
  if (d.keepInside) t = pushInside(d.box, t, d.canvas);
  return { transform: t, guides };
}

export function dragRotate(d: DragStart, p: Vec, m: Modifiers): DragResult {
  const a = anchorOnCanvas(d.box, d.start, d.canvas);
  const angle = (v: Vec) => (Math.atan2(v.y - a.y, v.x - a.x) * 180) / Math.PI;
  let r = d.start.rotate + angle(p) - angle(d.pointer);
  if (m.shift) r = Math.round(r / 15) * 15;
  const t = { ...d.start, rotate: clamp(r, -360, 360) };
  return { transform: d.keepInside ? largestInside(d, t) : t, guides: [] };
}

// Moves the translation so that the content point `local` lands where it was under `before`.
function keepPoint(local: Vec, box: Box, before: Transform, after: Transform, canvas: Size): Transform {
  const want = mapPoint(local, box, before, canvas);
  const got = mapPoint(local, box, after, canvas);
  return { ...after, translate: { x: after.translate.x + (want.x - got.x) / canvas.width, y: after.translate.y + (want.y - got.y) / canvas.height } };
}

// `fixedRatio`: a layer type whose corner drags keep the box's ratio.
export function dragScale(d: DragStart, p: Vec, m: Modifiers, fixedRatio = false): DragResult {
  if (m.ctrl) return scaleTo(d, p, m, fixedRatio);
  const snap = snapHandle((q) => corners(d.box, scaleTo(d, q, m, fixedRatio).transform, d.canvas), p, d.canvas, SNAP_PX / d.pxPerUnit);
  const result = scaleTo(d, snap.pointer, m, fixedRatio);
  return { transform: result.transform, guides: snap.guides };
}

function scaleTo(d: DragStart, p: Vec, m: Modifiers, fixedRatio: boolean): DragResult {
  const h = d.part as ScaleHandle;
  const f = HANDLE_AT[h];
  const edge = f.x === 0.5 || f.y === 0.5;
  const free = !d.lockAspect && (edge || m.shift);
  const pivotF = m.alt ? { x: 0.5, y: 0.5 } : { x: 1 - f.x, y: 1 - f.y };
  const pivotLocal = boxPoint(d.box, pivotF);
  const pivot = mapPoint(pivotLocal, d.box, d.start, d.canvas);
  const ux = rotateVec({ x: 1, y: 0 }, d.start.rotate);
  const uy = rotateVec({ x: 0, y: 1 }, d.start.rotate);
  const along = (v: Vec, u: Vec) => (v.x - pivot.x) * u.x + (v.y - pivot.y) * u.y;
  const factor = (u: Vec, moves: boolean) => {
    const a0 = along(d.pointer, u);
    return !moves || Math.abs(a0) < 1e-6 ? 1 : along(p, u) / a0;
  };
  let fx = factor(ux, f.x !== 0.5);
  let fy = factor(uy, f.y !== 0.5);
  if (!free) fx = fy = Math.abs(fx - 1) >= Math.abs(fy - 1) ? fx : fy;
  let sx = clamp(d.start.scale.x * fx, 0.05, 8);
  let sy = clamp(d.start.scale.y * fy, 0.05, 8);
  if (!free && (fixedRatio || d.lockAspect)) {
    const ratio = d.start.scale.y / d.start.scale.x;
    if (Math.abs(fx - 1) >= Math.abs(fy - 1)) sy = clamp(sx * ratio, 0.05, 8);
    else sx = clamp(sy / ratio, 0.05, 8);
  }
  const t = keepPoint(pivotLocal, d.box, d.start, { ...d.start, scale: { x: sx, y: sy } }, d.canvas);
  return { transform: d.keepInside ? largestInside(d, t) : t, guides: [] };
}

// The anchor moves inside the box; the translation follows so the layer stays where it is.
export function dragAnchor(d: DragStart, p: Vec, m: Modifiers): DragResult {
  const back = rotateVec({ x: p.x - d.pointer.x, y: p.y - d.pointer.y }, -d.start.rotate);
  let ax = clamp(d.start.anchor.x + back.x / (d.start.scale.x * d.box.w), 0, 1);
  let ay = clamp(d.start.anchor.y + back.y / (d.start.scale.y * d.box.h), 0, 1);
  if (m.shift) {
    const tol = SNAP_PX / d.pxPerUnit / d.canvas.width;
    const thirds = [0, 1 / 3, 0.5, 2 / 3, 1];
    ax = snapTo(ax, thirds, tol);
    ay = snapTo(ay, thirds, tol);
  }
  return { transform: moveAnchor(d.box, d.start, { x: ax, y: ay }, d.canvas), guides: [] };
}

export function moveAnchor(box: Box, t: Transform, anchor: Vec, canvas: Size): Transform {
  const moved = { ...t, anchor };
  const corner = boxPoint(box, { x: 0, y: 0 });
  return keepPoint(corner, box, t, moved, canvas);
}

export function drag(d: DragStart, p: Vec, m: Modifiers, fixedRatio = false): DragResult {
  if (d.part === "body") return dragMove(d, p, m);
  if (d.part === "rotate") return dragRotate(d, p, m);
  if (d.part === "anchor") return dragAnchor(d, p, m);
  return dragScale(d, p, m, fixedRatio);
}

// Within half a pixel of the canvas on every side.
function inside(box: Box, t: Transform, canvas: Size): boolean {
  const b = boundsOf(corners(box, t, canvas));
  return b.minX >= -0.5 && b.minY >= -0.5 && b.maxX <= canvas.width + 0.5 && b.maxY <= canvas.height + 0.5;
}

// A moved frame pushed back inside the canvas; centred on an axis where it is larger.
export function pushInside(box: Box, t: Transform, canvas: Size): Transform {
  const b = boundsOf(corners(box, t, canvas));
  const axis = (lo: number, hi: number, size: number) => (hi - lo > size ? (size - lo - hi) / 2 : lo < 0 ? -lo : hi > size ? size - hi : 0);
  const dx = axis(b.minX, b.maxX, canvas.width);
  const dy = axis(b.minY, b.maxY, canvas.height);
  return { ...t, translate: { x: t.translate.x + dx / canvas.width, y: t.translate.y + dy / canvas.height } };
}

const lerpT = (a: Transform, b: Transform, k: number): Transform => {
  const l = (x: number, y: number) => x + (y - x) * k;
  return {
    translate: { x: l(a.translate.x, b.translate.x), y: l(a.translate.y, b.translate.y) },
    rotate: l(a.rotate, b.rotate),
    scale: { x: l(a.scale.x, b.scale.x), y: l(a.scale.y, b.scale.y) },
    anchor: { x: l(a.anchor.x, b.anchor.x), y: l(a.anchor.y, b.anchor.y) },
  };
};

// The largest part of a scale or rotation that keeps the frame inside, by halving 16 times.
function largestInside(d: DragStart, target: Transform): Transform {
  if (inside(d.box, target, d.canvas)) return target;
  if (!inside(d.box, d.start, d.canvas)) return d.start;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 16; i++) {
    const mid = (lo + hi) / 2;
    if (inside(d.box, lerpT(d.start, target, mid), d.canvas)) lo = mid;
    else hi = mid;
  }
  return lerpT(d.start, target, lo);
}

// The translation that puts the layer's anchor point at `point` of the canvas.
function anchorAt(box: Box, t: Transform, point: Vec, canvas: Size): Transform {
  const a = anchorOnCanvas(box, t, canvas);
  return { ...t, translate: { x: t.translate.x + (point.x - a.x) / canvas.width, y: t.translate.y + (point.y - a.y) / canvas.height } };
}

export interface CompositeLayer {
  box: Box;
  start: Transform;
}

const normaliseAngle = (deg: number) => {
  const r = ((((deg + 180) % 360) + 360) % 360) - 180;
  return r === -180 && deg > 0 ? 180 : r;
};

// A drag of the frame around several layers: one transform per layer, in their order. The box
// is the joint frame at the press; scaling is always uniform.
export function compositeDrag(part: Part, layers: readonly CompositeLayer[], frame: Box, pointer: Vec, p: Vec, canvas: Size, pxPerUnit: number, m: Modifiers): { transforms: Transform[]; guides: Guide[] } {
  const tol = SNAP_PX / pxPerUnit;
  const centre = { x: frame.x + frame.w / 2, y: frame.y + frame.h / 2 };
  if (part === "body") {
    let dx = p.x - pointer.x;
    let dy = p.y - pointer.y;
    let guides: Guide[] = [];
    if (!m.ctrl) {
      const moved = [{ x: frame.x + dx, y: frame.y + dy }, { x: frame.x + frame.w + dx, y: frame.y + frame.h + dy }];
      const g = smartGuides(moved, canvas, tol);
      dx += g.dx;
      dy += g.dy;
      guides = g.guides;
    }
    return { transforms: layers.map((l) => withTranslate(l.start, l.start.translate.x + dx / canvas.width, l.start.translate.y + dy / canvas.height)), guides };
  }
  if (part === "rotate") {
    const angle = (v: Vec) => (Math.atan2(v.y - centre.y, v.x - centre.x) * 180) / Math.PI;
    let turn = angle(p) - angle(pointer);
    if (m.shift) turn = Math.round(turn / 15) * 15;
    return {
      transforms: layers.map((l) => {
        const a = anchorOnCanvas(l.box, l.start, canvas);
        const r = rotateVec({ x: a.x - centre.x, y: a.y - centre.y }, turn);
        return anchorAt(l.box, { ...l.start, rotate: normaliseAngle(l.start.rotate + turn) }, { x: centre.x + r.x, y: centre.y + r.y }, canvas);
      }),
      guides: [],
    };
  }
  if (part === "anchor") return { transforms: layers.map((l) => l.start), guides: [] };
  const scaled = (q: Vec) => compositeScale(part, layers, frame, pointer, q, canvas, m);
  if (m.ctrl) return { transforms: scaled(p), guides: [] };
  const snap = snapHandle((q) => scaled(q).flatMap((t, i) => corners(layers[i].box, t, canvas)), p, canvas, tol);
  return { transforms: scaled(snap.pointer), guides: snap.guides };
}

// Always uniform, about the opposite corner or edge point (the centre with Alt), limited so that
// every layer's scale stays within 0.05..8.
function compositeScale(part: ScaleHandle, layers: readonly CompositeLayer[], frame: Box, pointer: Vec, p: Vec, canvas: Size, m: Modifiers): Transform[] {
  const centre = { x: frame.x + frame.w / 2, y: frame.y + frame.h / 2 };
  const f = HANDLE_AT[part];
  const pivot = m.alt ? centre : boxPoint(frame, { x: 1 - f.x, y: 1 - f.y });
  const d0 = Math.hypot(pointer.x - pivot.x, pointer.y - pivot.y);
  let k = d0 < 1e-6 ? 1 : Math.hypot(p.x - pivot.x, p.y - pivot.y) / d0;
  let lo = 0.01;
  let hi = 50;
  for (const l of layers)
    for (const s of [Math.abs(l.start.scale.x), Math.abs(l.start.scale.y)]) {
      if (s <= 0) continue;
      lo = Math.max(lo, 0.05 / s);
      hi = Math.min(hi, 8 / s);
    }
  k = lo > hi ? 1 : clamp(k, lo, hi);
  return layers.map((l) => {
    const a = anchorOnCanvas(l.box, l.start, canvas);
    const scaled = { ...l.start, scale: { x: l.start.scale.x * k, y: l.start.scale.y * k } };
    return anchorAt(l.box, scaled, { x: pivot.x + (a.x - pivot.x) * k, y: pivot.y + (a.y - pivot.y) * k }, canvas);
  });
}
