// Render frames whose pixels the page's web process extension delivers apart from the answer:
// the shell writes them into a memory file, the extension copies it once into an ArrayBuffer,
// and the answer itself is the header with the slot they arrive under. Either may come first.
// A frame that does not arrive, or that the extension refused, fails its render and turns the
// transport off for this page, so later frames travel inline in their answers.
import { createLogger, receiveSharedFrames, sharedFramesOffered } from "../bridge";

export const SHARED_FRAME_TIMEOUT_MS = 3000;
// Arrivals nobody took (their answer failed on the way) are dropped past this many.
const KEPT_ARRIVALS = 4;

interface Waiter {
  resolve(pixels: ArrayBuffer): void;
  reject(reason: string): void;
  timer: ReturnType<typeof setTimeout>;
}

export class SharedFrameInbox {
  private readonly arrived = new Map<number, ArrayBuffer | string>();
  private readonly waiting = new Map<number, Waiter>();
  private off = false;
  private used = false;
  private readonly log = createLogger("quorvane::ui::render");

  constructor(private readonly timeoutMs = SHARED_FRAME_TIMEOUT_MS) {}

  // The page's inbox when the extension offers shared frames, else none.
  static fromBridge(): SharedFrameInbox | undefined {
    if (!sharedFramesOffered()) return undefined;
    const inbox = new SharedFrameInbox();
    receiveSharedFrames((slot, payload) => inbox.deliver(slot, payload));
    return inbox;
  }

  get available(): boolean {
    return !this.off;
  }

  deliver(slot: number, payload: ArrayBuffer | string): void {
    const waiter = this.waiting.get(slot);
    if (waiter) {
      this.waiting.delete(slot);
      clearTimeout(waiter.timer);
      if (typeof payload === "string") waiter.reject(payload);
      else waiter.resolve(payload);
      return;
    }
    this.arrived.delete(slot);
    this.arrived.set(slot, payload);
    for (const old of this.arrived.keys()) {
      if (this.arrived.size <= KEPT_ARRIVALS) break;
      this.arrived.delete(old);
    }
  }

  // The pixels of `slot`, once they are there.
  async take(slot: number): Promise<ArrayBuffer> {
    const pixels = await this.arrival(slot);
    if (!this.used) {
      this.used = true;
      this.log.info("frames arrive apart from their answers", { bytes: pixels.byteLength });
    }
    return pixels;
  }

  private arrival(slot: number): Promise<ArrayBuffer> {
    const early = this.arrived.get(slot);
    if (early !== undefined) {
      this.arrived.delete(slot);
      return typeof early === "string" ? Promise.reject(early) : Promise.resolve(early);
    }
    return new Promise((resolve, reject) => {
      this.waiting.get(slot)?.reject(`shared frame ${slot} was asked for again`);
      const timer = setTimeout(() => {
        this.waiting.delete(slot);
        reject(`shared frame ${slot} did not arrive within ${this.timeoutMs} ms`);
      }, this.timeoutMs);
      this.waiting.set(slot, { resolve, reject, timer });
    });
  }

  // After a failure: frames travel inline from now on.
  turnOff(reason: string): void {
    if (this.off) return;
    this.off = true;
    this.log.warn("shared frames turned off; frames travel in their answers", { reason });
  }
}
