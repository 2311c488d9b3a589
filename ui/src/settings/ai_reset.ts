// "Reset" of an AI Image, Video or Edit layer: the type's defaults laid over its parameters,
// keeping what the user wrote and chose and the result the layer holds.
import type { Json } from "../bridge";

type Params = { readonly [key: string]: Json };

const RESULT = ["sourceKind", "assetId", "assetWidth", "assetHeight", "assetFilename", "assetMime", "costEstimate", "generationHistory"];
const CLIP = [
  "videoModel", "videoAspectRatio", "videoDuration", "videoResolution", "generateAudio", "videoId", "videoPath", "videoFilename", "videoHasAudio",
  "videoMetadata", "mediaFps", "frameCount", "trimInFrame", "trimOutFrame", "videoLoop", "clipVisibilityLinked", "timelineStartSec", "videoTimeMode",
  "videoPositionSec", "generatedVideoEmbedded",
];
const KEPT: Readonly<Record<string, readonly string[]>> = {
  ai_image: ["prompt", "negativePrompt", "model", "seed", ...RESULT],
  ai_video: ["prompt", "seed", ...RESULT, ...CLIP],
  ai_edit: ["prompt", "negativePrompt", "model", "seed", "effectType", "lastCacheKey", ...RESULT],
};

export function resetAiParameters(type: string, defaults: Params, p: Params): { [key: string]: Json } {
  const out: { [key: string]: Json } = { ...defaults };
  for (const key of KEPT[type] ?? []) if (p[key] !== undefined) out[key] = p[key];
  return out;
}
