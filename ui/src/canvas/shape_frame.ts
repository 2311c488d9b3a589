// The frames of selected shapes and what their drags write: one shape's rotated box (handles,
// rotation, anchor) and the box around several. Everything is in source pixels ("px" lengths are
// source pixels, "%" a share of the source's side); `pxPerUnit` turns on-screen distances (the
// 26-pixel stem) into them. Pure: the canvas applies the results as steps.
import { anchoredShape } from "./shape_edits";
import { movedShape, shapeBox, shapeOutline, type ShapeRecord, type Size } from "./shape_layer";
import { snapShapeBox, type Rect, type SnapGuide } from "./shape_snap";
import { HANDLE_AT, STEM_PX, type ScaleHandle } from "./transform_geometry";

export interface Pt {
  x: number;
  y: number;
}
// The size handles and the stem are the transform frame's.
export type ShapeHandle = ScaleHandle;

const turn = (p: Pt, a: number): Pt => ({ x: p.x * Math.cos(a) - p.y * Math.sin(a), y: p.x * Math.sin(a) + p.y * Math.cos(a) });
const toPx = (v: number, unit: string, side: number) => (unit === "%" ? (v / 100) * side : v);
const fromPx = (v: number, unit: string, side: number) => (unit === "%" ? (v / side) * 100 : v);

// A point of the shape's box given as fractions of it (0..1 each), on the canvas.
function boxPoint(s: ShapeRecord, f: Pt, source: Size): Pt {
  const b = shapeBox(s, source, source);
  const d = turn({ x: (f.x - 0.5) * b.width, y: (f.y - 0.5) * b.height }, b.angle);
  return { x: b.cx + d.x, y: b.cy + d.y };
}

export interface SingleShapeFrame {
  corners: Pt[]; // nw, ne, se, sw
  handles: { key: ShapeHandle; at: Pt }[]; // none for a line
  rotate: Pt;
  anchor: Pt;
}

export function singleShapeFrame(s: ShapeRecord, source: Size, pxPerUnit: number): SingleShapeFrame {
  const b = shapeBox(s, source, source);
  const corners = (["nw", "ne", "se", "sw"] as const).map((k) => boxPoint(s, HANDLE_AT[k], source));
  const handles = s.kind === "line" ? [] : (Object.keys(HANDLE_AT) as ShapeHandle[]).map((key) => ({ key, at: boxPoint(s, HANDLE_AT[key], source) }));
  const top = boxPoint(s, HANDLE_AT.n, source);
  const out = turn({ x: 0, y: -STEM_PX / pxPerUnit }, b.angle);
  return {
    corners,
    handles,
    rotate: { x: top.x + out.x, y: top.y + out.y },
    anchor: { x: toPx(s.x, s.xUnit, source.width), y: toPx(s.y, s.yUnit, source.height) },
  };
}

const wrap360 = (deg: number) => ((deg % 360) + 360) % 360;
const angleAt = (c: Pt, p: Pt) => (Math.atan2(p.y - c.y, p.x - c.x) * 180) / Math.PI;

// The pointer's turn about the anchor added to the rotation, Shift snapping to 15 degrees. A line
// turns its vector instead, Shift snapping its drawn angle.
export function rotatedShape(s: ShapeRecord, from: Pt, to: Pt, shift: boolean, source: Size): ShapeRecord {
  const anchor = { x: toPx(s.x, s.xUnit, source.width), y: toPx(s.y, s.yUnit, source.height) };
  const delta = angleAt(anchor, to) - angleAt(anchor, from);
  const snap = (deg: number) => (shift ? Math.round(deg / 15) * 15 : deg);
  if (s.kind !== "line") return { ...s, rotation: wrap360(snap(s.rotation + delta)) };
  const w = toPx(s.width, s.widthUnit, source.width), h = toPx(s.height, s.heightUnit, source.height);
  const drawn = (Math.atan2(h, w) * 180) / Math.PI + s.rotation;
  const target = snap(drawn + delta) - s.rotation;
  const length = Math.hypot(w, h);
  const a = (target * Math.PI) / 180;
  return { ...s, width: fromPx(Math.cos(a) * length, s.widthUnit, source.width), height: fromPx(Math.sin(a) * length, s.heightUnit, source.height) };
}

// The anchor moved to the pointer, kept inside the box; the shape stays where it is.
export function reanchoredShape(s: ShapeRecord, pointer: Pt, source: Size): ShapeRecord {
  const b = shapeBox(s, source, source);
  const local = turn({ x: pointer.x - b.cx, y: pointer.y - b.cy }, -b.angle);
  const f = (v: number, size: number) => (size > 0 ? Math.min(1, Math.max(0, v / size + 0.5)) : 0.5);
  return anchoredShape(s, f(local.x, b.width), f(local.y, b.height), source);
}

// A size handle dragged: edge handles, or Shift, scale the axes freely; corners otherwise scale
// both by the ratio farther from 1. Alt scales about the centre, else about the opposite handle,
// which stays where it was. Ratios are taken along the box's turned axes. Not for lines.
export function resizedShape(s: ShapeRecord, handle: ShapeHandle, from: Pt, to: Pt, m: { shift: boolean; alt: boolean }, source: Size): ShapeRecord {
  const b = shapeBox(s, source, source);
  const hf = HANDLE_AT[handle];
  const pf = m.alt ? { x: 0.5, y: 0.5 } : { x: 1 - hf.x, y: 1 - hf.y };
  const pivot = boxPoint(s, pf, source);
  const local = (p: Pt) => turn({ x: p.x - pivot.x, y: p.y - pivot.y }, -b.angle);
  const [a, c] = [local(from), local(to)];
  const ratio = (moves: boolean, start: number, now: number) => (moves && Math.abs(start) > 1e-6 ? now / start : 1);
  let rx = ratio(hf.x !== 0.5, a.x, c.x), ry = ratio(hf.y !== 0.5, a.y, c.y);
  const corner = hf.x !== 0.5 && hf.y !== 0.5;
  if (corner && !m.shift) rx = ry = Math.abs(rx - 1) >= Math.abs(ry - 1) ? rx : ry;
  const w = b.width * Math.abs(rx), h = b.height * Math.abs(ry);
  // The pivot stays: the new centre sits the pivot's offset, at the new size, away from it.
  const d = turn({ x: (0.5 - pf.x) * w * Math.sign(rx || 1), y: (0.5 - pf.y) * h * Math.sign(ry || 1) }, b.angle);
  const centre = { x: pivot.x + d.x, y: pivot.y + d.y };
  const anchorOff = turn({ x: (s.anchorX - 0.5) * w, y: (s.anchorY - 0.5) * h }, b.angle);
  return {
    ...s,
    x: fromPx(centre.x + anchorOff.x, s.xUnit, source.width),
    y: fromPx(centre.y + anchorOff.y, s.yUnit, source.height),
    width: fromPx(w, s.widthUnit, source.width),
    height: fromPx(h, s.heightUnit, source.height),
  };
}

// The axis-aligned box around shapes' turned boxes.
export function shapesBounds(shapes: readonly ShapeRecord[], source: Size): Rect {
  const pts = shapes.flatMap((s) => (["nw", "ne", "se", "sw"] as const).map((k) => boxPoint(s, HANDLE_AT[k], source)));
  return { x0: Math.min(...pts.map((p) => p.x)), y0: Math.min(...pts.map((p) => p.y)), x1: Math.max(...pts.map((p) => p.x)), y1: Math.max(...pts.map((p) => p.y)) };
}

const quarterTurned = (deg: number) => Math.abs(deg / 90 - Math.round(deg / 90)) < 1e-9;

export interface MultiShapeFrame {
  box: Rect;
  edgeHandles: boolean; // only when every shape is a line or turned by a multiple of 90 degrees
  rotate: Pt;
}

export function multiShapeFrame(selected: readonly ShapeRecord[], source: Size, pxPerUnit: number): MultiShapeFrame | null {
  if (selected.length < 2) return null;
  const box = shapesBounds(selected, source);
  return { box, edgeHandles: selected.every((s) => s.kind === "line" || quarterTurned(s.rotation)), rotate: { x: (box.x0 + box.x1) / 2, y: box.y0 - STEM_PX / pxPerUnit } };
}

// Several shapes moved together: the joint box snapped against the unselected shapes and the
// canvas (unless `free`), every shape moved by the snapped amount.
export function movedShapes(all: readonly ShapeRecord[], selectedIds: readonly string[], dx: number, dy: number, source: Size, radius: number, free = false): { shapes: ShapeRecord[]; guides: SnapGuide[] } {
  const chosen = all.filter((s) => selectedIds.includes(s.id));
  const others = all.filter((s) => !selectedIds.includes(s.id)).map((s) => shapesBounds([s], source));
  const b = shapesBounds(chosen, source);
  const moved = { x0: b.x0 + dx, y0: b.y0 + dy, x1: b.x1 + dx, y1: b.y1 + dy };
  const snap = free ? { dx: 0, dy: 0, guides: [] } : snapShapeBox(moved, others, source, radius);
  const [mx, my] = [dx + snap.dx, dy + snap.dy];
  const shift = (s: ShapeRecord): ShapeRecord => ({
    ...s,
    x: s.x + fromPx(mx, s.xUnit, source.width),
    y: s.y + fromPx(my, s.yUnit, source.height),
  });
  return { shapes: all.map((s) => (selectedIds.includes(s.id) ? shift(s) : s)), guides: snap.guides };
}

// Several shapes turned about their joint box's centre: each anchor goes round it and each shape
// turns by the same angle (Shift snapping the angle to 15 degrees).
export function rotatedShapes(all: readonly ShapeRecord[], selectedIds: readonly string[], from: Pt, to: Pt, shift: boolean, source: Size): ShapeRecord[] {
  const b = shapesBounds(all.filter((s) => selectedIds.includes(s.id)), source);
  const c = { x: (b.x0 + b.x1) / 2, y: (b.y0 + b.y1) / 2 };
  const raw = angleAt(c, to) - angleAt(c, from);
  const deg = shift ? Math.round(raw / 15) * 15 : raw;
  const a = (deg * Math.PI) / 180;
  return all.map((s) => {
    if (!selectedIds.includes(s.id)) return s;
    const p = { x: toPx(s.x, s.xUnit, source.width) - c.x, y: toPx(s.y, s.yUnit, source.height) - c.y };
    const q = turn(p, a);
    return { ...s, x: fromPx(c.x + q.x, s.xUnit, source.width), y: fromPx(c.y + q.y, s.yUnit, source.height), rotation: wrap360(s.rotation + deg) };
  });
}

// A line's start and end on the canvas (its vector runs from the one to the other).
export function lineEnds(s: ShapeRecord, source: Size): [Pt, Pt] {
  const b = shapeBox(s, source, source);
  const half = turn({ x: b.width / 2, y: 0 }, b.angle);
  return [
    { x: b.cx - half.x, y: b.cy - half.y },
    { x: b.cx + half.x, y: b.cy + half.y },
  ];
}

// One end of a line at `to`, the other where it was; the anchor keeps its place along the line.
export function movedLineEnd(s: ShapeRecord, end: 0 | 1, to: Pt, source: Size): ShapeRecord {
  const ends = lineEnds(s, source);
  const [a, b] = end === 0 ? [to, ends[1]] : [ends[0], to];
  const v = turn({ x: b.x - a.x, y: b.y - a.y }, (-s.rotation * Math.PI) / 180);
  const next = { ...s, width: fromPx(v.x, s.widthUnit, source.width), height: fromPx(v.y, s.heightUnit, source.height) };
  const box = shapeBox(next, source, source);
  return movedShape(next, (a.x + b.x) / 2 - box.cx, (a.y + b.y) / 2 - box.cy, source, source);
}

// Several shapes scaled by a handle of their joint box: about the opposite side or corner (the
// centre with Alt). Edge handles scale one axis; corners scale each axis by its own ratio only with
// Shift where the frame has edge handles, else both by the ratio of the pointer's distances from
// the pivot. Ratios are at least 0.001. Anchors scale about the pivot; a shape turned by an odd
// number of quarter turns takes the ratios crosswise; lines scale their vector.
export function resizedShapes(all: readonly ShapeRecord[], selectedIds: readonly string[], handle: ShapeHandle, from: Pt, to: Pt, m: { shift: boolean; alt: boolean }, source: Size): ShapeRecord[] {
  const chosen = all.filter((s) => selectedIds.includes(s.id));
  if (chosen.length === 0) return [...all];
  const box = shapesBounds(chosen, source);
  const hf = HANDLE_AT[handle];
  const pf = m.alt ? { x: 0.5, y: 0.5 } : { x: 1 - hf.x, y: 1 - hf.y };
  const pivot = { x: box.x0 + pf.x * (box.x1 - box.x0), y: box.y0 + pf.y * (box.y1 - box.y0) };
  const ratio = (moves: boolean, start: number, now: number) => (moves && Math.abs(start) > 1e-6 ? Math.max(now / start, 0.001) : 1);
  let rx = ratio(hf.x !== 0.5, from.x - pivot.x, to.x - pivot.x);
  let ry = ratio(hf.y !== 0.5, from.y - pivot.y, to.y - pivot.y);
  const edges = chosen.every((s) => s.kind === "line" || quarterTurned(s.rotation));
  if (hf.x !== 0.5 && hf.y !== 0.5 && !(m.shift && edges)) {
    const d0 = Math.hypot(from.x - pivot.x, from.y - pivot.y);
    rx = ry = ratio(true, d0, Math.hypot(to.x - pivot.x, to.y - pivot.y));
  }
  return all.map((s) => {
    if (!selectedIds.includes(s.id)) return s;
    const ax = toPx(s.x, s.xUnit, source.width), ay = toPx(s.y, s.yUnit, source.height);
    const w = toPx(s.width, s.widthUnit, source.width), h = toPx(s.height, s.heightUnit, source.height);
    let size: Pt;
    if (s.kind === "line") {
      const a = (s.rotation * Math.PI) / 180;
      const v = turn({ x: w, y: h }, a);
      size = turn({ x: v.x * rx, y: v.y * ry }, -a);
    } else {
      const odd = quarterTurned(s.rotation) && Math.round(s.rotation / 90) % 2 !== 0;
      size = odd ? { x: w * ry, y: h * rx } : { x: w * rx, y: h * ry };
    }
    return {
      ...s,
      x: fromPx(pivot.x + (ax - pivot.x) * rx, s.xUnit, source.width),
      y: fromPx(pivot.y + (ay - pivot.y) * ry, s.yUnit, source.height),
      width: fromPx(size.x, s.widthUnit, source.width),
      height: fromPx(size.y, s.heightUnit, source.height),
    };
  });
}

const ELLIPSE_STEPS = 48;

// The shape's outline on the canvas as the renderer draws it: its corners, the triangle's, star's
// or polygon's points, an ellipse as many points, a line as its two ends.
export function shapeOutlinePoints(s: ShapeRecord, source: Size): Pt[] {
  if (s.kind === "line") return lineEnds(s, source);
  const b = shapeBox(s, source, source);
  const local: [number, number][] =
    s.kind === "triangle"
      ? [[0, -0.5], [0.5, 0.5], [-0.5, 0.5]].map(([x, y]) => [x * b.width, y * b.height])
      : s.kind === "star" || s.kind === "polygon"
        ? shapeOutline(s.kind, s.kind === "star" ? s.starPoints : s.polygonSides, s.starInnerRatio, b.width, b.height)
        : s.kind === "ellipse"
          ? Array.from({ length: ELLIPSE_STEPS }, (_, i) => [(Math.cos((i / ELLIPSE_STEPS) * 2 * Math.PI) * b.width) / 2, (Math.sin((i / ELLIPSE_STEPS) * 2 * Math.PI) * b.height) / 2])
          : [[-0.5, -0.5], [0.5, -0.5], [0.5, 0.5], [-0.5, 0.5]].map(([x, y]) => [x * b.width, y * b.height]);
  return local.map(([x, y]) => {
    const d = turn({ x, y }, b.angle);
    return { x: b.cx + d.x, y: b.cy + d.y };
  });
}
