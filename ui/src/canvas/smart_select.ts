// Smart Select: the pins of a smart mask layer, the keys that tell whether its matte is still
// the one for its input and pins, and the requests that make the matte (automatic, or an image
// embedding prepared once and predicted from for each set of pins). The backend keeps only its
// latest embedding, so a prediction told the embedding is gone prepares again and retries once.
import type { Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { edit, type Edit, type LayerState } from "../document/layer_ops";
import { findItem, updateItem, type EffectItem, type Parameters } from "../document/tree";
import { SMART_SELECT_DEFAULTS } from "../effects/families/select_mask";
import type { CanvasDrag } from "./selection_tools";
import type { Vec } from "./transform_geometry";

export { SMART_SELECT_DEFAULTS };

export const MAX_PINS = 32;
export const PIN_HIT_PX = 18;
export const PREPARED_KEYS_KEPT = 24;
export const CANCELLED = "SMART_MASK_CANCELLED:";
export const SAM_CACHE_GONE = "SMART_MASK_SAM_CACHE:";
export const UNAVAILABLE = "Smart Select model is unavailable.";
export const NO_SOURCE = "No source image loaded.";

export interface Prompt {
  id: string;
  op: "add";
  x: number;
  y: number;
}


const ASSET_KEYS = ["assetId", "assetWidth", "assetHeight", "assetFilename", "assetMime"] as const;

// Patches name a key with `undefined` to remove it.
export type ParameterPatch = { [key: string]: Json | undefined };
export const CLEARED_ASSET: ParameterPatch = Object.fromEntries([...ASSET_KEYS, "lastCacheKey"].map((k) => [k, undefined]));

const clamp01 = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.5);

export function normalisePrompts(value: Json | undefined): Prompt[] {
  if (!Array.isArray(value)) return [];
  return value.slice(0, MAX_PINS).map((p, i) => {
    const o = (p && typeof p === "object" && !Array.isArray(p) ? p : {}) as { [k: string]: Json };
    return { id: typeof o.id === "string" && o.id !== "" ? o.id : `sam-prompt-${i}`, op: "add", x: clamp01(o.x), y: clamp01(o.y) };
  });
}

export const pinMode = (p: Parameters) => p.regionMode === "sam";
const text = (v: Json | undefined, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);
export const samModelOf = (p: Parameters) => text(p.samModelId, "efficientsam-ti-v1");
export const autoModelOf = (p: Parameters) => text(p.modelId, "birefnet-lite-v1");

const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

export function preparedKey(upstream: string, modelId: string): string {
  return JSON.stringify({ upstreamHash: upstream, modelId });
}

export function resultKey(upstream: string, p: Parameters, prompts: readonly Prompt[] = normalisePrompts(p.samPrompts)): string {
  if (!pinMode(p)) return JSON.stringify({ upstreamHash: upstream, modelId: autoModelOf(p) });
  return JSON.stringify({
    upstreamHash: upstream,
    modelId: samModelOf(p),
    selectionMode: "sam",
    prompts: prompts.map((q) => ({ op: q.op, x: round6(q.x), y: round6(q.y) })),
  });
}

export function isStale(p: Parameters, upstream: string): boolean {
  return typeof p.assetId === "string" && typeof p.lastCacheKey === "string" && resultKey(upstream, p) !== p.lastCacheKey;
}

export interface ModelStatus {
  available: boolean;
  modelInstalled: boolean;
  modelId: string;
  providers: string[];
  message: string;
}

// A status request that failed counts as an unusable model whose message is the error.
export function statusOf(answer: unknown, failure: string | null, modelId: string): ModelStatus {
  if (failure !== null || !answer || typeof answer !== "object") return { available: false, modelInstalled: false, modelId, providers: [], message: failure ?? "" };
  const a = answer as Partial<ModelStatus>;
  return { available: a.available === true, modelInstalled: a.modelInstalled === true, modelId: a.modelId ?? modelId, providers: a.providers ?? [], message: a.message ?? "" };
}

export const usable = (s: ModelStatus | null) => s !== null && s.available && s.modelInstalled;
export const unusableMessage = (s: ModelStatus | null) => (s?.message ? s.message : UNAVAILABLE);

export interface ButtonState {
  label: "Generate" | "Regenerate" | "Prepare" | "Cancel";
  disabled: boolean;
  tooltip: string | null;
}

export function generateButton(p: Parameters, hasSource: boolean, running: boolean, model: ModelStatus | null): ButtonState {
  if (running) return { label: "Cancel", disabled: false, tooltip: null };
  const pins = normalisePrompts(p.samPrompts).length > 0;
  const label = pinMode(p) ? (pins ? "Regenerate" : "Prepare") : typeof p.assetId === "string" ? "Regenerate" : "Generate";
  if (!hasSource) return { label, disabled: true, tooltip: "Load an image first." };
  if (!usable(model)) return { label, disabled: true, tooltip: unusableMessage(model) };
  return { label, disabled: false, tooltip: null };
}

// The pin under a press: the nearest within PIN_HIT_PX screen pixels.
export function pinAt(prompts: readonly Prompt[], at: Vec, toScreen: (p: Vec) => Vec): number | null {
  let best: number | null = null;
  let bestDistance = PIN_HIT_PX;
  prompts.forEach((p, i) => {
    const s = toScreen(p);
    const d = Math.hypot(s.x - at.x, s.y - at.y);
    if (d <= bestDistance) [best, bestDistance] = [i, d];
  });
  return best;
}

// A pin dragged: its place written live with no step; on release, when it moved, the pins go to
// `update` (which records the step); abandoned, the document is as it was at the press.
export function beginPinDrag(editor: DocumentEditor, layerId: string, prompts: readonly Prompt[], index: number, update: (moved: Prompt[]) => void): CanvasDrag {
  const before = editor.document;
  const start = prompts[index];
  let moved: Prompt[] | null = null;
  let open = true;
  return {
    move: (at) => {
      if (!open) return;
      moved = prompts.map((q, i) => (i === index ? { ...q, x: Math.min(1, Math.max(0, at.x)), y: Math.min(1, Math.max(0, at.y)) } : q));
      writeParameters(editor, layerId, { samPrompts: moved as never }, null);
    },
    release: () => {
      if (!open) return;
      open = false;
      const end = moved?.[index];
      if (moved && end && (end.x !== start.x || end.y !== start.y)) update(moved);
      else if (moved) editor.showLive(before);
    },
    abandon: () => {
      if (!open) return;
      open = false;
      if (moved) editor.showLive(before);
    },
  };
}

// Cancellations are the user's own doing and say nothing; everything else is shown.
export function failureMessage(error: string): string | null {
  return error.startsWith(CANCELLED) ? null : `Smart Select failed: ${error}`;
}

// The page-wide record of prepared embeddings: done, or in progress (awaited by a second asker).
export class PreparedKeys {
  private readonly keys = new Map<string, Promise<void> | "done">();
  constructor(private readonly limit = PREPARED_KEYS_KEPT) {}

  async ensure(key: string, storedKey: Json | undefined, prepare: () => Promise<void>): Promise<void> {
    if (key === storedKey) return this.touch(key, "done");
    const known = this.keys.get(key);
    if (known === "done") return this.touch(key, "done");
    if (known) return known;
    const running = prepare().then(
      () => this.touch(key, "done"),
      (error) => {
        this.keys.delete(key);
        throw error;
      },
    );
    this.touch(key, running);
    return running;
  }

  done(key: string): void {
    this.touch(key, "done");
  }

  forget(key: string): void {
    this.keys.delete(key);
  }

  has(key: string): boolean {
    return this.keys.has(key);
  }

  private touch(key: string, state: Promise<void> | "done"): void {
    this.keys.delete(key);
    this.keys.set(key, state);
    while (this.keys.size > this.limit) this.keys.delete(this.keys.keys().next().value!);
  }
}

// What the flow needs of the page: the layer as it stands, its input (a PNG in base64, or a
// throw of NO_SOURCE), its upstream hash, and a parameter write (a history label and key, or
// null for a write that is no step of its own).
export interface SmartSelectHost {
  layer(id: string): EffectItem | undefined;
  upstreamHash(id: string): string;
  inputPng(id: string): Promise<string>;
  invoke(command: string, args: { [key: string]: Json }): Promise<unknown>;
  write(id: string, patch: ParameterPatch, step: { label: string; key: string } | null): void;
  failed(message: string): void;
}

function merged(parameters: Parameters, patch: ParameterPatch): Parameters {
  const out: { [key: string]: Json } = { ...parameters };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete out[key];
    else out[key] = value;
  }
  return out;
}

// The panel's edits of a Smart Select layer, each a labelled step.
export function smartSelectEdit(state: LayerState, id: string, patch: ParameterPatch, label: string, coalesceKey: string | null = null): Edit | null {
  const item = findItem(state.items, id);
  if (item?.kind !== "effect") return null;
  const parameters = merged(item.parameters, patch);
  if (JSON.stringify(parameters) === JSON.stringify(item.parameters)) return null;
  return edit(state, updateItem(state.items, id, () => ({ ...item, parameters })), label, coalesceKey);
}

// Switching between Auto and Pin starts the selection over.
export const selectionModePatch = (mode: "all" | "sam"): ParameterPatch => ({
  ...CLEARED_ASSET,
  regionMode: mode,
  regions: [],
  samPrompts: [],
  samPreparedCacheKey: undefined,
  lastUpstreamHash: undefined,
});

export function pinsPatch(prompts: readonly Prompt[]): ParameterPatch {
  return { ...CLEARED_ASSET, samPrompts: prompts as unknown as Json };
}

// The host's write through the editor: a step, or a live change that the next step records.
export function writeParameters(editor: DocumentEditor, id: string, patch: ParameterPatch, step: { label: string; key: string } | null): void {
  const doc = editor.document;
  const item = findItem(doc.items, id);
  if (item?.kind !== "effect") return;
  const parameters = merged(item.parameters, patch);
  const next = { ...doc, items: updateItem(doc.items, id, () => ({ ...item, parameters })) };
  if (step) editor.commit(next, step.label, step.key);
  else editor.showLive(next);
}

interface MatteAnswer {
  assetId: string;
  assetMeta: { width: number; height: number; filename: string; mime: string };
  cacheKey: string;
}

const answerPatch = (a: MatteAnswer): ParameterPatch => ({
  assetId: a.assetId,
  assetWidth: a.assetMeta.width,
  assetHeight: a.assetMeta.height,
  assetFilename: a.assetMeta.filename,
  assetMime: a.assetMeta.mime,
  lastCacheKey: a.cacheKey,
});

const errorOf = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

let requestCounter = 0;
export const nextRequestId = () => ++requestCounter;

// One request at a time, with its id for Cancel. The page has one, shared by the panel and the
// pins on the canvas, so neither starts a request while the other's runs.
export class SmartSelectFlow {
  runningRequest: number | null = null;
  busy = false;
  private updates = 0;

  constructor(
    private readonly host: SmartSelectHost,
    private readonly prepared: PreparedKeys,
  ) {}

  cancel(): Promise<unknown> | null {
    return this.runningRequest === null ? null : this.host.invoke("cancel_smart_mask_request", { requestId: this.runningRequest });
  }

  // The panel's button: automatic generation, or prepare (and predict when there are pins).
  generate(id: string): Promise<void> {
    return this.guard(async () => {
      const layer = this.host.layer(id);
      if (!layer) return;
      const p = layer.parameters;
      const upstream = this.host.upstreamHash(id);
      if (!pinMode(p)) {
        const imageB64 = await this.host.inputPng(id);
        const answer = (await this.send("smart_mask_generate", { modelId: autoModelOf(p), imageB64, cacheKey: resultKey(upstream, p) })) as MatteAnswer;
        this.host.write(id, { ...answerPatch(answer), lastUpstreamHash: upstream }, { label: "Generated smart selection", key: `smart-select::generate::${id}::${++this.updates}` });
        return;
      }
      const key = preparedKey(upstream, samModelOf(p));
      await this.prepare(id, key);
      this.prepared.done(key);
      const step = { label: "Prepared Pin selection", key: `smart-select::prepare::${id}::${++this.updates}` };
      this.host.write(id, { samPreparedCacheKey: key, lastUpstreamHash: upstream }, step);
      const prompts = normalisePrompts(p.samPrompts);
      if (prompts.length > 0) this.host.write(id, answerPatch(await this.predict(key, upstream, p, prompts)), step);
    });
  }

  // A pin added, moved or removed on the canvas: the new pins are written at once (the old matte
  // no longer fits them), the embedding made sure of, the matte predicted; one history step.
  updatePins(id: string, prompts: readonly Prompt[], label: string): Promise<void> {
    return this.guard(async () => {
      const layer = this.host.layer(id);
      if (!layer) return;
      const step = { label, key: `smart-select::pins::${id}::${++this.updates}` };
      const pins = normalisePrompts(prompts as unknown as Json);
      const upstream = this.host.upstreamHash(id);
      const key = preparedKey(upstream, samModelOf(layer.parameters));
      const p: Parameters = { ...layer.parameters, regionMode: "sam", samPrompts: pins as unknown as Json };
      this.host.write(id, { ...CLEARED_ASSET, regionMode: "sam", samPrompts: p.samPrompts, lastUpstreamHash: upstream, samPreparedCacheKey: layer.parameters.samPreparedCacheKey === key ? key : undefined }, null);
      try {
        await this.prepared.ensure(key, this.host.layer(id)?.parameters.samPreparedCacheKey, () => this.prepare(id, key));
        let answer: MatteAnswer;
        try {
          answer = await this.predict(key, upstream, p, pins);
        } catch (error) {
          if (!errorOf(error).startsWith(SAM_CACHE_GONE)) throw error;
          this.prepared.forget(key);
          await this.prepared.ensure(key, undefined, () => this.prepare(id, key));
          answer = await this.predict(key, upstream, p, pins);
        }
        this.host.write(id, { ...answerPatch(answer), samPreparedCacheKey: key }, step);
      } finally {
        this.host.write(id, {}, step);
      }
    });
  }

  private async prepare(id: string, cacheKey: string): Promise<void> {
    const layer = this.host.layer(id);
    if (!layer) return;
    const imageB64 = await this.host.inputPng(id);
    await this.send("smart_mask_sam_prepare", { modelId: samModelOf(layer.parameters), imageB64, cacheKey });
  }

  private async predict(cacheKey: string, upstream: string, p: Parameters, prompts: readonly Prompt[]): Promise<MatteAnswer> {
    return (await this.send("smart_mask_sam_predict", {
      modelId: samModelOf(p),
      cacheKey,
      assetCacheKey: resultKey(upstream, p, prompts),
      prompts: prompts.map((q) => ({ id: q.id, op: "add", x: q.x, y: q.y })),
    })) as MatteAnswer;
  }

  private async send(command: string, request: { [key: string]: Json }): Promise<unknown> {
    const requestId = nextRequestId();
    this.runningRequest = requestId;
    try {
      return await this.host.invoke(command, { request: { ...request, requestId } });
    } finally {
      if (this.runningRequest === requestId) this.runningRequest = null;
    }
  }

  private async guard(run: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      await run();
    } catch (error) {
      const message = failureMessage(errorOf(error));
      if (message) this.host.failed(message);
    } finally {
      this.busy = false;
      this.runningRequest = null;
    }
  }
}
