// What the output page presented (or failed to), queued and reported to the editor's telemetry
// in small batches: soon enough for live figures, few enough calls not to crowd out the frames.
import { errorText, invoke, createLogger } from "../bridge";

const log = createLogger("quorvane::ui::realtime_output");
const QUEUE_LIMIT = 64;
const SEND_AT = 16;
const REPORT_AFTER_MS = 250;
const COUNT_LIMIT = Number.MAX_SAFE_INTEGER;

export type TelemetrySample =
  | { kind: "presented"; sequence: number; presentedAtMs: number; transport: "inline"; presenter: string }
  | { kind: "error"; identity: string };

export class PresentationTelemetry {
  private queue: TelemetrySample[] = [];
  private dropped = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private sending: Promise<boolean> | null = null;
  private draining: Promise<void> | null = null;
  private disposed = false;

  constructor(private currentSession: number) {
    if (!Number.isSafeInteger(currentSession) || currentSession < 1)
      throw new Error(`invalid realtime output presentation session: ${currentSession}`);
  }

  get session(): number {
    return this.currentSession;
  }

  // A newer session starts empty; an older or equal one is ignored.
  adopt(session: number): void {
    if (!Number.isSafeInteger(session) || session <= this.currentSession) return;
    this.currentSession = session;
    this.queue = [];
    this.dropped = 0;
  }

  add(sample: TelemetrySample): void {
    if (this.disposed) return;
    if (this.queue.length >= QUEUE_LIMIT) {
      this.queue.shift();
      this.dropped = Math.min(COUNT_LIMIT, this.dropped + 1);
    }
    this.queue.push(sample);
    this.schedule();
  }

  // Sends everything queued, batch after batch; a flush during a drain joins it. A failed send
  // ends the drain: its samples are counted as dropped, and sending that count again at once
  // would only fail again.
  drain(): Promise<void> {
    if (!this.draining) {
      this.cancelTimer();
      this.draining = this.sendAll().finally(() => {
        this.draining = null;
        if (this.queue.length > 0) this.startTimer();
      });
    }
    return this.draining;
  }

  dispose(): void {
    this.disposed = true;
    this.cancelTimer();
    this.queue = [];
  }

  private schedule(): void {
    if (this.sending || this.draining || this.disposed) return;
    if (this.queue.length >= SEND_AT) {
      this.cancelTimer();
      void this.sendOne();
    } else {
      this.startTimer();
    }
  }

  private startTimer(): void {
    if (this.timer || this.disposed) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (!this.sending && !this.draining && this.queue.length + this.dropped > 0) void this.sendOne();
    }, REPORT_AFTER_MS);
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async sendAll(): Promise<void> {
    if (this.sending) await this.sending;
    while (!this.disposed && (this.queue.length > 0 || this.dropped > 0)) if (!(await this.sendOne())) return;
  }

  // Whether the batch arrived.
  private sendOne(): Promise<boolean> {
    const batch = this.queue.splice(0, SEND_AT);
    const droppedBefore = this.dropped;
    this.dropped = 0;
    const session = this.currentSession;
    const sent = (async () => {
      try {
        const answer = await invoke<number>("report_realtime_output_app_presentations", {
          batch: {
            session,
            appPresented: batch.flatMap((s) => (s.kind === "presented" ? [{ sequence: s.sequence, presentedAtMs: s.presentedAtMs, transport: s.transport, presenter: s.presenter }] : [])),
            errors: batch.flatMap((s) => (s.kind === "error" ? [{ identity: s.identity }] : [])),
            droppedSamples: droppedBefore,
          },
        });
        this.adopt(answer);
        return true;
      } catch (error) {
        // Not retried, but counted, so the editor's figures say what went missing.
        if (session === this.currentSession) this.dropped = Math.min(COUNT_LIMIT, this.dropped + droppedBefore + batch.length);
        log.error("Failed to report realtime output presentation metrics", { error: errorText(error) });
        return false;
      }
    })();
    this.sending = sent;
    return sent.finally(() => {
      if (this.sending === sent) this.sending = null;
      if (!this.draining && this.queue.length > 0) this.schedule();
    });
  }
}
