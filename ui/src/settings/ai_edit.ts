// The AI Edit layer's generation key and staleness, as pure functions: the key names the image
// that reached the layer and every input of the generation, so a change to either shows "STALE".
import type { Json } from "../bridge";
import { estimateCredits, type AiModel } from "./ai_catalog";
import { assetFields, historyWith, takenInputs } from "./ai_image";
import type { GenerationInput, ImageResult } from "./ai_generation";

type Params = { readonly [key: string]: Json };

const numOrNull = (v: Json | undefined) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const trimmed = (v: Json | undefined) => (typeof v === "string" ? v.trim() : "");

export const editModeOf = (p: Params): "edit" | "upscale" => (p.effectType === "upscale" ? "upscale" : "edit");

export function editKey(p: Params, upstreamHash: string): string {
  const negative = trimmed(p.negativePrompt);
  return JSON.stringify({
    upstreamHash,
    upscaleScale: typeof p.upscaleScale === "string" || typeof p.upscaleScale === "number" ? p.upscaleScale : null,
    model: typeof p.model === "string" ? p.model : null,
    prompt: trimmed(p.prompt),
    negativePrompt: negative === "" ? null : negative,
    seed: numOrNull(p.seed),
    numInferenceSteps: numOrNull(p.numInferenceSteps),
    guidanceScale: numOrNull(p.guidanceScale),
    safetyTolerance: numOrNull(p.safetyTolerance),
  });
}

// A stored result whose key no longer matches what the layer would send now.
export const isStale = (p: Params, currentKey: string): boolean => typeof p.lastCacheKey === "string" && p.lastCacheKey !== currentKey;

// The upscale factor: the layer's when the model offers it, else the model's default; 1 for an
// edit or a model without a scale choice.
const scaleValue = (m: AiModel, p: Params): string | null => {
  const scale = m.capabilities.scale;
  if (!scale) return null;
  const chosen = typeof p.upscaleScale === "string" || typeof p.upscaleScale === "number" ? String(p.upscaleScale) : "";
  return scale.values.includes(chosen) ? chosen : scale.default;
};

export function editFactor(m: AiModel, p: Params): number {
  const f = editModeOf(p) === "upscale" ? Number(scaleValue(m, p) ?? 1) : 1;
  return Number.isFinite(f) && f > 0 ? f : 1;
}

export const editEstimate = (m: AiModel | undefined, p: Params, source: { width: number; height: number } | null): number | null => {
  if (!m || !source) return null;
  const f = editFactor(m, p);
  return estimateCredits(m, { pixels: Math.round(source.width * f) * Math.round(source.height * f) });
};

// The job input of an edit or an upscale.
export function editInput(m: AiModel, p: Params, prompt: string): GenerationInput {
  const c = m.capabilities;
  if (editModeOf(p) === "edit") return { operation: "image_edit", modelId: m.modelId, prompt, ...takenInputs(m, p) };
  const input: GenerationInput = { operation: "image_upscale", modelId: m.modelId, prompt: c.prompt.maxLength > 0 && prompt.trim() !== "" ? prompt : "" };
  if (c.scale) input.scale = scaleValue(m, p);
  const seed = typeof p.seed === "number" ? p.seed : 0;
  if (c.seed && seed > 0) input.seed = seed;
  return input;
}

// The layer's parameters with an edit's result: first in the history, the asset fields, the key.
// The negative prompt is the one the generation used (null: the model takes none; kept as stored).
export function withEditResult(p: Params, r: ImageResult, model: string, startedPrompt: string, startedNegative: string | null, key: string, now: number, factor: number): { [key: string]: Json } {
  const stored = typeof p.prompt === "string" ? p.prompt : "";
  const { negativePrompt: _n, ...rest } = p;
  const base = startedNegative === null ? p : startedNegative === "" ? rest : { ...rest, negativePrompt: startedNegative };
  const out: { [key: string]: Json } = { ...base, ...assetFields(r), prompt: stored.trim() === startedPrompt ? startedPrompt : stored, lastCacheKey: key, costEstimate: 0, generationHistory: historyWith(p, r, model, startedPrompt, now, 0) };
  if (editModeOf(p) === "upscale" && p.upscaleScale === undefined) out.upscaleScale = String(factor);
  return out;
}
