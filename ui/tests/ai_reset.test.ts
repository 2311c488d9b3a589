// "Reset" of the AI layers: the type's defaults return, the user's words, choices and result stay.
import { describe, expect, it } from "vitest";
import type { Json } from "../src/bridge";
import { findEffect } from "../src/effects/catalog";
import { resetAiParameters } from "../src/settings/ai_reset";

describe("resetting an AI layer", () => {
  it.each([
    {
      type: "ai_image",
      p: { prompt: "fox", model: "img:one", seed: 7, aspectRatio: "16:9", guidanceScale: 3, assetId: "a1", assetWidth: 8, generationHistory: [] },
      kept: { prompt: "fox", model: "img:one", seed: 7, assetId: "a1", assetWidth: 8, generationHistory: [] },
      gone: ["aspectRatio", "guidanceScale"],
    },
    {
      type: "ai_video",
      p: { prompt: "waves", videoModel: "vid:one", videoDuration: "10", generateAudio: false, videoId: "v1", trimInFrame: 4, opacityBoost: 2 },
      kept: { prompt: "waves", videoModel: "vid:one", videoDuration: "10", generateAudio: false, videoId: "v1", trimInFrame: 4 },
      gone: ["opacityBoost"],
    },
    {
      type: "ai_edit",
      p: { effectType: "upscale", model: "up:one", upscaleScale: "4", numInferenceSteps: 9, lastCacheKey: "k", assetId: "a1", negativePrompt: "" },
      kept: { effectType: "upscale", model: "up:one", lastCacheKey: "k", assetId: "a1" },
      gone: ["upscaleScale", "numInferenceSteps"],
    },
  ] as { type: string; p: Record<string, Json>; kept: Record<string, Json>; gone: string[] }[])("$type", ({ type, p, kept, gone }) => {
    const defaults = findEffect(type)!.defaults();
    const out = resetAiParameters(type, defaults, p);
    expect(out).toMatchObject({ ...defaults, ...kept });
    for (const key of gone) expect(out).not.toHaveProperty(key);
  });
});
