// Opt-in usage analytics on the page: the configuration follows the consent and the signed-in
// account (sent only when it changes, the newest answer winning), and events go to the backend's
// queue only while the service accepted the configuration and no guided tour runs.
import { errorText } from "../bridge";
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

export class ProductAnalytics {
  private last: string | null = null;
  private revision = 0;
  private controlId: Promise<string> | null = null;
  private token: string | null = null;
  private enabled = false;
  private eligible: boolean | null = null;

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
    } catch (e) {
      if (revision === this.revision) this.warn("analytics configuration failed", errorText(e));
    }
  }

  // A project in use, not opened automatically, and no guided tour.
  setEligible(eligible: boolean): void {
    if (!this.active || eligible === this.eligible) return;
    this.eligible = eligible;
    void this.call("product_analytics_set_activity_eligibility", { configurationToken: this.token, eligible }).catch(() => undefined);
  }

  private edits = { editedSinceOpen: false, count: 0, lastEditAt: 0, savedCount: -1, savedAt: 0, project: 0 };

  // A new or opened project, from a reset of the document with that reason: its edit tracking
  // starts again.
  projectReplaced(reason: string): void {
    this.edits = { editedSinceOpen: false, count: 0, lastEditAt: 0, savedCount: -1, savedAt: 0, project: this.edits.project + 1 };
    if (reason === "project_created" || reason === "project_opened") void this.track(reason, { origin: reason === "project_created" ? "blank" : "project", initiated_by: "user" });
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
