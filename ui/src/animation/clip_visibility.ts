// The "Clip" region of a video layer whose clip is linked to visibility: on the layer's "enabled"
// track over the clip's span on the timeline, so the layer shows only while its clip plays. Timing
// changes move it unless the user changed the region; linking anew replaces it whatever was done.
import type { Json } from "../bridge";
import { newId } from "../document/tree";
import { applyAnimationPreset, regionsOf, removePresetInstances } from "./preset_regions";
import type { AnimationProject } from "./records";

type Params = { readonly [key: string]: Json };

const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

// From the timeline start for the trimmed length, or to the project's end when the clip loops.
export function clipSpan(p: Params, duration: number): { start: number; end: number } {
  const fps = num(p.mediaFps, 0) > 0 ? num(p.mediaFps, 0) : 30;
  const start = Math.max(0, num(p.timelineStartSec, 0));
  const frames = Math.max(0, num(p.trimOutFrame, num(p.frameCount, 0)) - num(p.trimInFrame, 0));
  return { start, end: p.videoLoop === true ? duration : start + frames / fps };
}

const clipRegion = (project: AnimationProject, itemId: string) =>
  regionsOf(project).find((r) => r.source === "clip-visibility" && project.tracks.some((t) => t.id === r.trackId && t.effectId === itemId));

// The project with the layer's clip region brought up to date with its parameters: made, moved or
// (when the clip is no longer linked) removed. A region the user changed stays unless `force`.
export function syncClipVisibility(project: AnimationProject, itemId: string, p: Params, force: boolean, mint: (prefix: string) => string = newId): AnimationProject {
  const held = clipRegion(project, itemId);
  if (held?.userModified && !force) return project;
  const cleared = held ? (removePresetInstances(project, [held.id])?.project ?? project) : project;
  if (p.clipVisibilityLinked !== true) return cleared;
  const { start, end } = clipSpan(p, project.duration);
  const placed = applyAnimationPreset(cleared, { itemId, path: "enabled", presetType: "visibility-window", baseline: 1, start, end, loop: false, source: "clip-visibility" }, undefined, mint);
  if (!placed) return cleared;
  const region = regionsOf(placed.project).find((r) => r.id === placed.regionId)!;
  if (region.startTime <= 0) return placed.project;
  // Hidden from the timeline's start until the clip begins.
  const hidden = { id: mint("keyframe"), timestamp: 0, value: false, interpolation: "step" as const, presetInstanceId: region.id };
  return { ...placed.project, tracks: placed.project.tracks.map((t) => (t.id === region.trackId ? { ...t, keyframes: [hidden, ...t.keyframes] } : t)) };
}

// The layer's clip region no longer follows its clip (its picture is no longer a clip).
export function releaseClipVisibility(project: AnimationProject, itemId: string): AnimationProject {
  const held = clipRegion(project, itemId);
  if (!held || held.userModified) return project;
  const presetInstances = project.presetInstances.map((r) => ((r as { id?: string }).id === held.id ? ({ ...(r as object), userModified: true } as Json) : r));
  return { ...project, presetInstances };
}
