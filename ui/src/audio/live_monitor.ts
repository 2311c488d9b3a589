// Live monitoring: one capture session of the backend at a time, named by a token of the
// page's own; every publication carries a rising revision so the backend drops stale ones, and
// an arm that a newer one superseded stops its own session again. Frames arrive as events and
// are taken only in capture-clock order.
import { errorText, invoke, listen } from "../bridge";
import { inputWithMixTiming, normaliseBeatSettings, SYSTEM_AUDIO, type AudioSource, type AudioStatus } from "./audio_source";
import type { AudioNotice } from "./analysis_service";
import type { LiveFrame } from "./drivers";

export const LIVE_FRAME_EVENT = "quorvane:live-audio-frame";
export const NO_DEVICE = "No audio input device selected";
export const BEAT_CONTROLS_REFUSED = "The live beat controls could not be applied. Re-select the audio input.";
const STALL_SECS = 1.5;
// The file transport follows timeline audio at this pace, and at once when the clock jumps.
const TRANSPORT_EVERY_MS = 750;
const TRANSPORT_JUMP_SECS = 0.35;

export interface LiveMonitorHost {
  setStatus(status: AudioStatus): void;
  notify(notice: AudioNotice): void;
}

type FrameListener = (frame: LiveFrame) => void;
type FramePayload = { frame?: LiveFrame | null; error?: string | null };

export class LiveMonitor {
  private token: string | null = null;
  private armGeneration = 0;
  private revision = 0;
  private lastFrameMs = -Infinity;
  private latest: LiveFrame | null = null;
  private lastFrameAt = 0;
  private stallNoticed = false;
  private errorNoticed = false;
  private gridEnabled: boolean | null = null;
  private sentTransport: { timeSecs: number; playing: boolean; atMs: number } | null = null;
  // The timeline audio's clock as the last sync gave it, monitoring or not: a new session
  // starts its files there rather than at 0 s.
  private clock: { timeSecs: number; playing: boolean; atMs: number } = { timeSecs: 0, playing: false, atMs: 0 };
  private unlisten: (() => void) | null = null;
  private readonly listeners = new Set<FrameListener>();

  constructor(
    private readonly host: LiveMonitorHost,
    private readonly now: () => number = () => performance.now(),
  ) {}

  // A session left from an earlier page ends when the page loads.
  static endStaleSession(): Promise<unknown> {
    return invoke("stop_live_audio", { sessionToken: null });
  }

  isMonitoring(): boolean {
    return this.token !== null;
  }

  sessionToken(): string | null {
    return this.token;
  }

  latestFrame(): LiveFrame | null {
    return this.latest;
  }

  subscribe(listener: FrameListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  async arm(source: AudioSource, options: { tempoGrid: boolean }): Promise<void> {
    const live = source.inputs.filter((i) => i.kind === "live" && i.deviceId);
    if (live.length === 0) throw new Error(NO_DEVICE);
    const generation = ++this.armGeneration;
    this.ensureListening();
    const token = crypto.randomUUID();
    try {
      const files = [];
      for (const input of source.inputs) {
        if (input.kind === "live" || !input.path) continue;
        const timed = inputWithMixTiming(input, source);
        const prepared = await invoke<{ path: string }>("prepare_timeline_audio_playback_source", { path: input.path });
        files.push({
          id: input.id,
          path: prepared.path,
          offsetSec: timed.offsetSec,
          clipStartSec: timed.clipStartSec ?? null,
          clipEndSec: timed.clipEndSec ?? null,
          fadeInSec: timed.fadeInSec ?? null,
          fadeOutSec: timed.fadeOutSec ?? null,
          fadeStartSec: timed.clipStartSec ?? null,
          fadeEndSec: timed.clipEndSec ?? null,
          gain: timed.gain,
          muted: timed.muted,
        });
        if (generation !== this.armGeneration) return;
      }
      const controls = { settings: normaliseBeatSettings(source.beatSettings), category: source.musicCategory };
      await invoke("start_live_audio", {
        inputs: live.map((i) => ({ id: i.id, deviceId: i.deviceId, gain: i.gain, muted: i.muted })),
        files,
        sessionToken: token,
        tempoGridEnabled: options.tempoGrid,
        controls,
      });
      if (generation !== this.armGeneration) {
        await invoke("stop_live_audio", { sessionToken: token });
        return;
      }
      this.token = token;
      this.gridEnabled = options.tempoGrid;
      this.lastFrameMs = -Infinity;
      this.lastFrameAt = this.now();
      this.stallNoticed = false;
      this.errorNoticed = false;
      await this.publishLevels(source);
      const clock = this.clock;
      await this.publishTransport(clock.timeSecs + (clock.playing ? (this.now() - clock.atMs) / 1000 : 0), clock.playing);
      this.host.setStatus("monitoring");
    } catch (error) {
      if (generation !== this.armGeneration) return;
      this.host.setStatus("error");
      this.host.notify({ title: "Could not start audio input", detail: errorText(error) });
    }
  }

  async disarm(): Promise<void> {
    this.armGeneration += 1;
    this.token = null;
    this.sentTransport = null;
    this.latest = null;
    this.unlisten?.();
    this.unlisten = null;
    await invoke("stop_live_audio", { sessionToken: null });
    this.host.setStatus("idle");
  }

  private next(): number {
    this.revision += 1;
    return this.revision;
  }

  async publishLevels(source: AudioSource): Promise<void> {
    if (!this.token) return;
    const levels = source.inputs.filter((i) => i.kind === "live").map((i) => ({ id: i.id, gain: i.gain * source.volume, muted: i.muted }));
    await invoke("set_live_audio_input_levels", { sessionToken: this.token, revision: this.next(), levels });
  }

  async publishTransport(timeSecs: number, playing: boolean): Promise<void> {
    if (!this.token) return;
    this.sentTransport = { timeSecs, playing, atMs: this.now() };
    await invoke("set_live_audio_file_transport", { sessionToken: this.token, revision: this.next(), timeSecs, playing });
  }

  // Each sync of timeline audio: sent when playing starts or stops, when the clock jumped from
  // where the last one said it would be, and otherwise at most every 750 ms.
  async syncTransport(timeSecs: number, playing: boolean): Promise<void> {
    if (!Number.isFinite(timeSecs)) return;
    this.clock = { timeSecs, playing, atMs: this.now() };
    const last = this.sentTransport;
    if (!this.token) return;
    if (last && last.playing === playing) {
      const elapsedMs = this.now() - last.atMs;
      const expected = last.timeSecs + (playing ? elapsedMs / 1000 : 0);
      if (elapsedMs < TRANSPORT_EVERY_MS && Math.abs(timeSecs - expected) <= TRANSPORT_JUMP_SECS) return;
    }
    await this.publishTransport(timeSecs, playing);
  }

  async publishBeatControls(source: AudioSource): Promise<void> {
    if (!this.token) return;
    const controls = { settings: normaliseBeatSettings(source.beatSettings), category: source.musicCategory };
    const applied = await invoke<boolean>("set_live_audio_beat_controls", { sessionToken: this.token, revision: this.next(), controls });
    if (applied === false) throw new Error(BEAT_CONTROLS_REFUSED);
  }

  // Sent only when the demand changes.
  async setTempoGrid(enabled: boolean): Promise<void> {
    if (!this.token || this.gridEnabled === enabled) return;
    this.gridEnabled = enabled;
    await invoke("set_live_audio_tempo_grid_enabled", { sessionToken: this.token, revision: this.next(), enabled });
  }

  // Hearing the input; the computer's own output is audible already.
  async setMonitorPlayback(source: AudioSource, enabled: boolean): Promise<boolean> {
    if (enabled && (!this.token || source.inputs.some((i) => i.kind === "live" && i.deviceId === SYSTEM_AUDIO))) return false;
    try {
      await invoke("set_live_audio_monitor_playback", { enabled });
      return true;
    } catch (error) {
      this.host.notify({ title: "Could not route live audio", detail: errorText(error) });
      return false;
    }
  }

  // Called every second: after 1.5 s without frames the newest frame is fetched, and when that
  // brings nothing new either the user hears of it once.
  async watchdog(): Promise<void> {
    if (!this.token || this.now() - this.lastFrameAt < STALL_SECS * 1000) return;
    const before = this.lastFrameMs;
    try {
      const reply = await invoke<FramePayload | null>("get_live_audio_frame");
      if (reply?.frame) this.accept(reply.frame);
    } catch {
      // a failed fetch counts as no frame
    }
    if (this.lastFrameMs === before && !this.stallNoticed) {
      this.stallNoticed = true;
      this.host.notify({ title: "Audio input stalled", detail: "The capture device stopped delivering audio." });
    }
  }

  private ensureListening(): void {
    if (this.unlisten) return;
    this.unlisten = listen<FramePayload>(LIVE_FRAME_EVENT, (payload) => {
      if (payload?.error) {
        if (this.errorNoticed) return;
        this.errorNoticed = true;
        this.host.setStatus("error");
        this.host.notify({ title: "Audio input error", detail: payload.error });
        return;
      }
      if (payload?.frame) this.accept(payload.frame);
    });
  }

  private accept(frame: LiveFrame): void {
    if (!(frame.tMs > this.lastFrameMs)) return;
    this.lastFrameMs = frame.tMs;
    this.lastFrameAt = this.now();
    this.stallNoticed = false;
    this.latest = frame;
    for (const listener of [...this.listeners]) {
      try {
        listener(frame);
      } catch {
        // one failing subscriber does not starve the others
      }
    }
  }
}
