// "Generate" on an AI Edit layer (edit or upscale): the checks, the layer's input rendered at full
// scale and sent with the job, and the result written into the layer with the generation key
// that later tells it is stale, only while the same project, account, layer and mode are current.
import { updateEffect } from "../document/layer_ops";
import { findItem } from "../document/tree";
import { edit } from "../document_actions";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { editEstimate, editFactor, editInput, editKey, editModeOf, withEditResult } from "../settings/ai_edit";
import { chosenModelId, unavailableReason } from "../settings/ai_image";
import { $generating, reportGenerationFailure, runGeneration } from "./ai_runs";
import { layerUpstreamHash, renderInputPng } from "./smart_select_session";

const EDIT_TARGET = "quorvane::ui::ai-edit";
const editWarn = (title: string) => raiseNotice({ severity: "warning", title, target: EDIT_TARGET });

// The last rendered source per layer: its size stands for the source while its hash is current.
const lastSource = new Map<string, { hash: string; width: number; height: number }>();

export function editSourceSize(layerId: string): { width: number; height: number } | null {
  const doc = services.editor.document;
  if (doc.source === null) return null;
  const last = lastSource.get(layerId);
  return last && last.hash === layerUpstreamHash(doc, layerId) ? last : doc.canvas;
}

export const operationOf = (p: { readonly effectType?: unknown }) => (p.effectType === "upscale" ? "image_upscale" : "image_edit");

export async function generateEdit(layerId: string, submitted?: string): Promise<void> {
  if ($generating.get()[layerId] !== undefined) return;
  const editor = services.editor;
  const doc = editor.document;
  const layer = findItem(doc.items, layerId);
  if (layer?.kind !== "effect" || layer.type !== "ai_edit") return;
  const p = layer.parameters;
  const mode = editModeOf(p);
  const credits = services.credits.$state.get();
  const modelId = chosenModelId(p, credits.catalog, operationOf(p));
  const model = credits.catalog?.models.find((m) => m.modelId === modelId);
  const estimate = editEstimate(model, p, editSourceSize(layerId));
  if (estimate === null) return;
  if (!modelId || !model) return editWarn("Pick a model first.");
  const prompt = (submitted ?? (typeof p.prompt === "string" ? p.prompt : "")).trim();
  if (model.capabilities.prompt.required && prompt.length < model.capabilities.prompt.minLength) return editWarn("Enter a prompt first.");
  const accountId = services.credits.account();
  const reason = unavailableReason(accountId, credits, modelId);
  if (reason) return editWarn(reason);
  if (doc.source === null) return editWarn("No upstream image available — load a source image first.");
  const source = doc.source;
  const contextChanged = () => {
    const now = editor.document;
    const still = findItem(now.items, layerId);
    return now.source !== source || services.credits.account() !== accountId || still?.kind !== "effect" || still.type !== "ai_edit" || editModeOf(still.parameters) !== mode;
  };
  const scope = mode === "upscale" ? { scope: "ai-upscale-generate", title: "AI Upscale generation failed" } : { scope: "ai-edit-generate", title: "AI Edit generation failed" };
  await runGeneration(layerId, mode === "upscale" ? "Upscaling image…" : "Generating edit…", EDIT_TARGET, async ({ requestId, jobMade }) => {
    const hash = layerUpstreamHash(doc, layerId);
    const negative = typeof p.negativePrompt === "string" ? p.negativePrompt.trim() : "";
    const key = editKey({ ...p, prompt, negativePrompt: negative, model: modelId }, hash);
    const input = await renderInputPng(layerId);
    if (contextChanged()) throw new Error("GENAI_CANCELLED: context changed");
    lastSource.set(layerId, { hash, width: input.width, height: input.height });
    const result = await services.generation.run({ input: editInput(model, p, prompt), requestId, creditCap: estimate, sourceImageB64: input.png, contextChanged, jobMade });
    if (result.kind !== "image") throw new Error("AI_CREDITS_INVALID_RESULT");
    if (contextChanged()) throw new Error("AI_CREDITS_CONTEXT_CHANGED");
    const now = findItem(editor.document.items, layerId);
    if (now?.kind !== "effect") return;
    const parameters = { ...withEditResult(now.parameters, result, modelId, prompt, model.capabilities.negativePrompt ? negative : null, key, Date.now(), editFactor(model, p)), model: modelId };
    edit((d) => {
      const e = updateEffect(d, layerId, { parameters });
      return e && { ...e, label: mode === "upscale" ? "Upscaled image" : "Generated AI edit" };
    });
    raiseNotice({ severity: "info", title: mode === "upscale" ? `Upscaled image to ${result.width}×${result.height}.` : `Generated ${result.width}×${result.height} edit.`, target: EDIT_TARGET });
  }, (failure) => {
    if (!contextChanged()) reportGenerationFailure(failure, modelId, { ...scope, target: EDIT_TARGET });
  });
}
