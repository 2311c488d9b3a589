// The one routine that turns the layer stack into the stack at a timeline time: each track is
// sampled (the curve of a segment belongs to the keyframe that ends it), the live overrides are
// merged over the samples, and the values are written into copies of only the items and
// parameter objects they reach, so everything else keeps its identity. Sampling never fails:
// a value that cannot be interpolated steps.
import type { Json } from "../bridge";
import type { Items, StackItem } from "../document/tree";
import { effectOfLayer, parameterMetadata } from "../effects/catalog";
import { quantiseTime, type AnimationProject, type AnimationTrack, type Bezier, type Keyframe } from "./records";

const EPS = 1e-9;

// Item id → parameter path → value.
export type TrackValues = Map<string, Map<string, Json>>;

export function easing(interpolation: string, u: number, bezier?: Bezier): number {
  switch (interpolation) {
    case "ease-in":
      return u * u;
    case "ease-out":
      return u * (2 - u);
    case "ease-in-out":
      return u < 0.5 ? 2 * u * u : -1 + (4 - 2 * u) * u;
    case "step":
      return 0;
    case "custom":
      return bezier ? cubicBezier(bezier, u) : u;
    default:
      return u;
  }
}

// The y of the curve through (0,0), (x1,y1), (x2,y2), (1,1) at x = u: Newton steps first,
// bisection when they stall.
export function cubicBezier([x1, y1, x2, y2]: Bezier, u: number): number {
  if (u <= 0) return 0;
  if (u >= 1) return 1;
  const cx = 3 * x1;
  const bx = 3 * (x2 - x1) - cx;
  const ax = 1 - cx - bx;
  const cy = 3 * y1;
  const by = 3 * (y2 - y1) - cy;
  const ay = 1 - cy - by;
  const X = (s: number) => ((ax * s + bx) * s + cx) * s;
  const Y = (s: number) => ((ay * s + by) * s + cy) * s;
  let s = u;
  for (let i = 0; i < 8; i++) {
    const dx = X(s) - u;
    if (Math.abs(dx) < 1e-6) return Y(s);
    const d = (3 * ax * s + 2 * bx) * s + cx;
    if (Math.abs(d) < 1e-6) break;
    s -= dx / d;
  }
  let lo = 0;
  let hi = 1;
  s = u;
  for (let i = 0; i < 30; i++) {
    const x = X(s);
    if (Math.abs(x - u) < 1e-6) return Y(s);
    if (x < u) lo = s;
    else hi = s;
    s = (lo + hi) / 2;
  }
  return Y(s);
}

// First index whose timestamp is greater than t (the list is sorted).
function upperBound(keyframes: readonly Keyframe[], t: number): number {
  let lo = 0;
  let hi = keyframes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (keyframes[mid].timestamp <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function sampleTrack(track: AnimationTrack, t: number): Json | undefined {
  const kfs = track.keyframes;
  if (kfs.length === 0) return undefined;
  // Exact hit: the last enabled keyframe within ε of t.
  const hitEnd = upperBound(kfs, t + EPS);
  for (let i = hitEnd - 1; i >= 0 && kfs[i].timestamp >= t - EPS; i--) if (!kfs[i].disabled) return kfs[i].value;
  let p: Keyframe | undefined;
  for (let i = upperBound(kfs, t) - 1; i >= 0 && !p; i--) if (!kfs[i].disabled) p = kfs[i];
  let n: Keyframe | undefined;
  for (let i = upperBound(kfs, t); i < kfs.length && !n; i++) if (!kfs[i].disabled) n = kfs[i];
  if (!p) return n?.value;
  if (!n || typeof p.value !== "number" || typeof n.value !== "number") return p.value;
  const span = n.timestamp - p.timestamp;
  const u = span > 0 ? (t - p.timestamp) / span : 1;
  return p.value + (n.value - p.value) * easing(n.interpolation, u, n.bezier);
}

export function sampleTracks(tracks: readonly AnimationTrack[], t: number, active?: ReadonlySet<string>): TrackValues {
  const out: TrackValues = new Map();
  for (const track of tracks) {
    if (active && !active.has(track.effectId)) continue;
    const value = sampleTrack(track, t);
    if (value === undefined) continue;
    let paths = out.get(track.effectId);
    if (!paths) out.set(track.effectId, (paths = new Map()));
    paths.set(track.parameterPath, value);
  }
  return out;
}

// Enabled items reached through enabled groups.
export function activeItemIds(items: Items): Set<string> {
  const ids = new Set<string>();
  const go = (list: Items) => {
    for (const item of list) {
      if (!item.enabled) continue;
      ids.add(item.id);
      if (item.kind === "group") go(item.children);
    }
  };
  go(items);
  return ids;
}

const BLEND_KEYS = new Set(["blendMode", "fieldBlendMode", "blendStyle", "longShadowBlend"]);

export function isBlendPath(path: string, value?: Json): boolean {
  const last = path.slice(path.lastIndexOf(".") + 1);
  return BLEND_KEYS.has(last) || (last === "blend" && (value === undefined || typeof value === "string"));
}

const LAYER_PATHS = new Set(["enabled", "opacity", "mask.invert", "blendMode"]);
export function isLayerPath(path: string): boolean {
  return LAYER_PATHS.has(path) || path.startsWith("channelOpacity.");
}

export const CHANNELS: Record<string, number> = { $red: 0, $green: 1, $blue: 2, $alpha: 3 };

// A colour-channel path ("tint.$red"): the colour's path and the channel, 0..3.
export function channelOf(path: string): { parent: string; channel: number } | undefined {
  const at = path.lastIndexOf(".");
  const channel = CHANNELS[path.slice(at + 1)];
  return at > 0 && channel !== undefined ? { parent: path.slice(0, at), channel } : undefined;
}

type Obj = { [key: string]: Json };
const isObject = (v: Json | undefined): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isIndex = (s: string) => /^\d+$/.test(s);

export function getAt(root: Json, segments: string[]): Json | undefined {
  let at: Json | undefined = root;
  for (const s of segments) {
    if (Array.isArray(at)) at = at[Number(s)];
    else if (isObject(at)) at = at[s];
    else return undefined;
  }
  return at;
}

// An array copy of `value` long enough for `index`: objects with numeric keys become arrays,
// missing entries are 1.
function arrayFor(value: Json | undefined, index: number): Json[] {
  let out: Json[];
  if (Array.isArray(value)) out = value.slice();
  else if (isObject(value)) {
    const keys = Object.keys(value).filter(isIndex).map(Number);
    out = Array.from({ length: Math.max(-1, ...keys) + 1 }, (_, i) => (String(i) in value ? value[String(i)] : 1));
  } else out = [];
  while (out.length <= index) out.push(1);
  return out;
}

// `root` with `value` at the dot path, copying what lies on the path; undefined when the write
// stops (a non-object entry inside an array).
export function setAtPath(root: Obj, path: string, value: Json): Obj | undefined {
  const segments = path.split(".");
  const write = (container: Json | undefined, i: number): Json | undefined => {
    const key = segments[i];
    const last = i === segments.length - 1;
    if (Array.isArray(container)) {
      const index = Number(key);
      const copy = container.slice();
      if (last) copy[index] = value;
      else {
        const entry = copy[index];
        if (entry !== undefined && typeof entry !== "object") return undefined;
        const next = write(entry, i + 1);
        if (next === undefined) return undefined;
        copy[index] = next;
      }
      return copy;
    }
    const copy: Obj = isObject(container) ? { ...container } : {};
    if (last) copy[key] = value;
    else {
      const child = isIndex(segments[i + 1]) ? arrayFor(copy[key], Number(segments[i + 1])) : copy[key];
      const next = write(child, i + 1);
      if (next === undefined) return undefined;
      copy[key] = next;
    }
    return copy;
  };
  return write(root, 0) as Obj | undefined;
}

const clampByte = (v: number) => Math.max(0, Math.min(255, Math.round(v)));

// A colour's channels as bytes and whether it has its own alpha (an array of 4, a "#" text of 4
// or 8 digits); undefined for anything that is not a colour.
export function colorBytes(color: Json | undefined): { rgba: number[]; alpha: boolean } | undefined {
  if (Array.isArray(color)) {
    if ((color.length !== 3 && color.length !== 4) || !color.every((c) => typeof c === "number")) return undefined;
    return { rgba: [...(color as number[]).map(clampByte), 255].slice(0, 4), alpha: color.length === 4 };
  }
  if (typeof color !== "string" || !/^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(color)) return undefined;
  let hex = color.slice(1);
  if (hex.length <= 4) hex = [...hex].map((c) => c + c).join("");
  return { rgba: [0, 2, 4, 6].map((i) => (i < hex.length ? parseInt(hex.slice(i, i + 2), 16) : 255)), alpha: hex.length === 8 };
}

// One channel of a colour (an array of 3 or 4 numbers or a "#" text of 3, 4, 6 or 8 hex digits)
// set, written back in the colour's own form; anything else is no colour (undefined).
export function withColorChannel(color: Json | undefined, channel: number, value: number): Json | undefined {
  const parsed = colorBytes(color);
  if (!parsed) return undefined;
  const rgba = parsed.rgba.slice();
  rgba[channel] = clampByte(channel === 3 ? value * 255 : value);
  if (Array.isArray(color)) return rgba.slice(0, color.length);
  const digits = (parsed.alpha || channel === 3 ? rgba : rgba.slice(0, 3)).map((c) => c.toString(16).padStart(2, "0"));
  return `#${digits.join("")}`;
}

// The quantisation step of a discrete parameter, or undefined.
export type DiscreteStep = (item: StackItem, path: string) => number | undefined;

export const catalogueDiscreteStep: DiscreteStep = (item, path) => {
  if (item.kind !== "effect") return undefined;
  const effect = effectOfLayer(item as { type: string; parameters: { [key: string]: Json } });
  const meta = effect ? parameterMetadata(effect, path) : undefined;
  return meta?.discrete ? (meta.step ?? 1) : undefined;
};

function applyToItem(item: StackItem, values: Map<string, Json>, discrete: DiscreteStep): StackItem {
  let next: StackItem = item;
  const set = (patch: Partial<StackItem>) => (next = { ...next, ...patch } as StackItem);
  let params = item.kind === "effect" ? (item.parameters as Obj) : null;
  const channelPaths: [string, Json][] = [];
  for (const [path, value] of values) {
    if (isBlendPath(path, value)) continue;
    if (path === "enabled") {
      if (typeof value === "boolean" && !(item.locked && !value) && next.enabled !== value) set({ enabled: value });
    } else if (path === "opacity") {
      if (typeof value === "number" && Number.isFinite(value)) {
        const opacity = value > 1 ? value / 100 : value;
        if (next.opacity !== opacity) set({ opacity });
      }
    } else if (isLayerPath(path)) {
      // Masks and channel opacities are not held by the page's items yet.
    } else if (params !== null && channelOf(path)) channelPaths.push([path, value]);
    else if (params !== null) {
      const step = typeof value === "number" ? discrete(item, path) : undefined;
      const v = step !== undefined && step > 0 ? Math.round((value as number) / step) * step : value;
      params = setAtPath(params, path, v) ?? params;
    }
  }
  // A channel track overrides a whole-colour track of the same colour.
  for (const [path, value] of channelPaths) {
    const { parent, channel } = channelOf(path)!;
    if (typeof value !== "number" || params === null) continue;
    const color = withColorChannel(getAt(params, parent.split(".")), channel, value);
    if (color !== undefined) params = setAtPath(params, parent, color) ?? params;
  }
  if (item.kind === "effect" && params !== item.parameters) set({ parameters: params! } as Partial<StackItem>);
  return next;
}

export function applyTrackValues(items: Items, values: TrackValues, discrete: DiscreteStep = catalogueDiscreteStep): Items {
  if (values.size === 0) return items;
  let changed = false;
  const out = items.map((item) => {
    const own = values.get(item.id);
    let next = own ? applyToItem(item, own, discrete) : item;
    if (next.kind === "group") {
      const children = applyTrackValues(next.children, values, discrete);
      if (children !== next.children) next = { ...next, children };
    }
    if (next !== item) changed = true;
    return next;
  });
  return changed ? out : items;
}

export function animatedStackAt(
  time: number,
  project: AnimationProject,
  items: Items,
  overrides?: TrackValues,
  discrete: DiscreteStep = catalogueDiscreteStep,
): Items {
  const t = quantiseTime(time, project.frameRate, project.frameStep);
  const values = sampleTracks(project.tracks, t, activeItemIds(items));
  for (const [id, paths] of overrides ?? []) {
    let mine = values.get(id);
    if (!mine) values.set(id, (mine = new Map()));
    for (const [path, value] of paths) mine.set(path, value);
  }
  return applyTrackValues(items, values, discrete);
}
