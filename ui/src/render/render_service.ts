// The page's render road: the current document's stack goes to the backend as a whole render or
// as a parameter patch, and the answered frame becomes the shown frame. One render runs at a time;
// requests made meanwhile fold into one re-run with the newest document, so a slider drag never
// queues stale work and frames are shown in order. A failed render keeps the last good frame on
// screen; the next good one clears the failure's notice. Playback frames of a stack with temporal
// effects are animation renders that store their frame in the backend's temporal history and
// continue from the generation the previous playback frame answered; any other render starts the
// chain again.
import { atom } from "nanostores";
import { createLogger, ErrorCode, errorText, hasErrorCode, invoke, listen, type InvokeArgs } from "../bridge";
import type { Items } from "../document/tree";
import { clearNotice, raiseNotice } from "../notices";
import { stackItems, type EditorDocument } from "../stores/document";
import { parseRenderFrame, requirePixels, type FrameColorSpace, type ImagePixels, type RenderFrame } from "./frame";
import type { SharedFrameInbox } from "./shared_frames";
import { hasTemporalEffects, planRender, type LastRender, type ParameterChange } from "./plan";
import type { SourceFence } from "../project/source_fence";

// The command that rendered it and the scale it was rendered at travel along; a frame of the
// render road also carries when the first request it answers was made and when its answer came
// (performance.now()), so the view can log the latency from an edit to the screen.
export type ShownFrame = RenderFrame & {
  pixels: Uint8ClampedArray<ArrayBuffer>;
  command: string;
  scale: number;
  timing?: { requestedAt: number; answeredAt: number };
};

// A render that takes longer than this shows the busy sign.
export const BUSY_AFTER_MS = 150;

// The backend's word that a render waits for GPU pipelines still being compiled, with the rows
// of its pipeline registry built so far; "waiting" false when no render waits any longer.
export const GPU_PREPARING_EVENT = "quorvane:gpu-preparing";
export interface GpuPreparing {
  rowsBuilt: number;
  rows: number;
}

const RENDER_FAILED_KEY = "render-failed";
const FRAME_FOR_ATTEMPTS = 8;

export interface RenderInputs {
  document: () => EditorDocument;
  scale: () => number; // the preview scale for what the screen shows
  stack?: (doc: EditorDocument) => Items; // the stack to draw (the timeline's sample), else the items
  fence?: SourceFence; // a render that a source transition overtook is cancelled
  // The space the screen's canvas shows: Display P3 frames are asked for in it (converted by the
  // backend) so that drawing needs no conversion of its own. Unset: frames as rendered.
  displayColorSpace?: () => FrameColorSpace;
  // Frames' pixels apart from their answers, when the page's web process offers it.
  sharedFrames?: SharedFrameInbox;
  // The road's renders offered to Canvas Output: a candidate id while the window takes them, and
  // the answer whether the frame was shown here.
  realtimeOutput?: { candidate(): string | null; resolve(candidate: string, accepted: boolean): void };
  // The playhead's time in a video mode, for layers that play media (none in the still mode).
  timelineTime?: () => number | null;
}

// What a shown frame changes in the view around it; the same object while that stays the same,
// so the view re-renders for a new size, space or scale and not for new pixels.
export interface FrameShape {
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  scale: number;
}

function sameShape(a: FrameShape | null, b: ShownFrame | null): boolean {
  if (a === null || b === null) return a === b;
  return a.width === b.width && a.height === b.height && a.colorSpace === b.colorSpace && a.scale === b.scale;
}

export class RenderService {
  readonly $frame = atom<ShownFrame | null>(null);
  readonly $frameShape = atom<FrameShape | null>(null);
  readonly $busy = atom(false);
  // Set while a render waits for the GPU: the status then says so instead of "Rendering…".
  readonly $preparing = atom<GpuPreparing | null>(null);
  private last: LastRender | null = null;
  private running: Promise<void> | null = null;
  private rerun = false;
  private forcedScale: number | null = null;
  private playbackFrame = false; // the newest request is a playback frame
  private temporalGeneration: number | null = null; // the stored frame a playback frame continues
  private requestedAt: number | null = null; // the first request the next render answers
  private readonly log = createLogger("quorvane::ui::render");

  constructor(private readonly inputs: RenderInputs) {
    listen<{ waiting?: boolean; rowsBuilt?: number; rows?: number }>(GPU_PREPARING_EVENT, (p) => this.notePreparing(p));
    this.$frame.listen((frame) => {
      if (sameShape(this.$frameShape.get(), frame)) return;
      this.$frameShape.set(frame && { width: frame.width, height: frame.height, colorSpace: frame.colorSpace, scale: frame.scale });
    });
  }

  // Renders the current document, at the preview scale unless a scale is given (a full-quality
  // render asks for 1 once); resolves once no render is left to run.
  request(scale?: number, options: { playbackFrame?: boolean } = {}): Promise<void> {
    if (scale !== undefined) this.forcedScale = scale;
    this.playbackFrame = options.playbackFrame ?? false;
    this.requestedAt ??= performance.now();
    if (this.running) {
      this.rerun = true;
      return this.running;
    }
    const busy = setTimeout(() => this.$busy.set(true), BUSY_AFTER_MS);
    this.log.debug("renders started"); // until "renders settled", the frame shown may be older
    this.running = (async () => {
      try {
        do {
          this.rerun = false;
          await this.renderOnce();
        } while (this.rerun);
      } finally {
        clearTimeout(busy);
        this.$busy.set(false);
        this.running = null;
        // Nothing left to run: what tests and benchmarks wait for. The frame named is the one the
        // renders ended with (it may be drawn, and logged as drawn, a little later).
        const shown = this.$frame.get();
        this.log.debug("renders settled", { generation: shown?.generation ?? null, command: shown?.command ?? null });
      }
    })();
    return this.running;
  }

  private notePreparing(p: { waiting?: boolean; rowsBuilt?: number; rows?: number } | null): void {
    const was = this.$preparing.get();
    if (!p?.waiting) {
      if (was) this.log.info("GPU prepared", { rowsBuilt: p?.rowsBuilt ?? null, rows: p?.rows ?? null });
      this.$preparing.set(null);
      return;
    }
    const rowsBuilt = Math.max(0, Math.floor(Number(p.rowsBuilt) || 0));
    const rows = Math.max(rowsBuilt, Math.floor(Number(p.rows) || 0));
    if (!was) this.log.info("preparing the GPU", { rowsBuilt, rows });
    this.$preparing.set({ rowsBuilt, rows });
  }

  // A new picture: the backend's mirror belongs to the old one. The picture itself is shown until
  // its first render arrives, and stays when that render fails.
  showSourceImage(image: ImagePixels): void {
    this.last = null;
    this.$frame.set({ ...image, generation: 0, delivery: 0, command: "load_image", scale: 1 });
  }

  // A frame kept by playback's cache, shown as it was rendered; the backend's mirror still holds
  // the last render, so later patches stay valid.
  showKeptFrame(frame: ShownFrame): void {
    this.$frame.set(frame);
  }

  forget(): void {
    this.last = null;
    this.$frame.set(null);
  }

  // Resolves once no render is running, or fails after `timeoutMs`.
  async idle(timeoutMs: number): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject("Timed out waiting for the running render to finish"), timeoutMs);
    });
    try {
      while (this.running) await Promise.race([this.running.catch(() => undefined), timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  private async renderOnce(): Promise<void> {
    const doc = this.inputs.document();
    const requestedAt = this.requestedAt ?? performance.now();
    this.requestedAt = null;
    if (doc.source === null) return; // nothing loaded into the backend yet
    const candidate = this.inputs.realtimeOutput?.candidate() ?? null;
    let shown = false;
    try {
      shown = await this.renderRoadFrame(doc, requestedAt, candidate);
    } finally {
      if (candidate !== null) this.inputs.realtimeOutput!.resolve(candidate, shown);
    }
  }

  // Whether the frame rendered became the shown frame.
  private async renderRoadFrame(doc: EditorDocument, requestedAt: number, candidate: string | null): Promise<boolean> {
    const scale = this.forcedScale ?? this.inputs.scale();
    this.forcedScale = null;
    const generation = this.inputs.fence?.current ?? 0;
    const items = this.inputs.stack?.(doc) ?? doc.items;
    if (this.playbackFrame && hasTemporalEffects(items)) return this.renderTemporalPlaybackFrame(doc, items, scale, candidate);
    this.temporalGeneration = null;
    let frame = await this.patchedFrame(doc, items, scale, candidate);
    if (frame === "failed") {
      this.last = null;
      return false;
    }
    if (frame === null) {
      try {
        frame = await this.renderEffectStack(items, scale, undefined, this.inputs.displayColorSpace?.(), candidate);
        this.inputs.fence?.check(generation);
      } catch (error) {
        this.last = null;
        if (!hasErrorCode(error, ErrorCode.RenderCancelled)) this.reportFailure(error, "renderingService.renderEffectStack", doc, scale);
        return false;
      }
    }
    if (this.inputs.document().source !== doc.source) return false; // rendered over a picture that has been replaced
    if (this.inputs.fence && !this.inputs.fence.isCurrent(generation)) {
      this.last = null; // the backend's mirror may hold this frame's patch
      return false;
    }
    this.last = { items, scale, generation: frame.generation };
    clearNotice(RENDER_FAILED_KEY);
    this.$frame.set({ ...frame, timing: { requestedAt, answeredAt: performance.now() } });
    return true;
  }

  // An animation render: the backend keeps no mirror of it, so the next edit renders whole.
  private async renderTemporalPlaybackFrame(doc: EditorDocument, items: Items, scale: number, candidate: string | null): Promise<boolean> {
    this.last = null;
    let frame: ShownFrame;
    try {
      frame = await this.renderEffectStack(items, scale, { previousGeneration: this.temporalGeneration }, this.inputs.displayColorSpace?.(), candidate);
    } catch (error) {
      this.temporalGeneration = null;
      if (!hasErrorCode(error, ErrorCode.RenderCancelled)) this.reportFailure(error, "renderingService.renderEffectStack", doc, scale);
      return false;
    }
    this.temporalGeneration = frame.generation > 0 ? frame.generation : null;
    if (this.inputs.document().source !== doc.source) return false;
    clearNotice(RENDER_FAILED_KEY);
    this.$frame.set(frame);
    return true;
  }

  // One whole render of a stack; also outside the road (an export's fresh frame, in the canvas's
  // own space). With `temporal` it is an animation render that stores its frame, continuing the
  // given stored generation.
  async renderEffectStack(
    items: Items,
    scale: number,
    temporal?: { previousGeneration: number | null },
    displayColorSpace?: FrameColorSpace,
    outputCandidate?: string | null,
  ): Promise<ShownFrame> {
    return this.answeredFrame("render_effect_stack", scale, {
      items: stackItems(items),
      scale,
      sourceFrame: 0,
      ...this.timelineTime(),
      forAnimation: temporal !== undefined,
      realtimePlayback: false,
      seedParamMirror: false,
      presentNative: false,
      nativeAckOnly: false,
      nativePresentImmediate: false,
      storeTemporalFrame: temporal !== undefined,
      ...(temporal?.previousGeneration ? { temporalPreviousGeneration: temporal.previousGeneration } : {}),
      ...(displayColorSpace ? { displayColorSpace } : {}),
      ...(outputCandidate ? { realtimeOutputCandidate: outputCandidate } : {}),
    });
  }

  // A frame that a tool, an export or an agent asked for. The backend runs one render at a time
  // and the canvas's next render cancels this one, so a cancelled render is asked for again; the
  // canvas settles within a few tries.
  async renderFrameFor(items: Items, scale: number): Promise<ShownFrame> {
    for (let attempt = 1; ; attempt++) {
      try {
        return await this.renderEffectStack(items, scale);
      } catch (error) {
        if (attempt >= FRAME_FOR_ATTEMPTS || !hasErrorCode(error, ErrorCode.RenderCancelled)) throw error;
        this.log.debug("a requested frame was superseded; asking again", { attempt });
      }
    }
  }

  private async updateEffectParams(changes: ParameterChange[], expectedGeneration: number, scale: number, outputCandidate: string | null): Promise<ShownFrame> {
    return this.answeredFrame("update_effect_params", scale, {
      changes,
      expectedGeneration,
      expectedScale: scale,
      quiet: false,
      realtimePlayback: false,
      sourceFrame: 0,
      ...this.timelineTime(),
      presentNative: false,
      ...(this.inputs.displayColorSpace ? { displayColorSpace: this.inputs.displayColorSpace() } : {}),
      ...(outputCandidate ? { realtimeOutputCandidate: outputCandidate } : {}),
    });
  }

  private timelineTime(): { timelineTime?: number } {
    const time = this.inputs.timelineTime?.() ?? null;
    return time === null || !Number.isFinite(time) ? {} : { timelineTime: time };
  }

  // One render command's frame, in its answer or apart from it, whichever comes first. A frame
  // that does not come apart turns that way off and the command runs once more with the frame in
  // the answer (a patch then finds the mirror moved on and the caller renders whole).
  private async answeredFrame(command: string, scale: number, args: InvokeArgs): Promise<ShownFrame> {
    const shared = this.inputs.sharedFrames;
    if (!shared?.available) return this.shownFrame(await invoke(command, { ...args, sharedFrameTransport: false }), command, scale);
    const claim = shared.claim();
    const arrival = claim.frame.then(
      (bytes) => ({ bytes }),
      (error: unknown) => ({ error }),
    );
    const reply = invoke(command, { ...args, sharedFrameTransport: true, sharedFrameSlot: claim.slot });
    let first: { bytes: ArrayBuffer } | { error: unknown } | { answer: RenderFrame };
    try {
      first = await Promise.race([arrival, reply.then((answer) => ({ answer: parseRenderFrame(answer, command) }))]);
    } catch (error) {
      claim.drop();
      throw error;
    }
    if ("answer" in first) {
      if (first.answer.delivery !== 2) {
        claim.drop();
        return { ...requirePixels(first.answer, command), command, scale };
      }
      claim.answered();
      first = await arrival;
    } else {
      reply.catch(() => {}); // the header and slot it answers are the frame's own
    }
    if ("error" in first) {
      shared.turnOff(errorText(first.error));
      return this.answeredFrame(command, scale, args);
    }
    return this.shownFrame(first.bytes, command, scale);
  }

  private shownFrame(reply: unknown, command: string, scale: number): ShownFrame {
    return { ...requirePixels(parseRenderFrame(reply, command), command), command, scale };
  }

  private reportFailure(error: unknown, source: string, doc: EditorDocument, scale: number): void {
    raiseNotice({
      severity: "error",
      title: "Render failed",
      detail: errorText(error),
      cause: error,
      dedupeKey: RENDER_FAILED_KEY,
      target: "quorvane::ui::render",
      fields: { scale, source, items_count: doc.items.length },
    });
  }

  // A patch that fails for any reason but a crash (a mirror at another generation, a layer it
  // does not know) is followed by a whole render.
  private async patchedFrame(doc: EditorDocument, items: Items, scale: number, candidate: string | null): Promise<ShownFrame | "failed" | null> {
    const plan = planRender(this.last, items, scale);
    if (plan.kind === "full") return null;
    try {
      return await this.updateEffectParams(plan.changes, plan.expectedGeneration, scale, candidate);
    } catch (error) {
      if (hasErrorCode(error, ErrorCode.RenderCancelled)) return "failed";
      if (hasErrorCode(error, ErrorCode.RendererCrash)) {
        this.reportFailure(error, "renderingService.updateEffectParams", doc, scale);
        return "failed";
      }
      this.log.debug("param-only path failed, falling back to full", { error: errorText(error) });
      return null;
    }
  }
}
