// Parameter keys only the page reads (the generation settings and history of the AI layers): they
// stay in the document and its saved project, and are left out of the records renders are made
// from. `outputKind` is the page's own mark of an AI layer's kind; no backend record reads it.
const AI_MEDIA = [
  "outputKind", "model", "videoModel", "prompt", "negativePrompt", "aspectRatio", "videoAspectRatio", "videoDuration",
  "videoResolution", "generateAudio", "seed", "numInferenceSteps", "guidanceScale", "safetyTolerance", "lastCacheKey",
  "costEstimate", "generationHistory", "generatedVideoEmbedded", "videoHasAudio",
];

const AI_EDIT = [
  "outputKind", "model", "prompt", "negativePrompt", "seed", "numInferenceSteps", "guidanceScale", "safetyTolerance", "upscaleScale",
  "lastCacheKey", "costEstimate", "generationHistory",
];
const AI_OUTPAINT = [
  "outputKind", "model", "prompt", "sizeMode", "paddingTop", "paddingRight", "paddingBottom", "paddingLeft", "targetWidth", "targetHeight",
  "targetAspectPreset", "targetAspectOrientation", "targetAnchor", "seed", "lockAspect", "lastCacheKey", "costEstimate", "generationHistory",
];

export const PAGE_ONLY_KEYS: Readonly<Record<string, readonly string[]>> = { ai_image: AI_MEDIA, ai_video: AI_MEDIA, ai_edit: AI_EDIT, ai_outpaint: AI_OUTPAINT };
