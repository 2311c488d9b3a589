// "Generate" on an AI Image layer: the checks, one generation per account, project and layer at a
// time (the registry panels watch), the flow, and the result written into the layer that asked,
// only while the same project and account are current.
import { findItem } from "../document/tree";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { chosenModelId, imageEstimate, imageInput, unavailableReason, withImageResult } from "../settings/ai_image";
import { editClipLayer } from "../animation_actions";
import { $generating, reportGenerationFailure, runGeneration } from "./ai_runs";

const TARGET = "quorvane::ui::ai-image";
const report = (failure: string, model: string | null) => reportGenerationFailure(failure, model, { scope: "ai-image-generate", title: "AI Image generation failed", target: TARGET });

const warn = (title: string) => raiseNotice({ severity: "warning", title, target: TARGET });

export async function generateImage(layerId: string, submitted?: string): Promise<void> {
  if ($generating.get()[layerId] !== undefined) return;
  const editor = services.editor;
  const doc = editor.document;
  const layer = findItem(doc.items, layerId);
  if (layer?.kind !== "effect" || layer.type !== "ai_image") return;
  const p = layer.parameters;
  const credits = services.credits.$state.get();
  const modelId = chosenModelId(p, credits.catalog, "image_generate");
  const model = credits.catalog?.models.find((m) => m.modelId === modelId);
  const estimate = imageEstimate(model, p);
  if (estimate === null) return;
  if (!modelId || !model) return warn("Pick a model first.");
  const prompt = (submitted ?? (typeof p.prompt === "string" ? p.prompt : "")).trim();
  if (model.capabilities.prompt.required && prompt.length < model.capabilities.prompt.minLength) return warn("Enter a prompt first.");
  const accountId = services.credits.account();
  const reason = unavailableReason(accountId, credits, modelId);
  if (reason) return warn(reason);
  if (doc.source === null) return warn("Open a project first.");
  const source = doc.source;
  const contextChanged = () => {
    const now = editor.document;
    const still = findItem(now.items, layerId);
    return now.source !== source || services.credits.account() !== accountId || still?.kind !== "effect" || still.type !== "ai_image";
  };
  await runGeneration(layerId, "Generating image…", TARGET, async ({ requestId, jobMade }) => {
    const input = imageInput(model, p, prompt);
    const result = await services.generation.run({ input, requestId, creditCap: estimate, contextChanged, jobMade });
    if (result.kind !== "image") throw new Error("AI_CREDITS_INVALID_RESULT");
    if (contextChanged()) throw new Error("AI_CREDITS_CONTEXT_CHANGED");
    const now = findItem(editor.document.items, layerId);
    if (now?.kind !== "effect") return;
    const parameters = { ...withImageResult(now.parameters, result, modelId, prompt, Date.now()), model: modelId, prompt: typeof now.parameters.prompt === "string" ? now.parameters.prompt : prompt };
    editClipLayer(layerId, parameters, "Generated AI image", "release");
    raiseNotice({ severity: "info", title: `Generated ${result.width}×${result.height} image.`, target: TARGET });
  }, (failure) => report(failure, modelId));
}
