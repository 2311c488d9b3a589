// Preset regions: a span of a track whose keyframes an animation preset generated and owns.
// Placing, editing, disabling, detaching and removing regions are pure edits of the project, each
// with the history label it is recorded under, like the track edits beside them.
import { createLogger, type Json } from "../bridge";
import { lfoLinkedPoints, NativeProgramError } from "../audio/linked_program";
import { newId } from "../document/tree";
import { animationPreset, presetParameters, presetPoints, type Overflow, type PresetPoint, type Range } from "./preset_generators";
import type { AnimationProject, AnimationTrack, Keyframe } from "./records";
import { addTrack, AnimationRefusal, type AnimationEdit } from "./track_ops";

export interface PresetInstance {
  readonly id: string;
  readonly name?: string;
  readonly trackId: string;
  readonly presetType: string;
  readonly parameters: Readonly<Record<string, unknown>>;
  readonly startTime: number;
  readonly endTime: number;
  readonly baselineValue: number;
  readonly parameterRange?: Range;
  readonly overflow?: Overflow;
  readonly loop: boolean;
  readonly disabled?: boolean;
  readonly source?: "effect-auto" | "clip-visibility";
  readonly userModified?: boolean;
  readonly bundleId?: string;
  readonly bundleLabel?: string;
  readonly [key: string]: unknown;
}

export const MIN_REGION_SPAN = 0.05;
export const INPUT_REGION_REFUSAL = "Use MIDI input authoring or OSC input authoring to assign an external input region.";
export const INPUT_REGION_FIXED = "External inputs are continuous and cannot be moved or resized.";

type Clock = () => Date;
const realClock: Clock = () => new Date();
const log = createLogger("quorvane::ui::animation");

export function regionsOf(p: AnimationProject): PresetInstance[] {
  return p.presetInstances.filter((r): r is Json & PresetInstance => typeof r === "object" && r !== null && typeof (r as { id?: unknown }).id === "string") as unknown as PresetInstance[];
}

// The span held inside the timeline and at least the minimum apart.
export function clampSpan(start: number, end: number, duration: number): [number, number] {
  const s = Math.min(Math.max(0, start), Math.max(0, duration - MIN_REGION_SPAN));
  const e = Math.min(Math.max(end, s + MIN_REGION_SPAN), Math.max(duration, s + MIN_REGION_SPAN));
  return [s, e];
}

const INPUT_LABELS: Record<string, string> = { "midi-input": "MIDI input", "osc-input": "OSC input" };
const labelOf = (r: PresetInstance) => r.name?.trim() || animationPreset(r.presetType)?.label || INPUT_LABELS[r.presetType] || r.presetType;

// The keyframes a region generates on its track, shifted to its start; on an "enabled" track the
// clip window's values become booleans.
export function regionKeyframes(region: PresetInstance, track: AnimationTrack, frameRate: number, mint: (prefix: string) => string = newId): Keyframe[] {
  const def = animationPreset(region.presetType);
  if (!def) return [];
  const d = Math.max(0.001, region.endTime - region.startTime);
  const overflow = region.overflow ?? def.defaultOverflow ?? "clamp";
  const range = region.parameterRange ?? {};
  const loop = region.loop && def.supportsLoop;
  const input = { current: region.baselineValue, params: presetParameters(def, region.parameters), duration: d, frameRate, range, overflow, loop };
  let own: PresetPoint[];
  try {
    own = lfoLinkedPoints(region, frameRate) ?? presetPoints(def, input);
  } catch (e) {
    if (!(e instanceof NativeProgramError)) throw e;
    // The linked preset is one Live refuses too: the region drives nothing.
    log.warn("preset region not generated", { regionId: region.id, reason: e.message });
    return [];
  }
  const merged = own.map((p) => ({ ...p, time: Math.min(region.endTime, p.time + region.startTime) }));
  // A clip that starts later is hidden from the timeline's start.
  if (region.source === "clip-visibility" && region.startTime > 0 && merged[0]?.value !== 0) merged.unshift({ time: 0, value: 0, easing: "step" });
  const booleans = def.valueType === "boolean" && track.parameterPath === "enabled";
  return merged.map((p) => ({
    id: mint("keyframe"),
    timestamp: p.time,
    value: booleans ? p.value >= 0.5 : p.value,
    interpolation: p.easing,
    presetInstanceId: region.id,
    ...(region.disabled ? { disabled: true } : {}),
  }));
}

// The track's keyframes with the region's own replaced by what it generates now. A region no
// preset here generates (an audio driver, baked from its analysis elsewhere) keeps its own
// keyframes inside its span rather than losing them.
function regenerated(p: AnimationProject, region: PresetInstance, mint: (prefix: string) => string): AnimationProject {
  const generated = animationPreset(region.presetType) !== undefined;
  const inside = (time: number) => time >= region.startTime - 1e-9 && time <= region.endTime + 1e-9;
  return {
    ...p,
    tracks: p.tracks.map((t) => {
      if (t.id !== region.trackId) return t;
      const kept = t.keyframes.filter((k) => k.presetInstanceId !== region.id || (!generated && inside(k.timestamp)));
      const made = generated ? regionKeyframes(region, t, p.frameRate, mint) : [];
      return { ...t, keyframes: [...kept, ...made].sort((a, b) => a.timestamp - b.timestamp) };
    }),
  };
}

export interface PresetPlacement {
  itemId: string;
  path: string;
  presetType: string;
  parameters?: Record<string, unknown>;
  baseline: number;
  start: number;
  end: number;
  range?: Range; // the parameter's own range, overlaid by the region's
  regionRange?: Range;
  overflow?: Overflow;
  loop?: boolean;
  name?: string;
  step?: number;
  source?: "effect-auto" | "clip-visibility";
  extra?: Record<string, unknown>; // linked, audio and bundle fields carried as given
}

// A region and its keyframes on the item's track (made when missing). Input regions are
// refused; the clip window goes only on "enabled" and anything else is left alone there.
export function applyAnimationPreset(p: AnimationProject, a: PresetPlacement, now: Clock = realClock, mint: (prefix: string) => string = newId): (AnimationEdit & { regionId: string }) | null {
  if (a.presetType === "midi-input" || a.presetType === "osc-input") throw new AnimationRefusal(INPUT_REGION_REFUSAL);
  const def = animationPreset(a.presetType);
  if (!def) return null;
  if ((def.valueType === "boolean") !== (a.path === "enabled")) return null;
  const { project, track } = addTrack(p, a.itemId, a.path, a.step, mint);
  const [startTime, endTime] = clampSpan(a.start, a.end, project.duration);
  const range = { ...(a.range ?? {}), ...(a.regionRange ?? {}) };
  const region: PresetInstance = {
    ...(a.extra ?? {}),
    id: mint("preset"),
    ...(a.name?.trim() ? { name: a.name.trim() } : {}),
    trackId: track.id,
    presetType: a.presetType,
    parameters: { ...(a.parameters ?? {}) },
    startTime,
    endTime,
    baselineValue: a.baseline,
    ...(range.min !== undefined || range.max !== undefined ? { parameterRange: range } : {}),
    overflow: a.overflow ?? def.defaultOverflow ?? "clamp",
    loop: a.loop ?? def.supportsLoop,
    ...(a.source ? { source: a.source } : {}),
  };
  const next = regenerated({ ...project, presetInstances: [...project.presetInstances, region as unknown as Json] }, region, mint);
  return { project: { ...next, updatedAt: now().toISOString() }, label: `Applied animation preset ${def.label}`, coalesceKey: null, regionId: region.id };
}

function replaceRegions(p: AnimationProject, change: (r: PresetInstance) => PresetInstance | null): { project: AnimationProject; changed: PresetInstance[] } {
  const changed: PresetInstance[] = [];
  const presetInstances = p.presetInstances.map((raw) => {
    const r = raw as unknown as PresetInstance;
    if (typeof raw !== "object" || raw === null) return raw;
    const next = change(r);
    if (next === null || next === r) return raw;
    changed.push(next);
    return next as unknown as Json;
  });
  return { project: { ...p, presetInstances }, changed };
}

// Merges the changes, holds the span inside the timeline and regenerates the keyframes. Edits of
// one region's same fields coalesce into one step.
export function regenerateRegion(p: AnimationProject, regionId: string, changes: Partial<PresetInstance>, now: Clock = realClock, mint: (prefix: string) => string = newId): AnimationEdit | null {
  const { project, changed } = replaceRegions(p, (r) => {
    if (r.id !== regionId) return null;
    const moved = (changes.startTime !== undefined && changes.startTime !== r.startTime) || (changes.endTime !== undefined && changes.endTime !== r.endTime);
    if (moved && (r.presetType === "midi-input" || r.presetType === "osc-input")) throw new AnimationRefusal(INPUT_REGION_FIXED);
    const merged = { ...r, ...changes, id: r.id, parameters: { ...r.parameters, ...(changes.parameters ?? {}) } };
    const [startTime, endTime] = clampSpan(merged.startTime, merged.endTime, p.duration);
    const automatic = r.source === "effect-auto" || r.source === "clip-visibility";
    return { ...merged, startTime, endTime, ...(automatic ? { userModified: true } : {}) };
  });
  const region = changed[0];
  if (!region) return null;
  const fields = Object.keys(changes).sort().join(",");
  return { project: { ...regenerated(project, region, mint), updatedAt: now().toISOString() }, label: `Edited preset region ${labelOf(region)}`, coalesceKey: `region::${regionId}::${fields}` };
}

// An automatic region moved to a new span by what it follows (not by the user): it stays
// automatic, and its keyframes are generated again.
export function followRegionSpan(p: AnimationProject, regionId: string, start: number, end: number, mint: (prefix: string) => string = newId): AnimationProject {
  const [startTime, endTime] = clampSpan(start, end, p.duration);
  const { project, changed } = replaceRegions(p, (r) => (r.id !== regionId || (r.startTime === startTime && r.endTime === endTime) ? null : { ...r, startTime, endTime }));
  return changed[0] ? regenerated(project, changed[0], mint) : p;
}

const counted = (n: number, one: string, many: string) => (n === 1 ? one : many.replace("<n>", String(n)));

// Each region's keyframes go with it, and tracks left with no keyframe and no region too.
export function removePresetInstances(p: AnimationProject, ids: readonly string[], now: Clock = realClock): AnimationEdit | null {
  const gone = new Set(regionsOf(p).filter((r) => ids.includes(r.id)).map((r) => r.id));
  if (gone.size === 0) return null;
  const presetInstances = p.presetInstances.filter((r) => !gone.has((r as { id?: string }).id ?? ""));
  const held = new Set(presetInstances.map((r) => (r as { trackId?: string }).trackId));
  const tracks = p.tracks
    .map((t) => ({ ...t, keyframes: t.keyframes.filter((k) => !k.presetInstanceId || !gone.has(k.presetInstanceId)) }))
    .filter((t, i) => t.keyframes.length > 0 || held.has(t.id) || p.tracks[i].keyframes.length === 0);
  return { project: { ...p, tracks, presetInstances, updatedAt: now().toISOString() }, label: counted(gone.size, "Deleted preset region", "Deleted <n> preset regions"), coalesceKey: null };
}

// The keyframes stay as ordinary ones; the regions go.
export function detachPresetInstances(p: AnimationProject, ids: readonly string[], now: Clock = realClock): AnimationEdit | null {
  const gone = new Set(regionsOf(p).filter((r) => ids.includes(r.id)).map((r) => r.id));
  if (gone.size === 0) return null;
  const tracks = p.tracks.map((t) => ({
    ...t,
    keyframes: t.keyframes.map((k) => {
      if (!k.presetInstanceId || !gone.has(k.presetInstanceId)) return k;
      const { presetInstanceId: _owner, ...rest } = k;
      return rest;
    }),
  }));
  const presetInstances = p.presetInstances.filter((r) => !gone.has((r as { id?: string }).id ?? ""));
  return {
    project: { ...p, tracks, presetInstances, updatedAt: now().toISOString() },
    label: counted(gone.size, "Converted preset region to manual keyframes", "Converted <n> preset regions to manual keyframes"),
    coalesceKey: null,
  };
}

// A disabled region's keyframes are disabled with it.
export function setPresetInstancesDisabled(p: AnimationProject, ids: readonly string[], disabled: boolean, now: Clock = realClock): AnimationEdit | null {
  const { project, changed } = replaceRegions(p, (r) => {
    if (!ids.includes(r.id) || (r.disabled === true) === disabled) return null;
    const automatic = r.source === "effect-auto" || r.source === "clip-visibility";
    const { disabled: _was, ...rest } = r;
    return { ...rest, ...(disabled ? { disabled: true } : {}), ...(automatic ? { userModified: true } : {}) } as PresetInstance;
  });
  if (changed.length === 0) return null;
  const owned = new Set(changed.map((r) => r.id));
  const tracks = project.tracks.map((t) => ({
    ...t,
    keyframes: t.keyframes.map((k) => {
      if (!k.presetInstanceId || !owned.has(k.presetInstanceId)) return k;
      const { disabled: _d, ...rest } = k;
      return disabled ? { ...rest, disabled: true } : rest;
    }),
  }));
  const verb = disabled ? "Disabled" : "Enabled";
  return { project: { ...project, tracks, updatedAt: now().toISOString() }, label: counted(changed.length, `${verb} animation`, `${verb} <n> animations`), coalesceKey: null };
}

export function renamePresetInstance(p: AnimationProject, id: string, name: string, now: Clock = realClock): AnimationEdit | null {
  const trimmed = name.trim();
  const { project, changed } = replaceRegions(p, (r) => {
    if (r.id !== id || (r.name ?? "") === trimmed) return null;
    const { name: _old, ...rest } = r;
    const automatic = r.source === "effect-auto" || r.source === "clip-visibility";
    return { ...rest, ...(trimmed ? { name: trimmed } : {}), ...(automatic ? { userModified: true } : {}) } as PresetInstance;
  });
  if (changed.length === 0) return null;
  return { project: { ...project, updatedAt: now().toISOString() }, label: "Renamed preset", coalesceKey: null };
}
