// The orbit camera of a 3D scene as the canvas sees it, and the pure steps of the 3D gizmos:
// pointer movement in pixels to new node parameters. Angles in the records are degrees.
import type { Json } from "../bridge";
import type { Parameters } from "../document/tree";
import { snapShapeBox } from "./shape_snap";

export type Vec3 = readonly [number, number, number];
type Mat3 = readonly [Vec3, Vec3, Vec3]; // rows

export const DEFAULT_DISTANCE = 1.20710678;
const RAD = Math.PI / 180;
const PITCH_LIMIT = 1.553343;
const BOX_HALF = 0.625;

const num = (p: Parameters, key: string, fallback: number): number => {
  const v: Json | undefined = p[key];
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
};
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const add = (a: Vec3, b: Vec3): Vec3 => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const mul = (a: Vec3, s: number): Vec3 => [a[0] * s, a[1] * s, a[2] * s];
const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const length = (a: Vec3) => Math.hypot(a[0], a[1], a[2]);
const normalise = (a: Vec3): Vec3 => mul(a, 1 / length(a));

export interface CameraFrame {
  position: Vec3;
  forward: Vec3;
  right: Vec3;
  up: Vec3;
  tanHalfFov: number;
  near: number;
}

export function cameraFrame(p: Parameters): CameraFrame {
  const yaw = num(p, "yaw", 0) * RAD;
  const pitch = clamp(num(p, "pitch", 0) * RAD, -PITCH_LIMIT, PITCH_LIMIT);
  const roll = num(p, "roll", 0) * RAD;
  const d = num(p, "distance", DEFAULT_DISTANCE);
  const target: Vec3 = [num(p, "targetX", 0), num(p, "targetY", 0), num(p, "targetZ", 0)];
  let position = add(target, [Math.sin(yaw) * Math.cos(pitch) * d, Math.sin(pitch) * d, Math.cos(yaw) * Math.cos(pitch) * d]);
  if (length(sub(position, target)) === 0) position = add(position, [0, 0, 0.001]);
  const forward = normalise(sub(target, position));
  const side = cross(forward, [0, 1, 0]);
  const right0: Vec3 = length(side) < 1e-9 ? [1, 0, 0] : normalise(side);
  const up0 = normalise(cross(right0, forward));
  const right = add(mul(right0, Math.cos(roll)), mul(up0, Math.sin(roll)));
  const up = sub(mul(up0, Math.cos(roll)), mul(right0, Math.sin(roll)));
  const fov = clamp(num(p, "fov", 45), 1, 160) * RAD;
  return { position, forward, right, up, tanHalfFov: Math.tan(fov / 2), near: num(p, "near", 0.01) };
}

// Canvas pixels of a scene point, or null for one not beyond the near plane.
export function projectPoint(f: CameraFrame, point: Vec3, width: number, height: number): { x: number; y: number } | null {
  const v = sub(point, f.position);
  const depth = dot(v, f.forward);
  if (depth <= f.near) return null;
  const aspect = width / height;
  return {
    x: ((dot(v, f.right) / (depth * aspect * f.tanHalfFov) + 1) / 2) * width,
    y: ((1 - dot(v, f.up) / (depth * f.tanHalfFov)) / 2) * height,
  };
}

function rotation(axis: Vec3, radians: number): Mat3 {
  const [x, y, z] = normalise(axis);
  const c = Math.cos(radians);
  const s = Math.sin(radians);
  const t = 1 - c;
  return [
    [t * x * x + c, t * x * y - s * z, t * x * z + s * y],
    [t * x * y + s * z, t * y * y + c, t * y * z - s * x],
    [t * x * z - s * y, t * y * z + s * x, t * z * z + c],
  ];
}

function product(a: Mat3, b: Mat3): Mat3 {
  const row = (r: Vec3): Vec3 => [0, 1, 2].map((j) => r[0] * b[0][j] + r[1] * b[1][j] + r[2] * b[2][j]) as unknown as Vec3;
  return [row(a[0]), row(a[1]), row(a[2])];
}

const apply = (m: Mat3, v: Vec3): Vec3 => [dot(m[0], v), dot(m[1], v), dot(m[2], v)];

export interface Euler {
  rotationX: number;
  rotationY: number;
  rotationZ: number;
}

// About y, then x, then z: Rz · Rx · Ry.
export function eulerMatrix(e: Euler): Mat3 {
  return product(rotation([0, 0, 1], e.rotationZ * RAD), product(rotation([1, 0, 0], e.rotationX * RAD), rotation([0, 1, 0], e.rotationY * RAD)));
}

const near180 = (angle: number, start: number) => angle - 360 * Math.round((angle - start) / 360);

// The angles of a matrix: of the two solutions the one nearest the start, each angle kept
// within 180° of its start value.
export function matrixEuler(m: Mat3, start: Euler): Euler {
  const x = Math.asin(clamp(m[2][1], -1, 1));
  const y = Math.atan2(-m[2][0], m[2][2]);
  const z = Math.atan2(-m[0][1], m[1][1]);
  const solutions = [
    [x, y, z],
    [Math.PI - x, y + Math.PI, z + Math.PI],
  ].map(([a, b, c]) => ({
    rotationX: near180(a / RAD, start.rotationX),
    rotationY: near180(b / RAD, start.rotationY),
    rotationZ: near180(c / RAD, start.rotationZ),
  }));
  const distance = (e: Euler) =>
    Math.abs(e.rotationX - start.rotationX) + Math.abs(e.rotationY - start.rotationY) + Math.abs(e.rotationZ - start.rotationZ);
  return distance(solutions[1]) < distance(solutions[0]) ? solutions[1] : solutions[0];
}

export const nodeEuler = (p: Parameters): Euler => ({ rotationX: num(p, "rotationX", 0), rotationY: num(p, "rotationY", 0), rotationZ: num(p, "rotationZ", 0) });

// Shift keeps only the larger component of a movement.
function constrained(dx: number, dy: number, shift: boolean): [number, number] {
  if (!shift) return [dx, dy];
  return Math.abs(dx) >= Math.abs(dy) ? [dx, 0] : [0, dy];
}

export type ObjectMode = "rotate" | "move" | "scale" | "roll";
export const DRAG_THRESHOLD = 3;

// The mesh parameters an object drag of (dx, dy) pixels from its start writes.
export function objectDrag(mode: ObjectMode, start: Parameters, f: CameraFrame, dx: number, dy: number, shift: boolean, width: number, height: number): Parameters {
  if (mode === "move") {
    const [mx, my] = constrained(dx, dy, shift);
    return { translateX: num(start, "translateX", 0) + mx / width, translateY: num(start, "translateY", 0) - my / height };
  }
  if (mode === "scale") return { scale: clamp(num(start, "scale", 1) * 2 ** ((dx - dy) / 160), 0.05, 4) };
  const euler = nodeEuler(start);
  let axis: Vec3;
  let degrees: number;
  if (mode === "roll") {
    axis = f.forward;
    degrees = 0.35 * dx;
  } else {
    const [mx, my] = constrained(dx, dy, shift);
    if (mx === 0 && my === 0) return { ...euler };
    axis = add(mul(f.right, my), mul(f.up, mx));
    degrees = 0.35 * Math.hypot(mx, my);
  }
  return { ...matrixEuler(product(rotation(axis, degrees * RAD), eulerMatrix(euler)), euler) };
}

// The keys a double-click resets, per mode.
export const OBJECT_RESETS: Record<ObjectMode, Parameters> = {
  rotate: { rotationX: 0, rotationY: 0, rotationZ: 0 },
  move: { translateX: 0, translateY: 0, translateZ: 0 },
  scale: { scale: 1 },
  roll: { rotationZ: 0 },
};

export function orbitDrag(start: Parameters, dx: number, dy: number, shift: boolean): Parameters {
  let yaw = num(start, "yaw", 0) - 0.35 * dx;
  let pitch = clamp(num(start, "pitch", 0) + 0.35 * dy, -89, 89);
  if (shift) [yaw, pitch] = [Math.round(yaw / 15) * 15, Math.round(pitch / 15) * 15];
  return { yaw, pitch };
}

export function dollyDrag(start: Parameters, dy: number, width: number, height: number): Parameters {
  return { distance: clamp(num(start, "distance", DEFAULT_DISTANCE) * Math.exp(dy / Math.min(width, height)), 0.01, 80) };
}

export function aimLightDrag(start: Parameters, dx: number, dy: number, shift: boolean): Parameters {
  const [mx, my] = constrained(dx, dy, shift);
  return {
    yaw: (((num(start, "yaw", -25) + 0.75 * mx + 180) % 360) + 360) % 360 - 180,
    pitch: clamp(num(start, "pitch", 45) - 0.75 * my, -90, 90),
  };
}

export interface Box {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

// A text mesh's box grows with its font size, 64 pixels being the unit box.
function textBoxFactor(p: Parameters, width: number, height: number): number {
  const size = num(p, "fontSizePx", 64);
  const px = p.fontSizeUnit === "%" ? (size / 100) * Math.min(width, height) : size;
  return clamp(px / 64, 1 / 64, 64);
}

// The screen box of a mesh's unit box (scaled, rotated, moved), from the corners in front of
// the near plane and where box edges cross it; at least 48 pixels each way. Null when the whole
// box is behind the camera.
export function projectedMeshBox(f: CameraFrame, p: Parameters, width: number, height: number, nodeType = "primitiveMesh"): Box | null {
  const s = num(p, "scale", 1) * (nodeType === "textMesh" ? textBoxFactor(p, width, height) : 1);
  const half: Vec3 = [BOX_HALF * s * num(p, "scaleX", 1), BOX_HALF * s * num(p, "scaleY", 1), BOX_HALF * s * num(p, "scaleZ", 1)];
  const m = eulerMatrix(nodeEuler(p));
  const t: Vec3 = [num(p, "translateX", 0), num(p, "translateY", 0), num(p, "translateZ", 0)];
  const corners: Vec3[] = [];
  for (const sx of [-1, 1]) for (const sy of [-1, 1]) for (const sz of [-1, 1]) corners.push(add(apply(m, [sx * half[0], sy * half[1], sz * half[2]]), t));
  const depth = (v: Vec3) => dot(sub(v, f.position), f.forward) - f.near;
  const points: Vec3[] = corners.filter((c) => depth(c) > 0);
  for (let a = 0; a < 8; a++)
    for (const bit of [1, 2, 4]) {
      const b = a | bit;
      if (b === a) continue;
      const [da, db] = [depth(corners[a]), depth(corners[b])];
      if ((da > 0) !== (db > 0)) points.push(add(corners[a], mul(sub(corners[b], corners[a]), da / (da - db) + 1e-6)));
    }
  const shown = points.map((q) => projectPoint(f, q, width, height)).filter((q) => q !== null);
  if (shown.length === 0) return null;
  const box = {
    minX: Math.min(...shown.map((q) => q.x)), maxX: Math.max(...shown.map((q) => q.x)),
    minY: Math.min(...shown.map((q) => q.y)), maxY: Math.max(...shown.map((q) => q.y)),
  };
  const grow = (lo: number, hi: number): [number, number] => (hi - lo >= 48 ? [lo, hi] : [(lo + hi) / 2 - 24, (lo + hi) / 2 + 24]);
  [box.minX, box.maxX] = grow(box.minX, box.maxX);
  [box.minY, box.maxY] = grow(box.minY, box.maxY);
  return box;
}

export type CameraMode = "orbit" | "pan" | "dolly" | "roll";

// The target moves in the view plane so that the picture follows the pointer at the target's depth.
export function panDrag(start: Parameters, dx: number, dy: number, height: number): Parameters {
  const f = cameraFrame(start);
  const s = (2 * num(start, "distance", DEFAULT_DISTANCE) * f.tanHalfFov) / height;
  const move = add(mul(f.right, -dx * s), mul(f.up, dy * s));
  return { targetX: num(start, "targetX", 0) + move[0], targetY: num(start, "targetY", 0) + move[1], targetZ: num(start, "targetZ", 0) + move[2] };
}

// `turned` is the change in degrees of the pointer's angle around the canvas centre.
export function rollDrag(start: Parameters, turned: number, shift: boolean): Parameters {
  const roll = num(start, "roll", 0) - turned;
  return { roll: shift ? Math.round(roll / 15) * 15 : roll };
}

export function cameraDrag(mode: CameraMode, start: Parameters, dx: number, dy: number, turned: number, shift: boolean, width: number, height: number): Parameters {
  if (mode === "orbit") return orbitDrag(start, dx, dy, shift);
  if (mode === "pan") return panDrag(start, dx, dy, height);
  if (mode === "dolly") return dollyDrag(start, dy, width, height);
  return rollDrag(start, turned, shift);
}

export const CAMERA_RESETS: Record<CameraMode, Parameters> = {
  orbit: { yaw: 0, pitch: 0 },
  pan: { targetX: 0, targetY: 0, targetZ: 0 },
  dolly: { distance: DEFAULT_DISTANCE },
  roll: { roll: 0 },
};

type Point = { x: number; y: number };
const planeCentre = (p: Parameters): Vec3 => [num(p, "translateX", 0), num(p, "translateY", 0), num(p, "translateZ", 0)];

// An image plane on screen: its outline, centre and the ends of its two axis handles (0.18 of
// its larger side away along x and y). The plane is `width` × the canvas's aspect wide and
// `height` high, times its scales. Null when any of these points is not in front of the camera.
export function planeGizmo(f: CameraFrame, p: Parameters, width: number, height: number): { outline: Point[]; centre: Point; axisX: Point; axisY: Point } | null {
  const s = num(p, "scale", 1);
  const w = num(p, "width", 1) * (width / height) * s * num(p, "scaleX", 1);
  const h = num(p, "height", 1) * s * num(p, "scaleY", 1);
  const m = eulerMatrix(nodeEuler(p));
  const c = planeCentre(p);
  const at = (x: number, y: number) => projectPoint(f, add(c, apply(m, [x, y, 0])), width, height);
  const reach = 0.18 * Math.max(w, h);
  const points = [at(-w / 2, -h / 2), at(w / 2, -h / 2), at(w / 2, h / 2), at(-w / 2, h / 2), at(0, 0), at(reach, 0), at(0, reach)];
  if (points.some((q) => q === null)) return null;
  const [a, b, cc, d, centre, axisX, axisY] = points as Point[];
  return { outline: [a, b, cc, d], centre, axisX, axisY };
}

// Screen pixels per scene unit along x and y at a point (the projection's local derivative).
function screenAxes(f: CameraFrame, t: Vec3, width: number, height: number): [Point, Point] | null {
  const h = 1e-4;
  const o = projectPoint(f, t, width, height);
  const x = projectPoint(f, add(t, [h, 0, 0]), width, height);
  const y = projectPoint(f, add(t, [0, h, 0]), width, height);
  if (!o || !x || !y) return null;
  return [{ x: (x.x - o.x) / h, y: (x.y - o.y) / h }, { x: (y.x - o.x) / h, y: (y.y - o.y) / h }];
}

// translateX/Y that put the plane's projected centre on `goal`: a linear step from the projected
// axes, corrected at most 4 times until within 0.05 pixels. Shift keeps only the larger change.
export function planeMoveTo(f: CameraFrame, start: Parameters, goal: Point, shift: boolean, width: number, height: number): Parameters {
  let t = planeCentre(start);
  for (let round = 0; round < 5; round++) {
    const now = projectPoint(f, t, width, height);
    const axes = screenAxes(f, t, width, height);
    if (!now || !axes) break;
    const [ex, ey] = [goal.x - now.x, goal.y - now.y];
    if (round > 0 && Math.hypot(ex, ey) <= 0.05) break;
    const [a, b] = axes;
    const det = a.x * b.y - b.x * a.y;
    if (Math.abs(det) < 1e-12) break;
    t = [t[0] + (ex * b.y - b.x * ey) / det, t[1] + (a.x * ey - ex * a.y) / det, t[2]];
  }
  const [dx, dy] = [t[0] - num(start, "translateX", 0), t[1] - num(start, "translateY", 0)];
  const keepX = !shift || Math.abs(dx) >= Math.abs(dy);
  const keepY = !shift || !keepX;
  return { translateX: num(start, "translateX", 0) + (keepX ? dx : 0), translateY: num(start, "translateY", 0) + (keepY ? dy : 0) };
}

// Along one axis only, by (movement · a) ÷ |a|², a being the screen movement per unit along it.
export function planeAxisMove(f: CameraFrame, start: Parameters, axis: "x" | "y", dx: number, dy: number, width: number, height: number): Parameters {
  const axes = screenAxes(f, planeCentre(start), width, height);
  const key = axis === "x" ? "translateX" : "translateY";
  if (!axes) return { [key]: num(start, key, 0) };
  const a = axes[axis === "x" ? 0 : 1];
  const length2 = a.x * a.x + a.y * a.y;
  return { [key]: num(start, key, 0) + (length2 > 0 ? (dx * a.x + dy * a.y) / length2 : 0) };
}

// Shift keeps the larger component; the snap then moves only the kept axis.
export function snappedMove(box: Box | null, dx: number, dy: number, shift: boolean, free: boolean, canvas: { width: number; height: number }, radius: number) {
  const keepX = !shift || Math.abs(dx) >= Math.abs(dy);
  const keepY = !shift || !keepX;
  const [mx, my] = [keepX ? dx : 0, keepY ? dy : 0];
  if (free || !box) return { dx: mx, dy: my };
  const snap = snapShapeBox({ x0: box.minX + mx, y0: box.minY + my, x1: box.maxX + mx, y1: box.maxY + my }, [], canvas, radius);
  return { dx: mx + (keepX ? snap.dx : 0), dy: my + (keepY ? snap.dy : 0) };
}
