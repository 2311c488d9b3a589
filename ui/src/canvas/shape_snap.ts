// Snapping a moved shape (or the box around several) to the canvas and to the layer's other
// shapes, one axis at a time. The candidates: the canvas's edges and middle (priority 2), the
// box's start, middle or end on another shape's same line or its start on another's end and its
// end on another's start (priority 1), and equal spacing among the shapes beside it (priority 0).
// The smallest movement within the radius wins, ties to the lower priority. Pure; the boxes are
// axis-aligned, in source pixels.

export interface Span {
  lo: number;
  hi: number;
}
export interface Rect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}
export interface SnapGuide {
  axis: "x" | "y";
  at: number; // where the guide line crosses this axis
  priority: 0 | 1 | 2;
  label?: string; // a spacing guide's gap, as "<n> px"
}
interface Candidate {
  delta: number;
  guide: SnapGuide;
}

const mid = (s: Span) => (s.lo + s.hi) / 2;

function axisCandidates(axis: "x" | "y", box: Span, side: number, aligned: readonly Span[], beside: readonly Span[]): Candidate[] {
  const out: Candidate[] = [];
  const size = box.hi - box.lo;
  const at = (delta: number, line: number, priority: 0 | 1 | 2, label?: string) => out.push({ delta, guide: { axis, at: line, priority, ...(label ? { label } : {}) } });
  for (const line of [0, side / 2, side]) for (const edge of [box.lo, mid(box), box.hi]) at(line - edge, line, 2);
  for (const o of aligned) {
    at(o.lo - box.lo, o.lo, 1);
    at(mid(o) - mid(box), mid(o), 1);
    at(o.hi - box.hi, o.hi, 1);
    at(o.hi - box.lo, o.hi, 1);
    at(o.lo - box.hi, o.lo, 1);
  }
  const sorted = [...beside].sort((a, b) => a.lo - b.lo);
  for (let i = 0; i + 1 < sorted.length; i++) {
    const [a, b] = [sorted[i], sorted[i + 1]];
    const gap = b.lo - a.hi;
    if (gap <= 0) continue;
    const px = (v: number) => `${Math.round(v)} px`;
    if (size <= gap) {
      const lo = a.hi + (gap - size) / 2;
      at(lo - box.lo, lo + size / 2, 0, px((gap - size) / 2));
    }
    at(b.hi + gap - box.lo, b.hi + gap, 0, px(gap));
    at(a.lo - gap - size - box.lo, a.lo - gap, 0, px(gap));
  }
  return out;
}

function best(candidates: Candidate[], radius: number): Candidate | null {
  let win: Candidate | null = null;
  for (const c of candidates) {
    const d = Math.abs(c.delta);
    if (d > radius) continue;
    const w = win ? Math.abs(win.delta) : Infinity;
    if (d < w - 1e-9 || (Math.abs(d - w) <= 1e-9 && win && c.guide.priority < win.guide.priority)) win = c;
  }
  return win;
}

const overlaps = (a: Span, b: Span) => a.lo < b.hi && b.lo < a.hi;

// The snapped movement of `box` among `others` on a canvas of `canvas` source pixels, with the
// guides it meets; `radius` is 6 screen pixels in source pixels.
export function snapShapeBox(box: Rect, others: readonly Rect[], canvas: { width: number; height: number }, radius: number): { dx: number; dy: number; guides: SnapGuide[] } {
  const xs = (r: Rect): Span => ({ lo: r.x0, hi: r.x1 });
  const ys = (r: Rect): Span => ({ lo: r.y0, hi: r.y1 });
  const bx = best(axisCandidates("x", xs(box), canvas.width, others.map(xs), others.filter((o) => overlaps(ys(o), ys(box))).map(xs)), radius);
  const by = best(axisCandidates("y", ys(box), canvas.height, others.map(ys), others.filter((o) => overlaps(xs(o), xs(box))).map(ys)), radius);
  return { dx: bx?.delta ?? 0, dy: by?.delta ?? 0, guides: [bx?.guide, by?.guide].filter((g): g is SnapGuide => !!g) };
}
