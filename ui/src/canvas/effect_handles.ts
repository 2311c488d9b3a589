// The handles an effect layer shows on the canvas for its position parameters: centres, offsets,
// pairs, the pixel-sorting path with its ribbon, Free Transform's perspective corners and skew,
// lists of anchors, seeds and pins, and the areas of procedural fields. Each point reads its
// place (canvas fractions 0..1, or fractions of the layer's own frame) from the parameters and
// turns a dragged place back into a parameter patch. Declared as one table.
import type { Json } from "../bridge";
import type { EffectItem, Parameters } from "../document/tree";
import { areaHandles, type AreaOutline } from "./effect_area_handles";
import { listHandles, type ListHandle } from "./effect_list_handles";
import { clamp, num } from "./handle_values";
import { contentBox, mapPoint, placedTransform, unmapPoint, type Size, type Vec } from "./transform_geometry";

export type HandleUnit = "normalized" | "percent" | "centered_offset";
export interface HandleModifiers {
  alt: boolean;
  shift: boolean;
}
export type Corner = "Tl" | "Tr" | "Bl" | "Br";

// A ring around a point whose radius is a parameter, measured in canvas pixels.
export interface RadiusRing {
  key: string; // the handle key of its drags
  read: (p: Parameters, canvas: Size) => number;
  write: (p: Parameters, distance: number, canvas: Size) => Parameters;
}

export interface PointHandle {
  key: string; // the handle key of its history entries
  label: string;
  badge?: string;
  reference?: Vec; // drawn with a dashed line to the handle
  outline?: AreaOutline; // a dashed shape drawn around its centre
  ring?: RadiusRing;
  needsCanvas?: true; // placed by pixels, so only with a known canvas size
  inLayerFrame?: true; // a place in the layer's own frame, drawn through its transform
  corner?: Corner; // one of the four perspective corners
  read: (p: Parameters, canvas: Size) => Vec;
  write: (p: Parameters, at: Vec, canvas: Size, m?: HandleModifiers) => Parameters; // the changed keys only
  reset: (p: Parameters, canvas: Size) => Parameters;
}

export type HandleDescriptor =
  | { kind: "point"; label: string; point: PointHandle }
  | { kind: "pair"; label: string; connector: "line" | "arrow"; a: PointHandle; b: PointHandle }
  | { kind: "bezier"; label: string; points: [PointHandle, PointHandle, PointHandle, PointHandle]; ribbon: Ribbon }
  | ListHandle;

// The band drawn along the pixel-sorting path: its width a length in pixels or "%" of the
// shorter canvas side, held to a range of pixels.
export interface Ribbon {
  widthParam: string;
  unitParam: string;
  defaultValue: number;
  defaultUnit: "px" | "%";
  minPx: number;
  maxPx: number;
}

// A point stored in a unit over the canvas.
function unitPoint(label: string, xKey: string, yKey: string, def: Vec, options: { unit?: HandleUnit; min?: number; max?: number; keyPrefix?: string } = {}): PointHandle {
  const unit = options.unit ?? "normalized";
  const toPos = (v: number) => (unit === "percent" ? v / 100 : unit === "centered_offset" ? v + 0.5 : v);
  const toValue = (pos: number) => (unit === "percent" ? pos * 100 : unit === "centered_offset" ? pos - 0.5 : pos);
  const min = options.min ?? (unit === "percent" ? 0 : unit === "centered_offset" ? -0.5 : 0);
  const max = options.max ?? (unit === "percent" ? 100 : unit === "centered_offset" ? 0.5 : 1);
  const value = (pos: number) => clamp(toValue(clamp(pos, toPos(min), toPos(max))), min, max);
  return {
    key: `${options.keyPrefix ?? "point::"}${xKey}:${yKey}`,
    label,
    read: (p) => ({ x: toPos(num(p[xKey], def.x)), y: toPos(num(p[yKey], def.y)) }),
    write: (_, at) => ({ [xKey]: value(at.x), [yKey]: value(at.y) }),
    reset: () => ({ [xKey]: def.x, [yKey]: def.y }),
  };
}

const centre = (label: string, xKey = "centerX", yKey = "centerY", def: Vec = { x: 0.5, y: 0.5 }) => ({ kind: "point" as const, label, point: unitPoint(label, xKey, yKey, def) });

// An offset: the handle sits at reference + value × (pixels per unit) ÷ side on each axis.
function offsetPoint(label: string, xKey: string, yKey: string, scale: (p: Parameters, canvas: Size, axis: "x" | "y") => number, range: (p: Parameters, axis: "x" | "y") => number, reference: Vec = { x: 0.5, y: 0.5 }, badge?: string): PointHandle {
  const side = (canvas: Size, axis: "x" | "y") => (axis === "x" ? canvas.width : canvas.height);
  const along = (p: Parameters, at: number, canvas: Size, axis: "x" | "y") => {
    const k = scale(p, canvas, axis);
    const r = range(p, axis);
    return k > 0 ? clamp(((at - reference[axis]) * side(canvas, axis)) / k, -r, r) : 0;
  };
  return {
    key: `point::${xKey}:${yKey}`,
    label,
    badge,
    reference: badge ? reference : undefined,
    needsCanvas: true,
    read: (p, canvas) => ({
      x: reference.x + (num(p[xKey], 0) * scale(p, canvas, "x")) / canvas.width,
      y: reference.y + (num(p[yKey], 0) * scale(p, canvas, "y")) / canvas.height,
    }),
    write: (p, at, canvas) => ({ [xKey]: along(p, at.x, canvas, "x"), [yKey]: along(p, at.y, canvas, "y") }),
    reset: () => ({ [xKey]: 0, [yKey]: 0 }),
  };
}
const pixels = () => 1;
// "%" of that axis's side, or pixels, after the axis's unit key.
const percentOrPixels = (unitKey: (axis: "x" | "y") => string) => ({
  scale: (p: Parameters, canvas: Size, axis: "x" | "y") => (p[unitKey(axis)] === "px" ? 1 : (axis === "x" ? canvas.width : canvas.height) / 100),
  range: (p: Parameters, axis: "x" | "y") => (p[unitKey(axis)] === "px" ? 256 : 50),
});
const shorterPercentOrPixels = (unitKey: (axis: "x" | "y") => string) => ({
  scale: (p: Parameters, canvas: Size, axis: "x" | "y") => (p[unitKey(axis)] === "px" ? 1 : Math.min(canvas.width, canvas.height) / 100),
  range: (p: Parameters, axis: "x" | "y") => (p[unitKey(axis)] === "px" ? 256 : 50),
});

const point = (label: string, h: PointHandle): HandleDescriptor => ({ kind: "point", label, point: h });

// Free Transform's perspective quad: the corners of the unit square at rest, range -1..2. Alt
// mirrors the drag onto the horizontal partner (about its rest corner), Shift keeps the edges
// axis-aligned.
const CORNERS: readonly Corner[] = ["Tl", "Tr", "Bl", "Br"];
const CORNER_REST: Record<Corner, Vec> = { Tl: { x: 0, y: 0 }, Tr: { x: 1, y: 0 }, Bl: { x: 0, y: 1 }, Br: { x: 1, y: 1 } };
const ACROSS: Record<Corner, Corner> = { Tl: "Tr", Tr: "Tl", Bl: "Br", Br: "Bl" };
const DOWN: Record<Corner, Corner> = { Tl: "Bl", Bl: "Tl", Tr: "Br", Br: "Tr" };
const cornerKeys = (c: Corner) => [`perspective${c}X`, `perspective${c}Y`] as const;
const unitSquare = (): Parameters => Object.fromEntries(CORNERS.flatMap((c) => cornerKeys(c).map((k, i) => [k, i === 0 ? CORNER_REST[c].x : CORNER_REST[c].y])));

function perspectiveCorner(c: Corner): HandleDescriptor {
  const [xKey, yKey] = cornerKeys(c);
  const rest = CORNER_REST[c];
  const limit = (v: number) => clamp(v, -1, 2);
  const label = c.toUpperCase();
  return point(label, {
    key: `point::${xKey}:${yKey}`,
    label,
    inLayerFrame: true,
    corner: c,
    read: (p) => ({ x: num(p[xKey], rest.x), y: num(p[yKey], rest.y) }),
    write: (_p, at, _canvas, m) => {
      const x = limit(at.x);
      const y = limit(at.y);
      const patch: { [key: string]: Json } = { [xKey]: x, [yKey]: y };
      const [ax, ay] = cornerKeys(ACROSS[c]);
      if (m?.alt) {
        patch[ax] = limit(CORNER_REST[ACROSS[c]].x - (x - rest.x));
        patch[ay] = limit(CORNER_REST[ACROSS[c]].y + (y - rest.y));
      }
      if (m?.shift) {
        patch[ay] = y;
        patch[cornerKeys(DOWN[c])[0]] = x;
      }
      return patch;
    },
    reset: unitSquare,
  });
}

// Free Transform's skew: a point beside the anchor whose offset is the tangent of each skew angle,
// measured so that the handle follows the skewed picture. None where the measure degenerates.
function skewHandle(p: Parameters, canvas: Size): HandleDescriptor[] {
  const t = placedTransform({ type: "translate", parameters: p });
  const { x: ax, y: ay } = t.anchor;
  const { x: sx, y: sy } = t.scale;
  const d = { x: ax <= 0.5 ? 0.75 : 0.25, y: ay >= 0.5 ? 0.25 : 0.75 };
  const across = (((d.y - ay) * canvas.height) / canvas.width) * (sy / sx);
  const down = (((d.x - ax) * canvas.width) / canvas.height) * (sx / sy);
  if ([sx, sy, across, down].some((v) => !(Math.abs(v) >= 1e-6))) return [];
  const rad = Math.PI / 180;
  const angle = (offset: number, by: number) => clamp(Math.atan(offset / by) / rad, -89, 89);
  return [
    point("Skew", {
      key: "point::skewX:skewY",
      label: "Skew",
      inLayerFrame: true,
      needsCanvas: true,
      read: (q) => ({ x: d.x + Math.tan(num(q.skewX, 0) * rad) * across, y: d.y + Math.tan(num(q.skewY, 0) * rad) * down }),
      write: (_q, at) => ({ skewX: angle(at.x - d.x, across), skewY: angle(at.y - d.y, down) }),
      reset: () => ({ skewX: 0, skewY: 0 }),
    }),
  ];
}

// Data mask's pattern offset: the offset is in cells along the pattern's turned axes, so the
// handle sits at the centre minus the offset's cells turned by the angle. Missing keys read as
// the renderer reads them (1.6 % of the shorter side, no turn).
const patternOffset: PointHandle = (() => {
  const measure = (p: Parameters, canvas: Size) => {
    const v = num(p.dataMaskScale, 1.6);
    const px = p.dataMaskScaleUnit === "px" ? v : (v / 100) * Math.min(canvas.width, canvas.height);
    const a = (num(p.dataMaskAngle, 0) * Math.PI) / 180;
    return { cell: Math.max(2, px), c: Math.cos(a), s: Math.sin(a) };
  };
  return {
    key: "point::dataMaskOffsetX:dataMaskOffsetY",
    label: "Pattern Offset",
    needsCanvas: true,
    read: (p, canvas) => {
      const { cell, c, s } = measure(p, canvas);
      const ox = num(p.dataMaskOffsetX, 0) * cell;
      const oy = num(p.dataMaskOffsetY, 0) * cell;
      return { x: 0.5 - (ox * c - oy * s) / canvas.width, y: 0.5 - (ox * s + oy * c) / canvas.height };
    },
    write: (p, at, canvas) => {
      const { cell, c, s } = measure(p, canvas);
      const vx = (0.5 - at.x) * canvas.width;
      const vy = (0.5 - at.y) * canvas.height;
      return { dataMaskOffsetX: clamp((vx * c + vy * s) / cell, -2, 2), dataMaskOffsetY: clamp((-vx * s + vy * c) / cell, -2, 2) };
    },
    reset: () => ({ dataMaskOffsetX: 0, dataMaskOffsetY: 0 }),
  };
})();

type Rule = (p: Parameters, sub: string | undefined, canvas: Size | null) => HandleDescriptor[];
const when = (test: boolean, ...handles: HandleDescriptor[]) => (test ? handles : []);

const CENTRES: Record<string, Record<string, string>> = {
  filter: { zoom_blur: "Zoom Center", spin_blur: "Spin Center", tilt_shift_blur: "Focus Center" },
  distortion: {
    ripple: "Ripple Center", bulge: "Bulge Center", swirl: "Swirl Center", pinch: "Pinch Center", fisheye: "Fisheye Center", twirl: "Twirl Center",
    kaleidoscope: "Kaleidoscope Center", dimension_lens: "Lens Center", liquid_glass: "Lens Center", starburst_warp: "Starburst Center",
    phoenix_flow: "Phoenix Center", tiny_planet: "Planet Center", droste: "Droste Center", prismatic_refraction: "Refraction Center",
  },
  surface: { vignette: "Vignette Center", spot_light: "Spot Center" },
  screens: { crt: "CRT Center" },
  data_corruption: { recursive_feedback: "Feedback Center" },
};

const RULES: Record<string, Rule> = {
  texture: (_, sub) => when(sub === "data_mask", point("Pattern Offset", patternOffset)),
  translate: (p, _, canvas) => [...CORNERS.map(perspectiveCorner), ...(canvas ? skewHandle(p, canvas) : [])],
  distortion: (p, sub) => [
    ...when(sub === "directional_stretch" && p.stretchMode === "radial", centre("Stretch Center")),
    ...when(sub === "chromatic_aberration" && p.radial === true, centre("Aberration Center")),
    ...when(sub === "mirror_tile", point("Tile Center", unitPoint("Tile Center", "offsetX", "offsetY", { x: 0, y: 0 }, { unit: "centered_offset", min: -1, max: 1 }))),
    ...when(sub === "glass_tiles", point("Tile Offset", offsetPoint("Tile Offset", "offsetX", "offsetY", pixels, () => 128))),
  ],
  generative: (p) => {
    if (p.mode !== "generative" || p.patternType !== "gradient") return [];
    const c = unitPoint("Center", "centerX", "centerY", { x: 0.5, y: 0.5 }, { keyPrefix: "" });
    if (p.gradientMode === "radial" || p.gradientMode === "diamond") return [{ kind: "pair", label: "Gradient", connector: "line", a: c, b: unitPoint("Edge", "edgeX", "edgeY", { x: 1, y: 0.5 }, { keyPrefix: "" }) }];
    if (p.gradientMode === "conic") return [{ kind: "pair", label: "Gradient", connector: "arrow", a: c, b: unitPoint("Angle", "edgeX", "edgeY", { x: 1, y: 0.5 }, { keyPrefix: "" }) }];
    return [{ kind: "pair", label: "Gradient", connector: "line", a: unitPoint("Start", "startX", "startY", { x: 0.2, y: 0.5 }, { keyPrefix: "" }), b: unitPoint("End", "endX", "endY", { x: 0.8, y: 0.5 }, { keyPrefix: "" }) }];
  },
  modulation: (p) => when(p.broadcastMode === "radial", centre("Broadcast Center")),
  surface: (_, sub) => [
    ...when(sub === "lens_flare", centre("Flare Anchor", "anchorX", "anchorY", { x: 0.75, y: 0.25 }), centre("Optical Center", "opticalCenterX", "opticalCenterY")),
    ...when(sub === "broken_glass", centre("Impact", "impactX", "impactY")),
    ...when(sub === "shatter_3d", centre("Shatter Origin", "originX", "originY")),
  ],
  data_corruption: (_, sub) => [
    ...when(sub === "pixelate", point("Grid Offset", offsetPoint("Grid Offset", "offsetX", "offsetY", pixels, () => 64))),
    ...(sub === "rgb_shift"
      ? (["red", "green", "blue"] as const).map((c, i) => {
          const label = `${c[0].toUpperCase()}${c.slice(1)} Offset`;
          const o = percentOrPixels((axis) => `${c}Offset${axis.toUpperCase()}Unit`);
          return point(label, offsetPoint(label, `${c}OffsetX`, `${c}OffsetY`, o.scale, o.range, { x: 0.3 + 0.2 * i, y: 0.5 }, c[0].toUpperCase()));
        })
      : []),
  ],
  layer_style: (_, sub) =>
    when(sub === "drop_shadow", point("Shadow Offset", { ...offsetPoint("Shadow Offset", "offsetX", "offsetY", (_p, canvas) => Math.min(canvas.width, canvas.height), () => 0.5), reset: () => ({ offsetX: 0.02, offsetY: 0.02 }) })),
  temporal_feedback_warp: (p) => {
    if (p.warpMode === "linear") return [];
    const o = shorterPercentOrPixels((axis) => `offset${axis.toUpperCase()}Unit`);
    return [point("Feedback Offset", offsetPoint("Feedback Offset", "offsetX", "offsetY", o.scale, o.range))];
  },
  temporal_rgb_delay: () => {
    const o = shorterPercentOrPixels((axis) => `shift${axis.toUpperCase()}Unit`);
    return [point("RGB Shift", offsetPoint("RGB Shift", "shiftX", "shiftY", o.scale, o.range))];
  },
  pixel_sort: (p) => {
    const mode = p.pathMode;
    if (mode === "spline" || mode === "path") {
      const b = (label: string, x: string, y: string, def: Vec, part: string) => ({ ...unitPoint(label, x, y, def, { min: -2, max: 3 }), key: `:${part}` });
      return [
        {
          kind: "bezier",
          label: "Path",
          points: [
            b("Start", "pathStartX", "pathStartY", { x: 0.15, y: 0.5 }, "start"),
            b("Control 1", "pathControl1X", "pathControl1Y", { x: 0.38333334, y: 0.5 }, "control1"),
            b("Control 2", "pathControl2X", "pathControl2Y", { x: 0.6166667, y: 0.5 }, "control2"),
            b("End", "pathEndX", "pathEndY", { x: 0.85, y: 0.5 }, "end"),
          ],
          ribbon: { widthParam: "pathWidth", unitParam: "pathWidthUnit", defaultValue: 24, defaultUnit: "px", minPx: 4, maxPx: 2000 },
        },
      ];
    }
    if (mode === "circular" || mode === "radial" || mode === "spiral") return [point("Path Origin", unitPoint("Path Origin", "xOrigin", "yOrigin", { x: 50, y: 50 }, { unit: "percent" }))];
    if (mode === "blast") return [centre("Pivot", "blastOriginX", "blastOriginY", { x: 0, y: 0.5 })];
    if (mode === "magnetic_dipole")
      return [{ kind: "pair", label: "Magnetic Dipole", connector: "line", a: unitPoint("Pole A", "dipoleAX", "dipoleAY", { x: 0.3, y: 0.5 }, { keyPrefix: "" }), b: unitPoint("Pole B", "dipoleBX", "dipoleBY", { x: 0.7, y: 0.5 }, { keyPrefix: "" }) }];
    if (mode === "flow_obstacle") {
      const ring: RadiusRing = {
        key: "radius::obstacleRadius",
        read: (q, canvas) => num(q.obstacleRadius, 0.15) * Math.max(canvas.width, canvas.height),
        write: (_q, distance, canvas) => ({ obstacleRadius: clamp(distance / Math.max(canvas.width, canvas.height), 0, 1) }),
      };
      return [point("Obstacle", { ...unitPoint("Obstacle", "obstacleX", "obstacleY", { x: 0.5, y: 0.5 }), ring })];
    }
    return [];
  },
  particle: (p, sub) => {
    const fieldPatterns = ["comet", "neon_ribbons", "spark_streaks", "orbit_trails"];
    const stipple = ["water_map", "topographic_noise", "radial_interference", "branching_filaments"];
    if (sub === "scatter") return when(p.scatterMode === undefined || p.scatterMode === "explode" || p.scatterMode === "gravity", centre("Scatter Center"));
    if (sub === "stipple_fields") return when(stipple.includes(String(p.stipplePattern ?? "water_map")) && (p.fieldSource ?? "procedural") !== "source_luma", centre("Field Center"));
    const fields = ["quantum", "flow", "cymatic_sand", "magnetic_filings", "faraday_liquid"];
    if (sub !== undefined && fields.includes(sub)) return [centre("Field Center")];
    if (sub === "trails") return when(fieldPatterns.includes(String(p.trailPattern ?? "comet")), centre("Field Center"));
    if (sub === "emitters") return when(fieldPatterns.includes(String(p.emitterPattern)), centre("Field Center"));
    if (sub === "field") return when(["quantum", "flow", "magnetic_filings", "faraday_liquid"].includes(String(p.fieldPreset)), centre("Field Center"));
    return [];
  },
};

// The handles of a layer: the centre of its sub-effect first, then its own rules and lists, then
// the areas of its fields. Offsets need a known canvas size.
export function effectHandlesFor(layer: EffectItem, canvas: Size | null): HandleDescriptor[] {
  const p = layer.parameters;
  const sub = typeof p.effectType === "string" ? p.effectType : undefined;
  const label = sub !== undefined ? CENTRES[layer.type]?.[sub] : undefined;
  const known = canvas && canvas.width > 0 && canvas.height > 0 ? canvas : null;
  const handles = [...(label ? [centre(label)] : []), ...listHandles(layer.type, sub, known), ...(RULES[layer.type]?.(p, sub, known) ?? []), ...areaHandles(layer.type, sub, p)];
  if (known) return handles;
  return handles.filter((h) => h.kind !== "point" || !h.point.needsCanvas);
}

// A handle's place on the canvas (fractions) and back: places in the layer's own frame go through
// the layer's transform, flips included.
export function handleOnCanvas(layer: EffectItem, point: PointHandle, at: Vec, canvas: Size): Vec {
  const box = point.inLayerFrame ? contentBox(layer, canvas) : null;
  if (!box) return at;
  const q = mapPoint({ x: at.x * canvas.width, y: at.y * canvas.height }, box, placedTransform(layer), canvas);
  return { x: q.x / canvas.width, y: q.y / canvas.height };
}

export function handleFromCanvas(layer: EffectItem, point: PointHandle, at: Vec, canvas: Size): Vec {
  const box = point.inLayerFrame ? contentBox(layer, canvas) : null;
  if (!box) return at;
  const q = unmapPoint({ x: at.x * canvas.width, y: at.y * canvas.height }, box, placedTransform(layer), canvas);
  return { x: q.x / canvas.width, y: q.y / canvas.height };
}

export const CORNER_HANDLE_PX = 36;
const OVERLAY_MARGIN_PX = 18;

// Where a perspective corner's handle is drawn (screen pixels): out from the corner along the
// diagonal from the layer's centre, mirrored inward on an axis where it would leave the margin.
export function cornerHandleSpot(corner: Vec, centre: Vec, overlay: Size): Vec {
  const dx = corner.x - centre.x;
  const dy = corner.y - centre.y;
  const length = Math.hypot(dx, dy);
  const u = length > 1e-9 ? { x: dx / length, y: dy / length } : { x: 0, y: 0 };
  const along = (c: number, d: number, size: number) => {
    const out = c + d * CORNER_HANDLE_PX;
    return out < OVERLAY_MARGIN_PX || out > size - OVERLAY_MARGIN_PX ? c - d * CORNER_HANDLE_PX : out;
  };
  return { x: along(corner.x, u.x, overlay.width), y: along(corner.y, u.y, overlay.height) };
}

// Every draggable point of the descriptors with its full handle key.
export interface HandlePoint {
  point: PointHandle;
  key: string;
  jumps: boolean; // pair and path points jump to the pointer; single points keep the grab offset
}

// Lists are not among them: their entries are drawn and dragged by index.
export function handlePoints(handles: readonly HandleDescriptor[]): HandlePoint[] {
  return handles.flatMap((h, index): HandlePoint[] => {
    if (h.kind === "list") return [];
    if (h.kind === "point") return [{ point: h.point, key: h.point.key, jumps: false }];
    if (h.kind === "pair") return [{ point: h.a, key: `pair::${index}:a`, jumps: true }, { point: h.b, key: `pair::${index}:b`, jumps: true }];
    return h.points.map((pt) => ({ point: pt, key: `pair::${index}${pt.key}`, jumps: true }));
  });
}

// The ribbon's width in canvas pixels, and the patch that sets it from pixels in its own unit.
export function ribbonWidthPx(r: Ribbon, p: Parameters, canvas: Size): number {
  const value = num(p[r.widthParam], r.defaultValue);
  const unit = p[r.unitParam] ?? r.defaultUnit;
  return clamp(unit === "%" ? (value / 100) * Math.min(canvas.width, canvas.height) : value, r.minPx, r.maxPx);
}

export function ribbonWidthPatch(r: Ribbon, p: Parameters, px: number, canvas: Size): Parameters {
  const width = clamp(px, r.minPx, r.maxPx);
  const unit = p[r.unitParam] ?? r.defaultUnit;
  return { [r.widthParam]: unit === "%" ? (width / Math.min(canvas.width, canvas.height)) * 100 : width };
}

// The curve's midpoint and the unit normal of its tangent there; the two width handles sit half
// the width out along it on either side. Any consistent space (canvas or overlay pixels).
export function ribbonFrame(p0: Vec, p1: Vec, p2: Vec, p3: Vec): { mid: Vec; normal: Vec } {
  const mid = { x: 0.125 * p0.x + 0.375 * p1.x + 0.375 * p2.x + 0.125 * p3.x, y: 0.125 * p0.y + 0.375 * p1.y + 0.375 * p2.y + 0.125 * p3.y };
  const tx = 0.75 * (p1.x - p0.x) + 1.5 * (p2.x - p1.x) + 0.75 * (p3.x - p2.x);
  const ty = 0.75 * (p1.y - p0.y) + 1.5 * (p2.y - p1.y) + 0.75 * (p3.y - p2.y);
  const length = Math.hypot(tx, ty);
  // A curve folded onto its midpoint has no tangent there: the band stands upright.
  return { mid, normal: length > 1e-9 ? { x: -ty / length, y: tx / length } : { x: 0, y: 1 } };
}

// A dragged width handle: twice the pointer's distance from the midpoint along the normal.
export function ribbonWidthFromPointer(frame: { mid: Vec; normal: Vec }, pointer: Vec): number {
  return 2 * Math.abs((pointer.x - frame.mid.x) * frame.normal.x + (pointer.y - frame.mid.y) * frame.normal.y);
}
