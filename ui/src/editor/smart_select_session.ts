// The page's one Smart Select: the request flow wired to the editor, the render service and the
// backend, with the activity the panel and the canvas show while a request runs. The record of
// prepared embeddings is page-wide, so every layer and both views share it.
import { atom } from "nanostores";
import { createLogger, errorText, invoke, type Json } from "../bridge";
import { NO_SOURCE, PreparedKeys, SmartSelectFlow, writeParameters, type Prompt, type SmartSelectHost } from "../canvas/smart_select";
import { findItem, type EffectItem } from "../document/tree";
import { raiseNotice } from "../notices";
import { effectInputStack, upstreamHash } from "../render/upstream_hash";
import { services } from "../services";
import type { EditorDocument } from "../stores/document";

const log = createLogger("quorvane::ui::smart_select");

export const sourceImageId = (doc: EditorDocument) => (doc.source?.kind === "image" ? doc.source.path : null);
export const layerUpstreamHash = (doc: EditorDocument, id: string) => upstreamHash(doc.items, id, sourceImageId(doc)) ?? "";

// The effect's input at scale 1 as PNG in base64, with its size.
export async function renderInputPng(id: string): Promise<{ png: string; width: number; height: number }> {
  const doc = services.editor.document;
  if (doc.source === null) throw NO_SOURCE;
  const frame = await services.render.renderFrameFor(effectInputStack(doc.items, id), 1);
  if (!frame.pixels) throw "the effect's input rendered without pixels";
  return { png: encodePng(frame.pixels, frame.width, frame.height), width: frame.width, height: frame.height };
}

// RGBA pixels as PNG in base64, through the webview's canvas.
export function encodePng(pixels: Uint8ClampedArray<ArrayBuffer>, width: number, height: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  canvas.getContext("2d")!.putImageData(new ImageData(pixels, width, height), 0, 0);
  return canvas.toDataURL("image/png").slice("data:image/png;base64,".length);
}
const inputPng = async (id: string) => (await renderInputPng(id)).png;

const host: SmartSelectHost = {
  layer: (id) => {
    const item = findItem(services.editor.document.items, id);
    return item?.kind === "effect" ? item : undefined;
  },
  upstreamHash: (id) => layerUpstreamHash(services.editor.document, id),
  inputPng,
  invoke: (command, args) => invoke(command, args),
  write: (id, patch, step) => writeParameters(services.editor, id, patch, step),
  failed: (message) => raiseNotice({ severity: "error", title: message, target: "quorvane::ui::smart_select" }),
};

export const smartSelect = new SmartSelectFlow(host, new PreparedKeys());
export const $smartSelectActivity = atom<string | null>(null);

async function running(activity: string, id: string, task: () => Promise<void>): Promise<void> {
  if (smartSelect.busy) return;
  $smartSelectActivity.set(activity);
  log.info("smart select started", { activity, layerId: id });
  try {
    await task();
  } catch (error) {
    log.warn("smart select failed", { layerId: id, error: errorText(error) });
  } finally {
    $smartSelectActivity.set(null);
    const p = host.layer(id)?.parameters;
    log.info("smart select finished", { activity, layerId: id, assetId: (p?.assetId ?? null) as Json, pins: Array.isArray(p?.samPrompts) ? p.samPrompts.length : 0 });
  }
}

export function generateSmartSelection(layer: EffectItem): Promise<void> {
  const activity = layer.parameters.regionMode === "sam" ? "Preparing Pin selection..." : "Generating smart selection...";
  return running(activity, layer.id, () => smartSelect.generate(layer.id));
}

export function updateSmartSelectPins(layerId: string, prompts: readonly Prompt[], label: string): Promise<void> {
  return running("Updating Pin selection...", layerId, () => smartSelect.updatePins(layerId, prompts, label));
}
