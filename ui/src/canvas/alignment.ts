// Placing the selected layers against the canvas: the six alignments and "Fit to canvas". Each
// action changes only the targets' `transform` and is one undo step under its label. Pure: the
// answer is the edit to dispatch (or why there is none).
import type { Json } from "../bridge";
import type { Edit, LayerState } from "../document/layer_ops";
import { findItem, updateItem, type EffectItem, type Items, type StackItem } from "../document/tree";
import { anchorOnCanvas, boundsOf, contentBox, corners, placedTransform, readTransform, transformValue, type Box, type Size, type Transform, type Vec } from "./transform_geometry";

export type PlacementAction = "left" | "center-x" | "right" | "top" | "center-y" | "bottom" | "fit";

export const PLACEMENT_LABELS: Record<PlacementAction, string> = {
  left: "Align left to canvas",
  "center-x": "Center horizontally on canvas",
  right: "Align right to canvas",
  top: "Align top to canvas",
  "center-y": "Center vertically on canvas",
  bottom: "Align bottom to canvas",
  fit: "Fit to canvas",
};
export const ALIGN_ACTIONS: readonly PlacementAction[] = ["left", "center-x", "right", "top", "center-y", "bottom"];

// Text and shapes join once their measurement and geometry reach the page.
export const ALIGNABLE_TYPES = new Set(["image", "ai_image", "ai_video", "ai_outpaint", "translate"]);
const COORDINATE_CHANGING = new Set(["resolution", "crop", "ai_edit", "ai_outpaint"]);
const MEDIA_TYPES = new Set(["image", "ai_image", "ai_video"]);

// What the page is busy with; any of it holds placement back.
export interface PlacementContext {
  editOpen?: boolean; // a history restore or a modal edit
  exporting?: boolean;
  projectBusy?: boolean;
  viewMode?: string; // "off" unless Solo or View Up To
  playing?: boolean;
  animatedPaths?: (id: string) => readonly string[]; // paths of the item with keyframes or regions
}

export interface PlacementState {
  targets: EffectItem[];
  canvas: Size;
  reason: string | null;
}

export type PlacementResult =
  | { result: "disabled"; reason: string }
  | { result: "unchanged" }
  | { result: "failed"; title: string; detail: string }
  | { result: "aligned" | "fitted"; edit: Edit };

const changesCoordinates = (item: EffectItem) => COORDINATE_CHANGING.has(item.type) && !(item.type === "ai_outpaint" && item.parameters.outputMode === "image");

// The enabled effects in render order (bottom first), through enabled pass-through groups.
function renderOrder(items: Items): EffectItem[] {
  const out: EffectItem[] = [];
  const go = (list: Items) => {
    for (const item of list) {
      if (!item.enabled) continue;
      if (item.kind === "effect") out.push(item);
      else if (item.kind === "group" && !item.selfContained) go(item.children);
    }
  };
  go(items);
  return out;
}

// The chain of groups holding an item.
function parents(items: Items, id: string): StackItem[] | null {
  for (const item of items) {
    if (item.id === id) return [];
    if (item.kind === "group") {
      const inner = parents(item.children, id);
      if (inner) return [item, ...inner];
    }
  }
  return null;
}

function collect(state: LayerState): { targets: EffectItem[]; reason: string | null } {
  const ids = state.selectedEffectIds.length > 0 ? state.selectedEffectIds : state.selectedEffectId ? [state.selectedEffectId] : [];
  if (ids.length === 0) return { targets: [], reason: "Select a layer to align." };
  let reason: string | null = null;
  const targets: EffectItem[] = [];
  for (const id of ids) {
    const item = findItem(state.items, id);
    const chain = parents(state.items, id) ?? [];
    const group = chain.find((g) => g.locked || !g.enabled || (g.kind === "group" && g.selfContained));
    if (group) reason ??= group.locked ? "Unlock every selected layer and its group to align." : !group.enabled ? "Enable every selected layer and its group to align." : "Alignment requires layers in the canvas coordinate space.";
    else if (!item) continue;
    else if (item.locked) reason ??= "Unlock every selected layer to align.";
    else if (!item.enabled) reason ??= "Enable every selected layer to align.";
    else if (item.kind !== "effect" || !ALIGNABLE_TYPES.has(item.type)) reason ??= "Every selected layer must support canvas alignment.";
    else targets.push(item);
  }
  if (reason === null && targets.length < ids.length) reason = "Every selected layer must support canvas alignment.";
  if (reason === null && targets.length > 1 && targets.some((t) => t.type === "translate"))
    reason = "Select Free Transform on its own; it transforms the preceding composition.";
  return { targets, reason };
}

const finite = (t: Transform) => [t.translate.x, t.translate.y, t.rotate, t.scale.x, t.scale.y, t.anchor.x, t.anchor.y].every(Number.isFinite);
const num = (v: Json | undefined) => (typeof v === "number" ? v : NaN);

function targetReason(item: EffectItem): string | null {
  const p = item.parameters;
  if (item.type === "translate") {
    const skewed = [p.skewX, p.skewY].some((v) => typeof v === "number" && v !== 0);
    const quad = { perspectiveTlX: 0, perspectiveTlY: 0, perspectiveTrX: 1, perspectiveTrY: 0, perspectiveBlX: 0, perspectiveBlY: 1, perspectiveBrX: 1, perspectiveBrY: 1 };
    const bent = Object.entries(quad).some(([k, v]) => typeof p[k] === "number" && p[k] !== v);
    if (skewed || bent) return "Reset skew and perspective before aligning Free Transform.";
    if (p.boundary !== undefined && p.boundary !== "transparent") return "Use transparent boundaries before aligning Free Transform.";
  }
  if (MEDIA_TYPES.has(item.type)) {
    if (p.sourceKind === "live") return "Live capture alignment is unavailable.";
    const w = num(p.assetWidth);
    const h = num(p.assetHeight);
    if ((p.assetId === undefined && p.videoId === undefined) || !(w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h))) return "Load media before aligning.";
  }
  if (item.type === "ai_outpaint") {
    if (p.outputMode !== "image") return "Use image output mode to align Outpaint.";
    if (!(num(p.sourceWidth) > 0 && num(p.sourceHeight) > 0)) return "Outpaint source dimensions are required for alignment.";
  }
  const t = readTransform(p.transform);
  if (!finite(t) || Math.abs(t.scale.x) < 1e-6 || Math.abs(t.scale.y) < 1e-6) return "The selected transform has no finite alignment bounds.";
  return null;
}

// The paths an action writes, as the animation check compares them.
function writtenPaths(action: PlacementAction): string[] {
  if (action === "fit") return ["transform.translate.x", "transform.translate.y", "transform.scale.x", "transform.scale.y"];
  return [xAxis(action) ? "transform.translate.x" : "transform.translate.y"];
}
const xAxis = (action: PlacementAction) => action === "left" || action === "center-x" || action === "right";

// A written path is animated when a track exists on it, on a leading part of it, or on a colour
// channel of it.
function animated(paths: readonly string[], tracks: readonly string[]): boolean {
  return paths.some((path) => tracks.some((track) => track === path || path.startsWith(`${track}.`) || track.startsWith(`${path}.$`)));
}

function forFit(reason: string): string {
  return reason.replace(/alignment/g, "fitting").replace(/Alignment/g, "Fitting").replace(/to align/g, "to fit").replace(/aligning/g, "fitting");
}

export function placementState(doc: LayerState & { canvas: Size }, action: PlacementAction, context: PlacementContext = {}): PlacementState {
  const { targets, reason: collected } = collect(doc);
  const canvas = doc.canvas;
  let reason = collected;
  if (context.editOpen) reason ??= "Finish the current edit before aligning.";
  if (context.exporting) reason ??= "Finish exporting before placing layers.";
  if (context.projectBusy) reason ??= "Finish the project operation before placing layers.";
  if (context.viewMode !== undefined && context.viewMode !== "off") reason ??= "Exit Solo or View Up To before aligning to the canvas.";
  if (context.playing) reason = "Pause playback before aligning.";
  if (!(canvas.width > 0 && canvas.height > 0)) reason = "Open a canvas before aligning.";
  if (reason === null) reason = targets.map(targetReason).find((r) => r !== null) ?? null;
  if (reason === null) {
    const order = renderOrder(doc.items);
    for (const target of targets) {
      const at = order.indexOf(target);
      if (order.slice(0, Math.max(0, at)).some(changesCoordinates)) reason ??= "Alignment requires layers in the canvas coordinate space.";
      else if (order.slice(at + 1).some((item) => item.type === "translate" || changesCoordinates(item))) reason ??= "A downstream layer changes this coordinate space.";
    }
  }
  if (reason === null && context.animatedPaths) {
    const paths = writtenPaths(action);
    if (targets.some((t) => animated(paths, context.animatedPaths!(t.id))))
      reason = action === "fit" ? "Edit animated position and size in the timeline before fitting." : "Edit animated position in the timeline before aligning this axis.";
  }
  if (reason !== null && action === "fit") reason = forFit(reason);
  return { targets, canvas, reason };
}

interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

function targetBounds(item: EffectItem, t: Transform, canvas: Size): Bounds | null {
  const box = contentBox(item, canvas);
  if (!box) return null;
  const b = boundsOf(corners(box, t, canvas));
  return [b.minX, b.minY, b.maxX, b.maxY].every(Number.isFinite) && b.maxX > b.minX && b.maxY > b.minY ? b : null;
}

function union(all: (Bounds | null)[]): Bounds | null {
  if (all.length === 0 || all.some((b) => b === null)) return null;
  const bs = all as Bounds[];
  return { minX: Math.min(...bs.map((b) => b.minX)), minY: Math.min(...bs.map((b) => b.minY)), maxX: Math.max(...bs.map((b) => b.maxX)), maxY: Math.max(...bs.map((b) => b.maxY)) };
}

// The target's transform with the drawn flips taken back off.
function stored(item: EffectItem, drawn: Transform): Transform {
  return placedTransform({ ...item, parameters: { ...item.parameters, transform: transformValue(drawn) } });
}

function fitMode(b: Bounds, canvas: Size): "contain" | "fill" {
  const { width: W, height: H } = canvas;
  const tol = Math.max(W, H) * 1e-9;
  const eps = Math.max(W, H) * 1e-10;
  const bw = b.maxX - b.minX;
  const bh = b.maxY - b.minY;
  const contains = bw <= W + eps && bh <= H + eps && Math.min(W - bw, H - bh) <= tol;
  const centred = Math.abs((b.minX + b.maxX) / 2 - W / 2) <= tol / 2 && Math.abs((b.minY + b.maxY) / 2 - H / 2) <= tol / 2;
  return contains && centred ? "fill" : "contain";
}

// Runs one action on the document: the edit to dispatch, or why nothing is written.
export function runPlacement(doc: LayerState & { canvas: Size }, action: PlacementAction, context: PlacementContext = {}): PlacementResult {
  const state = placementState(doc, action, context);
  if (state.reason !== null) return { result: "disabled", reason: state.reason };
  const { targets, canvas } = state;
  const { width: W, height: H } = canvas;
  const drawn = targets.map(placedTransform);
  const bounds = union(targets.map((item, i) => targetBounds(item, drawn[i], canvas)));
  const fit = action === "fit";
  if (!bounds) return { result: "failed", title: fit ? "Selection cannot be fitted" : "Selection cannot be aligned", detail: "The selection has no finite editing bounds." };

  let next: Transform[];
  if (!fit) {
    const dx = action === "left" ? -bounds.minX : action === "right" ? W - bounds.maxX : action === "center-x" ? (W - bounds.minX - bounds.maxX) / 2 : 0;
    const dy = action === "top" ? -bounds.minY : action === "bottom" ? H - bounds.maxY : action === "center-y" ? (H - bounds.minY - bounds.maxY) / 2 : 0;
    if (Math.abs(dx) < 1e-8 && Math.abs(dy) < 1e-8) return { result: "unchanged" };
    next = drawn.map((t) => ({ ...t, translate: { x: t.translate.x + dx / W, y: t.translate.y + dy / H } }));
  } else {
    const mode = fitMode(bounds, canvas);
    const bw = bounds.maxX - bounds.minX;
    const bh = bounds.maxY - bounds.minY;
    const s = mode === "contain" ? Math.min(W / bw, H / bh) : Math.max(W / bw, H / bh);
    const failed = { result: "failed" as const, title: "Selection cannot be fitted", detail: "The selected geometry cannot be fitted exactly. A line must remain at least one pixel thick." };
    if (!Number.isFinite(s) || s <= 0) return failed;
    const c: Vec = { x: (bounds.minX + bounds.maxX) / 2, y: (bounds.minY + bounds.maxY) / 2 };
    const o: Vec = { x: W / 2 - c.x, y: H / 2 - c.y };
    if (Math.abs(s - 1) < 1e-12 && Math.abs(o.x) < 1e-8 && Math.abs(o.y) < 1e-8) return { result: "unchanged" };
    next = targets.map((item, i) => {
      const t = drawn[i];
      const box = contentBox(item, canvas) as Box;
      const a = anchorOnCanvas(box, t, canvas);
      const want = { x: c.x + s * (a.x - c.x) + o.x, y: c.y + s * (a.y - c.y) + o.y };
      return { ...t, scale: { x: t.scale.x * s, y: t.scale.y * s }, translate: { x: t.translate.x + (want.x - a.x) / W, y: t.translate.y + (want.y - a.y) / H } };
    });
    const after = union(targets.map((item, i) => targetBounds(item, next[i], canvas)));
    const tol = Math.max(W, H) * 1e-9;
    const want = { minX: (W - bw * s) / 2, minY: (H - bh * s) / 2, maxX: (W + bw * s) / 2, maxY: (H + bh * s) / 2 };
    if (!after || (["minX", "minY", "maxX", "maxY"] as const).some((k) => Math.abs(after[k] - want[k]) > tol)) return failed;
  }

  let items = doc.items;
  targets.forEach((item, i) => {
    const t = stored(item, next[i]);
    const before = readTransform(item.parameters.transform);
    // Alignment writes only its axis; a fit writes translation and scale.
    const written: Transform = fit ? { ...before, translate: t.translate, scale: t.scale } : { ...before, translate: xAxis(action) ? { ...before.translate, x: t.translate.x } : { ...before.translate, y: t.translate.y } };
    items = updateItem(items, item.id, (it) => (it.kind === "effect" ? { ...it, parameters: { ...it.parameters, transform: transformValue(written) } } : it));
  });
  const edit: Edit = { items, selectedEffectId: doc.selectedEffectId, selectedEffectIds: doc.selectedEffectIds, label: PLACEMENT_LABELS[action], coalesceKey: null };
  return { result: fit ? "fitted" : "aligned", edit };
}
