// Opt-in usage analytics on the page: the configuration follows the consent and the signed-in
// account (sent only when it changes, the newest answer winning), and events go to the backend's
// queue only while the service accepted the configuration and no guided tour runs.
import { errorText } from "../bridge";
import { ActivitySampler, type ActivitySample } from "./activity_sampler";
import { ANALYTICS_DISCLOSURE_VERSION, analyticsConsentValid, type ConsentSettings } from "./consent";

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface AnalyticsConfig {
  enabled: boolean;
  consentRevision: string | null;
  accountId: string | null;
}

export const configOf = (s: ConsentSettings, accountId: string | null): AnalyticsConfig => {
  const valid = analyticsConsentValid(s);
  return { enabled: valid, consentRevision: valid ? s.usageAnalyticsConsentRevision : null, accountId };
};

// The export duration bucket of an event.
export function durationBucket(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 1) return "lt1s";
  if (seconds < 10) return "1_10s";
  if (seconds < 60) return "10_60s";
  if (seconds < 300) return "1_5m";
  return "gte5m";
}

export type FailedOperation = "media_import" | "project_open" | "project_save" | "still_export" | "video_export";
export type MediaKind = "image" | "video" | "audio";
export type FailureCode = "decode" | "io" | "render" | "encode" | "unknown";

// What the page sees when the sampler ticks; the edit time and the automatic flag are ours.
export type ActivityView = Omit<ActivitySample, "lastEditAt" | "automatic">;

// How each document replacement counts: a new or opened project (with its origin), or none.
const OPENINGS: Record<string, { event: "project_created" | "project_opened"; origin: string }> = {
  project_created: { event: "project_created", origin: "blank" },
  project_opened: { event: "project_opened", origin: "project" },
  example_opened: { event: "project_opened", origin: "example" },
  image_loaded: { event: "project_opened", origin: "image" },
  video_loaded: { event: "project_opened", origin: "video" },
};

export class ProductAnalytics {
  private last: string | null = null;
  private revision = 0;
  private controlId: Promise<string> | null = null;
  private token: string | null = null;
  private enabled = false;
  private eligible: boolean | null = null;
  private inUse = false;
  private automatic = false;
  private nextAutomatic = false;
  private readonly sampler = new ActivitySampler();

  constructor(
    private readonly call: Invoke,
    private readonly tourRunning: () => boolean = () => false,
    private readonly warn: (message: string, error: string) => void = () => {},
  ) {}

  get active(): boolean {
    return this.enabled && this.token !== null;
  }

  // The control id, asked once per page life.
  private control(): Promise<string> {
    this.controlId ??= this.call<unknown>("product_analytics_begin_control").then((v) => {
      if (typeof v !== "string" || v === "") throw new Error("PRODUCT_ANALYTICS_CONTROL_UNAVAILABLE");
      return v;
    });
    this.controlId.catch(() => (this.controlId = null));
    return this.controlId;
  }

  // Called whenever the persisted settings or the session change.
  async configure(config: AnalyticsConfig): Promise<void> {
    const key = JSON.stringify(config);
    if (key === this.last) return;
    this.last = key;
    const revision = ++this.revision;
    this.enabled = false;
    this.token = null;
    this.eligible = null;
    this.sampler.reset();
    try {
      const controlId = await this.control();
      const answer = await this.call<{ configurationToken?: unknown; enabled?: unknown; excluded?: unknown }>("product_analytics_configure", {
        ...config,
        controlId,
        requestRevision: revision,
        disclosureVersion: ANALYTICS_DISCLOSURE_VERSION,
      });
      if (revision !== this.revision) return;
      const token = typeof answer?.configurationToken === "string" && answer.configurationToken !== "" ? answer.configurationToken : null;
      this.enabled = config.enabled && answer?.enabled === true && answer.excluded !== true && token !== null;
      this.token = this.enabled ? token : null;
      this.reportEligibility();
    } catch (e) {
      if (revision === this.revision) this.warn("analytics configuration failed", errorText(e));
    }
  }

  // Reported on every change: a project in use, not opened automatically, and no guided tour.
  reportEligibility(): void {
    const eligible = this.inUse && !this.automatic && !this.tourRunning();
    if (!this.active || eligible === this.eligible) return;
    this.eligible = eligible;
    void this.call("product_analytics_set_activity_eligibility", { configurationToken: this.token, eligible }).catch(() => undefined);
  }

  private edits = { editedSinceOpen: false, count: 0, lastEditAt: 0, savedCount: -1, savedAt: 0, project: 0 };

  // An opening that is not the user's (a tour's example); a failed one marks nothing after it.
  async openingAutomatically<T>(open: () => Promise<T>): Promise<T> {
    this.nextAutomatic = true;
    try {
      return await open();
    } finally {
      this.nextAutomatic = false;
    }
  }

  // A new or opened project, from a reset of the document with that reason: its edit tracking
  // starts again.
  projectReplaced(reason: string): void {
    this.edits = { editedSinceOpen: false, count: 0, lastEditAt: 0, savedCount: -1, savedAt: 0, project: this.edits.project + 1 };
    const opening = OPENINGS[reason];
    this.inUse = opening !== undefined;
    this.automatic = opening !== undefined && this.nextAutomatic;
    this.nextAutomatic = false;
    this.reportEligibility();
    if (opening) void this.track(opening.event, { origin: opening.origin, initiated_by: this.automatic ? "automatic" : "user" });
  }

  mediaImported(kind: MediaKind): void {
    if (!this.automatic) void this.track("media_import_completed", { media_kind: kind });
  }

  // A media import, counted whichever way it ends; its result and failure pass on unchanged. The
  // kind may follow from what was imported (null: no media, as a model is), the failure's code
  // from how far it came; a cancelled import is no failure.
  async countedImport<T>(
    kind: MediaKind | ((result: T) => MediaKind | null),
    run: () => Promise<T>,
    o: { code?: FailureCode | (() => FailureCode); cancelled?: () => boolean } = {},
  ): Promise<T> {
    let result: T;
    try {
      result = await run();
    } catch (error) {
      if (!o.cancelled?.()) this.operationFailed("media_import", typeof o.code === "function" ? o.code() : o.code);
      throw error;
    }
    const imported = typeof kind === "function" ? kind(result) : kind;
    if (imported !== null) this.mediaImported(imported);
    return result;
  }

  operationFailed(operation: FailedOperation, code: FailureCode = "unknown"): void {
    void this.track("operation_failed", { operation, error_code: code });
  }

  exportCompleted(mediaKind: "image" | "video", format: string, seconds: number): void {
    void this.track("export_completed", { media_kind: mediaKind, format, duration_bucket: durationBucket(seconds), edited_since_open: this.edits.editedSinceOpen });
  }

  // One tick of the activity sampler (every few seconds while collecting).
  sampleActivity(view: ActivityView): void {
    if (!this.active) return;
    for (const activity of this.sampler.sample({ ...view, lastEditAt: this.edits.lastEditAt, automatic: this.automatic })) void this.track("workflow_activity", { ...activity });
  }

  // Every recorded edit, while collecting.
  edited(now: number): void {
    if (!this.active || this.tourRunning()) return;
    this.edits = { ...this.edits, editedSinceOpen: true, count: this.edits.count + 1, lastEditAt: now };
  }

  // The revision a save starts under: its event is sent only if that is still current.
  get configuration(): number {
    return this.revision;
  }

  // A successful save; a repeat of the same edits within 30 s is not sent again, unless first.
  saved(firstSave: boolean, startedUnder: number, now: number): void {
    if (startedUnder !== this.revision) return;
    const e = this.edits;
    const repeat = e.savedCount === e.count && now - e.savedAt < 30_000;
    this.edits = { ...e, savedCount: e.count, savedAt: now };
    if (repeat && !firstSave) return;
    void this.track("project_saved", { first_save: firstSave, edited_since_open: e.editedSinceOpen });
  }

  async track(eventType: string, properties: Record<string, unknown>): Promise<void> {
    if (!this.active || this.tourRunning()) return;
    const token = this.token;
    const revision = this.revision;
    try {
      await this.call("product_analytics_track", { event: { event_type: eventType, properties }, configurationToken: token });
      if ((eventType === "export_completed" || eventType === "project_saved") && revision === this.revision) await this.call("product_analytics_flush");
    } catch {
      // Analytics never stand in the user's way.
    }
  }
}
