// "Generate" on an AI Outpaint layer: the checks, the layer's input rendered at full scale, the
// paddings its size mode asks of that input, and the result with its geometry and generation key,
// only while the same project, account and layer are current. Failures are fatal notices.
import type { Json } from "../bridge";
import { updateEffect } from "../document/layer_ops";
import { findItem } from "../document/tree";
import { edit } from "../document_actions";
import { raiseNotice } from "../notices";
import { services } from "../services";
import type { AiModel } from "../settings/ai_catalog";
import { estimateCredits } from "../settings/ai_catalog";
import { assetFields, chosenModelId, historyWith, unavailableReason } from "../settings/ai_image";
import { alphaBounds, cropPixels, outpaintGeometry, outpaintKey, outpaintPaddings, sizeModeOf, totalGrowth } from "../settings/ai_outpaint";
import type { ImageResult } from "../settings/ai_generation";
import { groupInputStack } from "../render/upstream_hash";
import type { Items } from "../document/tree";
import { $generating, reportGenerationFailure, runGeneration } from "./ai_runs";
import { encodePng, layerUpstreamHash, renderInputPng } from "./smart_select_session";

const OUTPAINT_TARGET = "quorvane::ui::ai-outpaint";
const outpaintWarn = (title: string) => raiseNotice({ severity: "warning", title, target: OUTPAINT_TARGET });
type Params = { readonly [key: string]: Json };

export const growthMessage = (p: Params) => (sizeModeOf(p) === "padding" ? "Set padding > 0 on at least one side." : "Set a target larger than the source on at least one axis.");

export function outpaintEstimate(m: AiModel | undefined, p: Params, w: number, h: number): number | null {
  if (!m) return null;
  const g = outpaintGeometry(w, h, outpaintPaddings(p, w, h));
  return estimateCredits(m, { pixels: g.width * g.height });
}

// Inside a self-contained group the source is cropped to the group's visible pixels, so a target
// size may grow it even where the canvas-sized paddings are 0.
export const enoughGrowth = (items: Items, layerId: string, p: Params, w: number, h: number) =>
  totalGrowth(outpaintPaddings(p, w, h)) > 0 || (sizeModeOf(p) !== "padding" && groupInputStack(items, layerId) !== null);

interface OutpaintSource {
  png: string;
  width: number;
  height: number;
  canvasOffset: { x: number; y: number } | null;
}

// The image the outpaint grows: inside a self-contained group, the group's children up to the
// layer over transparent, cropped to their visible pixels (the crop's corner is where it sits on
// the canvas); elsewhere the layer's input.
async function outpaintSource(layerId: string): Promise<OutpaintSource> {
  const group = groupInputStack(services.editor.document.items, layerId);
  if (!group) return { ...(await renderInputPng(layerId)), canvasOffset: null };
  const frame = await services.render.renderFrameFor(group, 1);
  if (!frame.pixels) throw "the group's input rendered without pixels";
  const box = alphaBounds(frame.pixels, frame.width, frame.height);
  if (!box) throw new Error("No visible upstream pixels to outpaint.");
  const whole = box.width === frame.width && box.height === frame.height;
  const pixels = whole ? frame.pixels : cropPixels(frame.pixels, frame.width, box);
  return { png: encodePng(pixels, box.width, box.height), width: box.width, height: box.height, canvasOffset: whole ? null : { x: box.x, y: box.y } };
}

export const promptMinimum = (m: AiModel) => (m.capabilities.prompt.required ? Math.max(1, m.capabilities.prompt.minLength) : 0);

// The layer's parameters with an outpaint's result and its geometry.
export function withOutpaintResult(p: Params, r: ImageResult, model: string, prompt: string, key: string, now: number, geometry: { sourceWidth: number; sourceHeight: number; offsetX: number; offsetY: number; canvasOffset: { x: number; y: number } | null }): { [key: string]: Json } {
  const c = geometry.canvasOffset;
  const fields = {
    outpaintSourceWidth: geometry.sourceWidth, outpaintSourceHeight: geometry.sourceHeight, outpaintOffsetX: geometry.offsetX, outpaintOffsetY: geometry.offsetY,
    ...(c ? { outpaintCanvasOffsetX: c.x, outpaintCanvasOffsetY: c.y } : {}),
  };
  const stored = typeof p.prompt === "string" ? p.prompt : "";
  const { outpaintCanvasOffsetX: _x, outpaintCanvasOffsetY: _y, ...rest } = p;
  return { ...rest, ...assetFields(r), ...fields, prompt: stored.trim() === prompt ? prompt : stored, lastCacheKey: key, costEstimate: 0, generationHistory: historyWith(p, r, model, prompt, now, 0, fields) };
}

export async function generateOutpaint(layerId: string, submitted?: string): Promise<void> {
  const editor = services.editor;
  const doc = editor.document;
  const layer = findItem(doc.items, layerId);
  if (layer?.kind !== "effect" || layer.type !== "ai_outpaint") return;
  const p = layer.parameters;
  const credits = services.credits.$state.get();
  const modelId = chosenModelId(p, credits.catalog, "image_outpaint");
  const model = credits.catalog?.models.find((m) => m.modelId === modelId);
  const estimate = outpaintEstimate(model, p, doc.canvas.width, doc.canvas.height);
  if (estimate === null) return;
  if (!modelId || !model) return outpaintWarn("Pick a model first.");
  if ($generating.get()[layerId] !== undefined) return;
  const accountId = services.credits.account();
  if (!accountId) return outpaintWarn("Sign in to use quorvane AI.");
  if (unavailableReason(accountId, credits, modelId)) return outpaintWarn("This model is currently unavailable.");
  const prompt = (submitted ?? (typeof p.prompt === "string" ? p.prompt : "")).trim();
  if (prompt.length < promptMinimum(model)) return outpaintWarn("Outpaint prompt is required for this model.");
  if (!enoughGrowth(doc.items, layerId, p, doc.canvas.width, doc.canvas.height)) return outpaintWarn(growthMessage(p));
  if (doc.source === null) return outpaintWarn("No upstream image — load a source image first.");
  const source = doc.source;
  const contextChanged = () => {
    const now = editor.document;
    const still = findItem(now.items, layerId);
    return now.source !== source || services.credits.account() !== accountId || still?.kind !== "effect" || still.type !== "ai_outpaint";
  };
  await runGeneration(layerId, "Generating outpaint…", OUTPAINT_TARGET, async ({ requestId, jobMade }) => {
    const key = outpaintKey({ ...p, model: modelId, prompt }, layerUpstreamHash(doc, layerId));
    const input = await outpaintSource(layerId);
    const pads = outpaintPaddings(p, input.width, input.height);
    if (totalGrowth(pads) <= 0) throw new Error(growthMessage(p));
    const g = outpaintGeometry(input.width, input.height, pads);
    if (contextChanged()) throw new Error("GENAI_CANCELLED: context changed");
    const job: Record<string, unknown> & { operation: string; modelId: string } = { operation: "image_outpaint", modelId, prompt, paddingTop: pads.top, paddingRight: pads.right, paddingBottom: pads.bottom, paddingLeft: pads.left };
    const seed = typeof p.seed === "number" ? p.seed : 0;
    if (model.capabilities.seed && seed > 0) job.seed = seed;
    const result = await services.generation.run({ input: job, requestId, creditCap: estimate, sourceImageB64: input.png, contextChanged, jobMade });
    if (result.kind !== "image") throw new Error("AI_CREDITS_INVALID_RESULT");
    if (contextChanged()) throw new Error("AI_CREDITS_CONTEXT_CHANGED");
    const now = findItem(editor.document.items, layerId);
    if (now?.kind !== "effect") return;
    const parameters = { ...withOutpaintResult(now.parameters, result, modelId, prompt, key, Date.now(), { sourceWidth: input.width, sourceHeight: input.height, offsetX: g.offsetX, offsetY: g.offsetY, canvasOffset: input.canvasOffset }), model: modelId };
    edit((d) => {
      const e = updateEffect(d, layerId, { parameters });
      return e && { ...e, label: "Generated AI outpaint" };
    });
    raiseNotice({ severity: "info", title: `Generated ${result.width}×${result.height} outpaint.`, target: OUTPAINT_TARGET });
  }, (failure) => {
    if (!contextChanged()) reportGenerationFailure(failure, modelId, { scope: "ai-outpaint-generate", title: "AI Outpaint generation failed", target: OUTPAINT_TARGET, fatal: true });
  });
}
