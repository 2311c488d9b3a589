// Realtime-output candidates of the page's own renders: each render offered to Canvas Output
// carries a candidate id, and the page answers whether that frame was shown in the editor
// (accepted) or dropped. One answer travels at a time; a newer answer replaces the waiting one,
// except that a waiting acceptance is not replaced by a drop, so the window never loses a shown
// frame to a later cancelled one.
import { createLogger, errorText } from "../bridge";
import type { PumpBridge } from "./pump_client";

const log = createLogger("quorvane::ui::live-outputs");

interface Answer {
  candidate: string;
  accepted: boolean;
}

export class OutputCandidates {
  private counter = 0;
  private sending: Promise<void> | null = null;
  private waiting: Answer | null = null;

  constructor(
    private readonly bridge: Pick<PumpBridge, "invoke">,
    private readonly prefix = crypto.randomUUID().slice(0, 8),
  ) {}

  next(): string {
    return `${this.prefix}-${(++this.counter).toString(36)}`;
  }

  resolve(candidate: string, accepted: boolean): void {
    const answer = { candidate, accepted };
    if (this.sending) {
      if (!(this.waiting?.accepted && !accepted)) this.waiting = answer;
      return;
    }
    this.sending = this.send(answer).finally(() => (this.sending = null));
  }

  private async send(first: Answer): Promise<void> {
    for (let answer: Answer | null = first; answer; answer = this.waiting, this.waiting = null) {
      try {
        await this.bridge.invoke("resolve_realtime_output_frame", { candidate: answer.candidate, accepted: answer.accepted });
      } catch (error) {
        log.warn("could not resolve a Canvas Output frame", { candidate: answer.candidate, error: errorText(error) });
      }
    }
  }

  // Resolves once no answer is in flight.
  async idle(): Promise<void> {
    while (this.sending) await this.sending;
  }
}
