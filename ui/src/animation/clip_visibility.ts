// The "Clip" region of a video layer whose clip is linked to visibility: on the layer's "enabled"
// track over the clip's span on the timeline, so the layer shows only while its clip plays (hidden
// from the timeline's start when the clip starts later). Timing changes move it unless the user
// changed the region; linking anew replaces it whatever was done.
import type { Json } from "../bridge";
import { newId } from "../document/tree";
import { applyAnimationPreset, followRegionSpan, regionsOf, removePresetInstances } from "./preset_regions";
import type { AnimationProject } from "./records";

type Params = { readonly [key: string]: Json };

const positive = (v: Json | undefined) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

// From the timeline start for the trimmed length, or to the project's end when the clip loops (or
// its rate is unknown).
export function clipSpan(p: Params, duration: number): { start: number; end: number } {
  const start = positive(p.timelineStartSec);
  const fps = positive(p.mediaFps);
  if (p.videoLoop === true || fps === 0) return { start, end: duration };
  const frames = Math.floor(positive(p.frameCount));
  const trimIn = Math.floor(positive(p.trimInFrame));
  const out = typeof p.trimOutFrame === "number" ? Math.min(Math.floor(positive(p.trimOutFrame)), frames) : frames;
  return { start, end: start + Math.max(out - trimIn, 1) / fps };
}

// The parameters a clip's span is read from, and its link.
export const CLIP_TIMING_KEYS: ReadonlySet<string> = new Set(["timelineStartSec", "trimInFrame", "trimOutFrame", "videoLoop", "mediaFps", "frameCount", "clipVisibilityLinked"]);

const clipRegion = (project: AnimationProject, itemId: string) =>
  regionsOf(project).find((r) => r.source === "clip-visibility" && project.tracks.some((t) => t.id === r.trackId && t.effectId === itemId));

// The project with the layer's clip region brought up to date with its parameters: made, moved or
// (when the clip is no longer linked) removed. A region the user changed stays unless `force`.
export function syncClipVisibility(project: AnimationProject, itemId: string, p: Params, force: boolean, mint: (prefix: string) => string = newId): AnimationProject {
  const held = clipRegion(project, itemId);
  if (held?.userModified && !force) return project;
  const remove = (from: AnimationProject) => (held ? (removePresetInstances(from, [held.id])?.project ?? from) : from);
  if (p.clipVisibilityLinked !== true) return remove(project);
  const { start, end } = clipSpan(p, project.duration);
  if (held && !held.userModified) return followRegionSpan(project, held.id, start, end, mint);
  const cleared = remove(project);
  const placed = applyAnimationPreset(cleared, { itemId, path: "enabled", presetType: "visibility-window", baseline: 1, start, end, loop: false, source: "clip-visibility" }, undefined, mint);
  return placed?.project ?? cleared;
}

// The layer's clip region no longer follows its clip (its picture is no longer a clip).
export function releaseClipVisibility(project: AnimationProject, itemId: string): AnimationProject {
  const held = clipRegion(project, itemId);
  if (!held || held.userModified) return project;
  const presetInstances = project.presetInstances.map((r) => ((r as { id?: string }).id === held.id ? ({ ...(r as object), userModified: true } as Json) : r));
  return { ...project, presetInstances };
}
