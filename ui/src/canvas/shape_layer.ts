// The shape layer's records on the page: new shapes, stored lists read back, each shape's box on
// the canvas, hit testing and moving by the pointer. Pure: the panel and the canvas frame apply
// the results as steps.
import type { Json } from "../bridge";

export const MAX_SHAPES = 256;

export type ShapeKind = "rectangle" | "ellipse" | "line" | "triangle" | "star" | "polygon";
export type LengthUnit = "px" | "%";

export interface ShapeRecord {
  id: string;
  kind: ShapeKind;
  x: number;
  xUnit: LengthUnit;
  y: number;
  yUnit: LengthUnit;
  width: number;
  widthUnit: LengthUnit;
  height: number;
  heightUnit: LengthUnit;
  anchorX: number;
  anchorY: number;
  rotation: number;
  color: string;
  opacity: number;
  fill: boolean;
  feather: number;
  featherUnit: LengthUnit;
  strokeWidth: number;
  strokeWidthUnit: LengthUnit;
  polygonSides: number;
  starPoints: number;
  starInnerRatio: number;
}

export interface Size {
  width: number;
  height: number;
}

export const SHAPE_LAYER_DEFAULTS = {
  shapes: [] as ShapeRecord[],
  antiAlias: true,
  defaultKind: "rectangle" as ShapeKind,
  defaultColor: "#ffffff",
  defaultOpacity: 1,
  defaultFill: true,
  defaultStrokeWidth: 0.1,
  defaultStrokeWidthUnit: "%" as LengthUnit,
  defaultPolygonSides: 5,
};
export type ShapeLayerParameters = typeof SHAPE_LAYER_DEFAULTS;

export function newShapeId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 7; i++) tail += Math.floor(random() * 36).toString(36);
  return `shape-${now}-${tail}`;
}

// "Add Shape": the default kind at the canvas centre, 200 x 200 px, or null at the limit.
export function addedShape(layer: ShapeLayerParameters, canvas: Size, id: string = newShapeId()): ShapeRecord | null {
  if (layer.shapes.length >= MAX_SHAPES) return null;
  return {
    id,
    kind: layer.defaultKind,
    x: canvas.width / 2,
    xUnit: "px",
    y: canvas.height / 2,
    yUnit: "px",
    width: 200,
    widthUnit: "px",
    height: 200,
    heightUnit: "px",
    anchorX: 0.5,
    anchorY: 0.5,
    rotation: 0,
    color: layer.defaultColor,
    opacity: layer.defaultOpacity,
    fill: layer.defaultFill,
    feather: 0,
    featherUnit: "%",
    strokeWidth: layer.defaultStrokeWidth,
    strokeWidthUnit: layer.defaultStrokeWidthUnit,
    polygonSides: layer.defaultPolygonSides,
    starPoints: 5,
    starInnerRatio: 0.5,
  };
}

// The box a drag on the canvas draws, from the press to the pointer (source pixels): Shift makes
// it square (the larger side, keeping each sign) or, for a line, turns it to the nearest 45
// degrees keeping its length; Alt draws from the press as the centre, twice the size. Lines keep
// the signed vector from start to end.
export function drawnVector(kind: ShapeKind, from: { x: number; y: number }, to: { x: number; y: number }, m: { shift: boolean; alt: boolean }) {
  let dx = to.x - from.x, dy = to.y - from.y;
  if (m.shift && kind === "line") {
    const length = Math.hypot(dx, dy);
    const angle = Math.round(Math.atan2(dy, dx) / (Math.PI / 4)) * (Math.PI / 4);
    [dx, dy] = [Math.cos(angle) * length, Math.sin(angle) * length];
  } else if (m.shift) {
    const side = Math.max(Math.abs(dx), Math.abs(dy));
    [dx, dy] = [(dx < 0 ? -1 : 1) * side, (dy < 0 ? -1 : 1) * side];
  }
  const centre = m.alt ? { x: from.x, y: from.y } : { x: from.x + dx / 2, y: from.y + dy / 2 };
  const k = m.alt ? 2 : 1;
  return { centre, dx: dx * k, dy: dy * k };
}

// The shape a drag adds on release: the default kind with the layer's defaults, in "px", anchor
// centred, no rotation; null for a drag shorter than 0.005 of the canvas or at the limit.
export function drawnShape(
  layer: ShapeLayerParameters,
  source: Size,
  from: { x: number; y: number },
  to: { x: number; y: number },
  m: { shift: boolean; alt: boolean },
  id?: string,
): ShapeRecord | null {
  if (Math.hypot((to.x - from.x) / source.width, (to.y - from.y) / source.height) < 0.005) return null;
  const base = addedShape(layer, source, id);
  if (!base) return null;
  const { centre, dx, dy } = drawnVector(layer.defaultKind, from, to, m);
  const line = layer.defaultKind === "line";
  return { ...base, x: centre.x, y: centre.y, width: line ? dx : Math.abs(dx), height: line ? dy : Math.abs(dy) };
}

export const shapeCountText = (n: number): string =>
  n === 0 ? 'No shapes yet. Click "Add Shape" or drag on the canvas.' : n === 1 ? "1 shape" : `${n} shapes`;

type Stored = Record<string, Json>;

// A stored list (or an object keyed by indices, in index order): a length without its unit is a
// fraction of the canvas and opens in "%"; a missing anchor is the centre.
export function readStoredShapes(stored: Json): ShapeRecord[] {
  const entries: Json[] = Array.isArray(stored)
    ? stored
    : stored && typeof stored === "object"
      ? Object.keys(stored)
          .filter((k) => /^\d+$/.test(k))
          .sort((a, b) => Number(a) - Number(b))
          .map((k) => (stored as Stored)[k])
      : [];
  return entries
    .filter((e): e is Stored => !!e && typeof e === "object" && !Array.isArray(e))
    .map((e) => {
      const s = { ...e } as unknown as ShapeRecord & Stored;
      for (const key of ["x", "y", "width", "height"] as const) {
        const unitKey = `${key}Unit`;
        if (typeof e[unitKey] !== "string" && typeof e[key] === "number") {
          s[key] = (e[key] as number) * 100;
          (s as Stored)[unitKey] = "%";
        }
      }
      if (typeof e.anchorX !== "number") s.anchorX = 0.5;
      if (typeof e.anchorY !== "number") s.anchorY = 0.5;
      // A stored shape may predate its rotation; unturned, not NaN in every later placement.
      if (typeof e.rotation !== "number" || !Number.isFinite(e.rotation)) s.rotation = 0;
      return s;
    });
}

// Canvas pixels of a length along one axis: "px" are source pixels, "%" a share of the canvas.
function toCanvas(v: number, unit: LengthUnit, canvasSide: number, sourceSide: number): number {
  return unit === "%" ? (v / 100) * canvasSide : (v * canvasSide) / sourceSide;
}
function fromCanvas(v: number, unit: LengthUnit, canvasSide: number, sourceSide: number): number {
  return unit === "%" ? (v / canvasSide) * 100 : (v * sourceSide) / canvasSide;
}

export interface ShapeBox {
  cx: number;
  cy: number;
  width: number;
  height: number;
  angle: number; // radians, clockwise in canvas coordinates
}

export function shapeBox(s: ShapeRecord, canvas: Size, source: Size): ShapeBox {
  const x = toCanvas(s.x, s.xUnit, canvas.width, source.width);
  const y = toCanvas(s.y, s.yUnit, canvas.height, source.height);
  const w = toCanvas(s.width, s.widthUnit, canvas.width, source.width);
  const h = toCanvas(s.height, s.heightUnit, canvas.height, source.height);
  const rotation = (s.rotation * Math.PI) / 180;
  let width: number, height: number, angle: number;
  if (s.kind === "line") {
    width = Math.hypot(w, h);
    const stroke = s.strokeWidthUnit === "%" ? (s.strokeWidth / 100) * Math.min(canvas.width, canvas.height) : (s.strokeWidth * canvas.width) / source.width;
    height = Math.max(stroke, 1);
    angle = Math.atan2(h, w) + rotation;
  } else {
    width = Math.abs(w);
    height = Math.abs(h);
    angle = rotation;
  }
  const ox = (s.anchorX - 0.5) * width, oy = (s.anchorY - 0.5) * height;
  const c = Math.cos(angle), sn = Math.sin(angle);
  return { cx: x - (c * ox - sn * oy), cy: y - (sn * ox + c * oy), width, height, angle };
}

export function shapeContains(box: ShapeBox, px: number, py: number): boolean {
  const dx = px - box.cx, dy = py - box.cy;
  const c = Math.cos(box.angle), s = Math.sin(box.angle);
  const lx = dx * c + dy * s, ly = -dx * s + dy * c;
  return Math.abs(lx) <= box.width / 2 + 0.000001 && Math.abs(ly) <= box.height / 2 + 0.000001;
}

// The topmost (last) shape under the point, or null.
export function hitShape(shapes: readonly ShapeRecord[], px: number, py: number, canvas: Size, source: Size): ShapeRecord | null {
  for (let i = shapes.length - 1; i >= 0; i--) if (shapeContains(shapeBox(shapes[i], canvas, source), px, py)) return shapes[i];
  return null;
}

// The pointer's movement in canvas pixels added to the position, in each axis's own unit.
export function movedShape(s: ShapeRecord, dx: number, dy: number, canvas: Size, source: Size): ShapeRecord {
  return {
    ...s,
    x: s.x + fromCanvas(dx, s.xUnit, canvas.width, source.width),
    y: s.y + fromCanvas(dy, s.yUnit, canvas.height, source.height),
  };
}

// Star points: 2n starting at -90 degrees, alternately at radius 1 and the inner ratio; polygon
// points: n; both stretched so that they fill the w x h box about its centre.
export function shapeOutline(kind: "star" | "polygon", n: number, innerRatio: number, w: number, h: number): [number, number][] {
  const count = Math.min(Math.max(Math.round(n), 3), 16);
  const pts: [number, number][] = [];
  const steps = kind === "star" ? 2 * count : count;
  for (let j = 0; j < steps; j++) {
    const a = (j * 2 * Math.PI) / steps - Math.PI / 2;
    const r = kind === "star" && j % 2 === 1 ? Math.min(Math.max(innerRatio, 0.05), 0.95) : 1;
    pts.push([Math.cos(a) * r, Math.sin(a) * r]);
  }
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
  const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  return pts.map(([x, y]) => [((x - (x0 + x1) / 2) / (x1 - x0)) * w, ((y - (y0 + y1) / 2) / (y1 - y0)) * h]);
}
