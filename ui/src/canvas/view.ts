// The canvas view's transform: a uniform scale and the picture's position inside the view, in
// screen pixels. Pure functions; the canvas area keeps the current value in its store.
export const MIN_ZOOM = 0.05;
export const MAX_ZOOM = 64;
export const ZOOM_STEP = 0.2;

export interface ViewTransform {
  scale: number;
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export function clampZoom(scale: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, scale));
}

function centred(view: Size, content: Size, scale: number): ViewTransform {
  return { scale, x: (view.width - content.width * scale) / 2, y: (view.height - content.height * scale) / 2 };
}

function valid(view: Size, content: Size): boolean {
  return [view.width, view.height, content.width, content.height].every((n) => Number.isFinite(n) && n > 0);
}

// The contain fit; asked to fill when the view already shows that fit, the fill scale instead,
// so a second "Fit to screen" fills the view and a third fits again.
export function fitTransform(view: Size, content: Size, current?: ViewTransform, fillWhenAlreadyFit = false): ViewTransform | null {
  if (!valid(view, content)) return null;
  const contain = centred(view, content, clampZoom(Math.min(view.width / content.width, view.height / content.height)));
  if (fillWhenAlreadyFit && current && sameTransform(current, contain))
    return centred(view, content, clampZoom(Math.max(view.width / content.width, view.height / content.height)));
  return contain;
}

export function sameTransform(a: ViewTransform, b: ViewTransform): boolean {
  return Math.abs(a.scale - b.scale) <= Math.max(0.001, Math.abs(a.scale) * 0.001) && Math.abs(a.x - b.x) <= 1 && Math.abs(a.y - b.y) <= 1;
}

// Zooms by a factor about a point of the view (the centre for the zoom commands, the pointer for
// Ctrl+wheel), keeping that point of the picture where it is.
export function zoomAbout(t: ViewTransform, factor: number, px: number, py: number): ViewTransform {
  const scale = clampZoom(t.scale * factor);
  const k = scale / t.scale;
  return { scale, x: px - (px - t.x) * k, y: py - (py - t.y) * k };
}

export function zoomStep(t: ViewTransform, view: Size, direction: 1 | -1, step = ZOOM_STEP): ViewTransform {
  return zoomAbout(t, Math.exp(direction * step), view.width / 2, view.height / 2);
}

export function panBy(t: ViewTransform, dx: number, dy: number): ViewTransform {
  return { ...t, x: t.x + dx, y: t.y + dy };
}

export interface Placement {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Where the picture element goes, in CSS pixels from the view's top left, with its edges and its
// size on whole device pixels: a picture at a fractional position is resampled differently each
// time it is drawn (the software renderers do), so the same frame would not give the same screen.
// `origin` is the view's own position in the window, which may itself be fractional. The size is
// snapped on its own so that panning never changes it.
export function devicePixelPlacement(t: ViewTransform, content: Size, dpr: number, origin = { x: 0, y: 0 }): Placement {
  const ratio = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  const snap = (v: number) => Math.round(v * ratio) / ratio;
  const side = (v: number) => Math.max(1, Math.round(v * ratio)) / ratio;
  return {
    x: snap(origin.x + t.x) - origin.x,
    y: snap(origin.y + t.y) - origin.y,
    width: side(content.width * t.scale),
    height: side(content.height * t.scale),
  };
}

// The picture on screen in device pixels: its whole size, and the part of it inside the view
// (`x`, `y` from the picture's top left), which is all the page draws: a backing store for the
// whole picture at a high zoom would take gigabytes. Rounded outwards, so the part reaches the
// view's edges; before the view has a size, the whole picture.
export interface ShownPart {
  width: number;
  height: number;
  x: number;
  y: number;
  partWidth: number;
  partHeight: number;
}

export function shownPart(p: Placement, view: Size, dpr: number): ShownPart {
  const ratio = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  const width = Math.round(p.width * ratio);
  const height = Math.round(p.height * ratio);
  if (!(view.width > 0 && view.height > 0)) return { width, height, x: 0, y: 0, partWidth: width, partHeight: height };
  const span = (at: number, inView: number, whole: number) => {
    const start = Math.min(whole, Math.max(0, Math.floor(-at * ratio)));
    return [start, Math.min(whole, Math.max(start, Math.ceil((inView - at) * ratio))) - start];
  };
  const [x, partWidth] = span(p.x, view.width, width);
  const [y, partHeight] = span(p.y, view.height, height);
  return { width, height, x, y, partWidth, partHeight };
}

export const RENDER_SCALES = [0.1, 0.25, 0.5, 0.75, 1] as const;

// The preview scale for what the screen shows: the smallest render scale that still gives at
// least one rendered pixel per device pixel, never above the chosen quality. At 100 % zoom and
// above that is the chosen quality itself.
export function displayRenderScale(zoom: number, quality: number): number {
  const wanted = RENDER_SCALES.find((scale) => scale >= zoom - 1e-9) ?? 1;
  return Math.min(wanted, quality);
}
