// The audio of an animation export: the choices the dialog offers and the mixed file trimmed
// to the part of the source the timeline shows.
import { regionsOf } from "../animation/preset_regions";
import type { AnimationProject } from "../animation/records";
import type { StackItem } from "../document/tree";
import { baseVideoLayer } from "../document/video_layer";
import { isAudioDriverType } from "./driver_regions";
import type { AnimationExportConfig } from "../export/flow";
import { visibleClip, type AudioSource } from "./audio_source";

export type AudioChoice = "none" | "video" | "project";

// The base video's file and the part of it the timeline plays, in seconds.
export interface BaseVideo {
  path: string;
  trimInSecs: number;
  trimOutSecs: number;
}

const finite = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

// The base video: a locked image layer first at the root whose source is a video file.
export function baseVideoOf(items: readonly StackItem[]): BaseVideo | null {
  const p = baseVideoLayer(items)?.parameters as Record<string, unknown> | undefined;
  if (!p || typeof p.videoPath !== "string" || !p.videoPath) return null;
  const fps = Math.max(1, finite(p.mediaFps) ?? 1);
  const frames = finite(p.frameCount) ?? 0;
  return { path: p.videoPath, trimInSecs: (finite(p.trimInFrame) ?? 0) / fps, trimOutSecs: (finite(p.trimOutFrame) ?? frames) / fps };
}

// GIF carries no sound; "Video audio" needs a base video with sound, "Project audio" a mixed
// file that is there. The last choice offered is the default.
export function audioChoices(source: AudioSource | null, format: string, videoHasAudio = false): { value: AudioChoice; label: string }[] {
  const none = { value: "none" as const, label: "None" };
  if (format === "gif") return [none];
  const video = videoHasAudio ? [{ value: "video" as const, label: "Video audio" }] : [];
  if (!source || source.kind !== "file" || !source.path || source.status === "missing") return [none, ...video];
  return [none, ...video, { value: "project", label: source.filename ?? "Project audio" }];
}

// The base video's own sound over the part of it the timeline plays.
export function videoAudio(video: BaseVideo, durationSecs: number): AnimationExportConfig["audio"] {
  if (!(durationSecs > 0)) return undefined;
  return { sourcePath: video.path, trimInSecs: video.trimInSecs, trimOutSecs: video.trimOutSecs, outputDurationSecs: durationSecs, enabled: true };
}

export function projectAudio(source: AudioSource, durationSecs: number): AnimationExportConfig["audio"] {
  if (!source.path || !(durationSecs > 0)) return undefined;
  const visible = visibleClip(source, durationSecs);
  if (!visible) return undefined;
  return {
    sourcePath: source.path,
    trimInSecs: visible.sourceStart,
    trimOutSecs: visible.sourceEnd,
    outputDurationSecs: durationSecs,
    enabled: true,
    ...(source.volume !== 1 ? { volume: source.volume } : {}),
    ...(visible.timelineStart > 0 ? { startOffsetSecs: visible.timelineStart } : {}),
  };
}

export const LIVE_DRIVERS_AT_BASELINE = "Live audio drivers export at baseline — record a take to bake.";

// Drivers of a live source have no keyframes of their own: an export renders them at rest.
export function liveDriversExportAtBaseline(source: AudioSource | null, project: AnimationProject): boolean {
  return source?.kind === "live" && regionsOf(project).some((r) => isAudioDriverType(r.presetType));
}
