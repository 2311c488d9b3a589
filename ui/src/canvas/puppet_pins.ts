// Puppet warp's pins on its editing mesh: where a click on the deformed picture lies on the
// undeformed one, the new pin placed there, the rotation handle beside a selected pin, and the
// mesh's edges to draw.
import type { Json } from "../bridge";
import { num } from "./handle_values";
import type { Size, Vec } from "./transform_geometry";

type Point = readonly [number, number];
export interface MeshTriangle {
  rest: readonly [Point, Point, Point]; // pixels on the undeformed picture
  deformed: readonly [Point, Point, Point];
  depthKey: number; // front-most wins
}
export type PuppetMesh = readonly MeshTriangle[];

type Entry = { readonly [key: string]: Json };

const INSIDE = -0.0001;
const DEGENERATE = 0.000001;
const EDGE = 0.000001;
const SAME_REST = 0.00001;

// The place on the undeformed picture (canvas fractions) under a click on the deformed one, or
// null where no triangle of the mesh holds it.
export function restPosition(mesh: PuppetMesh, at: Vec, canvas: Size): Vec | null {
  const sx = canvas.width - 1;
  const sy = canvas.height - 1;
  if (sx <= 0 || sy <= 0) return null;
  const px = at.x * sx;
  const py = at.y * sy;
  const front = [...mesh].sort((a, b) => b.depthKey - a.depthKey);
  for (const t of front) {
    const [[x1, y1], [x2, y2], [x3, y3]] = t.deformed;
    const d = (y2 - y3) * (x1 - x3) + (x3 - x2) * (y1 - y3);
    if (Math.abs(d) < DEGENERATE) continue;
    const l1 = ((y2 - y3) * (px - x3) + (x3 - x2) * (py - y3)) / d;
    const l2 = ((y3 - y1) * (px - x3) + (x1 - x3) * (py - y3)) / d;
    const l3 = 1 - l1 - l2;
    if (l1 < INSIDE || l2 < INSIDE || l3 < INSIDE) continue;
    const [r1, r2, r3] = t.rest;
    const rx = (l1 * r1[0] + l2 * r2[0] + l3 * r3[0]) / sx;
    const ry = (l1 * r1[1] + l2 * r2[1] + l3 * r3[1]) / sy;
    if (rx < -EDGE || rx > 1 + EDGE || ry < -EDGE || ry > 1 + EDGE) return null;
    return { x: Math.min(1, Math.max(0, rx)), y: Math.min(1, Math.max(0, ry)) };
  }
  return null;
}

// "pin-<count + 1>", raised until no pin holds it.
export function newPinId(pins: readonly Entry[]): string {
  const taken = new Set(pins.map((p) => p.id));
  let n = pins.length + 1;
  while (taken.has(`pin-${n}`)) n++;
  return `pin-${n}`;
}

// The pin a click adds, or null: off the mesh, or on the rest place of a pin already there.
export function addPin(pins: readonly Entry[], at: Vec, mesh: PuppetMesh, canvas: Size): Entry | null {
  const rest = restPosition(mesh, at, canvas);
  if (!rest) return null;
  if (pins.some((p) => Math.hypot(num(p.restX, 0.5) - rest.x, num(p.restY, 0.5) - rest.y) <= SAME_REST)) return null;
  return { id: newPinId(pins), restX: rest.x, restY: rest.y, x: at.x, y: at.y, rotationDeg: 0, rotationMode: "auto", depth: 0 };
}

export const ROTATE_HANDLE_PX = 42;
const ROTATE_MARGIN_PX = 13;

// The rotation handle of a selected pin (overlay pixels): out from the pin along its rotation,
// kept inside the overlay.
export function rotationHandleSpot(pin: Vec, rotationDeg: number, overlay: Size): Vec {
  const a = (rotationDeg * Math.PI) / 180;
  const keep = (v: number, size: number) => Math.min(size - ROTATE_MARGIN_PX, Math.max(ROTATE_MARGIN_PX, v));
  return { x: keep(pin.x + Math.cos(a) * ROTATE_HANDLE_PX, overlay.width), y: keep(pin.y + Math.sin(a) * ROTATE_HANDLE_PX, overlay.height) };
}

// The start rotation turned by the pointer's change of angle around the pin, into -180..180.
export function rotatedPin(startDeg: number, pin: Vec, from: Vec, to: Vec): number {
  const angle = (p: Vec) => (Math.atan2(p.y - pin.y, p.x - pin.x) * 180) / Math.PI;
  const r = startDeg + angle(to) - angle(from);
  return ((((r + 540) % 360) + 360) % 360) - 180;
}

// Each undirected edge once, at its deformed place.
export function meshEdges(mesh: PuppetMesh): [Point, Point][] {
  const seen = new Set<string>();
  const edges: [Point, Point][] = [];
  for (const t of mesh)
    for (let i = 0; i < 3; i++) {
      const a = t.deformed[i];
      const b = t.deformed[(i + 1) % 3];
      const ka = `${a[0]},${a[1]}`;
      const kb = `${b[0]},${b[1]}`;
      const key = ka < kb ? `${ka}|${kb}` : `${kb}|${ka}`;
      if (seen.has(key)) continue;
      seen.add(key);
      edges.push([a, b]);
    }
  return edges;
}

// A mesh answer as the backend gives it (a list of triangles); anything malformed is no mesh.
export function readMesh(value: unknown): PuppetMesh | null {
  if (!Array.isArray(value)) return null;
  const point = (p: unknown): p is Point => Array.isArray(p) && p.length === 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);
  const three = (v: unknown): v is [Point, Point, Point] => Array.isArray(v) && v.length === 3 && v.every(point);
  const mesh: MeshTriangle[] = [];
  for (const t of value as { rest?: unknown; deformed?: unknown; depthKey?: unknown }[]) {
    if (t === null || typeof t !== "object" || !three(t.rest) || !three(t.deformed)) return null;
    mesh.push({ rest: t.rest, deformed: t.deformed, depthKey: typeof t.depthKey === "number" && Number.isFinite(t.depthKey) ? t.depthKey : 0 });
  }
  return mesh;
}
