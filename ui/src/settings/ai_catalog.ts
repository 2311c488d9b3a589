// The AI model catalogue as the service sends it, checked whole: any breach rejects the lot, so
// the panels never offer a model, price or size the service did not describe consistently.
export const OPERATIONS = ["image_generate", "image_edit", "image_upscale", "image_outpaint", "video_generate"] as const;
export type Operation = (typeof OPERATIONS)[number];

export interface ValueList {
  values: string[];
  default: string;
}
export interface AspectList extends ValueList {
  style: "named" | "ratio";
}
export interface NumberRange {
  min: number;
  max: number;
  default: number;
  step: number;
}
export type CreditPricing =
  | { kind: "fixed"; credits: number }
  | { kind: "output_pixels"; tiers: { maxPixels: number; credits: number }[] }
  | { kind: "video"; options: { duration: string; resolution?: string; generateAudio?: boolean; credits: number }[] };

export interface Capabilities {
  prompt: { required: boolean; minLength: number; maxLength: number };
  negativePrompt: boolean;
  seed: boolean;
  generateAudio: boolean;
  aspectRatio: AspectList | false;
  duration: ValueList | false;
  resolution: ValueList | false;
  numInferenceSteps?: NumberRange;
  guidanceScale?: NumberRange;
  safetyTolerance?: NumberRange;
  scale: ValueList | false;
}

export interface Dimensions {
  minWidth: number;
  maxWidth: number;
  minHeight: number;
  maxHeight: number;
  stepSize: number;
  minPixels: number;
  maxAspectRatio?: number;
  presets: { value: string; label: string; width: number; height: number }[];
}

export interface AiModel {
  modelId: string;
  operation: Operation;
  label: string;
  description: string;
  displayOrder: number;
  supported: boolean;
  available: boolean;
  maxImages: number;
  creditPricing: CreditPricing | null;
  qualityLabel?: string;
  capabilities: Capabilities;
  dimensions?: Dimensions;
}

export interface AiCatalog {
  schemaVersion: 1;
  catalogVersion: string;
  pricingVersion: string;
  available: boolean;
  defaults: Record<Operation, string | null>;
  models: AiModel[];
}

export const INVALID_CATALOG = "AI_CREDITS_INVALID_CATALOG";

class Breach extends Error {}
const fail = (what: string): never => {
  throw new Breach(what);
};
type Obj = Record<string, unknown>;
const obj = (v: unknown, what: string): Obj => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : fail(what));
const bool = (v: unknown, what: string): boolean => (typeof v === "boolean" ? v : fail(what));
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
function text(v: unknown, what: string, max = 200, allowEmpty = false): string {
  if (typeof v !== "string" || (!allowEmpty && v === "") || [...v].length > max || CONTROL.test(v)) fail(what);
  return v as string;
}
function int(v: unknown, lo: number, hi: number, what: string): number {
  if (typeof v !== "number" || !Number.isInteger(v) || v < lo || v > hi) fail(what);
  return v as number;
}
function list(v: unknown, lo: number, hi: number, what: string): unknown[] {
  if (!Array.isArray(v) || v.length < lo || v.length > hi) fail(what);
  return v as unknown[];
}
const CREDITS = (v: unknown, what: string) => int(v, 1, 1_000_000, what);
const MAX_PIXELS = 268_435_456;

function valueList(v: unknown, what: string): ValueList | false {
  if (v === false) return false;
  const o = obj(v, what);
  const values = list(o.values, 1, 64, what).map((x) => text(x, what, 64));
  if (new Set(values).size !== values.length) fail(what);
  const d = text(o.default, what, 64);
  if (!values.includes(d)) fail(what);
  return { values, default: d };
}

function range(v: unknown, what: string): NumberRange | undefined {
  if (v === undefined) return undefined;
  const o = obj(v, what);
  const [min, max, d, step] = [o.min, o.max, o.default, o.step].map((x) => (typeof x === "number" && Number.isFinite(x) && Math.abs(x) <= 1_000_000 ? x : fail(what)));
  if (step <= 0 || min > d || d > max || (max !== min && step > max - min)) fail(what);
  return { min, max, default: d, step };
}

function pricing(v: unknown): CreditPricing | null {
  if (v === null) return null;
  const o = obj(v, "creditPricing");
  if (o.kind === "fixed") return { kind: "fixed", credits: CREDITS(o.credits, "credits") };
  if (o.kind === "output_pixels") {
    const tiers = list(o.tiers, 1, 512, "tiers").map((t) => {
      const e = obj(t, "tier");
      return { maxPixels: int(e.maxPixels, 1, MAX_PIXELS, "maxPixels"), credits: CREDITS(e.credits, "credits") };
    });
    tiers.forEach((t, i) => i > 0 && (t.maxPixels <= tiers[i - 1].maxPixels || t.credits < tiers[i - 1].credits) && fail("tiers order"));
    return { kind: "output_pixels", tiers };
  }
  if (o.kind === "video") {
    const options = list(o.options, 1, 512, "options").map((x) => {
      const e = obj(x, "option");
      return {
        duration: text(e.duration, "duration", 64),
        ...(e.resolution === undefined ? {} : { resolution: text(e.resolution, "resolution", 64) }),
        ...(e.generateAudio === undefined ? {} : { generateAudio: bool(e.generateAudio, "generateAudio") }),
        credits: CREDITS(e.credits, "credits"),
      };
    });
    const keys = options.map((p) => JSON.stringify([p.duration, p.resolution ?? null, p.generateAudio ?? null]));
    if (new Set(keys).size !== keys.length) fail("options alike");
    return { kind: "video", options };
  }
  return fail("pricing kind");
}

function capabilities(v: unknown): Capabilities {
  const o = obj(v, "capabilities");
  const p = obj(o.prompt, "prompt");
  const prompt = { required: bool(p.required, "prompt"), minLength: int(p.minLength, 0, 1_000_000, "prompt"), maxLength: int(p.maxLength, 0, 1_000_000, "prompt") };
  if (prompt.minLength > prompt.maxLength || (prompt.required && prompt.minLength < 1)) fail("prompt lengths");
  let aspectRatio: AspectList | false = false;
  if (o.aspectRatio !== false) {
    const a = obj(o.aspectRatio, "aspectRatio");
    if (a.style !== "named" && a.style !== "ratio") fail("aspect style");
    aspectRatio = { ...(valueList(a, "aspectRatio") as ValueList), style: a.style as "named" | "ratio" };
  }
  return {
    prompt,
    negativePrompt: bool(o.negativePrompt, "negativePrompt"),
    seed: bool(o.seed, "seed"),
    generateAudio: bool(o.generateAudio, "generateAudio"),
    aspectRatio,
    duration: valueList(o.duration, "duration"),
    resolution: valueList(o.resolution, "resolution"),
    numInferenceSteps: range(o.numInferenceSteps, "numInferenceSteps"),
    guidanceScale: range(o.guidanceScale, "guidanceScale"),
    safetyTolerance: range(o.safetyTolerance, "safetyTolerance"),
    scale: valueList(o.scale, "scale"),
  };
}

function dimensions(v: unknown): Dimensions | undefined {
  if (v === undefined) return undefined;
  const o = obj(v, "dimensions");
  const side = (x: unknown) => int(x, 1, 16384, "dimension");
  const d: Dimensions = {
    minWidth: side(o.minWidth),
    maxWidth: side(o.maxWidth),
    minHeight: side(o.minHeight),
    maxHeight: side(o.maxHeight),
    stepSize: side(o.stepSize),
    minPixels: int(o.minPixels, 0, MAX_PIXELS, "minPixels"),
    presets: [],
  };
  if (d.minWidth > d.maxWidth || d.minHeight > d.maxHeight) fail("dimension bounds");
  if (o.maxAspectRatio !== undefined) {
    if (typeof o.maxAspectRatio !== "number" || !Number.isFinite(o.maxAspectRatio) || o.maxAspectRatio < 1) fail("maxAspectRatio");
    d.maxAspectRatio = o.maxAspectRatio as number;
  }
  d.presets = list(o.presets, 1, 64, "presets").map((x) => {
    const e = obj(x, "preset");
    const p = { value: text(e.value, "preset value", 64), label: text(e.label, "preset label"), width: side(e.width), height: side(e.height) };
    const fits = (n: number, lo: number, hi: number) => n >= lo && n <= hi && n % d.stepSize === 0;
    if (!fits(p.width, d.minWidth, d.maxWidth) || !fits(p.height, d.minHeight, d.maxHeight) || p.width * p.height < d.minPixels) fail("preset size");
    if (d.maxAspectRatio !== undefined && Math.max(p.width / p.height, p.height / p.width) > d.maxAspectRatio) fail("preset aspect");
    return p;
  });
  if (new Set(d.presets.map((p) => p.value)).size !== d.presets.length) fail("preset values");
  return d;
}

function model(v: unknown): AiModel {
  const o = obj(v, "model");
  if (!OPERATIONS.includes(o.operation as Operation)) fail("operation");
  const m: AiModel = {
    modelId: text(o.modelId, "modelId"),
    operation: o.operation as Operation,
    label: text(o.label, "label"),
    description: text(o.description, "description", 2000, true),
    displayOrder: int(o.displayOrder, 0, 1_000_000, "displayOrder"),
    supported: bool(o.supported, "supported"),
    available: bool(o.available, "available"),
    maxImages: int(o.maxImages, 1, 16, "maxImages"),
    creditPricing: pricing(o.creditPricing),
    ...(o.qualityLabel === undefined ? {} : { qualityLabel: text(o.qualityLabel, "qualityLabel") }),
    capabilities: capabilities(o.capabilities),
  };
  const dims = dimensions(o.dimensions);
  if (dims) m.dimensions = dims;
  if (m.available && !m.supported) fail("available unsupported model");
  const aspect = m.capabilities.aspectRatio;
  if (aspect && aspect.values.some((a) => !dims?.presets.some((p) => p.value === a))) fail("aspect without preset");
  return m;
}

// The catalogue, or a thrown INVALID_CATALOG naming nothing of what the service sent.
export function readCatalog(v: unknown): AiCatalog {
  try {
    const o = obj(v, "catalog");
    if (o.schemaVersion !== 1) fail("schemaVersion");
    const models = list(o.models, 0, 100, "models").map(model);
    if (new Set(models.map((m) => m.modelId)).size !== models.length) fail("model ids");
    const available = bool(o.available, "available");
    if (!available && models.some((m) => m.available)) fail("available model in an unavailable catalogue");
    const d = obj(o.defaults, "defaults");
    const defaults = Object.fromEntries(
      OPERATIONS.map((op) => {
        const id = d[op] ?? null;
        if (id !== null && !models.some((m) => m.modelId === id && m.operation === op && m.supported && m.available)) fail("default");
        return [op, id as string | null];
      }),
    ) as Record<Operation, string | null>;
    return { schemaVersion: 1, catalogVersion: text(o.catalogVersion, "catalogVersion", 128), pricingVersion: text(o.pricingVersion, "pricingVersion", 128), available, defaults, models };
  } catch (e) {
    if (e instanceof Breach) throw new Error(INVALID_CATALOG);
    throw e;
  }
}

// The estimated credits of a generation, or null where the pricing cannot say.
export function estimateCredits(m: AiModel, input: { pixels?: number; duration?: string; resolution?: string; generateAudio?: boolean }): number | null {
  const p = m.creditPricing;
  if (!p) return null;
  if (p.kind === "fixed") return p.credits;
  if (p.kind === "output_pixels") return input.pixels === undefined ? null : (p.tiers.find((t) => input.pixels! <= t.maxPixels)?.credits ?? null);
  const hit = p.options.find((o) => o.duration === input.duration && (o.resolution === undefined || o.resolution === input.resolution) && (o.generateAudio === undefined || o.generateAudio === input.generateAudio));
  return hit?.credits ?? null;
}
