// The animation export as the dialog runs it: preparing (ffmpeg, formats, codecs, the render
// estimate), the export itself with its progress events, cancel, the error state with retry and
// discard, and the one-export-at-a-time rule. The phase moves only through `reduce`, so every
// path of the dialog is a table of events; the controller makes the calls in their order.
import { atom } from "nanostores";
import { createLogger, errorText, invoke, listen, type Json } from "../bridge";
import { formatEta } from "./estimates";
import type { AnimationFormat, Codec } from "./options";

export type Phase = "configure" | "temporal" | "rendering" | "encoding" | "cancelling" | "error";

export const PHASE_LABELS: Record<Phase, string> = {
  configure: "Ready",
  temporal: "Preparing temporal frames",
  rendering: "Rendering frames",
  encoding: "Encoding video",
  cancelling: "Cancelling…",
  error: "Export failed",
};

export const PROGRESS_EVENT = "animation:progress";
export const CRASH_EVENT = "quorvane:renderer-crashed";

export interface ExportProgress {
  status: string;
  currentFrame: number;
  totalFrames: number;
  percentage: number;
  estimatedTimeRemaining?: number | null;
  message?: string | null;
}

export interface ExportError {
  kind: "config" | "render" | "encode" | "io" | "cancelled" | string;
  message: string;
  exit_code?: number | null;
  frames_dir?: string | null;
  command?: string | null;
  last_stderr_lines?: string[] | null;
  full_stderr?: string | null;
}

// The rejection of the export commands: the error record (as an object or its JSON text), else a
// plain text, read as kind "io".
export function readExportError(reason: unknown): ExportError {
  let value: unknown = reason;
  if (typeof reason === "string" && reason.trimStart().startsWith("{")) {
    try {
      value = JSON.parse(reason);
    } catch {
      value = reason;
    }
  }
  if (typeof value === "object" && value !== null && typeof (value as ExportError).message === "string" && typeof (value as ExportError).kind === "string")
    return value as ExportError;
  return { kind: "io", message: errorText(reason) };
}

export interface FlowState {
  phase: Phase;
  progress: ExportProgress | null;
  error: ExportError | null;
}

export const IDLE: FlowState = { phase: "configure", progress: null, error: null };

export type FlowEvent =
  | { type: "start"; phase: "rendering" | "encoding" }
  | { type: "progress"; progress: ExportProgress }
  | { type: "cancel" }
  | { type: "done" }
  | { type: "failed"; error: ExportError }
  | { type: "crashed"; message?: string }
  | { type: "reset" };

const RUNNING: readonly Phase[] = ["temporal", "rendering", "encoding", "cancelling"];
export const isRunning = (phase: Phase) => RUNNING.includes(phase);

const STATUS_PHASE: Record<string, Phase> = { "temporal-preroll": "temporal", rendering: "rendering", encoding: "encoding" };

export function reduce(state: FlowState, event: FlowEvent): FlowState {
  switch (event.type) {
    case "start":
      return { phase: event.phase, progress: null, error: null };
    case "progress": {
      if (!isRunning(state.phase)) return state;
      const phase = STATUS_PHASE[event.progress.status];
      if (phase === undefined) return state; // idle, completed and error states are not shown
      // Nothing moves the dialog out of "cancelling".
      return { ...state, phase: state.phase === "cancelling" ? "cancelling" : phase, progress: event.progress };
    }
    case "cancel":
      return isRunning(state.phase) ? { ...state, phase: "cancelling" } : state;
    case "done":
    case "reset":
      return IDLE;
    case "failed":
      return event.error.kind === "cancelled" ? IDLE : { phase: "error", progress: null, error: event.error };
    case "crashed":
      if (!isRunning(state.phase)) return state;
      return { phase: "error", progress: null, error: { kind: "render", message: event.message || "Renderer crashed during export" } };
  }
}

// What the progress area shows.
export function progressText(state: FlowState): { phase: string; percent: number; detail: string; eta: string } {
  const p = state.progress;
  let detail: string;
  if (state.phase === "cancelling") detail = "Stopping…";
  else if (!p) detail = "Starting…";
  else if (p.currentFrame <= 0 && p.message) detail = p.message;
  else detail = `${state.phase === "temporal" ? "Step" : "Frame"} ${p.currentFrame} / ${p.totalFrames}`;
  return { phase: PHASE_LABELS[state.phase], percent: Math.round(p?.percentage ?? 0), detail, eta: formatEta(p?.estimatedTimeRemaining) };
}

export interface AnimationExportConfig {
  outputPath: string;
  format: AnimationFormat;
  codec: Codec;
  quality: number;
  resolution: [number, number];
  frameRate: number;
  keepFrames: boolean;
  audio?: { sourcePath: string; trimInSecs: number; trimOutSecs: number; outputDurationSecs: number; enabled: true; volume?: number; startOffsetSecs?: number };
}

// GIF always goes as "h264" without audio and without kept frames.
export function exportConfig(c: Omit<AnimationExportConfig, "codec"> & { codec: Codec | null }): AnimationExportConfig {
  if (c.format === "gif") {
    const { audio: _audio, ...rest } = c;
    return { ...rest, codec: "h264", keepFrames: false };
  }
  return { ...c, codec: c.codec ?? "h264" };
}

export interface Outcome {
  ok: boolean;
  cancelled?: boolean;
  error?: ExportError;
}

// One export at a time, its phase for the dialog and whether it runs for the rest of the page.
export class ExportFlow {
  readonly $state = atom<FlowState>(IDLE);
  readonly $stillBusy = atom(false);
  private readonly log = createLogger("quorvane::ui::animation-export");
  private stopListening: (() => void) | null = null;

  get busy(): boolean {
    return this.$stillBusy.get() || isRunning(this.$state.get().phase);
  }

  private send(event: FlowEvent): void {
    this.$state.set(reduce(this.$state.get(), event));
  }

  private listenWhileRunning(): void {
    this.stopListening?.();
    const offProgress = listen<ExportProgress>(PROGRESS_EVENT, (progress) => progress && this.send({ type: "progress", progress }));
    const offCrash = listen<{ error?: string } | null>(CRASH_EVENT, (payload) => {
      if (!isRunning(this.$state.get().phase)) return;
      void invoke("cancel_animation_export").catch(() => undefined);
      this.send({ type: "crashed", message: payload?.error });
    });
    this.stopListening = () => {
      offProgress();
      offCrash();
      this.stopListening = null;
    };
  }

  // `export_animation` with the project at its effective duration and the prepared stack.
  export(project: Json, items: Json, config: AnimationExportConfig): Promise<Outcome> {
    return this.run("rendering", "export_animation", { project, items, config });
  }

  retry(config: AnimationExportConfig): Promise<Outcome> {
    return this.run("encoding", "retry_encode_animation", { config });
  }

  private async run(phase: "rendering" | "encoding", command: string, args: Record<string, unknown>): Promise<Outcome> {
    if (this.busy) return { ok: false, error: { kind: "config", message: "busy" } };
    this.send({ type: "start", phase });
    this.listenWhileRunning();
    const config = args.config as AnimationExportConfig;
    this.log.info("export started", { command, format: config.format, codec: config.codec, output: config.outputPath });
    try {
      await invoke(command, args);
      this.send({ type: "done" });
      this.log.info("export complete", { output: config.outputPath });
      return { ok: true };
    } catch (reason) {
      const error = readExportError(reason);
      if (this.$state.get().phase === "error") return { ok: false, error: this.$state.get().error! }; // a crash already decided
      this.send({ type: "failed", error });
      if (error.kind === "cancelled") {
        this.log.info("export cancelled");
        return { ok: false, cancelled: true };
      }
      this.log.error("export failed", { kind: error.kind, exit_code: error.exit_code ?? null, stage: ["encode", "render", "io"].includes(error.kind) ? error.kind : "unknown", message: error.message });
      return { ok: false, error };
    } finally {
      this.stopListening?.();
    }
  }

  async cancel(): Promise<void> {
    if (!isRunning(this.$state.get().phase)) return;
    this.send({ type: "cancel" });
    try {
      await invoke("cancel_animation_export");
    } catch (error) {
      this.log.warn("cancel failed", { error: errorText(error) });
    }
  }

  async discard(): Promise<void> {
    await invoke("discard_animation_export_artifacts");
    this.send({ type: "reset" });
  }

  reset(): void {
    if (!isRunning(this.$state.get().phase)) this.send({ type: "reset" });
  }
}
