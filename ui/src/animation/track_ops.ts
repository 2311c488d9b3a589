// The edits of tracks, keyframes and the project's timing as pure functions: each takes the
// project and answers the new one with the history label it is recorded under, or null when
// nothing changes. Tracks stay sorted by time after every change; every edit sets `updatedAt`.
import type { Json } from "../bridge";
import { convertUnitValue, type LengthUnit, type UnitBasis } from "../effects/parameters";
import { findItem, newId, type Items } from "../document/tree";
import { itemLabel } from "../document/layer_ops";
import { isBlendPath } from "./sampling";
import { DEFAULT_BEZIER, lastSegment, type AnimationProject, type AnimationTrack, type Interpolation, type Keyframe } from "./records";

export interface AnimationEdit {
  readonly project: AnimationProject;
  readonly label: string;
  readonly coalesceKey: string | null;
}

export type KeyframeRef = { readonly trackId: string; readonly keyframeId: string };

export class AnimationRefusal extends Error {}
export const BLEND_REFUSAL = "Blend modes cannot be animated.";

type Clock = () => Date;
const realClock: Clock = () => new Date();

function done(project: AnimationProject, label: string, now: Clock, coalesceKey: string | null = null): AnimationEdit {
  return { project: { ...project, updatedAt: now().toISOString() }, label, coalesceKey };
}

const byTime = (a: Keyframe, b: Keyframe) => a.timestamp - b.timestamp;
const sorted = (kfs: readonly Keyframe[]) => [...kfs].sort(byTime); // stable: equal times keep list order

function withTrack(p: AnimationProject, trackId: string, change: (t: AnimationTrack) => AnimationTrack | null): AnimationProject | null {
  const at = p.tracks.findIndex((t) => t.id === trackId);
  if (at < 0) return null;
  const next = change(p.tracks[at]);
  if (next === null || next === p.tracks[at]) return null;
  const tracks = p.tracks.slice();
  tracks[at] = next;
  return { ...p, tracks };
}

export function findTrack(p: AnimationProject, itemId: string, path: string): AnimationTrack | undefined {
  return p.tracks.find((t) => t.effectId === itemId && t.parameterPath === path);
}

export function setProjectDuration(p: AnimationProject, seconds: number, now: Clock = realClock): AnimationEdit | null {
  if (!Number.isFinite(seconds) || seconds <= 0 || seconds === p.duration) return null;
  return done({ ...p, duration: seconds }, `Set animation duration to ${seconds}s`, now);
}

export function setProjectFrameRate(p: AnimationProject, fps: number, now: Clock = realClock): AnimationEdit | null {
  if (!Number.isFinite(fps) || fps <= 0 || fps === p.frameRate) return null;
  return done({ ...p, frameRate: fps }, `Set frame rate to ${fps}fps`, now);
}

export function setProjectFrameStep(p: AnimationProject, step: number, now: Clock = realClock): AnimationEdit | null {
  if (!Number.isInteger(step) || step < 1 || step === p.frameStep) return null;
  return done({ ...p, frameStep: step }, `Set frame step to ${step}`, now);
}

export function setProjectDropLastFrame(p: AnimationProject, on: boolean, now: Clock = realClock): AnimationEdit | null {
  if ((p.dropLastFrame === true) === on) return null;
  return done({ ...p, dropLastFrame: on }, `${on ? "Enabled" : "Disabled"} Drop last frame`, now);
}

// A track with no keyframes; refuses blend-mode paths. Records no history of its own.
export function addTrack(p: AnimationProject, itemId: string, path: string, step?: number, mint = newId): { project: AnimationProject; track: AnimationTrack } {
  if (isBlendPath(path)) throw new AnimationRefusal(BLEND_REFUSAL);
  const held = findTrack(p, itemId, path);
  if (held) return { project: p, track: held };
  const track: AnimationTrack = { id: mint("track"), effectId: itemId, parameterPath: path, keyframes: [], ...(step !== undefined ? { step } : {}) };
  return { project: { ...p, tracks: [...p.tracks, track] }, track };
}

export function addKeyframe(
  p: AnimationProject,
  trackId: string,
  time: number,
  value: Json,
  interpolation: Interpolation = "linear",
  regionId?: string,
  now: Clock = realClock,
  mint = newId,
): (AnimationEdit & { keyframeId: string }) | null {
  const track = p.tracks.find((t) => t.id === trackId);
  if (!track || !Number.isFinite(time)) return null;
  const keyframe: Keyframe = {
    id: mint("keyframe"),
    timestamp: Math.max(0, Math.min(p.duration, time)),
    value,
    interpolation,
    ...(interpolation === "custom" ? { bezier: DEFAULT_BEZIER } : {}),
    ...(regionId ? { presetInstanceId: regionId } : {}),
  };
  const project = withTrack(p, trackId, (t) => ({ ...t, keyframes: sorted([...t.keyframes, keyframe]) }))!;
  return { ...done(project, `Added keyframe on ${lastSegment(track.parameterPath)}`, now), keyframeId: keyframe.id };
}

// The keyframe a parameter control adds at the playhead: the track is made when missing (with
// the parameter's discrete step), a keyframe already at that time takes the new value.
export function keyframeFromControl(
  p: AnimationProject,
  itemId: string,
  path: string,
  time: number,
  value: Json,
  step?: number,
  now: Clock = realClock,
  mint = newId,
): (AnimationEdit & { ref: KeyframeRef }) | null {
  if (typeof value === "number" && !Number.isFinite(value)) throw new AnimationRefusal("refusing to add keyframe with non-finite value");
  const { project, track } = addTrack(p, itemId, path, step, mint);
  const same = track.keyframes.find((k) => Math.abs(k.timestamp - time) <= 1e-6 && !k.presetInstanceId);
  if (same) {
    const edit = updateKeyframe(project, track.id, same.id, { value }, now);
    return edit && { ...edit, ref: { trackId: track.id, keyframeId: same.id } };
  }
  const added = addKeyframe(project, track.id, time, value, "linear", undefined, now, mint)!;
  return { ...added, ref: { trackId: track.id, keyframeId: added.keyframeId } };
}

export type KeyframeChanges = Partial<Omit<Keyframe, "id">>;

function merged(k: Keyframe, changes: KeyframeChanges): Keyframe {
  const next: { -readonly [K in keyof Keyframe]?: Keyframe[K] } = { ...k, ...changes };
  if (changes.value !== undefined) next.value = structuredClone(changes.value);
  if (next.interpolation === "custom" && !next.bezier) next.bezier = DEFAULT_BEZIER;
  if (next.interpolation !== "custom") delete next.bezier;
  if (next.name !== undefined) {
    const name = next.name.trim();
    if (name === "") delete next.name;
    else next.name = name;
  }
  if (next.disabled === false) delete next.disabled;
  return next as Keyframe;
}

export function updateKeyframe(p: AnimationProject, trackId: string, keyframeId: string, changes: KeyframeChanges, now: Clock = realClock): AnimationEdit | null {
  const fields = Object.keys(changes);
  if (fields.length === 0) return null;
  const project = withTrack(p, trackId, (t) => {
    const at = t.keyframes.findIndex((k) => k.id === keyframeId);
    if (at < 0) return null;
    const keyframes = t.keyframes.slice();
    keyframes[at] = merged(t.keyframes[at], changes);
    return { ...t, keyframes: sorted(keyframes) };
  });
  if (!project) return null;
  return done(project, `Edited keyframe ${fields.length === 1 ? fields[0] : "fields"}`, now);
}

export function setInterpolation(p: AnimationProject, refs: readonly KeyframeRef[], interpolation: Interpolation, now: Clock = realClock): AnimationEdit | null {
  let project = p;
  for (const ref of refs) {
    const track = project.tracks.find((t) => t.id === ref.trackId);
    if (track?.keyframes.find((k) => k.id === ref.keyframeId)?.interpolation === interpolation) continue;
    project = updateKeyframe(project, ref.trackId, ref.keyframeId, { interpolation }, now)?.project ?? project;
  }
  if (project === p) return null;
  return done(project, refs.length === 1 ? "Edited keyframe interpolation" : `Edited ${refs.length} keyframes`, now);
}

function keyframeOf(p: AnimationProject, ref: KeyframeRef): Keyframe | undefined {
  return p.tracks.find((t) => t.id === ref.trackId)?.keyframes.find((k) => k.id === ref.keyframeId);
}

// Shifts the keyframes by one delta, clamped so that none leaves [0, duration]. A move of no
// more than 1e-6 s is no move.
export function moveKeyframes(p: AnimationProject, refs: readonly KeyframeRef[], delta: number, now: Clock = realClock): AnimationEdit | null {
  const kfs = refs.map((r) => keyframeOf(p, r)).filter((k): k is Keyframe => k !== undefined);
  if (kfs.length === 0 || !Number.isFinite(delta)) return null;
  const lo = Math.min(...kfs.map((k) => k.timestamp));
  const hi = Math.max(...kfs.map((k) => k.timestamp));
  const d = Math.max(-lo, Math.min(p.duration - hi, delta));
  if (Math.abs(d) <= 1e-6) return null;
  const moving = new Set(refs.map((r) => `${r.trackId}\n${r.keyframeId}`));
  const tracks = p.tracks.map((t) => {
    if (!t.keyframes.some((k) => moving.has(`${t.id}\n${k.id}`))) return t;
    return { ...t, keyframes: sorted(t.keyframes.map((k) => (moving.has(`${t.id}\n${k.id}`) ? { ...k, timestamp: k.timestamp + d } : k))) };
  });
  return done({ ...p, tracks }, kfs.length === 1 ? "Moved keyframe" : `Moved ${kfs.length} keyframes`, now);
}

export function moveKeyframe(p: AnimationProject, ref: KeyframeRef, time: number, now: Clock = realClock): AnimationEdit | null {
  const k = keyframeOf(p, ref);
  return k ? moveKeyframes(p, [ref], time - k.timestamp, now) : null;
}

// Removes keyframes; a track left without keyframes goes too unless a preset region names it.
export function removeKeyframes(p: AnimationProject, refs: readonly KeyframeRef[], items: Items, now: Clock = realClock): AnimationEdit | null {
  const gone = new Set(refs.map((r) => `${r.trackId}\n${r.keyframeId}`));
  let removed = 0;
  let from: AnimationTrack | undefined;
  const referenced = new Set(p.presetInstances.map((r) => (r as { trackId?: unknown })?.trackId).filter((id) => typeof id === "string"));
  const tracks: AnimationTrack[] = [];
  for (const t of p.tracks) {
    const keyframes = t.keyframes.filter((k) => !gone.has(`${t.id}\n${k.id}`));
    if (keyframes.length === t.keyframes.length) {
      tracks.push(t);
      continue;
    }
    removed += t.keyframes.length - keyframes.length;
    from = t;
    if (keyframes.length > 0 || referenced.has(t.id)) tracks.push({ ...t, keyframes });
  }
  if (removed === 0) return null;
  const item = removed === 1 && from ? findItem(items, from.effectId) : undefined;
  const label = removed > 1 ? `Removed ${removed} keyframes` : item ? `Removed keyframe from ${itemLabel(item)}` : "Removed keyframe";
  return done({ ...p, tracks }, label, now);
}

// A length parameter changed its unit: every numeric keyframe of its track follows, so the
// animation keeps its size on the canvas. The same project back when nothing changes.
export function convertTrackValues(
  p: AnimationProject,
  itemId: string,
  path: string,
  from: LengthUnit,
  to: LengthUnit,
  basis: UnitBasis,
  canvas: { width: number; height: number },
): AnimationProject {
  const track = findTrack(p, itemId, path);
  if (!track || from === to) return p;
  const keyframes = track.keyframes.map((k) => (typeof k.value === "number" ? { ...k, value: convertUnitValue(k.value, from, to, basis, canvas) } : k));
  return withTrack(p, track.id, (t) => ({ ...t, keyframes })) ?? p;
}
