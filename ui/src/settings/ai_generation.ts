// One AI generation from its input to the imported result: the consent gate, the catalogue check,
// the quote against the wallet and the caller's credit cap, the job (its request key kept per
// quote so a repeated submission is the same job), polling, and the import. Every step first
// checks for a cancellation, a changed context and another account.
import { errorText, invoke } from "../bridge";
import type { AiCatalog } from "./ai_catalog";
import { ConsentGate } from "./ai_consent";
import { readJob, readWallet, type CreditsStore, type Job } from "./ai_credits";

export const POLL_MS = 2000;
export const OUTCOME_TIMEOUT_MS = 900_000;
const JOB_KEY = "quorvane-ai-job:";

export type GenerationInput = Record<string, unknown> & { operation: string; modelId: string };

export interface GenerationRequest {
  input: GenerationInput;
  requestId: number;
  creditCap: number;
  sourceImageB64?: string;
  contextChanged?: () => boolean;
  jobMade?: () => void; // the job exists: from here its result is kept in the AI activity
}

export interface ImageResult {
  kind: "image";
  assetId: string;
  filename: string;
  width: number;
  height: number;
  mime: string;
  seed: number | null;
  costEstimate: number;
  creditsCharged: number;
}
export interface VideoResult {
  kind: "video";
  videoId: string;
  videoPath: string;
  filename: string;
  mime: string;
  width: number;
  height: number;
  fps: number;
  frameCount: number;
  metadata: Record<string, unknown>;
}
export type GenerationResult = ImageResult | VideoResult;

export interface FlowDeps {
  request: (method: string, path: string, accountId: string, body?: unknown) => Promise<unknown>;
  call: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  account: () => string | null;
  gate: ConsentGate;
  catalog: (force: boolean) => Promise<AiCatalog | null>;
  reloadCredits: () => Promise<void>;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  uuid?: () => string;
  random?: () => number;
  storage?: Pick<Storage, "getItem" | "setItem"> | null;
}

interface Running {
  cancelled: boolean;
  jobId: string | null;
  accountId: string;
  consent: boolean; // waiting for the review
}

const fail = (code: string): never => {
  throw new Error(code);
};

// An imported asset's answer, checked before it touches a layer.
export function readImportedImage(v: unknown): Omit<ImageResult, "kind" | "seed" | "costEstimate" | "creditsCharged"> {
  const o = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  const { assetId, filename, width, height, mime } = o;
  if (typeof assetId !== "string" || assetId === "" || typeof width !== "number" || typeof height !== "number") return fail("AI_CREDITS_INVALID_RESULT");
  return { assetId, filename: typeof filename === "string" ? filename : "", width, height, mime: typeof mime === "string" ? mime : "" };
}

export function readImportedVideo(v: unknown): Omit<VideoResult, "kind"> {
  const o = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  if (typeof o.videoId !== "string" || typeof o.videoPath !== "string") return fail("AI_CREDITS_INVALID_RESULT");
  const metadata = typeof o.metadata === "object" && o.metadata !== null ? (o.metadata as Record<string, unknown>) : {};
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
  return { videoId: o.videoId, videoPath: o.videoPath, filename: typeof o.filename === "string" ? o.filename : "", mime: typeof o.mime === "string" ? o.mime : "", width: n(o.width), height: n(o.height), fps: n(o.fps), frameCount: n(o.frameCount), metadata };
}

export class GenerationFlow {
  private readonly running = new Map<number, Running>();
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly now: () => number;
  private readonly uuid: () => string;
  private readonly random: () => number;
  private readonly storage: Pick<Storage, "getItem" | "setItem"> | null;
  private nextId = 1;

  constructor(private readonly d: FlowDeps) {
    this.sleep = d.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.now = d.now ?? Date.now;
    this.uuid = d.uuid ?? (() => crypto.randomUUID());
    this.random = d.random ?? Math.random;
    this.storage = d.storage !== undefined ? d.storage : typeof localStorage === "undefined" ? null : localStorage;
  }

  // Request ids are a page counter from 1.
  newRequestId(): number {
    return this.nextId++;
  }

  isRunning(requestId: number): boolean {
    return this.running.has(requestId);
  }

  async cancel(requestId: number): Promise<void> {
    const r = this.running.get(requestId);
    if (!r) return;
    r.cancelled = true;
    if (r.consent) this.d.gate.cancel();
    if (r.jobId) await this.d.request("POST", `/v1/ai/jobs/${encodeURIComponent(r.jobId)}/cancel`, r.accountId, {}).catch(() => undefined);
  }

  async run(g: GenerationRequest): Promise<GenerationResult> {
    if (!Number.isInteger(g.creditCap) || g.creditCap < 1 || g.creditCap > 1_000_000) fail("AI_CREDITS_ESTIMATE_UNAVAILABLE");
    const accountId = this.d.account() ?? fail("AI_CREDITS_AUTH_REQUIRED");
    const r: Running = { cancelled: false, jobId: null, accountId, consent: false };
    this.running.set(g.requestId, r);
    const check = () => {
      if (r.cancelled) fail("GENAI_CANCELLED:Request cancelled");
      if (g.contextChanged?.()) fail("AI_CREDITS_CONTEXT_CHANGED");
      if (this.d.account() !== accountId) fail("AI_CREDITS_ACCOUNT_CHANGED");
    };
    const req = (method: string, path: string, body?: unknown) => this.d.request(method, path, accountId, body ?? null);
    try {
      check();
      r.consent = true;
      await this.d.gate.pass(accountId);
      r.consent = false;
      check();
      const catalog = await this.d.catalog(true);
      check();
      if (!catalog?.available) fail("AI_CREDITS_CATALOG_UNAVAILABLE");
      const model = catalog!.models.find((m) => m.modelId === g.input.modelId) ?? fail("AI_CREDITS_CATALOG_UNAVAILABLE");
      if (!model.supported || !model.available) fail("AI_CREDITS_UNSUPPORTED_MODEL");
      const input: Record<string, unknown> = { ...g.input };
      if (model.capabilities.seed && input.seed === undefined) input.seed = (Math.floor(this.random() * 2 ** 32) % 2147483647) + 1;
      if (g.sourceImageB64 !== undefined) {
        const up = await this.d.call<{ inputAssetId?: unknown }>("ai_credit_upload_source", { imageB64: g.sourceImageB64, expectedAccountId: accountId });
        check();
        input.inputAssetId = typeof up?.inputAssetId === "string" ? up.inputAssetId : fail("AI_CREDITS_INVALID_RESULT");
      }
      const quote = (await req("POST", "/v1/ai/quotes", { input })) as { quoteId?: unknown; credits?: unknown; expiresAt?: unknown };
      check();
      if (typeof quote?.quoteId !== "string" || typeof quote.credits !== "number" || typeof quote.expiresAt !== "number") fail("AI_CREDITS_INVALID_QUOTE");
      const wallet = readWallet(await req("GET", "/v1/ai/wallet"));
      check();
      if (!wallet) fail("AI_CREDITS_INVALID_RESPONSE");
      if (wallet!.suspendedReason) fail("AI_CREDITS_WALLET_SUSPENDED");
      const credits = quote.credits as number;
      if (wallet!.availableCredits < credits) fail("AI_CREDITS_INSUFFICIENT_CREDITS");
      if (credits > g.creditCap) fail("AI_CREDITS_PRICE_CHANGED");
      if ((quote.expiresAt as number) * 1000 <= this.now()) fail("AI_CREDITS_QUOTE_EXPIRED");
      const job = await this.createJob(req, quote.quoteId as string, g.creditCap);
      r.jobId = job.jobId;
      g.jobMade?.();
      void this.d.reloadCredits();
      if (r.cancelled) await this.cancel(g.requestId);
      const done = await this.poll(req, job, accountId);
      check();
      return await this.importResult(done, accountId, model.operation === "video_generate", input, credits);
    } catch (e) {
      if (/AI_CONSENT_REQUIRED/.test(errorText(e)) && this.d.account() === accountId) void this.d.gate.pass(accountId).catch(() => undefined);
      throw e;
    } finally {
      this.running.delete(g.requestId);
      void this.d.reloadCredits();
    }
  }

  private async createJob(req: (m: string, p: string, b?: unknown) => Promise<unknown>, quoteId: string, maxCredits: number): Promise<Job> {
    const keyName = JOB_KEY + quoteId;
    let requestKey = this.storage?.getItem(keyName) ?? null;
    if (!requestKey) {
      requestKey = this.uuid();
      this.storage?.setItem(keyName, requestKey);
    }
    return readJob(await req("POST", "/v1/ai/jobs", { quoteId, requestKey, maxCredits })) ?? fail("AI_CREDITS_INVALID_RESULT");
  }

  private async poll(req: (m: string, p: string) => Promise<unknown>, first: Job, accountId: string): Promise<Job> {
    const start = this.now();
    let job = first;
    while (!["succeeded", "failed", "cancelled"].includes(job.status)) {
      if (this.now() - start >= OUTCOME_TIMEOUT_MS) fail("AI_CREDITS_OUTCOME_UNKNOWN");
      await this.sleep(POLL_MS);
      if (this.d.account() !== accountId) fail("AI_CREDITS_ACCOUNT_CHANGED");
      job = readJob(await req("GET", `/v1/ai/jobs/${encodeURIComponent(job.jobId)}`)) ?? job;
    }
    if (job.status === "cancelled") fail("GENAI_CANCELLED:Request cancelled");
    if (job.status === "failed") fail(`AI_CREDITS_${job.errorCode || "FAILED"}`);
    if (job.assets.length === 0) fail("AI_CREDITS_INVALID_RESULT");
    return job;
  }

  private async importResult(job: Job, accountId: string, video: boolean, input: Record<string, unknown>, quoted: number): Promise<GenerationResult> {
    const asset = job.assets[0];
    if (video) return { kind: "video", ...readImportedVideo(await this.d.call("ai_credit_import_video", { assetId: asset.assetId, expectedAccountId: accountId })) };
    const seed = typeof input.seed === "number" ? input.seed : null;
    const creditsCharged = job.chargedCredits || quoted;
    const meta = await this.d.call("ai_credit_import_asset", { assetId: asset.assetId, expectedAccountId: accountId, assetMeta: { mimeType: asset.mimeType }, seed, costEstimate: 0, creditsCharged });
    return { kind: "image", ...readImportedImage(meta), seed, costEstimate: 0, creditsCharged };
  }
}

// The page's gate and flow over the credits store's account and proxy.
export function createGeneration(auth: { $state: { subscribe: (cb: () => void) => unknown } }, credits: CreditsStore, call: FlowDeps["call"] = invoke): { gate: ConsentGate; flow: GenerationFlow } {
  const account = () => credits.account();
  const request = (method: string, path: string, accountId: string, body?: unknown) => credits.request<unknown>(method, path, accountId, body ?? null);
  const gate = new ConsentGate(request, account);
  auth.$state.subscribe(() => gate.accountChanged());
  const flow = new GenerationFlow({ request, call, account, gate, catalog: (force) => credits.loadCatalog(force), reloadCredits: () => credits.reload() });
  return { gate, flow };
}
