// The timeline's geometry: which part of the timeline the lanes show, time ↔ x, wheel zoom about
// the pointer, and where a dragged keyframe snaps.
export const PAD = 16;
export const MIN_ZOOM = 1;
export const MAX_ZOOM = 128;
export const SNAP_PX = 6;
export const DRAG_HOLD_MS = 120;
export const DRAG_MIN_PX = 3;

export interface Viewport {
  readonly zoom: number;
  readonly scrollSec: number;
}

export const DEFAULT_VIEWPORT: Viewport = { zoom: 1, scrollSec: 0 };

export function clampViewport(v: Viewport, duration: number): Viewport {
  const zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, Number.isFinite(v.zoom) ? v.zoom : 1));
  const visible = duration / zoom;
  const scrollSec = Math.max(0, Math.min(Math.max(0, duration - visible), Number.isFinite(v.scrollSec) ? v.scrollSec : 0));
  return zoom === v.zoom && scrollSec === v.scrollSec ? v : { zoom, scrollSec };
}

export function timeToX(t: number, v: Viewport, duration: number, width: number): number {
  return PAD + ((t - v.scrollSec) / (duration / v.zoom)) * (width - 2 * PAD);
}

export function xToTime(x: number, v: Viewport, duration: number, width: number): number {
  const drawable = width - 2 * PAD;
  if (!(drawable > 0)) return 0;
  const t = v.scrollSec + ((x - PAD) / drawable) * (duration / v.zoom);
  return Math.max(0, Math.min(duration, t));
}

// Seconds per pixel of the drawable width.
export function secondsPerPixel(v: Viewport, duration: number, width: number): number {
  return duration / v.zoom / Math.max(1, width - 2 * PAD);
}

// Zoom by exp(−deltaY × 0.01), keeping the time under the pointer where it is.
export function wheelZoom(v: Viewport, deltaY: number, x: number, duration: number, width: number): Viewport {
  const anchor = xToTime(x, v, duration, width);
  const zoom = Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, v.zoom * Math.exp(-deltaY * 0.01)));
  const drawable = Math.max(1, width - 2 * PAD);
  const scrollSec = anchor - ((x - PAD) / drawable) * (duration / zoom);
  return clampViewport({ zoom, scrollSec }, duration);
}

// Hairlines sit on pixel centres.
export const hairline = (x: number) => Math.round(x) + 0.5;

// The nearest candidate within the snapping radius, keyframes winning a tie with region edges.
export function snapTime(t: number, keyframeTimes: readonly number[], regionEdges: readonly number[], radiusSec: number): number {
  let best = t;
  let bestDistance = Infinity;
  const consider = (c: number) => {
    const d = Math.abs(c - t);
    if (d <= radiusSec && d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  };
  keyframeTimes.forEach(consider);
  regionEdges.forEach(consider);
  return best;
}

// Ruler ticks: a round step that keeps labels at least `minPx` apart.
export function rulerStep(v: Viewport, duration: number, width: number, minPx = 60): number {
  const perPx = secondsPerPixel(v, duration, width);
  for (const step of [0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600])
    if (step / perPx >= minPx) return step;
  return 600;
}
