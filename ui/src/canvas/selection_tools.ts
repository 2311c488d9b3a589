// The selection tools of a select layer: a magic wand click, a lasso or magnetic lasso stroke, a
// polygonal lasso built click by click, and the regions list they append to. Strokes are simplified
// before they are stored, so a long drag is a handful of vertices in the project.
import type { Json } from "../bridge";
import * as ops from "../document/layer_ops";
import type { DocumentEditor } from "../document/editor";
import { findItem, newId, type EffectItem, type Items, type Parameters } from "../document/tree";
import { SELECT_DEFAULTS } from "../effects/families/select_mask";
import { placeHandles } from "./handle_layout";
import type { Size, Vec } from "./transform_geometry";

export { SELECT_DEFAULTS };

export const SIMPLIFY_TOLERANCE = 0.003;
export const CLOSE_PX = 12;
export const CONFIRM_CLEAR_AT = 10;

export type RegionType = "wand" | "polygon" | "magnetic_polygon";
export interface Region {
  id: string;
  op: "add" | "subtract";
  regionType: RegionType;
  points: Vec[];
  seedX: number;
  seedY: number;
  tolerance: number;
  contiguous: boolean;
}

export type SelectTool = "magic_wand" | "lasso" | "polygonal" | "magnetic";

export function toolOf(p: Parameters): SelectTool {
  const t = p.effectType;
  return t === "lasso" || t === "polygonal" || t === "magnetic" ? t : "magic_wand";
}

export const regionOp = (alt: boolean): Region["op"] => (alt ? "subtract" : "add");
export const cursorFor = (alt: boolean, shift: boolean) => (alt ? "remove" : shift ? "add" : "crosshair");

function distanceToSegment(p: Vec, a: Vec, b: Vec): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length2 = dx * dx + dy * dy;
  if (length2 === 0) return Math.hypot(p.x - a.x, p.y - a.y);
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Ramer–Douglas–Peucker: the farthest point from the chord stays when it is beyond the tolerance.
export function simplifyPath(points: readonly Vec[], tolerance = SIMPLIFY_TOLERANCE): Vec[] {
  if (points.length < 3) return [...points];
  const keep = new Array<boolean>(points.length).fill(false);
  keep[0] = keep[points.length - 1] = true;
  const spans: [number, number][] = [[0, points.length - 1]];
  while (spans.length > 0) {
    const [from, to] = spans.pop()!;
    let farthest = -1;
    let distance = tolerance;
    for (let i = from + 1; i < to; i++) {
      const d = distanceToSegment(points[i], points[from], points[to]);
      if (d > distance) [farthest, distance] = [i, d];
    }
    if (farthest < 0) continue;
    keep[farthest] = true;
    spans.push([from, farthest], [farthest, to]);
  }
  return points.filter((_, i) => keep[i]);
}

export function wandRegion(p: Parameters, at: Vec, alt: boolean, id: string): Region {
  const tolerance = typeof p.tolerance === "number" ? p.tolerance : 32;
  return { id, op: regionOp(alt), regionType: "wand", points: [], seedX: clamp01(at.x), seedY: clamp01(at.y), tolerance, contiguous: p.contiguous !== false };
}

// A drawn outline, or null when it is too short to enclose anything.
export function polygonRegion(path: readonly Vec[], type: "polygon" | "magnetic_polygon", alt: boolean, id: string): Region | null {
  if (path.length < 3) return null;
  return { id, op: regionOp(alt), regionType: type, points: simplifyPath(path), seedX: 0, seedY: 0, tolerance: 0, contiguous: false };
}

// The polygonal lasso's click: a new vertex, or the polygon closed (on its first vertex or a
// double click, once there are three vertices).
export type PolygonClick = { kind: "vertex"; vertices: Vec[] } | { kind: "close"; vertices: Vec[] };
export function polygonClick(vertices: readonly Vec[], at: Vec, toScreen: (p: Vec) => Vec, doubleClick = false): PolygonClick {
  if (vertices.length >= 3) {
    const first = toScreen(vertices[0]);
    const screen = toScreen(at);
    if (doubleClick || Math.hypot(first.x - screen.x, first.y - screen.y) <= CLOSE_PX) return { kind: "close", vertices: [...vertices] };
  }
  return { kind: "vertex", vertices: [...vertices, at] };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
export const onPicture = (p: Vec) => p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;

export function regionsOf(p: Parameters): Region[] {
  return Array.isArray(p.regions) ? (p.regions as unknown as Region[]) : [];
}

export const newRegionId = (now?: number, random?: () => number) => newId("region", now, random);

export function regionTitle(index: number, r: Region): string {
  const type = r.regionType === "wand" ? "Wand" : r.regionType === "polygon" ? "Polygon" : "Magnetic";
  return `${String(index + 1).padStart(2, "0")} · ${type} · ${r.op === "subtract" ? "−" : "+"}`;
}

export function regionCountText(n: number): string {
  return n === 0 ? 'No regions. Click the canvas or use "Add Region".' : n === 1 ? "1 region" : `${n} regions`;
}

export const clearNeedsConfirm = (n: number) => n >= CONFIRM_CLEAR_AT;

function withRegions(state: ops.LayerState, layer: EffectItem, regions: Region[], label: string): ops.Edit | null {
  const e = ops.updateEffect(state, layer.id, { parameters: { ...layer.parameters, regions: regions as unknown as Json } });
  return e && { ...e, label, coalesceKey: null };
}

const selectLayer = (state: ops.LayerState, id: string) => {
  const layer = findItem(state.items, id);
  return layer?.kind === "effect" && layer.type === "select" ? layer : null;
};

export function addRegion(state: ops.LayerState, id: string, region: Region, label = "Select region"): ops.Edit | null {
  const layer = selectLayer(state, id);
  return layer && withRegions(state, layer, [...regionsOf(layer.parameters), region], label);
}

export function removeRegion(state: ops.LayerState, id: string, regionId: string): ops.Edit | null {
  const layer = selectLayer(state, id);
  const regions = layer ? regionsOf(layer.parameters) : [];
  if (!layer || !regions.some((r) => r.id === regionId)) return null;
  return withRegions(state, layer, regions.filter((r) => r.id !== regionId), "Remove region");
}

export function clearRegions(state: ops.LayerState, id: string): ops.Edit | null {
  const layer = selectLayer(state, id);
  if (!layer || regionsOf(layer.parameters).length === 0) return null;
  return withRegions(state, layer, [], "Clear regions");
}

// A wand's seed dragged on the canvas, clamped to the picture.
export function movedSeed(state: ops.LayerState, id: string, regionId: string, at: Vec): ops.Edit | null {
  const layer = selectLayer(state, id);
  if (!layer) return null;
  const regions = regionsOf(layer.parameters).map((r) => (r.id === regionId && r.regionType === "wand" ? { ...r, seedX: clamp01(at.x), seedY: clamp01(at.y) } : r));
  return withRegions(state, layer, regions, "Moved selection seed");
}

// The colour-replace filter's seed: the picked point of the picture, as canvas fractions.
export function pickReplaceSeed(state: ops.LayerState, id: string, at: Vec): ops.Edit | null {
  const layer = findItem(state.items, id);
  if (layer?.kind !== "effect" || layer.type !== "filter" || layer.parameters.effectType !== "color_replace") return null;
  const e = ops.updateEffect(state, id, { parameters: { ...layer.parameters, seedX: clamp01(at.x), seedY: clamp01(at.y), hasSeed: true } });
  return e && { ...e, label: "Picked replace colour seed", coalesceKey: null };
}

// A drag on the canvas that either keeps what it showed or puts everything back (Escape, the
// window losing the focus, a cancelled pointer).
export interface CanvasDrag {
  move(at: Vec, event?: MouseEvent): void; // the event for its modifier keys
  release(): void;
  abandon(): void;
}

// A wand's seed dragged: shown live inside one modal edit, one step on release when it moved,
// and the start position back when it is abandoned.
export function beginSeedDrag(editor: DocumentEditor, layerId: string, regionId: string): CanvasDrag {
  const before = editor.document;
  const close = editor.openModalEdit("Move selection seed");
  let last: typeof before | null = null;
  let open = true;
  const finish = (keep: boolean) => {
    if (!open) return;
    open = false;
    close();
    if (keep && last) editor.commit(last, "Moved selection seed");
    else if (last) editor.showLive(before);
  };
  return {
    move: (at) => {
      const moved = open ? movedSeed(before, layerId, regionId, at) : null;
      if (moved) editor.showLive((last = { ...before, ...moved }));
    },
    release: () => finish(true),
    abandon: () => finish(false),
  };
}

// The region each select layer's panel and canvas work on, by layer id.
export type SelectedRegions = Readonly<Record<string, string>>;

export const withSelectedRegion = (selected: SelectedRegions, layerId: string, regionId: string): SelectedRegions =>
  selected[layerId] === regionId ? selected : { ...selected, [layerId]: regionId };

// Entries whose layer or region no longer exists (removed, cleared, undone) go; the same object
// comes back when all of them still hold.
export function prunedSelectedRegions(selected: SelectedRegions, items: Items): SelectedRegions {
  const kept = Object.entries(selected).filter(([layerId, regionId]) => {
    const layer = findItem(items, layerId);
    return layer?.kind === "effect" && layer.type === "select" && regionsOf(layer.parameters).some((r) => r.id === regionId);
  });
  return kept.length === Object.keys(selected).length ? selected : Object.fromEntries(kept);
}

// Wand seeds as canvas handles: set out from each other by the handles' overlap rule, pressed
// where they are drawn, and locked while either coordinate is animated.
export interface SeedHandle {
  region: Region;
  at: Vec; // the seed itself, on screen
  drawn: Vec;
  displaced: boolean;
  animated: boolean;
}

export const SEED_HIT_PX = 8;

// A seed is animated when a track with keys writes its coordinates, the region, or the list.
export function seedAnimated(trackPaths: readonly string[], index: number): boolean {
  const paths = [`regions.${index}.seedX`, `regions.${index}.seedY`];
  return paths.some((path) => trackPaths.some((track) => track === path || path.startsWith(`${track}.`)));
}

export function seedHandles(regions: readonly Region[], toScreen: (p: Vec) => Vec, overlay: Size, trackPaths: readonly string[]): SeedHandle[] {
  const seeds = regions.map((region, index) => ({ region, index })).filter(({ region }) => region.regionType === "wand");
  const at = seeds.map(({ region }) => toScreen({ x: region.seedX, y: region.seedY }));
  const placed = placeHandles(at.map((p) => ({ at: p, displaceable: true, keepInside: false })), overlay);
  return seeds.map(({ region, index }, i) => ({ region, at: at[i], drawn: placed[i].at, displaced: placed[i].displaced, animated: seedAnimated(trackPaths, index) }));
}

// The seed drawn nearest the pointer within reach, or null.
export function seedHandleAt(handles: readonly SeedHandle[], screen: Vec): SeedHandle | null {
  let best: SeedHandle | null = null;
  let distance = SEED_HIT_PX;
  for (const h of handles) {
    const d = Math.hypot(h.drawn.x - screen.x, h.drawn.y - screen.y);
    if (d <= distance) [best, distance] = [h, d];
  }
  return best;
}
