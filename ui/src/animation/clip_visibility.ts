// Clip visibility of video layers: a "Clip" region on the layer's "enabled" track that shows the
// layer over its clip's span of the timeline and hides it before and after.
import type { Json } from "../bridge";
import type { Parameters } from "../document/tree";
import { applyAnimationPreset, followRegionSpan, regionsOf, removePresetInstances } from "./preset_regions";
import type { AnimationProject } from "./records";

const positive = (v: Json | undefined) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

// The clip's span on the timeline: from its start for its trimmed length, or to the timeline's
// end when it loops (or its rate is unknown).
export function clipSpan(p: Parameters, duration: number): [number, number] {
  const start = positive(p.timelineStartSec);
  const fps = positive(p.mediaFps);
  if (p.videoLoop === true || fps === 0) return [start, duration];
  const frames = Math.floor(positive(p.frameCount));
  const trimIn = Math.floor(positive(p.trimInFrame));
  const out = typeof p.trimOutFrame === "number" ? Math.min(Math.floor(positive(p.trimOutFrame)), frames) : frames;
  return [start, start + Math.max(out - trimIn, 1) / fps];
}

// Links the layer's visibility to its clip, replacing an earlier link of the layer.
export function linkClipVisibility(project: AnimationProject, itemId: string, parameters: Parameters): AnimationProject {
  const track = project.tracks.find((t) => t.effectId === itemId && t.parameterPath === "enabled");
  const old = track ? regionsOf(project).filter((r) => r.trackId === track.id && r.source === "clip-visibility").map((r) => r.id) : [];
  const base = old.length > 0 ? (removePresetInstances(project, old)?.project ?? project) : project;
  const [start, end] = clipSpan(parameters, base.duration);
  const placed = applyAnimationPreset(base, { itemId, path: "enabled", presetType: "visibility-window", baseline: 1, start, end, source: "clip-visibility" });
  return placed?.project ?? base;
}

// The parameters a clip's span is read from.
export const CLIP_TIMING_KEYS: ReadonlySet<string> = new Set(["timelineStartSec", "trimInFrame", "trimOutFrame", "videoLoop", "mediaFps", "frameCount"]);

// The layer's clip region follows its clip's timing, unless the user changed the region.
export function followClipTiming(project: AnimationProject, itemId: string, parameters: Parameters): AnimationProject {
  const track = project.tracks.find((t) => t.effectId === itemId && t.parameterPath === "enabled");
  const region = track && regionsOf(project).find((r) => r.trackId === track.id && r.source === "clip-visibility" && !r.userModified);
  if (!region) return project;
  const [start, end] = clipSpan(parameters, project.duration);
  return followRegionSpan(project, region.id, start, end);
}
