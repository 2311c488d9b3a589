// What the "Export Animation" dialog shows and allows for a set of choices: the container and
// codec actually used, what blocks the export, the encoder's setting in words, the estimates and
// the size warning. Pure, so each combination is a row of a table.
import { effectiveDuration, frameCount, type AnimationProject } from "../animation/records";
import { estimateRate, explainEncoder, exportResolution, resolutionWarning, type EncoderExplanation, type RateEstimate, type ResolutionWarning } from "./estimates";
import { pickAnimationFormat, pickCodec, type AnimationFormat, type Codec } from "./options";

export interface AnimationChoices {
  ffmpeg: "checking" | "missing" | string; // the version text once found
  supportedFormats: readonly string[] | null; // null while asked
  rememberedFormat: AnimationFormat;
  format: AnimationFormat | null; // the user's pick, null until made
  offeredCodecs: readonly string[] | null; // for the format; null while asked
  codec: Codec;
  quality: number;
  canvas: { width: number; height: number };
  project: AnimationProject;
}

export interface Blocker {
  title: string;
  text: string;
}

export interface AnimationDialogModel {
  format: AnimationFormat;
  codec: Codec | null; // none for GIF
  blocker: Blocker | null;
  canExport: boolean;
  resolution: [number, number];
  warning: ResolutionWarning | null;
  encoder: EncoderExplanation;
  estimate: RateEstimate;
  totalFrames: number;
  duration: number;
  offersKeepFrames: boolean;
}

export const FFMPEG_MISSING: Blocker = { title: "FFmpeg not found", text: "FFmpeg is required for video export. Install FFmpeg and ensure it's on your system PATH." };

export function animationDialogModel(c: AnimationChoices): AnimationDialogModel {
  const format = c.format ?? pickAnimationFormat(c.rememberedFormat, c.supportedFormats ?? []);
  const codec = format === "gif" ? null : pickCodec(c.codec, c.offeredCodecs ?? []);
  let blocker: Blocker | null = null;
  if (c.ffmpeg === "missing") blocker = FFMPEG_MISSING;
  else if (format !== "gif" && c.offeredCodecs !== null && codec === null)
    blocker = { title: "No encoder available", text: `${format.toUpperCase()} needs a video encoder that this FFmpeg build does not advertise.` };
  const resolution = exportResolution(c.canvas.width, c.canvas.height);
  const duration = effectiveDuration(c.project);
  const ready = c.ffmpeg !== "checking" && c.supportedFormats !== null && (format === "gif" || c.offeredCodecs !== null);
  return {
    format,
    codec,
    blocker,
    canExport: ready && blocker === null,
    resolution,
    warning: resolutionWarning(resolution[0], resolution[1]),
    encoder: explainEncoder(format, codec, c.quality),
    estimate: estimateRate(format, codec, c.quality, resolution[0], resolution[1], c.project.frameRate, duration),
    totalFrames: frameCount(c.project),
    duration,
    offersKeepFrames: format !== "gif",
  };
}
