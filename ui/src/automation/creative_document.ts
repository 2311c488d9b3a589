// A whole creative document an agent sends in one piece (the stack, the timeline, the mappings and
// the name), checked before it replaces the open one: ids, bounds, references between its parts.
import type { Json } from "../bridge";

type Obj = { readonly [key: string]: Json };

export interface CreativeDocument {
  name: string;
  items: readonly Json[];
  animation: Json;
  controlBindings: readonly Json[];
}

export const MAX_NODES = 4096;
export const MAX_KEYFRAMES = 200000;
export const MAX_BINDINGS = 256;
export const MAX_EXTERNAL_REGIONS = 256;
const MAX_SECONDS = 86400;
const FORBIDDEN_SEGMENTS = new Set(["__proto__", "constructor", "prototype"]);

function isObject(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const list = (value: Json | undefined): readonly Json[] => (Array.isArray(value) ? value : []);
const text = (value: Json | undefined): string => (typeof value === "string" ? value : "");
const finite = (value: Json | undefined): value is number => typeof value === "number" && Number.isFinite(value);

// Every node id, depth first: group children, mask children and 3D scene children included.
function nodeIds(items: readonly Json[]): Set<string> {
  const ids = new Set<string>();
  const visit = (nodes: readonly Json[]) => {
    for (const node of nodes) {
      const o = isObject(node) ? node : {};
      const id = text(o.id);
      if (id === "" || ids.has(id)) throw `Duplicate or empty creative node id: ${id}`;
      ids.add(id);
      if (ids.size > MAX_NODES) throw `Composition exceeds ${MAX_NODES} nodes`;
      if (isObject(o.mask)) visit(list(o.mask.children));
      visit(list(o.children));
      if (isObject(o.parameters)) visit(list(o.parameters.nodes));
    }
  };
  visit(items);
  return ids;
}

function checkBindings(bindings: readonly Json[], ids: Set<string>): void {
  if (bindings.length > MAX_BINDINGS) throw `A project supports at most ${MAX_BINDINGS} control mappings.`;
  for (const binding of bindings) {
    const target = isObject(binding) && isObject(binding.target) ? binding.target : null;
    if (!isObject(binding) || text(binding.id) === "" || target === null) throw "Invalid control mapping";
    if (target.kind === "parameter" && !ids.has(text(target.effectId))) throw "Control mapping target is unavailable";
  }
}

function checkAnimation(animation: Obj, ids: Set<string>): void {
  const step = animation.frameStep ?? 1;
  if (
    !finite(animation.duration) ||
    animation.duration < 0.1 ||
    animation.duration > MAX_SECONDS ||
    !finite(animation.frameRate) ||
    animation.frameRate < 1 ||
    animation.frameRate > 240 ||
    !Number.isInteger(step) ||
    (step as number) < 1 ||
    (step as number) > 120
  )
    throw "Invalid animation timing";
  const tracks = list(animation.tracks).map((t) => (isObject(t) ? t : {}));
  const regions = list(animation.presetInstances).map((r) => (isObject(r) ? r : {}));
  const seen = new Set<string>();
  const claim = (id: Json | undefined) => {
    const one = text(id);
    if (one === "" || seen.has(one)) throw `Duplicate or empty animation id: ${one}`;
    seen.add(one);
  };
  for (const track of tracks) {
    claim(track.id);
    for (const k of list(track.keyframes)) claim(isObject(k) ? k.id : undefined);
  }
  for (const region of regions) claim(region.id);
  const targets = new Set<string>();
  let keyframes = 0;
  for (const track of tracks) {
    const effectId = text(track.effectId);
    if (!ids.has(effectId)) throw `Animation target is unavailable: ${effectId}`;
    const path = text(track.parameterPath);
    if (path === "" || path.split(".").some((segment) => FORBIDDEN_SEGMENTS.has(segment))) throw "Invalid animation parameter path";
    const target = JSON.stringify([effectId, path]);
    if (targets.has(target)) throw "Duplicate animation track target";
    targets.add(target);
    let previous = -Infinity;
    for (const k of list(track.keyframes)) {
      const t = isObject(k) ? k.timestamp : undefined;
      if (!finite(t) || t < 0 || t > MAX_SECONDS || t < previous) throw "Keyframe times must be bounded and ordered";
      previous = t;
    }
    keyframes += list(track.keyframes).length;
    if (keyframes > MAX_KEYFRAMES) throw `Composition exceeds ${MAX_KEYFRAMES} keyframes`;
  }
  const external = regions.filter((r) => r.type === "midi-input" || r.type === "osc-input").length;
  if (external > MAX_EXTERNAL_REGIONS) throw `A project supports at most ${MAX_EXTERNAL_REGIONS} external input regions.`;
  const trackIds = new Set(tracks.map((t) => text(t.id)));
  for (const region of regions) {
    if (!trackIds.has(text(region.trackId))) throw "Animation region track is unavailable";
    const { startTime, endTime } = region;
    if (!finite(startTime) || !finite(endTime) || startTime < 0 || endTime <= startTime || endTime > MAX_SECONDS) throw "Invalid animation region";
    const range = isObject(region.parameterRange) ? region.parameterRange : null;
    if (range && finite(range.min) && finite(range.max) && !(range.min < range.max)) throw "Invalid animation parameter range";
  }
  const regionTrack = new Map(regions.map((r) => [text(r.id), text(r.trackId)]));
  for (const track of tracks)
    for (const k of list(track.keyframes)) {
      const owner = isObject(k) ? k.presetInstanceId : undefined;
      if (typeof owner === "string" && regionTrack.get(owner) !== text(track.id))
        throw "Keyframe region owner is unavailable or belongs to a different track";
    }
}

// Throws the first fault's text, in the order the checks are listed.
export function validateCreativeDocument(doc: CreativeDocument): void {
  const name = doc.name.trim();
  if (name.length < 1 || name.length > 256) throw "Choose a composition name (1–256 characters)";
  const ids = nodeIds(doc.items);
  checkBindings(doc.controlBindings, ids);
  if (doc.animation === null || doc.animation === undefined) return;
  if (!isObject(doc.animation)) throw "Invalid animation timing";
  checkAnimation(doc.animation, ids);
}

// The update laid over the current document: each field given replaces the current one whole.
export function candidateDocument(current: CreativeDocument, update: Obj): CreativeDocument {
  return {
    name: "name" in update ? text(update.name) : current.name,
    items: "items" in update ? list(update.items) : current.items,
    animation: "animation" in update ? (update.animation ?? null) : current.animation,
    controlBindings: "controlBindings" in update ? list(update.controlBindings) : current.controlBindings,
  };
}
