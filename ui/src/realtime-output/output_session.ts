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

export class OutputSession {
  readonly documentGeneration = `output-${crypto.randomUUID()}`;
  // Later documents of this window take larger nonces; the backend refuses smaller ones.
  readonly transportNonce = Math.max(1, Date.now());
  private lastSequence = 0;
  private telemetry: PresentationTelemetry | null = null;
  private pulling = false;
  private pullAgain = false;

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

  async start(): Promise<void> {
    listen<number>("quorvane:realtime-output-frame", () => void this.pull());
    listen("quorvane:realtime-output-clear", () => {
      this.lastSequence = 0;
      this.presenter.clear();
    });
    listen<number>("quorvane:realtime-output-presentation-session", (session) => this.telemetry?.adopt(session));
    listen<FlushRequest>("quorvane:realtime-output-presentation-flush", (request) => void this.flush(request));
    this.telemetry = new PresentationTelemetry(await invoke<number>("get_realtime_output_presentation_session"));
    const readinessGeneration = await invoke<number>("get_realtime_output_readiness_generation", this.identity());
    const ready = await invoke<boolean>("acknowledge_realtime_output_readiness", {
      ...this.identity(),
      readinessGeneration,
    });
    if (!ready) throw new Error("Canvas Output readiness generation was rejected");
    await this.pull();
  }

  stop(): void {
    this.telemetry?.dispose();
  }

  // One take at a time; an event during a take asks for one more. A take that showed a frame is
  // followed by another at once: the backend announces only a frame that finds its slot empty, so
  // a frame published while the announcement is on its way would otherwise replace the one due.
  async pull(): Promise<void> {
    if (this.pulling) {
      this.pullAgain = true;
      return;
    }
    this.pulling = true;
    try {
      let shown = false;
      do {
        this.pullAgain = false;
        shown = await this.takeOne();
      } while (this.pullAgain || shown);
    } finally {
      this.pulling = false;
    }
  }

  private async takeOne(): Promise<boolean> {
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
    if (!frame) return false;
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

  private async flush(request: FlushRequest): Promise<void> {
    let success = true;
    let error: string | undefined;
    try {
      this.telemetry?.adopt(request.session);
      await this.pull();
      await this.report();
    } catch (reason) {
      success = false;
      error = errorText(reason);
      log.warn("Failed to flush realtime output presentation metrics", { error });
    }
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
