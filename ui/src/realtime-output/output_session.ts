// The output page's side of Canvas Output: it proves it belongs to the current activation,
// pulls each published frame after the backend's frame event, presents it and reports what it
// presented, in batches, to the telemetry of the editor.
import { errorText, invoke, listen, createLogger } from "../bridge";
import { parseOutputFrame } from "./frame_wire";
import type { OutputFrame } from "./frame_wire";
import { PresentationTelemetry } from "./presentation_telemetry";

const log = createLogger("quorvane::ui::realtime_output");

export interface Presenter {
  readonly name: string;
  present(frame: OutputFrame): void;
  clear(): void;
}

interface FlushRequest {
  requestId: number;
  session: number;
  acceptedSequence: number | null;
}

// Unix-epoch milliseconds on the backend's clock scale.
function nowMs(): number {
  return performance.timeOrigin + performance.now();
}

// One generation per loaded page document, kept on the global object so that a restart of the
// page's view within the same document takes the next nonce rather than starting again at 1.
const DOCUMENT_TRANSPORT = Symbol.for("quorvane.realtime-output.document-transport");

interface DocumentTransport {
  documentGeneration: string;
  nextTransportNonce: number;
}

export function nextTransportIdentity(global: object = globalThis): { documentGeneration: string; transportNonce: number } {
  const slot = global as { [DOCUMENT_TRANSPORT]?: DocumentTransport };
  let kept = slot[DOCUMENT_TRANSPORT];
  const valid = typeof kept?.documentGeneration === "string" && kept.documentGeneration !== "" && Number.isSafeInteger(kept.nextTransportNonce) && kept.nextTransportNonce >= 0;
  if (!valid) kept = slot[DOCUMENT_TRANSPORT] = { documentGeneration: crypto.randomUUID(), nextTransportNonce: 0 };
  if (kept!.nextTransportNonce >= Number.MAX_SAFE_INTEGER) throw new Error("Canvas Output transport nonce space is exhausted");
  kept!.nextTransportNonce += 1;
  return { documentGeneration: kept!.documentGeneration, transportNonce: kept!.nextTransportNonce };
}

export class OutputSession {
  documentGeneration = "";
  transportNonce = 0;
  private lastSequence = 0;
  private telemetry: PresentationTelemetry | null = null;
  private pulling: Promise<void> | null = null;
  private pullAgain = false;
  // A clear advances this, so a take already on its way when the clear came is not shown.
  private clearEpoch = 0;
  private session = 0;
  private ready = false;
  private stopped = false;
  private deferredFlush: FlushRequest | null = null;
  private flushEpoch = 0;
  private flushing: number | null = null;
  private readonly unlisten: Array<() => void> = [];

  constructor(
    readonly activationGeneration: number,
    private readonly presenter: Presenter,
  ) {}

  private identity() {
    return {
      activationGeneration: this.activationGeneration,
      documentGeneration: this.documentGeneration,
      transportNonce: this.transportNonce,
    };
  }

  // Listeners first, so nothing sent while the handshake runs is missed; the first take goes out
  // before the acknowledgement, for a frame that is already queued. A stop during any awaited
  // step ends the start there (stop has removed what was placed).
  async start(): Promise<void> {
    ({ documentGeneration: this.documentGeneration, transportNonce: this.transportNonce } = nextTransportIdentity());
    this.on("quorvane:realtime-output-clear", () => this.clear());
    this.on<number>("quorvane:realtime-output-presentation-session", (session) => this.adoptSession(session));
    this.on<FlushRequest>("quorvane:realtime-output-presentation-flush", (request) => this.requestFlush(request));
    this.adoptSession(await invoke<number>("get_realtime_output_presentation_session"));
    if (this.stopped) return;
    this.telemetry = new PresentationTelemetry(this.session);
    const readinessGeneration = await invoke<number>("get_realtime_output_readiness_generation", this.identity());
    if (this.stopped) return;
    this.on<number>("quorvane:realtime-output-frame", (sequence) => this.request(sequence));
    this.request(1);
    const ready = await invoke<boolean>("acknowledge_realtime_output_readiness", {
      ...this.identity(),
      readinessGeneration,
    });
    if (this.stopped) return;
    if (!ready) throw new Error("Canvas Output readiness generation was rejected");
    this.ready = true;
    const deferred = this.deferredFlush;
    this.deferredFlush = null;
    if (deferred) this.requestFlush(deferred);
  }

  private on<T>(event: string, handler: (payload: T) => void): void {
    this.unlisten.push(listen<T>(event, handler as never));
  }

  stop(): void {
    this.stopped = true;
    this.clearEpoch++;
    this.pullAgain = false;
    for (const unlisten of this.unlisten.splice(0)) unlisten();
    this.telemetry?.dispose();
    this.presenter.clear();
  }

  // The picture goes; the last shown sequence stays, since the backend's sequences only grow.
  private clear(): void {
    this.clearEpoch++;
    this.pullAgain = false;
    this.presenter.clear();
  }

  // A frame announced (or asked for by a flush): taken unless it is one already shown.
  private request(sequence: number): void {
    if (this.stopped || !Number.isSafeInteger(sequence) || sequence <= 0 || sequence <= this.lastSequence) return;
    void this.pull();
  }

  private adoptSession(session: number): void {
    if (!Number.isSafeInteger(session) || session <= this.session) return;
    this.session = session;
    this.telemetry?.adopt(session);
    // A flush for an older session is stale now, and one waiting for the handshake is dropped.
    this.flushing = null;
    if (this.deferredFlush && this.deferredFlush.session !== session) this.deferredFlush = null;
  }

  // One take at a time; an event during a take asks for one more. A take that showed a frame is
  // followed by another at once: the backend announces only a frame that finds its slot empty, so
  // a frame published while the announcement is on its way would otherwise replace the one due.
  // Answers once this take and any asked for meanwhile have ended.
  pull(): Promise<void> {
    if (this.pulling) {
      this.pullAgain = true;
      return this.pulling;
    }
    this.pulling = (async () => {
      try {
        let shown = false;
        do {
          this.pullAgain = false;
          shown = await this.takeOne();
        } while (!this.stopped && (this.pullAgain || shown));
      } finally {
        this.pulling = null;
      }
    })();
    return this.pulling;
  }

  private async takeOne(): Promise<boolean> {
    const epoch = this.clearEpoch;
    let bytes: ArrayBuffer;
    try {
      bytes = await invoke<ArrayBuffer>("take_realtime_output_frame", {
        ...this.identity(),
        afterSequence: this.lastSequence,
        sharedFrameTransport: false,
      });
    } catch (error) {
      this.failed("framePull", error);
      return false;
    }
    let frame: OutputFrame | null;
    try {
      frame = parseOutputFrame(bytes);
    } catch (error) {
      this.failed("frameParse", error);
      return false;
    }
    if (!frame || epoch !== this.clearEpoch || frame.sequence <= this.lastSequence) return false;
    try {
      this.presenter.present(frame);
    } catch (error) {
      this.failed(this.presenter.name === "webgl" ? "webglPaint" : "canvas2dPaint", error);
      return false;
    }
    this.lastSequence = frame.sequence;
    this.telemetry?.add({ kind: "presented", sequence: frame.sequence, presentedAtMs: nowMs(), transport: "inline", presenter: this.presenter.name });
    return true;
  }

  private failed(stage: string, error: unknown): void {
    const drawing = stage === "webglPaint" || stage === "canvas2dPaint";
    log.warn(drawing ? "Failed to present realtime output frame" : "Failed to update realtime output window", { stage, error: errorText(error) });
    this.telemetry?.add({ kind: "error", identity: stage });
  }

  // Reports everything presented so far.
  async report(): Promise<void> {
    await this.telemetry?.drain();
  }

  private requestFlush(request: FlushRequest): void {
    this.adoptSession(request.session);
    if (this.stopped || request.session !== this.session) return;
    if (!this.ready) {
      this.deferredFlush = request;
      return;
    }
    if (this.flushing !== null) return;
    void this.flush(request);
  }

  // A flush that a stop, a newer session or another flush overtook ends without an answer.
  private async flush(request: FlushRequest): Promise<void> {
    const epoch = ++this.flushEpoch;
    this.flushing = epoch;
    const current = () => !this.stopped && this.session === request.session && this.flushing === epoch;
    let success = true;
    let error: string | undefined;
    try {
      if (request.acceptedSequence !== null) this.request(request.acceptedSequence);
      await this.pulling;
      if (!current()) return;
      await this.report();
    } catch (reason) {
      success = false;
      error = errorText(reason).slice(0, 512);
      log.warn("Failed to flush realtime output presentation metrics", { error });
    }
    if (!current()) return;
    this.flushing = null;
    await invoke("acknowledge_realtime_output_presentation_flush", {
      requestId: request.requestId,
      session: request.session,
      success,
      ...(error === undefined ? {} : { error }),
    }).catch((reason) => log.warn("Failed to acknowledge realtime output presentation flush", { error: errorText(reason) }));
  }
}

// The activation generation the backend put in the page's address.
export function activationFromLocation(search: string): number | null {
  const value = new URLSearchParams(search).get("activationGeneration");
  if (!value || !/^[0-9]+$/.test(value)) return null;
  const n = Number(value);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}
