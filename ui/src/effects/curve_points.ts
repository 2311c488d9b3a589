// Pure edits of a tone curve's control points (x and y on 0..255): the list is kept sorted by x,
// the two end points stay, and a point dragged onto another's x keeps its place in the order.
export interface CurvePoint {
  x: number;
  y: number;
}

const clampLevel = (v: number) => Math.min(255, Math.max(0, Math.round(v)));

export function addCurvePoint(points: readonly CurvePoint[], x: number, y: number): CurvePoint[] {
  const p = { x: clampLevel(x), y: clampLevel(y) };
  if (points.some((q) => q.x === p.x)) return [...points];
  return [...points, p].sort((a, b) => a.x - b.x);
}

// Moves point i, held between its neighbours' x; the first and last keep their x.
export function moveCurvePoint(points: readonly CurvePoint[], i: number, x: number, y: number): CurvePoint[] {
  if (i < 0 || i >= points.length) return [...points];
  const lo = i === 0 ? points[i].x : points[i - 1].x + 1;
  const hi = i === points.length - 1 ? points[i].x : points[i + 1].x - 1;
  const nx = i === 0 || i === points.length - 1 ? points[i].x : Math.min(hi, Math.max(lo, clampLevel(x)));
  return points.map((p, k) => (k === i ? { x: nx, y: clampLevel(y) } : p));
}

// Inner points only: a curve keeps its two ends.
export function removeCurvePoint(points: readonly CurvePoint[], i: number): CurvePoint[] {
  if (i <= 0 || i >= points.length - 1) return [...points];
  return points.filter((_, k) => k !== i);
}
