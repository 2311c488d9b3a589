// The keyframe clipboard as pure functions: copying selected keyframes (deep copies with where
// they came from), cutting them, pasting onto a track whose values have the same shape, and
// duplicating one in place. A paste from a timeline of another length asks how to time it.
import type { Json } from "../bridge";
import { itemLabel } from "../document/layer_ops";
import { findItem, newId, type Items } from "../document/tree";
import type { AnimationProject, AnimationTrack, Keyframe } from "./records";
import { removeKeyframes, type AnimationEdit, type KeyframeRef } from "./track_ops";

export interface CopiedKeyframe {
  readonly sourceDuration: number;
  readonly trackId: string;
  readonly itemId: string;
  readonly path: string;
  readonly keyframe: Keyframe;
}

export type PasteTiming = "resize" | "fit" | "keep";

type Clock = () => Date;
const realClock: Clock = () => new Date();

// One entry per distinct (track, keyframe) pair, in selection order.
export function copyKeyframes(p: AnimationProject, refs: readonly KeyframeRef[]): CopiedKeyframe[] {
  const seen = new Set<string>();
  const out: CopiedKeyframe[] = [];
  for (const ref of refs) {
    const key = `${ref.trackId}\n${ref.keyframeId}`;
    const track = p.tracks.find((t) => t.id === ref.trackId);
    const keyframe = track?.keyframes.find((k) => k.id === ref.keyframeId);
    if (!track || !keyframe || seen.has(key)) continue;
    seen.add(key);
    out.push({ sourceDuration: p.duration, trackId: track.id, itemId: track.effectId, path: track.parameterPath, keyframe: structuredClone(keyframe) });
  }
  return out;
}

// The copies and the project without them, as one edit.
export function cutKeyframes(p: AnimationProject, refs: readonly KeyframeRef[], items: Items, now: Clock = realClock): { copied: CopiedKeyframe[]; edit: AnimationEdit } | null {
  const copied = copyKeyframes(p, refs);
  const removed = removeKeyframes(p, refs, items, now);
  if (copied.length === 0 || !removed) return null;
  return { copied, edit: { ...removed, label: copied.length === 1 ? "Cut keyframe" : `Cut ${copied.length} keyframes` } };
}

function kind(v: Json): string {
  return v === null ? "null" : Array.isArray(v) ? "array" : typeof v;
}

// The same type at every level; object keys compared sorted.
export function sameShape(a: Json, b: Json): boolean {
  if (kind(a) !== kind(b)) return false;
  if (Array.isArray(a)) return a.length === (b as Json[]).length && a.every((x, i) => sameShape(x, (b as Json[])[i]));
  if (kind(a) === "object") {
    const ka = Object.keys(a as object).sort();
    const kb = Object.keys(b as object).sort();
    return ka.length === kb.length && ka.every((k, i) => k === kb[i] && sameShape((a as Record<string, Json>)[k], (b as Record<string, Json>)[k]));
  }
  return true;
}

export function canPaste(copy: CopiedKeyframe, track: AnimationTrack): boolean {
  const first = track.keyframes.find((k) => !k.disabled);
  return first ? sameShape(copy.keyframe.value, first.value) : copy.path === track.parameterPath;
}

// Whether a paste needs the timing question: the copies come from a timeline of another length.
export function pasteNeedsTiming(p: AnimationProject, copies: readonly CopiedKeyframe[]): number | null {
  const other = copies.find((c) => Math.abs(c.sourceDuration - p.duration) > 1e-9);
  return other ? other.sourceDuration : null;
}

const seconds = (t: number) => `${+t.toFixed(3)}s`;

export function timingQuestion(source: number, duration: number, baseVideo: boolean): string {
  const text = `The copied animation comes from a ${seconds(source)} timeline. This project is ${seconds(duration)}.`;
  return baseVideo ? `${text} The base video controls this project's length, so resizing is unavailable.` : text;
}

// What each answer does, in the order of the buttons (Resize Project, Fit to Timeline, Keep Timing).
export function timingExplanations(source: number, duration: number): readonly [string, string, string] {
  return [
    `Resize Project changes this project's length to ${seconds(source)}.`,
    `Fit to Timeline scales the copied timing to ${seconds(duration)}.`,
    "Keep Timing preserves the original times. Animation outside this project's range will not play or export.",
  ];
}

function fresh(k: Keyframe, timestamp: number, mint: typeof newId): Keyframe {
  const { presetInstanceId: _region, ...rest } = structuredClone(k);
  return { ...rest, id: mint("keyframe"), timestamp };
}

const sortedByTime = (kfs: readonly Keyframe[]) => [...kfs].sort((a, b) => a.timestamp - b.timestamp);

// Pastes the copies that fit the track, each with a fresh id at its own time (scaled by
// "fit", on the resized timeline by "resize"), kept inside the timeline.
export function pasteKeyframesToTrack(
  p: AnimationProject,
  trackId: string,
  copies: readonly CopiedKeyframe[],
  items: Items,
  timing: PasteTiming = "keep",
  baseVideo = false,
  now: Clock = realClock,
  mint = newId,
): AnimationEdit | null {
  const track = p.tracks.find((t) => t.id === trackId);
  if (!track) return null;
  const fitting = copies.filter((c) => canPaste(c, track));
  if (fitting.length === 0) return null;
  const source = pasteNeedsTiming(p, fitting);
  const duration = timing === "resize" && source !== null && !baseVideo ? source : p.duration;
  const timeOf = (c: CopiedKeyframe) => (timing === "fit" ? (c.keyframe.timestamp * p.duration) / c.sourceDuration : c.keyframe.timestamp);
  const pasted = fitting.map((c) => fresh(c.keyframe, Math.max(0, Math.min(duration, timeOf(c))), mint));
  const tracks = p.tracks.map((t) => (t.id === trackId ? { ...t, keyframes: sortedByTime([...t.keyframes, ...pasted]) } : t));
  const item = findItem(items, track.effectId);
  const name = item ? itemLabel(item) : track.parameterPath;
  const label = pasted.length === 1 ? `Pasted keyframe on ${name}` : `Pasted ${pasted.length} keyframes on ${name}`;
  return { project: { ...p, duration, tracks, updatedAt: now().toISOString() }, label, coalesceKey: null };
}

// A copy of the keyframe on its own track at the time given; one frame step later when that is
// the keyframe's own time (earlier at the end of the timeline).
export function duplicateKeyframe(p: AnimationProject, ref: KeyframeRef, time: number, now: Clock = realClock, mint = newId): (AnimationEdit & { ref: KeyframeRef }) | null {
  const track = p.tracks.find((t) => t.id === ref.trackId);
  const k = track?.keyframes.find((x) => x.id === ref.keyframeId);
  if (!track || !k || !Number.isFinite(time)) return null;
  const frame = p.frameStep / p.frameRate;
  let at = Math.max(0, Math.min(p.duration, time));
  if (Math.abs(at - k.timestamp) <= 1e-6) at = k.timestamp + frame <= p.duration ? k.timestamp + frame : Math.max(0, k.timestamp - frame);
  const copy = fresh(k, at, mint);
  const tracks = p.tracks.map((t) => (t.id === track.id ? { ...t, keyframes: sortedByTime([...t.keyframes, copy]) } : t));
  return { project: { ...p, tracks, updatedAt: now().toISOString() }, label: "Duplicated keyframe", coalesceKey: null, ref: { trackId: track.id, keyframeId: copy.id } };
}
