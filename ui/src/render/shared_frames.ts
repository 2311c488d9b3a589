// Render frames that the page's web process extension delivers apart from their answers: the
// page names a slot in its request, the shell writes the whole frame (as an inline answer would
// carry it) into a memory file, the extension copies it once into an ArrayBuffer under that slot,
// and the answer itself is the header with the slot. The frame usually comes well before its
// answer, which WebKit delivers some milliseconds later, so the page draws it on arrival. A frame
// that does not arrive, or that the extension refused, fails its render and turns the transport
// off for this page, so later frames travel inline in their answers.
import { createLogger, receiveSharedFrames, sharedFramesOffered } from "../bridge";

export const SHARED_FRAME_TIMEOUT_MS = 3000;

// One request's slot. `frame` settles with the frame's bytes or the reason they cannot come;
// it waits without limit until `answered` says the answer announced the frame, since a long
// render may keep its frame for any time, and then for the timeout. `drop` ends the wait when
// the answer brought the frame itself or failed.
export interface SharedFrameClaim {
  slot: number;
  frame: Promise<ArrayBuffer>;
  answered(): void;
  drop(): void;
}

interface Waiter {
  resolve(frame: ArrayBuffer): void;
  reject(reason: string): void;
  timer?: ReturnType<typeof setTimeout>;
}

export class SharedFrameInbox {
  private readonly waiting = new Map<number, Waiter>();
  private nextSlot = 0;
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

  // A slot of its own for one request: a byte, wrapping; far fewer requests are ever in flight.
  claim(): SharedFrameClaim {
    const slot = this.nextSlot;
    this.nextSlot = (slot + 1) & 0xff;
    this.waiting.get(slot)?.reject(`shared frame ${slot} was claimed again`);
    let waiter!: Waiter;
    const frame = new Promise<ArrayBuffer>((resolve, reject) => (waiter = { resolve, reject }));
    this.waiting.set(slot, waiter);
    return {
      slot,
      frame,
      answered: () => {
        if (this.waiting.get(slot) !== waiter || waiter.timer !== undefined) return;
        waiter.timer = setTimeout(() => this.settle(slot, `shared frame ${slot} did not arrive within ${this.timeoutMs} ms`), this.timeoutMs);
      },
      drop: () => {
        if (this.waiting.get(slot) !== waiter) return;
        clearTimeout(waiter.timer);
        this.waiting.delete(slot);
      },
    };
  }

  // A frame nobody waits for (its wait timed out or was dropped) is let go.
  deliver(slot: number, payload: ArrayBuffer | string): void {
    if (typeof payload !== "string" && !this.used && this.waiting.has(slot)) {
      this.used = true;
      this.log.info("frames arrive apart from their answers", { bytes: payload.byteLength });
    }
    this.settle(slot, payload);
  }

  private settle(slot: number, payload: ArrayBuffer | string): void {
    const waiter = this.waiting.get(slot);
    if (!waiter) return;
    this.waiting.delete(slot);
    clearTimeout(waiter.timer);
    if (typeof payload === "string") waiter.reject(payload);
    else waiter.resolve(payload);
  }

  // After a failure: frames travel inline from now on.
  turnOff(reason: string): void {
    if (this.off) return;
    this.off = true;
    this.log.warn("shared frames turned off; frames travel in their answers", { reason });
  }
}
