// The AI credits of the signed-in account as the settings show them: the wallet and the jobs,
// reloaded together through the backend's proxy, and the words for every AI failure. Loads are
// single-flight per account and dropped when the account changed meanwhile.
import { atom } from "nanostores";
import { errorText, invoke } from "../bridge";
import type { AuthStore } from "./account";
import { readCatalog, type AiCatalog } from "./ai_catalog";

export interface Wallet {
  availableCredits: number;
  reservedCredits: number;
  expiringCredits: number;
  nextExpiryAt: string | null;
  suspendedReason: string | null;
  adjustmentDebtCredits: number;
}

export type JobStatus = "queued" | "submitting" | "submission_unknown" | "running" | "ingesting" | "succeeded" | "failed" | "cancelled";

export interface Job {
  jobId: string;
  modelId: string;
  status: JobStatus;
  errorCode: string | null;
  chargedCredits: number;
  reservedCredits: number;
  createdAt: string;
  assets: { assetId: string; mimeType: string }[];
}

export interface CreditsState {
  accountId: string | null;
  wallet: Wallet | null;
  jobs: Job[];
  busy: boolean;
  error: string | null;
  catalog: AiCatalog | null;
  catalogLoadedAt: number | null;
  catalogError: string | null;
}

export const CATALOG_REUSE_MS = 60_000;

const count = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : null);
const text = (v: unknown): v is string => typeof v === "string";

export function readWallet(v: unknown): Wallet | null {
  if (typeof v !== "object" || v === null) return null;
  const w = v as Record<string, unknown>;
  const [available, reserved] = [count(w.availableCredits), count(w.reservedCredits)];
  if (available === null || reserved === null) return null;
  return {
    availableCredits: available,
    reservedCredits: reserved,
    expiringCredits: count(w.expiringCredits) ?? 0,
    nextExpiryAt: text(w.nextExpiryAt) ? w.nextExpiryAt : null,
    suspendedReason: text(w.suspendedReason) && w.suspendedReason !== "" ? w.suspendedReason : null,
    adjustmentDebtCredits: count(w.adjustmentDebtCredits) ?? 0,
  };
}

const STATUSES = new Set<string>(["queued", "submitting", "submission_unknown", "running", "ingesting", "succeeded", "failed", "cancelled"]);

export function readJob(v: unknown): Job | null {
  if (typeof v !== "object" || v === null) return null;
  const j = v as Record<string, unknown>;
  if (!text(j.jobId) || !text(j.status) || !STATUSES.has(j.status)) return null;
  const assets = Array.isArray(j.assets) ? j.assets.filter((a): a is { assetId: string; mimeType: string } => text(a?.assetId) && text(a?.mimeType)) : [];
  return {
    jobId: j.jobId,
    modelId: text(j.modelId) ? j.modelId : "",
    status: j.status as JobStatus,
    errorCode: text(j.errorCode) ? j.errorCode : null,
    chargedCredits: count(j.chargedCredits) ?? 0,
    reservedCredits: count(j.reservedCredits) ?? 0,
    createdAt: text(j.createdAt) ? j.createdAt : "",
    assets,
  };
}

// The list answer is either the jobs or an object holding them.
export function readJobs(v: unknown): Job[] | null {
  const list = Array.isArray(v) ? v : typeof v === "object" && v !== null && Array.isArray((v as { jobs?: unknown }).jobs) ? (v as { jobs: unknown[] }).jobs : null;
  return list && list.map(readJob).filter((j): j is Job => j !== null);
}

const BADGES: Record<JobStatus, string> = {
  queued: "Queued",
  submitting: "Queued",
  submission_unknown: "Confirming",
  running: "Generating",
  ingesting: "Saving",
  succeeded: "Complete",
  failed: "Failed",
  cancelled: "Cancelled",
};
export const jobBadge = (status: JobStatus): string => BADGES[status];
export const jobRunning = (status: JobStatus): boolean => !["succeeded", "failed", "cancelled"].includes(status);

// "expires" for one credit, "expire" for more.
export function expiringLine(w: Wallet, date: (iso: string) => string): string | null {
  if (w.expiringCredits <= 0 || !w.nextExpiryAt) return null;
  return `${w.expiringCredits.toLocaleString()} ${w.expiringCredits === 1 ? "expires" : "expire"} ${date(w.nextExpiryAt)}`;
}

export function pausedNotice(w: Wallet): string | null {
  if (!w.suspendedReason) return null;
  const affected = w.adjustmentDebtCredits > 0 ? ` Affected used credits: ${w.adjustmentDebtCredits.toLocaleString()}.` : "";
  return `A billing adjustment needs review. Contact support about your AI credits.${affected}`;
}

// First match wins; the patterns are matched against the text after "AI_CREDITS_".
const AI_MESSAGES: [RegExp, string][] = [
  [/^(SERVICE_UNAVAILABLE|INTERNAL_SERVER_ERROR|INVALID_CATALOG|CATALOG_UNAVAILABLE)\b/, "quorvane AI is temporarily unavailable. Try again later."],
  [/^AI_CONSENT_REQUIRED\b/, "Review the current AI terms and confirm your eligibility, then try your action again."],
  [/^(RATE_LIMITED|AI_RATE_LIMITED)\b/, "Too many AI requests. Wait a moment before trying again."],
  [/^INPUT_ASSET_NOT_FOUND\b/, "The source image is no longer available. Generate again from the intended layer."],
  [/^ASSET_EXPIRED\b/, "This AI result has expired and can no longer be imported."],
  [/^ASSET_NOT_FOUND\b/, "This AI result is no longer available to import. Refresh AI activity."],
  [/^JOB_NOT_FOUND\b/, "This AI job is no longer available. Refresh AI activity."],
  [/^NOT_FOUND\b/, "The requested AI item is no longer available. Refresh AI activity."],
  [/CONTEXT_CHANGED/, "The project or layer changed. Generate again from the intended layer."],
  [/ACCOUNT_CHANGED/, "Your account changed. Refresh AI activity before continuing."],
  [/WALLET_SUSPENDED/, "AI spending is paused while a billing adjustment is resolved. Contact support about your AI credits."],
  [/AUTH_REQUIRED|AUTH_FAILED/, "Sign in or refresh your account in Settings to use quorvane AI."],
  [/INSUFFICIENT|BALANCE|QUOTA/, "Not enough AI credits. Open Settings → Generative AI to add credits."],
  [/QUOTE_EXPIRED/, "Pricing expired. Click Generate again to use the latest price."],
  [/PRICE_CHANGED|CREDIT_CAP_EXCEEDED/, "Credit cost changed. Review the updated estimate and click Generate again."],
  [/ESTIMATE_UNAVAILABLE/, "Credit cost is unavailable. Refresh AI credits in Settings and try again."],
  [/SOURCE_TOO_LARGE|SOURCE_DIMENSIONS|UNSUPPORTED_DIMENSIONS/, "This input exceeds the model limits. Use a PNG up to 2048 × 2048 and 20 MB, or reduce the output size."],
  [/^INVALID_QUOTE_INPUT\b/, "This model does not support the prompt or settings. Adjust them and try again."],
  [/UNSUPPORTED_MODEL|UNSUPPORTED_SETTING/, "Choose a model and settings available with quorvane AI."],
  [/UNAVAILABLE|NOT_CONFIGURED|DISABLED/, "quorvane AI is currently unavailable. Your prompt and settings have been kept."],
  [/NETWORK|FETCH|TIMEDOUT/, "Could not reach quorvane AI. Check AI activity before submitting another generation."],
  [/CANCELLED/, "The AI job was cancelled."],
  [/OUTCOME_UNKNOWN|SUBMISSION_UNKNOWN/, "The job outcome is still being checked. Open AI activity before generating again."],
];
const AI_FALLBACK = "quorvane AI could not complete this request. Refresh AI activity for its current status.";

export function aiFailureMessage(failure: string): string {
  const rest = failure.startsWith("AI_CREDITS_") ? failure.slice("AI_CREDITS_".length) : failure;
  return AI_MESSAGES.find(([pattern]) => pattern.test(rest))?.[1] ?? AI_FALLBACK;
}

// A generation's failure as its panel shows it: the message and what to do.
export function generationFailure(failure: string): { message: string; remediation: string } {
  if (failure.startsWith("AI_CREDITS_")) return { message: "quorvane AI request could not complete.", remediation: aiFailureMessage(failure) };
  if (failure.startsWith("GENAI_CANCELLED:")) return { message: failure.slice("GENAI_CANCELLED:".length), remediation: "Request cancelled. Click Generate to try again." };
  return { message: failure, remediation: "An unexpected error occurred. Please try again." };
}

const TOLD_AS_IS = /AUTH_REQUIRED|AUTH_FAILED|ACCOUNT_CHANGED|WALLET_SUSPENDED|RATE_LIMITED/;
const NETWORK = /NETWORK|FETCH|TIMEDOUT/;

// "Could not refresh <resource>." with the failure's own words where they help the user.
export function refreshFailureText(resource: string, failure: string): string {
  const head = `Could not refresh ${resource}.`;
  if (TOLD_AS_IS.test(failure)) return `${head} ${aiFailureMessage(failure)}`;
  if (NETWORK.test(failure)) return `${head} Check your connection and select Refresh to try again.`;
  return `${head} Select Refresh to try again.`;
}

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

const empty = (accountId: string | null): CreditsState => ({ accountId, wallet: null, jobs: [], busy: false, error: null, catalog: null, catalogLoadedAt: null, catalogError: null });

export class CreditsStore {
  readonly $state = atom<CreditsState>(empty(null));
  private loading: { accountId: string; run: Promise<void> } | null = null;
  private catalogLoad: { accountId: string; run: Promise<AiCatalog | null> } | null = null;

  constructor(
    private readonly auth: AuthStore,
    private readonly call: Invoke = invoke,
    private readonly now: () => number = Date.now,
  ) {
    // Another account (or none) starts from nothing.
    auth.$state.subscribe(() => {
      const id = this.account();
      if (id !== this.$state.get().accountId) this.$state.set(empty(id));
    });
  }

  // The catalogue of the signed-in account, reused for a minute unless forced; null when it could
  // not be loaded (the failure in `catalogError`).
  loadCatalog(force = false): Promise<AiCatalog | null> {
    const accountId = this.account();
    if (!accountId) return Promise.resolve(null);
    const s = this.$state.get();
    if (!force && s.catalog && s.catalogLoadedAt !== null && this.now() - s.catalogLoadedAt < CATALOG_REUSE_MS) return Promise.resolve(s.catalog);
    if (this.catalogLoad?.accountId === accountId) return this.catalogLoad.run;
    const settle = (change: Partial<CreditsState>) => this.$state.get().accountId === accountId && (this.$state.set({ ...this.$state.get(), ...change }), true);
    const run = this.request("GET", "/v1/ai/catalog", accountId)
      .then(readCatalog)
      .then(
        (catalog) => (settle({ catalog, catalogLoadedAt: this.now(), catalogError: null }) ? catalog : null),
        (e) => (settle({ catalogError: errorText(e) }), null),
      )
      .finally(() => (this.catalogLoad = null));
    this.catalogLoad = { accountId, run };
    return run;
  }

  account(): string | null {
    const s = this.auth.$state.get().session;
    return s.status === "signed_in" ? s.account.id : null;
  }

  request<T>(method: string, path: string, accountId: string, body: unknown = null): Promise<T> {
    return this.call<T>("ai_credit_request", { method, path, body, expectedAccountId: accountId });
  }

  // The wallet and the jobs together; the first failure is the one shown, the data kept.
  reload(): Promise<void> {
    const accountId = this.account();
    if (!accountId) return Promise.resolve();
    if (this.loading?.accountId === accountId) return this.loading.run;
    const settle = (change: Partial<CreditsState>) => {
      if (this.$state.get().accountId === accountId) this.$state.set({ ...this.$state.get(), ...change });
    };
    settle({ busy: true });
    const step = <T>(resource: string, run: () => Promise<T>, read: (v: unknown) => T | null) =>
      run().then(
        (v) => {
          const value = read(v);
          if (value === null) throw new Error(refreshFailureText(resource, "AI_CREDITS_INVALID_RESPONSE"));
          return value;
        },
        (e) => Promise.reject(new Error(refreshFailureText(resource, errorText(e)))),
      );
    const models = () => this.loadCatalog().then((c) => c ?? Promise.reject(new Error(this.$state.get().catalogError ?? "AI_CREDITS_CATALOG_UNAVAILABLE")));
    const run = Promise.allSettled([
      step<Wallet>("your AI credit balance", () => this.request("GET", "/v1/ai/wallet", accountId), readWallet),
      step<Job[]>("AI activity", () => this.request("GET", "/v1/ai/jobs", accountId), readJobs),
      step<AiCatalog>("AI models", models, (c) => c as AiCatalog),
    ]).then(([wallet, jobs, catalog]) => {
      const failed = [wallet, jobs, catalog].find((r): r is PromiseRejectedResult => r.status === "rejected");
      const now = this.$state.get();
      settle({
        busy: false,
        wallet: wallet.status === "fulfilled" ? wallet.value : now.wallet,
        jobs: jobs.status === "fulfilled" ? jobs.value : now.jobs,
        error: failed ? errorText(failed.reason) : null,
      });
    });
    this.loading = { accountId, run: run.finally(() => (this.loading = null)) };
    return this.loading.run;
  }

  // The service may still finish a job that is already generating.
  async cancelJob(jobId: string): Promise<string> {
    const accountId = this.account();
    if (!accountId) return aiFailureMessage("AI_CREDITS_AUTH_REQUIRED");
    try {
      await this.request("POST", `/v1/ai/jobs/${encodeURIComponent(jobId)}/cancel`, accountId, {});
      void this.reload();
      return "Cancellation requested. A job already generating may still finish and use credits.";
    } catch (e) {
      return aiFailureMessage(errorText(e));
    }
  }
}
