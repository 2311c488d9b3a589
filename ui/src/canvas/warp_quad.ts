// Pixel stretch's warp quad: four corners whose sides are cubic curves through two handles each,
// filled as a Coons patch from the base side. Places are canvas fractions; hit tests take a map
// to screen pixels. Pure functions over the layer's parameters.
import type { Json } from "../bridge";
import type { Parameters } from "../document/tree";
import { insidePolygon, type Vec } from "./transform_geometry";

export interface WarpQuad {
  corners: Vec[]; // 4, in order around the quad
  edgeHandles: Vec[]; // 8: side i (corner i to corner i + 1) has handles 2i and 2i + 1
  baseEdge: number; // 0..3
  extent: number; // 0..1 from the base side
}

export type WarpPart =
  | { kind: "corner"; index: number }
  | { kind: "edge"; index: number }
  | { kind: "chip" }
  | { kind: "side"; index: number }
  | { kind: "body" };

export const DEFAULT_CORNERS: readonly Vec[] = [
  { x: 0.35, y: 0.25 },
  { x: 0.65, y: 0.25 },
  { x: 0.65, y: 0.75 },
  { x: 0.35, y: 0.75 },
];
const CORNER_MIN = -0.5;
const CORNER_MAX = 1.5;
const SIDE_SAMPLES = 28;
const ISOLINE_STEPS = 14;
export const CORNER_HIT_PX = 13;
export const EDGE_HIT_PX = 11;
export const CHIP_PX = 9;
const BAND_PX = 16;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const lerp = (a: Vec, b: Vec, t: number): Vec => ({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t });
const add = (a: Vec, d: Vec): Vec => ({ x: a.x + d.x, y: a.y + d.y });

function points(v: Json | undefined, count: number): Vec[] | null {
  if (!Array.isArray(v) || v.length < count) return null;
  return v.slice(0, count).map((p) => {
    const o = p !== null && typeof p === "object" && !Array.isArray(p) ? p : {};
    return { x: num(o.x, 0), y: num(o.y, 0) };
  });
}

// Handles at one third and two thirds along each straight side.
export function straightHandles(corners: readonly Vec[]): Vec[] {
  return corners.flatMap((c, i) => {
    const next = corners[(i + 1) % 4];
    return [lerp(c, next, 1 / 3), lerp(c, next, 2 / 3)];
  });
}

// The quad as the layer stores it; fewer than four corners or eight handles take the defaults.
export function readWarpQuad(p: Parameters): WarpQuad {
  const corners = points(p.corners, 4) ?? DEFAULT_CORNERS.map((c) => ({ ...c }));
  const base = Math.floor(num(p.baseEdge, 2));
  return {
    corners,
    edgeHandles: points(p.edgeHandles, 8) ?? straightHandles(corners),
    baseEdge: ((base % 4) + 4) % 4,
    extent: clamp(num(p.extent, 1), 0, 1),
  };
}

// The parameter keys a gesture writes.
export function warpQuadPatch(q: Pick<WarpQuad, "corners" | "edgeHandles">): Parameters {
  return { corners: q.corners.map((c) => ({ x: c.x, y: c.y })), edgeHandles: q.edgeHandles.map((h) => ({ x: h.x, y: h.y })) };
}

export function resetWarpQuadPatch(): Parameters {
  const corners = DEFAULT_CORNERS.map((c) => ({ ...c }));
  return { ...warpQuadPatch({ corners, edgeHandles: straightHandles(corners) }), baseEdge: 2, twistStops: [] };
}

export function sideCurve(q: WarpQuad, side: number): [Vec, Vec, Vec, Vec] {
  const i = ((side % 4) + 4) % 4;
  return [q.corners[i], q.edgeHandles[2 * i], q.edgeHandles[2 * i + 1], q.corners[(i + 1) % 4]];
}

export function cubic([p0, p1, p2, p3]: readonly Vec[], t: number): Vec {
  const s = 1 - t;
  const a = s * s * s;
  const b = 3 * s * s * t;
  const c = 3 * s * t * t;
  const d = t * t * t;
  return { x: a * p0.x + b * p1.x + c * p2.x + d * p3.x, y: a * p0.y + b * p1.y + c * p2.y + d * p3.y };
}

// The patch at (u, v): v = 0 is the base side, v = 1 the side opposite it.
export function patchPoint(q: WarpQuad, u: number, v: number): Vec {
  const b = q.baseEdge;
  const s0 = cubic(sideCurve(q, b), u);
  const s1 = cubic(sideCurve(q, b + 2), 1 - u);
  const t0 = cubic(sideCurve(q, b + 3), 1 - v);
  const t1 = cubic(sideCurve(q, b + 1), v);
  const c = (k: number) => q.corners[(b + k) % 4];
  const [p00, p10, p11, p01] = [c(0), c(1), c(2), c(3)];
  const blend = (k: "x" | "y") =>
    (1 - u) * (1 - v) * p00[k] + u * (1 - v) * p10[k] + (1 - u) * v * p01[k] + u * v * p11[k];
  const at = (k: "x" | "y") => (1 - v) * s0[k] + v * s1[k] + (1 - u) * t0[k] + u * t1[k] - blend(k);
  return { x: at("x"), y: at("y") };
}

// Side i sampled from corner i to corner i + 1.
export function sidePoints(q: WarpQuad, side: number, samples = SIDE_SAMPLES): Vec[] {
  const curve = sideCurve(q, side);
  return Array.from({ length: samples + 1 }, (_, k) => cubic(curve, k / samples));
}

export function outline(q: WarpQuad): Vec[] {
  return [0, 1, 2, 3].flatMap((i) => sidePoints(q, i).slice(0, -1));
}

// The three dashed lines across the patch, from the base side to the extent.
export function isolines(q: WarpQuad): Vec[][] {
  return [0.25, 0.5, 0.75].map((u) => Array.from({ length: ISOLINE_STEPS + 1 }, (_, k) => patchPoint(q, u, (q.extent * k) / ISOLINE_STEPS)));
}

export const baseChip = (q: WarpQuad): Vec => cubic(sideCurve(q, q.baseEdge), 0.5);

export function polygonArea(poly: readonly Vec[]): number {
  let twice = 0;
  poly.forEach((p, i) => {
    const n = poly[(i + 1) % poly.length];
    twice += p.x * n.y - n.x * p.y;
  });
  return Math.abs(twice) / 2;
}

function distanceToPolyline(line: readonly Vec[], p: Vec): number {
  let best = Infinity;
  for (let i = 1; i < line.length; i++) {
    const a = line[i - 1];
    const b = line[i];
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const len = dx * dx + dy * dy;
    const t = len > 0 ? clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len, 0, 1) : 0;
    best = Math.min(best, Math.hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
  }
  return best;
}

// Whether the quad is drawn: its outline on screen has an area.
export function drawable(q: WarpQuad, toScreen: (p: Vec) => Vec): boolean {
  return polygonArea(outline(q).map(toScreen)) >= 1e-6;
}

// The part under a screen point: corners, then edge handles, the base chip, the sides' bands and
// the patch itself; null outside (the view pans there).
export function hitWarpQuad(q: WarpQuad, screen: Vec, toScreen: (p: Vec) => Vec): WarpPart | null {
  const near = (p: Vec, r: number) => {
    const s = toScreen(p);
    return Math.hypot(s.x - screen.x, s.y - screen.y) <= r;
  };
  const corner = q.corners.findIndex((c) => near(c, CORNER_HIT_PX));
  if (corner >= 0) return { kind: "corner", index: corner };
  const edge = q.edgeHandles.findIndex((h) => near(h, EDGE_HIT_PX));
  if (edge >= 0) return { kind: "edge", index: edge };
  if (near(baseChip(q), CHIP_PX)) return { kind: "chip" };
  const side = [0, 1, 2, 3].find((i) => distanceToPolyline(sidePoints(q, i).map(toScreen), screen) <= BAND_PX / 2);
  if (side !== undefined) return { kind: "side", index: side };
  return insidePolygon(outline(q).map(toScreen), screen) ? { kind: "body" } : null;
}

// A movement of several corners limited so that each stays within its range.
function limitMove(corners: readonly Vec[], d: Vec): Vec {
  const axis = (k: "x" | "y") => {
    const lo = Math.min(...corners.map((c) => c[k]));
    const hi = Math.max(...corners.map((c) => c[k]));
    return clamp(d[k], CORNER_MIN - lo, CORNER_MAX - hi);
  };
  return { x: axis("x"), y: axis("y") };
}
const limitCorner = (p: Vec): Vec => ({ x: clamp(p.x, CORNER_MIN, CORNER_MAX), y: clamp(p.y, CORNER_MIN, CORNER_MAX) });

// The quad after a gesture from `start` with the pointer moved from `from` to `to`.
export function dragWarpQuad(start: WarpQuad, part: WarpPart, from: Vec, to: Vec): WarpQuad {
  const corners = start.corners.map((c) => ({ ...c }));
  const edgeHandles = start.edgeHandles.map((h) => ({ ...h }));
  const moved = { x: to.x - from.x, y: to.y - from.y };
  if (part.kind === "body") {
    const d = limitMove(corners, moved);
    return { ...start, corners: corners.map((c) => add(c, d)), edgeHandles: edgeHandles.map((h) => add(h, d)) };
  }
  if (part.kind === "side") {
    const i = part.index;
    const next = (i + 1) % 4;
    const d = limitMove([corners[i], corners[next]], moved);
    for (const k of [i, next]) corners[k] = add(corners[k], d);
    for (const k of [2 * i, 2 * i + 1]) edgeHandles[k] = add(edgeHandles[k], d);
    return { ...start, corners, edgeHandles };
  }
  if (part.kind === "corner") {
    const i = part.index;
    const at = limitCorner(to);
    const d = { x: at.x - corners[i].x, y: at.y - corners[i].y };
    corners[i] = at;
    // The first handle of the outgoing side and the second of the incoming side follow.
    edgeHandles[2 * i] = add(edgeHandles[2 * i], d);
    const incoming = 2 * ((i + 3) % 4) + 1;
    edgeHandles[incoming] = add(edgeHandles[incoming], d);
    return { ...start, corners, edgeHandles };
  }
  if (part.kind === "edge") {
    edgeHandles[part.index] = { ...to };
    return { ...start, corners, edgeHandles };
  }
  return start;
}

export const WARP_GESTURE_LABELS: Record<Exclude<WarpPart["kind"], "chip">, string> = {
  body: "Move warp quad",
  corner: "Warp quad corner",
  edge: "Warp quad edge",
  side: "Move edge",
};
