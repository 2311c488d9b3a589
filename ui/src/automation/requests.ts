// Calls an AI client makes through the automation server, as the page runs them: one at a time in
// arrival order, kept alive on the server while they run, answered once. Background calls become
// jobs that outlive their request; stopping a client cancels its jobs and what it switched on.
import { atom } from "nanostores";
import { errorText, type Logger } from "../bridge";
import { cancelGeneration } from "./generation_records";
import { cancelAssetApply } from "./library_methods";

export interface AutomationRequest {
  requestId: string;
  clientId?: string;
  method: string;
  params: unknown;
  expiresAtUnixMs: number;
}

export interface RequestContext {
  requestId: string;
  clientId: string;
  expiresAtUnixMs: number;
}

export type JobState = "running" | "completed" | "failed" | "cancelled";

export interface AutomationJob {
  id: string;
  clientId: string;
  method: string;
  state: JobState;
  startedAt: number;
  progress: number;
  result?: unknown;
  error?: string;
}

export interface AutomationReply {
  requestId: string;
  result: unknown;
  error: string | null;
}

export interface Activity {
  active: string | null;
  recent: { method: string; at: number; ok: boolean }[];
}

export type Params = Record<string, unknown>;

export interface AutomationHost {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Runs one method; throws its failure text.
  run(method: string, params: Params, context: RequestContext): Promise<unknown>;
  revision(): number;
  log?: Logger;
  // Releases what the client (or every client, for null) switched on.
  release?(clientId: string | null): Promise<void>;
  now?(): number;
  uuid?(): string;
}

// Background calls: the manifest's `background` tools.
export const BACKGROUND_METHODS: ReadonlySet<string> = new Set([
  "export_animation_file",
  "import_creative_asset",
  "generate_creative_asset",
  "run_smart_mask",
  "apply_creative_asset",
]);

// What may run while a job runs: reads, and the job's own controls.
export const READ_ONLY_METHODS: ReadonlySet<string> = new Set([
  "get_camera_output_status",
  "get_creative_models",
  "browse_creative_library",
  "get_creative_document",
  "get_creative_capabilities",
  "get_audio_state",
  "list_creative_devices",
  "get_control_input_state",
  "get_creative_library",
  "list_live_video_sources",
  "get_parameter_details",
  "status",
  "get_editor_state",
  "get_project_snapshot",
  "get_selected_layers",
  "get_effect_catalog",
  "get_effect_details",
  "get_presets",
  "get_driver_catalog",
  "get_preview_catalog",
  "render_catalog_preview",
  "get_render_metrics",
  "get_job",
  "cancel_job",
]);

export const JOB_LIMIT = 64;
export const RECENT_LIMIT = 12;
export const KEEP_ALIVE_MS = 1000;
const JOB_DEADLINE_MS = 360 * 60 * 1000;
const LOCAL_CLIENT = "local";

interface Running {
  cancelled: boolean;
  ended: Promise<void>;
}

function isObject(value: unknown): value is Params {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A value answered with the revision it leaves: objects take the key, anything else is wrapped.
export function withRevision(value: unknown, revision: number): unknown {
  return isObject(value) ? { ...value, revision } : { value: value ?? null, revision };
}

export class AutomationRequests {
  readonly $activity = atom<Activity>({ active: null, recent: [] });
  readonly jobs: AutomationJob[] = [];
  private readonly running = new Map<string, Running>();
  private chain: Promise<unknown> = Promise.resolve();
  private current: RequestContext | null = null;

  constructor(private readonly host: AutomationHost) {}

  private now(): number {
    return this.host.now?.() ?? Date.now();
  }

  get currentContext(): RequestContext | null {
    return this.current;
  }

  // The one entry: requests queue behind each other whatever their outcome.
  handle(request: AutomationRequest): Promise<AutomationReply> {
    const answer = this.chain.then(() => this.answer(request));
    this.chain = answer.catch(() => undefined);
    return answer;
  }

  private async answer(request: AutomationRequest): Promise<AutomationReply> {
    try {
      return { requestId: request.requestId, result: await this.admit(request), error: null };
    } catch (error) {
      return { requestId: request.requestId, result: null, error: errorText(error) };
    }
  }

  private async admit(request: AutomationRequest): Promise<unknown> {
    const { requestId, method, expiresAtUnixMs } = request;
    if (!Number.isSafeInteger(expiresAtUnixMs) || expiresAtUnixMs <= this.now()) throw "REQUEST_EXPIRED: No action was started";
    await this.host.invoke("begin_automation_request", { requestId });
    const params = isObject(request.params) ? request.params : {};
    const expected = params.expectedRevision;
    if (expected !== undefined && expected !== this.host.revision())
      throw `REVISION_CONFLICT: Expected ${String(expected)}, current ${this.host.revision()}; read the project again`;
    const context: RequestContext = { requestId, clientId: request.clientId ?? LOCAL_CLIENT, expiresAtUnixMs };
    if (method === "get_job" || method === "cancel_job") return this.jobControl(method, params, context.clientId);
    if (!READ_ONLY_METHODS.has(method) && this.jobs.some((job) => job.state === "running"))
      throw "BUSY: Wait for or cancel the current MCP export job before editing";
    this.setActive(method);
    let ok = false;
    try {
      const result = BACKGROUND_METHODS.has(method) ? await this.startJob(method, params, context) : await this.foreground(method, params, context);
      ok = true;
      return result;
    } finally {
      this.finishActivity(method, ok);
    }
  }

  private async jobControl(method: string, params: Params, clientId: string): Promise<unknown> {
    const job = this.jobs.find((j) => j.id === String(params.jobId));
    if (!job || job.clientId !== clientId) throw "JOB_NOT_FOUND";
    if (method === "cancel_job" && job.state === "running") await this.stop(clientId);
    return { ...job, revision: this.host.revision() };
  }

  private async foreground(method: string, params: Params, context: RequestContext): Promise<unknown> {
    const remembered = this.current;
    this.current = context;
    const timer = this.keepAlive(context.requestId, context.clientId);
    try {
      return withRevision(await this.host.run(method, params, context), this.host.revision());
    } finally {
      clearInterval(timer);
      this.current = remembered;
    }
  }

  // Every second the server hears that the call still runs; a refusal stops the client's work.
  private keepAlive(requestId: string, clientId: string): ReturnType<typeof setInterval> {
    const timer = setInterval(() => {
      this.host.invoke("begin_automation_request", { requestId }).catch(() => {
        clearInterval(timer);
        void this.stop(clientId);
      });
    }, KEEP_ALIVE_MS);
    return timer;
  }

  private async startJob(method: string, params: Params, context: RequestContext): Promise<unknown> {
    const id = this.host.uuid?.() ?? crypto.randomUUID();
    await this.host.invoke("retain_mcp_job", { requestId: context.requestId, jobId: id });
    const job: AutomationJob = { id, clientId: context.clientId, method, state: "running", startedAt: this.now(), progress: 0 };
    if (this.jobs.length >= JOB_LIMIT) {
      const oldest = this.jobs.findIndex((j) => j.state !== "running");
      if (oldest >= 0) this.jobs.splice(oldest, 1);
    }
    this.jobs.push(job);
    let settle = () => {};
    const token: Running = { cancelled: false, ended: new Promise<void>((done) => (settle = done)) };
    this.running.set(id, token);
    setTimeout(() => void this.runJob(job, params, token).finally(settle), 0);
    return { ...job, revision: this.host.revision() };
  }

  private async runJob(job: AutomationJob, params: Params, token: Running): Promise<void> {
    const context: RequestContext = { requestId: job.id, clientId: job.clientId, expiresAtUnixMs: this.now() + JOB_DEADLINE_MS };
    this.current = context;
    const timer = this.keepAlive(job.id, job.clientId);
    try {
      if (!token.cancelled) {
        const result = await this.host.run(job.method, params, context);
        if (job.state === "running" && !token.cancelled) Object.assign(job, { state: "completed", result, progress: 1 });
      }
    } catch (error) {
      // A command's text as it stands; a failure raised on the page names its kind.
      if (job.state === "running" && !token.cancelled) Object.assign(job, { state: "failed", error: typeof error === "string" ? error : String(error) });
    } finally {
      clearInterval(timer);
      if (token.cancelled) Object.assign(job, { state: "cancelled", error: "Control stopped" });
      if (this.current === context) this.current = null;
      await this.host.invoke("finish_mcp_job", { jobId: job.id }).catch(() => undefined);
      this.running.delete(job.id);
    }
  }

  // The export's progress events move every running job.
  progress(percentage: number): void {
    if (!Number.isFinite(percentage)) return;
    const value = Math.min(1, Math.max(0, percentage / 100));
    for (const job of this.jobs) if (job.state === "running") job.progress = value;
  }

  // Ends what a client (or every client) started: owned resources, jobs (waited for), the render.
  async stop(clientId: string | null = null): Promise<void> {
    const mine = (owner: string) => clientId === null || owner === clientId;
    await this.host.release?.(clientId).catch(() => undefined);
    const waits: Promise<void>[] = [];
    for (const job of this.jobs) {
      const token = this.running.get(job.id);
      if (!token || !mine(job.clientId)) continue;
      token.cancelled = true;
      if (job.method === "export_animation_file") await this.host.invoke("cancel_animation_export").catch(() => undefined);
      await cancelGeneration(job.id).catch(() => undefined);
      if (job.method === "apply_creative_asset") cancelAssetApply(job.id);
      waits.push(token.ended);
    }
    await Promise.all(waits);
    if (this.current && mine(this.current.clientId)) await this.host.invoke("cancel_render").catch(() => undefined);
  }

  private setActive(method: string): void {
    this.$activity.set({ ...this.$activity.get(), active: method });
  }

  private finishActivity(method: string, ok: boolean): void {
    this.host.log?.info("automation call finished", { method, ok });
    const recent = [{ method, at: this.now(), ok }, ...this.$activity.get().recent].slice(0, RECENT_LIMIT);
    this.$activity.set({ active: null, recent });
  }
}
