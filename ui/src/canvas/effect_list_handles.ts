// Handles for the list parameters of positions: liquify's anchors, reaction diffusion's seeds
// and puppet warp's pins. Each entry is dragged by its index; a click on empty canvas adds one
// and Alt-click removes one. Radii and arrows are measured in canvas pixels.
import type { Json } from "../bridge";
import type { Parameters } from "../document/tree";
import { clamp, num } from "./handle_values";
import { addPin, type PuppetMesh } from "./puppet_pins";
import { MAX_SHAPES, readStoredShapes } from "./shape_layer";
import type { Size, Vec } from "./transform_geometry";

export type ListGlyph = "twirl" | "pucker" | "bloat";

export interface ListContext {
  canvas: Size;
  mesh: PuppetMesh | null; // the puppet editing mesh, when loaded
}

export interface ListHandle {
  kind: "list";
  label: string; // "Anchors"
  arrayKey: string;
  limit: number; // entries used (and the most that can be added)
  addLabel: string; // the history label of an entry added by a click
  removeLabel: string;
  count: (p: Parameters) => number;
  read: (p: Parameters, index: number) => Vec;
  write: (p: Parameters, index: number, at: Vec) => Parameters;
  radius?: (p: Parameters, index: number, canvas: Size) => number;
  writeRadius?: (p: Parameters, index: number, distance: number, canvas: Size) => Parameters;
  arrow?: (p: Parameters, index: number, canvas: Size) => Vec; // the tip's offset from the entry
  writeArrow?: (p: Parameters, index: number, offset: Vec, canvas: Size) => Parameters;
  glyph?: (p: Parameters, index: number) => ListGlyph | undefined;
  // null: nothing added (the list is full, or a pin has no place on the mesh).
  addOnEmptyClick: (p: Parameters, at: Vec, context: ListContext) => Parameters | null;
  removeOnAltClick: (p: Parameters, index: number) => Parameters;
  // A selected shape's frame moves it, and its anchor mark sits where the point would: no point.
  framed?: (p: Parameters, index: number, selectedShapes: readonly string[]) => boolean;
}

// The entries that get a point handle.
export function shownEntries(list: ListHandle, p: Parameters, selectedShapes: readonly string[]): number[] {
  return Array.from({ length: list.count(p) }, (_, i) => i).filter((i) => !list.framed?.(p, i, selectedShapes));
}

type Entry = { readonly [key: string]: Json };
const entries = (p: Parameters, key: string): readonly Entry[] => {
  const list = p[key];
  return Array.isArray(list) ? list.map((e) => (e !== null && typeof e === "object" && !Array.isArray(e) ? (e as Entry) : {})) : [];
};
const shorter = (canvas: Size) => Math.min(canvas.width, canvas.height);
const unit01 = (at: Vec) => ({ x: clamp(at.x, 0, 1), y: clamp(at.y, 0, 1) });

// The parts every list shares: its entries by index, moved, replaced, added and removed.
function list(arrayKey: string, limit: number, singular: string, defaults: Vec) {
  const at = (p: Parameters, i: number) => entries(p, arrayKey)[i] ?? {};
  const replace = (p: Parameters, i: number, change: Entry): Parameters => ({ [arrayKey]: entries(p, arrayKey).map((e, j) => (j === i ? { ...e, ...change } : e)) });
  const count = (p: Parameters) => Math.min(entries(p, arrayKey).length, limit);
  return {
    at,
    replace,
    append: (p: Parameters, entry: Entry): Parameters | null => (entries(p, arrayKey).length >= limit ? null : { [arrayKey]: [...entries(p, arrayKey), entry] }),
    shared: {
      arrayKey,
      limit,
      addLabel: `Added ${singular}`,
      removeLabel: `Removed ${singular}`,
      count,
      read: (p: Parameters, i: number) => ({ x: num(at(p, i).x, defaults.x), y: num(at(p, i).y, defaults.y) }),
      removeOnAltClick: (p: Parameters, i: number): Parameters => ({ [arrayKey]: entries(p, arrayKey).filter((_, j) => j !== i) }),
    },
  };
}

const ANCHOR_ARROW = 0.15; // the arrow of a twirl, pucker or bloat per unit of strength
const GLYPHS: readonly string[] = ["twirl", "pucker", "bloat"];

function liquifyAnchors(): ListHandle {
  const l = list("anchors", 32, "anchor", { x: 0.5, y: 0.5 });
  const kind = (p: Parameters, i: number) => {
    const k = String(l.at(p, i).kind);
    return GLYPHS.includes(k) ? (k as ListGlyph) : undefined;
  };
  // "%" of the shorter side, or pixels of the full-size canvas (the renderer scales those with
  // the preview).
  const pxPerUnit = (p: Parameters, canvas: Size) => (p.radiusUnit === "px" ? 1 : shorter(canvas) / 100);
  return {
    kind: "list",
    label: "Anchors",
    ...l.shared,
    write: (p, i, to) => l.replace(p, i, unit01(to)),
    radius: (p, i, canvas) => Math.max(0, num(l.at(p, i).radius, 8)) * pxPerUnit(p, canvas),
    writeRadius: (p, i, distance, canvas) => l.replace(p, i, { radius: Math.max(0, distance / pxPerUnit(p, canvas)) }),
    arrow: (p, i, canvas) => {
      const a = l.at(p, i);
      const s = shorter(canvas);
      return kind(p, i) ? { x: num(a.strength, 1) * ANCHOR_ARROW * s, y: 0 } : { x: num(a.dx, 0.05) * s, y: num(a.dy, 0) * s };
    },
    writeArrow: (p, i, offset, canvas) => {
      const v = { x: offset.x / shorter(canvas), y: offset.y / shorter(canvas) };
      const k = kind(p, i);
      if (!k) return l.replace(p, i, { dx: v.x, dy: v.y });
      return l.replace(p, i, { strength: k === "twirl" ? v.x / ANCHOR_ARROW : Math.abs(v.x / ANCHOR_ARROW) });
    },
    glyph: kind,
    addOnEmptyClick: (p, to) => l.append(p, { kind: "forward_warp", ...unit01(to), dx: 0.05, dy: 0, radius: 8, strength: 1 }),
  };
}

function reactionSeeds(): ListHandle {
  const l = list("seedPoints", 16, "seed", { x: 0.5, y: 0.5 });
  return {
    kind: "list",
    label: "Seeds",
    ...l.shared,
    read: (p, i) => unit01(l.shared.read(p, i)),
    write: (p, i, to) => l.replace(p, i, unit01(to)),
    radius: (p, i, canvas) => clamp(num(l.at(p, i).radius, 0.04), 0.001, 0.5) * shorter(canvas),
    writeRadius: (p, i, distance, canvas) => l.replace(p, i, { radius: clamp(distance / shorter(canvas), 0.001, 0.5) }),
    addOnEmptyClick: (p, to) => l.append(p, { ...unit01(to), radius: 0.04, polarity: 1 }),
  };
}

function puppetPins(): ListHandle {
  const l = list("pins", 32, "pin", { x: 0.5, y: 0.5 });
  return {
    kind: "list",
    label: "Pins",
    ...l.shared,
    write: (p, i, to) => l.replace(p, i, { ...unit01(to), fixed: false }),
    addOnEmptyClick: (p, to, { canvas, mesh }) => {
      if (entries(p, "pins").length >= l.shared.limit || !mesh) return null;
      const pin = addPin(entries(p, "pins"), unit01(to), mesh, canvas);
      return pin && { pins: [...entries(p, "pins"), pin] };
    },
  };
}

// A shape layer's shapes, each moved by its anchor point. A shape's "px" are pixels of the
// canvas, so these handles need its size. A click on empty canvas adds nothing: shapes come from
// the panel.
function shapeAnchors(canvas: Size): ListHandle {
  const shapes = (p: Parameters) => readStoredShapes(p.shapes ?? []);
  const frac = (v: number, unit: string, side: number) => (unit === "%" ? v / 100 : v / side);
  const back = (f: number, unit: string, side: number) => (unit === "%" ? f * 100 : f * side);
  return {
    kind: "list",
    label: "Shapes",
    arrayKey: "shapes",
    limit: MAX_SHAPES,
    addLabel: "Added shape",
    removeLabel: "Removed shape",
    count: (p) => Math.min(shapes(p).length, MAX_SHAPES),
    read: (p, i) => {
      const s = shapes(p)[i];
      return s ? { x: frac(num(s.x, 0), s.xUnit, canvas.width), y: frac(num(s.y, 0), s.yUnit, canvas.height) } : { x: 0.5, y: 0.5 };
    },
    write: (p, i, to) => ({
      shapes: shapes(p).map((s, j) => (j === i ? { ...s, x: back(to.x, s.xUnit, canvas.width), y: back(to.y, s.yUnit, canvas.height) } : s)) as unknown as Json,
    }),
    addOnEmptyClick: () => null,
    removeOnAltClick: (p, i) => ({ shapes: shapes(p).filter((_, j) => j !== i) as unknown as Json }),
    framed: (p, i, selected) => selected.includes(shapes(p)[i]?.id ?? ""),
  };
}

export function listHandles(type: string, sub: string | undefined, canvas: Size | null = null): ListHandle[] {
  if (type === "shape") return canvas ? [shapeAnchors(canvas)] : [];
  if (type === "reaction_diffusion") return [reactionSeeds()];
  if (type === "distortion" && sub === "liquify") return [liquifyAnchors()];
  if (type === "distortion" && sub === "puppet_warp") return [puppetPins()];
  return [];
}
