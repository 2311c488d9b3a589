// The AI Video layer's choices, price and job input from its model, and the clip a result embeds.
import { describe, expect, it } from "vitest";
import { freshPanelPage } from "./ai_panel_fixture";
import type { Json } from "../src/bridge";
import { releaseClipVisibility, syncClipVisibility } from "../src/animation/clip_visibility";
import { regionsOf, regenerateRegion } from "../src/animation/preset_regions";
import { createProject, type AnimationProject } from "../src/animation/records";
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

describe("the clip region of a linked video layer", () => {
  const clip = { clipVisibilityLinked: true, mediaFps: 24, frameCount: 48, trimInFrame: 0, trimOutFrame: 48, timelineStartSec: 0 };
  const project = createProject("p", 10, 24, new Date(0));
  const shown = (a: AnimationProject) => {
    const region = regionsOf(a).find((r) => r.source === "clip-visibility");
    const track = a.tracks.find((t) => t.effectId === "v" && t.parameterPath === "enabled");
    return { span: region && [region.startTime, region.endTime], keys: track?.keyframes.map((k) => [k.timestamp, k.value]) };
  };
  it.each([
    { name: "covers the clip from the timeline's start", p: clip, span: [0, 2], keys: [[0, true], [2, false]] },
    { name: "hides the layer until a later start, for the trimmed length", p: { ...clip, timelineStartSec: 1.5, trimInFrame: 12 }, span: [1.5, 3], keys: [[0, false], [1.5, true], [3, false]] },
    { name: "runs to the project's end when the clip loops", p: { ...clip, videoLoop: true }, span: [0, 10], keys: [[0, true], [10, false]] },
    { name: "is not made for an unlinked clip", p: { ...clip, clipVisibilityLinked: false }, span: undefined, keys: undefined },
  ])("$name", ({ p, span, keys }) => expect(shown(syncClipVisibility(project, "v", p, false))).toEqual({ span, keys }));

  it("follows the clip's timing until the user changes it; linking anew replaces it; an image releases it", () => {
    const linked = syncClipVisibility(project, "v", clip, true);
    const moved = syncClipVisibility(linked, "v", { ...clip, timelineStartSec: 4 }, false);
    expect([shown(moved).span, regionsOf(moved).length]).toEqual([[4, 6], 1]);
    const id = regionsOf(moved)[0].id;
    const touched = regenerateRegion(moved, id, { endTime: 8 })!.project;
    expect(shown(syncClipVisibility(touched, "v", { ...clip, timelineStartSec: 5 }, false)).span).toEqual([4, 8]);
    expect(shown(syncClipVisibility(touched, "v", clip, true)).span).toEqual([0, 2]);
    expect(shown(syncClipVisibility(moved, "v", { ...clip, clipVisibilityLinked: false }, false)).span).toBeUndefined();
    const released = releaseClipVisibility(moved, "v");
    expect([regionsOf(released)[0].userModified, shown(syncClipVisibility(released, "v", { ...clip, timelineStartSec: 1 }, false)).span]).toEqual([true, [4, 6]]);
  });
});

describe("the AI Video panel's clip controls", () => {
  it("trim the clip and move its region in one step", async () => {
    freshPanelPage();
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { PropertiesPanel } = await import("../src/editor/panels");
    const clip = withVideoResult({ prompt: "sea" }, { kind: "video", videoId: "v1", videoPath: "/g/v1.mp4", filename: "v1.mp4", metadata: {}, width: 64, height: 36, mime: "video/mp4", fps: 24, frameCount: 48 });
    const item = { kind: "effect", id: "v", name: "AI Video", type: "ai_video", enabled: true, order: 0, parameters: clip, blendMode: "normal", opacity: 1 } as const;
    const linked = syncClipVisibility(createProject("p", 10, 24), "v", clip, true);
    services.editor.reset({ ...documentFromImage("/p.png", 64, 36), items: [item], selectedEffectIds: ["v"], selectedEffectId: "v", animation: linked });
    services.editor.$document.subscribe(() => render(h(PropertiesPanel, { document: services.editor.document }), document.getElementById("root")!));
    const trimOut = document.querySelector<HTMLInputElement>('[data-testid="clip-trimOutFrame"]')!;
    expect([trimOut.value, trimOut.max]).toEqual(["48", "48"]);
    trimOut.value = "24";
    trimOut.dispatchEvent(new Event("change"));
    const region = () => regionsOf(services.editor.document.animation!)[0];
    expect([(services.editor.document.items[0] as { parameters: Record<string, Json> }).parameters.trimOutFrame, region().endTime]).toEqual([24, 1]);
    services.editor.undo();
    expect([(services.editor.document.items[0] as { parameters: Record<string, Json> }).parameters.trimOutFrame, region().endTime]).toEqual([48, 2]);
  });
});
