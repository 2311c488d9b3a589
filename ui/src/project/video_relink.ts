// Relinking the clip of video layers: a located file must be the same video as the layers saved
// (rate, frame count, size, and room for each layer's trim), and every trim's ends must decode.
import { invoke, type Json } from "../bridge";
import type { Parameters } from "../document/tree";

// What the backend reports of a video file (its probe record); fields other than these are kept.
export interface VideoFacts {
  displayWidth?: number;
  displayHeight?: number;
  avgFrameRate?: number;
  nbFrames?: number;
  nbFramesDerived?: boolean;
  durationSecs?: number;
}

type Compare = (name: string, expected: number, actual: number) => string | null;

const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const usable = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

// A layer's trim as a half-open frame range; its end defaults to the layer's count, else the video's.
function trimOf(p: Parameters, videoFrames: number): [number, number] {
  const frames = num(p.frameCount, 0) > 0 ? num(p.frameCount, 0) : videoFrames;
  return [num(p.trimInFrame, 0), num(p.trimOutFrame, frames)];
}

// A layer that plays the clip: its parameters, whether it is the project's base video, and the
// values of its animated trim keyframes (none when its trim is not animated).
export interface ClipUser {
  id: string;
  parameters: Parameters;
  primary: boolean;
  trimKeyframes: readonly Json[];
}

export const INVALID_ANIMATED_TRIM = "An animated video trim has an invalid frame value.";

// The first problem of the candidate against the layers that use the clip, or null.
export function checkVideoCandidate(video: VideoFacts | undefined, users: readonly ClipUser[], compare: Compare): string | null {
  if (!video || !usable(video.nbFrames) || !usable(video.avgFrameRate) || !usable(video.durationSecs)) return "The selected file has no usable video stream.";
  for (const { parameters: p, primary } of users) {
    const checks: [string, number, number | undefined][] = [
      ["frame rate", num(p.mediaFps, 0), video.avgFrameRate],
      ...(video.nbFramesDerived ? [] : [["frame count", num(p.frameCount, 0), video.nbFrames] as [string, number, number]]),
      ["width", num(p.assetWidth, 0), video.displayWidth],
      ["height", num(p.assetHeight, 0), video.displayHeight],
    ];
    for (const [name, expected, actual] of checks) {
      const problem = compare(name, expected, actual ?? NaN);
      if (problem) return problem;
    }
    const [first, end] = trimOf(p, video.nbFrames);
    if (!(first >= 0 && first < end && end <= video.nbFrames))
      return primary ? "The selected video is shorter than the saved primary trim range." : "The selected video cannot cover a saved layer trim range.";
  }
  return null;
}

// The frames that must decode, ascending, once each: the first and last of every layer's trim,
// and the clip's own first and last for a layer whose trim is animated (it may reach any frame
// in between). A text when an animated trim holds no frame number.
export function relinkFrames(users: readonly ClipUser[], videoFrames: number): number[] | string {
  const frames = new Set<number>();
  for (const { parameters: p, trimKeyframes } of users) {
    const [first, end] = trimOf(p, videoFrames);
    frames.add(first).add(Math.max(first, end - 1));
    if (trimKeyframes.length === 0) continue;
    if (trimKeyframes.some((v) => typeof v !== "number" || !Number.isFinite(v))) return INVALID_ANIMATED_TRIM;
    frames.add(0).add(Math.max(0, videoFrames - 1));
  }
  return [...frames].sort((a, b) => a - b);
}

export async function checkRelinkFrames(videoId: string, frames: number[]): Promise<void> {
  for (let i = 0; i < frames.length; i += 256) await invoke("validate_project_relink_video_frames", { videoId, frames: frames.slice(i, i + 256) });
}

// The fields a video layer takes from the newly registered clip; a derived count keeps the
// layer's own.
export function videoRelinkPatch(path: string, filename: string, videoId: string, video: VideoFacts, layer: Parameters): Record<string, Json> {
  return {
    videoPath: path,
    videoFilename: filename,
    videoId,
    mediaFps: video.avgFrameRate ?? num(layer.mediaFps, 0),
    frameCount: video.nbFramesDerived ? num(layer.frameCount, video.nbFrames ?? 0) : (video.nbFrames ?? num(layer.frameCount, 0)),
    assetWidth: video.displayWidth ?? num(layer.assetWidth, 0),
    assetHeight: video.displayHeight ?? num(layer.assetHeight, 0),
  };
}
