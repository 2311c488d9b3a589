// "Generate" on an AI Video layer: the checks, one generation per layer at a time, and the clip
// embedded in the layer that asked, only while the same project and account are current.
import { findItem } from "../document/tree";
import { editClipLayer } from "../animation_actions";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { unavailableReason } from "../settings/ai_image";
import { videoEstimate, videoInput, withVideoResult } from "../settings/ai_video";
import { $generating, reportGenerationFailure, runGeneration } from "./ai_runs";

// The image and video panels share one log target.
const VIDEO_TARGET = "quorvane::ui::ai-image";
const videoWarn = (title: string) => raiseNotice({ severity: "warning", title, target: VIDEO_TARGET });

export const videoModelId = (p: { readonly videoModel?: unknown }, defaults: Partial<Record<string, string | null>> | undefined) =>
  typeof p.videoModel === "string" && p.videoModel !== "" ? p.videoModel : (defaults?.video_generate ?? null);

export async function generateVideo(layerId: string, submitted?: string): Promise<void> {
  if ($generating.get()[layerId] !== undefined) return;
  const editor = services.editor;
  const doc = editor.document;
  const layer = findItem(doc.items, layerId);
  if (layer?.kind !== "effect" || layer.type !== "ai_video") return;
  const p = layer.parameters;
  const credits = services.credits.$state.get();
  const modelId = videoModelId(p, credits.catalog?.defaults);
  const model = credits.catalog?.models.find((m) => m.modelId === modelId);
  const estimate = videoEstimate(model, p);
  if (estimate === null) return;
  if (!modelId || !model) return videoWarn("Pick a video model first.");
  const prompt = (submitted ?? (typeof p.prompt === "string" ? p.prompt : "")).trim();
  if (model.capabilities.prompt.required && prompt.length < model.capabilities.prompt.minLength) return videoWarn("Enter a prompt first.");
  const accountId = services.credits.account();
  const reason = unavailableReason(accountId, credits, modelId);
  if (reason) return videoWarn(reason);
  if (doc.source === null) return videoWarn("Open a project first.");
  const source = doc.source;
  const contextChanged = () => {
    const now = editor.document;
    const still = findItem(now.items, layerId);
    return now.source !== source || services.credits.account() !== accountId || still?.kind !== "effect" || still.type !== "ai_video";
  };
  await runGeneration(layerId, "Generating video…", VIDEO_TARGET, async ({ requestId, jobMade }) => {
    const result = await services.generation.run({ input: videoInput(model, p, prompt), requestId, creditCap: estimate, contextChanged, jobMade });
    if (result.kind !== "video") throw new Error("AI_CREDITS_INVALID_RESULT");
    if (contextChanged()) throw new Error("AI_CREDITS_CONTEXT_CHANGED");
    const now = findItem(editor.document.items, layerId);
    if (now?.kind !== "effect") return;
    editClipLayer(layerId, { ...withVideoResult(now.parameters, result), videoModel: modelId }, "Generated AI video", "link");
    raiseNotice({ severity: "info", title: `Generated ${result.width}×${result.height} video.`, target: VIDEO_TARGET });
  }, (failure) => reportGenerationFailure(failure, modelId, { scope: "ai-video-generate", title: "AI Video generation failed", target: VIDEO_TARGET }));
}
