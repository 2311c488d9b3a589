// What the AI Image panel decides from the catalogue and the layer, as pure functions: the models
// it offers, why a model cannot be used, the estimate, the job input and the result's history.
import type { Json } from "../bridge";
import type { AiCatalog, AiModel, Operation } from "./ai_catalog";
import { estimateCredits } from "./ai_catalog";
import type { CreditsState } from "./ai_credits";
import type { ImageResult } from "./ai_generation";

type Params = { readonly [key: string]: Json };

export const HISTORY_LIMIT = 20;
export const HISTORY_PROMPT_CHARS = 200;

export const modelsFor = (catalog: AiCatalog | null, operation: Operation): AiModel[] =>
  (catalog?.models ?? []).filter((m) => m.operation === operation).sort((a, b) => a.displayOrder - b.displayOrder);

// The layer's model: its own, else the catalogue's default for the operation.
export function chosenModelId(p: Params, catalog: AiCatalog | null, operation: Operation): string | null {
  return typeof p.model === "string" && p.model !== "" ? p.model : (catalog?.defaults[operation] ?? null);
}

// Why the model cannot generate, or null when it can.
export function unavailableReason(signedInAccount: string | null, credits: CreditsState, modelId: string | null): string | null {
  if (!signedInAccount) return "Sign in to use quorvane AI.";
  const mine = credits.accountId === signedInAccount;
  if (!mine || !credits.catalog) return credits.busy ? "Loading AI model availability." : "Refresh AI credits in Settings to load model availability.";
  if (credits.wallet?.suspendedReason) return "AI credits are suspended. Open AI credits in Settings for account details.";
  if (!credits.catalog.available) return "quorvane AI is unavailable.";
  const m = credits.catalog.models.find((x) => x.modelId === modelId);
  if (!m) return "Refresh AI credits in Settings to update model availability.";
  return m.supported && m.available ? null : "This model is unavailable.";
}

const aspectOf = (m: AiModel, p: Params) => (m.capabilities.aspectRatio ? (typeof p.aspectRatio === "string" && m.capabilities.aspectRatio.values.includes(p.aspectRatio) ? p.aspectRatio : m.capabilities.aspectRatio.default) : null);

// The output size: the preset of the chosen (else default) aspect, or the first preset of a
// model without an aspect choice; null when the model names no such preset.
export function outputSize(m: AiModel, p: Params): { width: number; height: number } | null {
  const presets = m.dimensions?.presets ?? [];
  const aspect = aspectOf(m, p);
  const preset = aspect === null ? presets[0] : presets.find((x) => x.value === aspect);
  return preset ? { width: preset.width, height: preset.height } : null;
}

export function imageEstimate(m: AiModel | undefined, p: Params): number | null {
  if (!m) return null;
  const size = outputSize(m, p);
  return estimateCredits(m, { pixels: size ? size.width * size.height : undefined });
}

export const costLine = (estimate: number | null): string => (estimate === null ? "— credits" : `~${estimate.toLocaleString()} ${estimate === 1 ? "credit" : "credits"}`);

const numberOr = (v: Json | undefined, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);

// The job input of an image generation; throws the service's code when the size is unknown.
export function imageInput(m: AiModel, p: Params, prompt: string): Record<string, unknown> & { operation: string; modelId: string } {
  const size = outputSize(m, p);
  if (!size) throw new Error("AI_CREDITS_INVALID_QUOTE_INPUT");
  const c = m.capabilities;
  const input: Record<string, unknown> & { operation: string; modelId: string } = { operation: "image_generate", modelId: m.modelId, prompt, ...size, numImages: 1 };
  if (c.aspectRatio) input.aspectRatio = aspectOf(m, p);
  return { ...input, ...takenInputs(m, p) };
}

// What a model takes besides its prompt: a seed above 0, a negative prompt that is not blank
// (trimmed), and its numeric parameters (the layer's, else the model's defaults).
export function takenInputs(m: AiModel, p: Params): Record<string, unknown> {
  const c = m.capabilities;
  const out: Record<string, unknown> = {};
  const seed = numberOr(p.seed, 0);
  if (c.seed && seed > 0) out.seed = seed;
  const negative = typeof p.negativePrompt === "string" ? p.negativePrompt.trim() : "";
  if (c.negativePrompt && negative !== "") out.negativePrompt = negative;
  for (const key of ["numInferenceSteps", "guidanceScale", "safetyTolerance"] as const) if (c[key]) out[key] = numberOr(p[key], c[key]!.default);
  return out;
}

// The first reason Generate is off, or null.
export function generateBlocked(m: AiModel | undefined, modelId: string | null, reason: string | null, estimate: number | null, prompt: string, running: boolean): string | null {
  if (running) return "Generating…";
  if (!modelId) return "Pick a model";
  if (reason) return reason;
  if (estimate === null) return "Credit cost is unavailable. Refresh AI credits in Settings.";
  if (m && m.capabilities.prompt.required && prompt.trim().length < m.capabilities.prompt.minLength) return "Enter a prompt first.";
  return null;
}

export interface HistoryEntry {
  assetId: string;
  assetWidth: number;
  assetHeight: number;
  assetFilename: string;
  assetMime: string;
  seed: number | null;
  prompt: string;
  model: string;
  timestamp: number;
  costEstimate: number;
  creditsCharged: number;
}

export function readHistory(v: Json | undefined): HistoryEntry[] {
  return Array.isArray(v) ? (v.filter((e) => e !== null && typeof e === "object" && !Array.isArray(e) && typeof (e as { assetId?: unknown }).assetId === "string") as unknown as HistoryEntry[]) : [];
}

// The history with a result put first (at most 20 kept, the prompt cut to 200 characters).
export function historyWith(p: Params, r: ImageResult, model: string, prompt: string, now: number, costEstimate = r.costEstimate, extra: { [key: string]: Json } = {}): Json {
  const entry = {
    assetId: r.assetId,
    assetWidth: r.width,
    assetHeight: r.height,
    assetFilename: r.filename,
    assetMime: r.mime,
    seed: r.seed ?? numberOr(p.seed, 0),
    prompt: [...prompt].slice(0, HISTORY_PROMPT_CHARS).join(""),
    model,
    timestamp: now,
    costEstimate,
    creditsCharged: r.creditsCharged,
    ...extra,
  };
  return [entry, ...readHistory(p.generationHistory)].slice(0, HISTORY_LIMIT) as unknown as Json;
}

// The result's asset fields as the layer stores them.
export const assetFields = (r: ImageResult) => ({ assetId: r.assetId, assetWidth: r.width, assetHeight: r.height, assetFilename: r.filename, assetMime: r.mime });

// The layer's parameters with a result: its asset fields, the entry first in the history (at most
// 20 kept) and the clip timing of a still image.
export function withImageResult(p: Params, r: ImageResult, model: string, prompt: string, now: number): { [key: string]: Json } {
  const history = historyWith(p, r, model, prompt, now);
  const { videoId: _v, videoPath: _p, videoFilename: _f, videoMetadata: _m, ...rest } = p;
  return {
    ...rest,
    sourceKind: "image",
    ...assetFields(r),
    costEstimate: r.costEstimate,
    clipVisibilityLinked: false,
    generatedVideoEmbedded: false,
    generationHistory: history,
  };
}

// The parameters without one history entry; an emptied history is removed.
export function withoutHistoryEntry(p: Params, assetId: string): { [key: string]: Json } {
  const left = readHistory(p.generationHistory).filter((e) => e.assetId !== assetId);
  const { generationHistory: _h, ...rest } = p;
  return left.length > 0 ? { ...rest, generationHistory: left as unknown as Json } : rest;
}
