// What the AI Video panel decides from the catalogue and the layer, as pure functions: the
// model's choices (the layer's, else the model's defaults), the estimate, the job input and the
// layer's parameters with an embedded generated clip.
import type { Json } from "../bridge";
import type { AiModel, ValueList } from "./ai_catalog";
import { estimateCredits } from "./ai_catalog";
import type { GenerationInput, VideoResult } from "./ai_generation";

type Params = { readonly [key: string]: Json };

const pick = (list: ValueList | false, v: Json | undefined): string | null => (list ? (typeof v === "string" && list.values.includes(v) ? v : list.default) : null);

export function videoChoices(m: AiModel, p: Params) {
  const c = m.capabilities;
  return {
    duration: pick(c.duration, p.videoDuration),
    resolution: pick(c.resolution, p.videoResolution),
    aspectRatio: pick(c.aspectRatio, p.videoAspectRatio),
    generateAudio: c.generateAudio ? p.generateAudio !== false : null,
  };
}

export function videoEstimate(m: AiModel | undefined, p: Params): number | null {
  if (!m) return null;
  const v = videoChoices(m, p);
  return estimateCredits(m, { duration: v.duration ?? undefined, resolution: v.resolution ?? undefined, generateAudio: v.generateAudio ?? undefined });
}

export function videoInput(m: AiModel, p: Params, prompt: string): GenerationInput {
  const v = videoChoices(m, p);
  const input: GenerationInput = { operation: "video_generate", modelId: m.modelId, prompt };
  if (v.duration !== null) input.duration = v.duration;
  if (v.aspectRatio !== null) input.aspectRatio = v.aspectRatio;
  if (v.resolution !== null) input.resolution = v.resolution;
  const seed = typeof p.seed === "number" ? p.seed : 0;
  if (m.capabilities.seed && seed > 0) input.seed = seed;
  if (v.generateAudio !== null) input.generateAudio = v.generateAudio;
  return input;
}

// The clip embedded in the layer, played from its start on the timeline; no asset, no history.
export function withVideoResult(p: Params, r: VideoResult): { [key: string]: Json } {
  const { assetId: _a, generationHistory: _h, ...rest } = p;
  return {
    ...rest,
    sourceKind: "video",
    videoId: r.videoId,
    videoPath: r.videoPath,
    videoFilename: r.filename,
    videoHasAudio: (r.metadata as { hasAudio?: unknown }).hasAudio === true,
    videoMetadata: r.metadata as { [key: string]: Json },
    assetWidth: r.width,
    assetHeight: r.height,
    assetFilename: r.filename,
    assetMime: r.mime,
    mediaFps: r.fps,
    frameCount: r.frameCount,
    trimInFrame: 0,
    trimOutFrame: r.frameCount,
    videoLoop: false,
    clipVisibilityLinked: true,
    timelineStartSec: 0,
    videoTimeMode: "timeline",
    videoPositionSec: 0,
    generatedVideoEmbedded: true,
  };
}
