// The AI Video layer's choices, price and job input from its model, and the clip a result embeds.
import { describe, expect, it } from "vitest";
import type { Json } from "../src/bridge";
import { readCatalog } from "../src/settings/ai_catalog";
import { videoEstimate, videoInput, withVideoResult } from "../src/settings/ai_video";

const model = {
  modelId: "vid:one", operation: "video_generate", label: "Vid", description: "Clips", displayOrder: 1, supported: true, available: true, maxImages: 1,
  creditPricing: { kind: "video", options: [{ duration: "5", resolution: "720p", generateAudio: true, credits: 40 }, { duration: "5", resolution: "720p", generateAudio: false, credits: 30 }, { duration: "10", resolution: "720p", generateAudio: true, credits: 80 }] },
  capabilities: { prompt: { required: true, minLength: 1, maxLength: 500 }, negativePrompt: false, seed: true, generateAudio: true, aspectRatio: { values: ["16:9", "9:16"], default: "16:9", style: "ratio" }, duration: { values: ["5", "10"], default: "5" }, resolution: { values: ["720p"], default: "720p" }, scale: false },
  dimensions: { minWidth: 720, maxWidth: 1280, minHeight: 720, maxHeight: 1280, stepSize: 8, minPixels: 0, presets: [{ value: "16:9", label: "Wide", width: 1280, height: 720 }, { value: "9:16", label: "Tall", width: 720, height: 1280 }] },
};
const m = readCatalog({ schemaVersion: 1, catalogVersion: "c1", pricingVersion: "p1", available: true, defaults: { video_generate: "vid:one" }, models: [model] }).models[0];

describe("an AI video's price, input and result", () => {
  it.each([
    { p: {}, credits: 40 },
    { p: { generateAudio: false }, credits: 30 },
    { p: { videoDuration: "10" }, credits: 80 },
    { p: { videoDuration: "10", generateAudio: false }, credits: null },
    { p: { videoDuration: "7" }, credits: 40 }, // a value the model does not offer falls back to its default
  ] as { p: Record<string, Json>; credits: number | null }[])("prices $p", ({ p, credits }) => expect(videoEstimate(m, p)).toBe(credits));

  it("sends the model's choices, audio on unless set off, and a seed only above 0", () => {
    expect(videoInput(m, { seed: 0, videoAspectRatio: "9:16" }, "waves")).toEqual({ operation: "video_generate", modelId: "vid:one", prompt: "waves", duration: "5", aspectRatio: "9:16", resolution: "720p", generateAudio: true });
    expect(videoInput(m, { seed: 12, generateAudio: false }, "waves")).toMatchObject({ seed: 12, generateAudio: false });
  });

  it("embeds the clip from frame 0 to its count on the timeline and drops an image result", () => {
    const p = withVideoResult({ assetId: "old", generationHistory: [], prompt: "waves" }, { kind: "video", videoId: "v1", videoPath: "/private/v1.mp4", filename: "v1.mp4", mime: "video/mp4", width: 1280, height: 720, fps: 24, frameCount: 120, metadata: { hasAudio: true } });
    expect(p).toMatchObject({ sourceKind: "video", videoId: "v1", assetWidth: 1280, mediaFps: 24, trimInFrame: 0, trimOutFrame: 120, videoLoop: false, clipVisibilityLinked: true, timelineStartSec: 0, videoTimeMode: "timeline", generatedVideoEmbedded: true, videoHasAudio: true, prompt: "waves" });
    expect(["assetId" in p, "generationHistory" in p]).toEqual([false, false]);
  });
});
