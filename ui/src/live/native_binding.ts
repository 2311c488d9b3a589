// Whether the native picture under the page is really shown: the page hides its own canvas only
// once the native surface reports our session and nonce, healthy and revealed, with frames
// presented beyond what it had when we started watching; it then checks every 2 s and shows its
// canvas again the moment the surface stops being ours or stops presenting.
import { atom } from "nanostores";
import type { NativeOwner, PumpBridge } from "./pump_client";

export const READINESS_DELAYS_MS = [50, 100, 200, 400, 800, 1000, 1000, 1000];
export const ACTIVE_CHECK_MS = 2000;
export const BUSY_RETRY_MS = 100;
export const BUSY_RETRIES = 3;
export const HEALTH_TIMEOUT_MS = 750;
const HEALTH_LOG = 32;

export interface NativeHealthReply {
  initialized: boolean;
  session: number;
  epoch: number;
  handoffNonce: number;
  healthy: boolean;
  revealed: boolean;
  presentSequence: number;
  layerBusy: boolean;
  admission?: { state: "known" | "busy"; owner?: NativeOwner | null };
}

export type BindingState = "off" | "readying" | "active" | "stalled";
export type LossReason = "health-read-failed" | "lifecycle-mismatch" | "layer-busy-retries-exhausted" | "concrete-layer-unhealthy";

export interface HealthLogEntry {
  at: number;
  phase: "readiness" | "active";
  session: number;
  handoffNonce: number;
  health?: NativeHealthReply;
  error?: string;
}

export interface BindingEvents {
  // The native picture shows: hide the page's canvas (the owner carries the admitted epoch).
  activated(owner: NativeOwner): void;
  // It stopped showing: show the page's canvas again.
  reset(reason: LossReason): void;
  // The surface admits another owner, or none (`ownerSlotEmpty`): this identity can present no
  // more (the watch has ended).
  superseded(ownerSlotEmpty: boolean): void;
  log?(message: string, fields: Record<string, unknown>): void;
}

// One health read in flight at a time; callers that ask meanwhile share it.
export function sharedHealthReader(bridge: Pick<PumpBridge, "invoke">): () => Promise<NativeHealthReply> {
  let pending: Promise<NativeHealthReply> | null = null;
  return () => (pending ??= bridge.invoke<NativeHealthReply>("get_native_present_health").finally(() => (pending = null)));
}

export class NativeCanvasBinding {
  readonly $state = atom<BindingState>("off");
  readonly healthLog: HealthLogEntry[] = [];
  private generation = 0; // each start or stop ends the loop before it
  private owner: NativeOwner;

  constructor(
    private readonly bridge: Pick<PumpBridge, "now" | "sleep">,
    private readonly read: () => Promise<NativeHealthReply>,
    owner: NativeOwner,
    private readonly events: BindingEvents,
  ) {
    this.owner = { ...owner };
  }

  start(): void {
    void this.readiness(++this.generation);
  }

  // A new frame or layout change: a stalled binding tries again.
  retry(): void {
    if (this.$state.get() === "stalled") this.start();
  }

  // Ends the watch; the caller shows its canvas again itself.
  stop(): void {
    this.generation++;
    this.$state.set("off");
  }

  private ours(owner: NativeOwner | null | undefined): boolean {
    return !!owner && owner.session === this.owner.session && owner.handoffNonce === this.owner.handoffNonce;
  }

  private async health(phase: HealthLogEntry["phase"]): Promise<NativeHealthReply | null> {
    const entry: HealthLogEntry = { at: this.bridge.now(), phase, session: this.owner.session, handoffNonce: this.owner.handoffNonce };
    try {
      const timeout = this.bridge.sleep(HEALTH_TIMEOUT_MS).then(() => {
        throw new Error("native present health check timed out");
      });
      entry.health = await Promise.race([this.read(), timeout]);
    } catch (error) {
      entry.error = error instanceof Error ? error.message : String(error);
    }
    this.healthLog.push(entry);
    if (this.healthLog.length > HEALTH_LOG) this.healthLog.shift();
    return entry.health ?? null;
  }

  // Another owner admitted, or none: true when this identity is done.
  private superseded(h: NativeHealthReply): boolean {
    if (h.admission?.state !== "known") return false;
    const owner = h.admission.owner;
    if (this.ours(owner)) {
      this.owner.epoch = Math.max(this.owner.epoch, owner!.epoch);
      return false;
    }
    this.events.log?.("native display ownership lost", { reason: "lifecycle-mismatch", session: this.owner.session, handoffNonce: this.owner.handoffNonce, owner: owner ?? null });
    this.stop();
    this.events.superseded(!owner);
    return true;
  }

  private async readiness(generation: number): Promise<void> {
    this.$state.set("readying");
    let baseline: number | null = null;
    for (const delay of [0, ...READINESS_DELAYS_MS]) {
      if (delay > 0) await this.bridge.sleep(delay);
      if (generation !== this.generation) return;
      const h = await this.health("readiness");
      if (generation !== this.generation) return;
      if (!h || h.admission?.state === "busy" || h.layerBusy || !h.initialized || h.session !== this.owner.session) continue;
      if (this.superseded(h)) return;
      if (baseline === null) {
        baseline = h.presentSequence;
        continue;
      }
      if (h.healthy && h.revealed && h.handoffNonce === this.owner.handoffNonce && h.presentSequence > baseline) {
        this.owner.epoch = Math.max(this.owner.epoch, h.epoch);
        this.$state.set("active");
        this.events.activated({ ...this.owner });
        this.events.log?.("native canvas revealed", { session: this.owner.session, handoffNonce: this.owner.handoffNonce, epoch: this.owner.epoch, presentSequence: h.presentSequence });
        return this.active(generation);
      }
    }
    this.$state.set("stalled");
    this.events.log?.("native canvas stalled", { session: this.owner.session, handoffNonce: this.owner.handoffNonce, baseline });
  }

  private async active(generation: number): Promise<void> {
    let busy = 0;
    for (;;) {
      await this.bridge.sleep(busy > 0 ? BUSY_RETRY_MS : ACTIVE_CHECK_MS);
      if (generation !== this.generation) return;
      const h = await this.health("active");
      if (generation !== this.generation) return;
      let reason: LossReason | null = null;
      if (!h) reason = "health-read-failed";
      else if (this.superseded(h)) return;
      else if (h.admission?.state === "busy" || h.layerBusy) {
        if (++busy <= BUSY_RETRIES) continue;
        reason = "layer-busy-retries-exhausted";
      } else if (!h.healthy || !h.initialized || h.session !== this.owner.session || !h.revealed || h.handoffNonce !== this.owner.handoffNonce)
        reason = "concrete-layer-unhealthy";
      if (reason === null) {
        busy = 0;
        continue;
      }
      this.events.log?.("native display ownership lost", { reason, session: this.owner.session, handoffNonce: this.owner.handoffNonce, busyRetries: busy });
      this.$state.set("readying");
      this.events.reset(reason);
      return this.readiness(generation);
    }
  }
}
