// One Live run as the playback controller sees it: started on the native pump under the page's
// native canvas identity, watched through its frames (the live playhead follows them), fed the
// stack's parameter edits, measured by the surface's present counter, and stopped once.
import type { ReadableAtom } from "nanostores";
import type { TrackValues } from "../animation/sampling";
import type { Items } from "../document/tree";
import { FPS_POLL_MS, LiveFpsMeter, type HealthSample } from "./fps_meter";
import { NativeCanvasBinding, sharedHealthReader, type NativeHealthReply } from "./native_binding";
import type { NativeOwnerBinding } from "./native_owner";
import { liveParameterChanges } from "./parameter_edits";
import { startLivePump, type LiveAudioObservation, type LivePumpRequest, type LivePumpSession, type PumpBridge } from "./pump_client";

export interface LiveRunHost {
  bridge: PumpBridge;
  native: NativeOwnerBinding;
  // The setting that lets the editor's window present natively.
  enabled(): boolean;
  request(startTimeSeconds: number, targetFps: number): LivePumpRequest;
  items(): Items;
  // The values the page's MIDI and OSC input regions hold (null: none), streamed into the run.
  controlValues?: ReadableAtom<TrackValues | null>;
  // Hides the page's canvas over the native one; answers the function that shows it again.
  reveal(): (() => void) | null;
  playhead(seconds: number): void;
  // The values the run's live-audio program gave each presented frame; null once the run stops.
  audioValues?(values: readonly LiveAudioObservation[] | null): void;
  meter(fps: number, skipped: number): void;
  // The run failed while running; the controller shows the notice and stops playback.
  failed(detail: string): void;
  // The surface stopped admitting the run's identity, which a running pump cannot change: the
  // controller asks for the surface again and starts a new run.
  superseded(ownerSlotEmpty: boolean): void;
  // The run's stop was not confirmed and is being retried; told once a run.
  cleanupDelayed?(detail: string): void;
  log(message: string, fields: Record<string, unknown>): void;
}

export type LiveStart = { kind: "running"; run: LiveRun } | { kind: "fallback"; detail: string } | { kind: "failed"; detail: string };

export class LiveRun {
  private restore: (() => void) | null = null;
  private binding: NativeCanvasBinding | null = null;
  private unwatchPage: (() => void) | null = null;
  private unwatchControls: (() => void) | null = null;
  private readonly readHealthShared: () => Promise<NativeHealthReply>;
  private poll: ReturnType<typeof setInterval> | null = null;
  private readonly fps = new LiveFpsMeter();
  private skipped = 0;
  private items: Items;
  private stopping: Promise<void> | null = null;

  private constructor(
    private readonly host: LiveRunHost,
    private readonly session: LivePumpSession,
  ) {
    this.items = host.items();
    this.readHealthShared = sharedHealthReader(host.bridge);
  }

  // The page's canvas is hidden only while the native surface shows our frames.
  private watchNativeCanvas(): void {
    const binding = new NativeCanvasBinding(this.host.bridge, this.readHealthShared, this.session.owner, {
      activated: () => (this.restore ??= this.host.reveal()),
      reset: () => this.showPageCanvas(),
      superseded: (ownerSlotEmpty) => {
        this.showPageCanvas();
        if (!this.stopping) this.host.superseded(ownerSlotEmpty);
      },
      log: (message, fields) => this.host.log(message, { runId: this.runId, ...fields, pageCanvasHidden: this.restore !== null }),
    });
    this.binding = binding;
    binding.start();
    // A hidden page shows nothing of the native picture: its canvas comes back, and the watch
    // starts over once the page is visible again.
    if (typeof document === "undefined") return;
    const onVisibility = () => {
      if (document.visibilityState === "hidden") {
        binding.stop();
        this.showPageCanvas();
      } else if (binding.$state.get() === "off") binding.start();
    };
    const onPageHide = () => {
      binding.stop();
      this.showPageCanvas();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", onPageHide);
    this.unwatchPage = () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", onPageHide);
    };
  }

  private showPageCanvas(): void {
    this.restore?.();
    this.restore = null;
  }

  get runId(): number {
    return this.session.runId;
  }

  static async start(host: LiveRunHost, startTimeSeconds: number, targetFps: number, current: () => boolean): Promise<LiveStart> {
    if (!host.enabled()) return { kind: "fallback", detail: "native presentation is switched off" };
    const owner = await host.native.acquire();
    if (!owner) return { kind: "fallback", detail: "Live render pump is unavailable on this platform" };
    let run: LiveRun | null = null;
    const started = await startLivePump(host.request(startTimeSeconds, targetFps), () => host.native.owner(), {
      onBeforeArm: () => current(),
      controlValues: () => host.controlValues?.get() ?? null,
      onPresented: (n) => {
        host.playhead(n.timelineTimeSeconds);
        if (n.liveAudioValues) host.audioValues?.(n.liveAudioValues);
        run?.binding?.retry();
        if (run) run.skipped += n.skippedDeadlines;
      },
      onFailure: (kind, message) => {
        host.log("live run failed", { kind, message });
        if (run && !run.stopping) host.failed(message);
      },
      onStopDelayed: (message) => host.cleanupDelayed?.(message),
      onStopped: (status) => {
        host.audioValues?.(null);
        host.log("live run stopped", { runId: status.runId, stopReason: status.stopReason ?? null, counters: status.counters });
      },
    }, host.bridge);
    if (!started.started) {
      host.native.release(owner);
      host.log("live pump declined", { stage: started.stage, reason: started.reason, detail: started.detail });
      if (started.stage === "arm") return { kind: "failed", detail: started.detail || "The resident render pump could not acquire playback ownership." };
      return { kind: "fallback", detail: started.detail };
    }
    run = new LiveRun(host, started.session);
    run.poll = setInterval(() => void run?.readHealth(), FPS_POLL_MS);
    host.log("live run started", { runId: started.session.runId, session: owner.session, handoffNonce: owner.handoffNonce });
    run.watchNativeCanvas();
    run.streamControlValues();
    return { kind: "running", run };
  }

  private streamControlValues(): void {
    const values = this.host.controlValues;
    if (!values) return;
    const now = values.get();
    if (now && now !== this.session.armedControlValues) this.session.updateControlValues(now);
    this.unwatchControls = values.listen((v) => this.session.updateControlValues(v));
  }

  private async readHealth(): Promise<void> {
    try {
      const h: Omit<HealthSample, "at"> = await this.readHealthShared();
      const rate = this.fps.read({ ...h, at: this.host.bridge.now() }, this.session.owner);
      if (!this.stopping) this.host.meter(Math.round(rate), this.skipped);
    } catch {
      // A busy or slow main thread only delays the meter.
    }
  }

  // Streams an edit of the stack into the run; false when it needs a new run.
  edit(items: Items): boolean {
    const changes = liveParameterChanges(this.items, items);
    this.items = items;
    if (changes === null) return false;
    if (changes.length > 0) this.session.updateParameters(changes);
    return true;
  }

  stop(): Promise<void> {
    this.stopping ??= (async () => {
      if (this.poll !== null) clearInterval(this.poll);
      this.poll = null;
      this.unwatchPage?.();
      this.unwatchControls?.();
      this.binding?.stop();
      await this.session.stop({ parkFinalFrame: true });
      this.host.native.release(this.session.owner);
      this.showPageCanvas();
    })();
    return this.stopping;
  }
}
