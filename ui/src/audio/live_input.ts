// Listening to a live input from the editor: the devices the backend offers (the system's
// output first), the chosen one as the source's live input, and monitoring that follows the
// source while it runs: new inputs restart it (outside Live mode, where the run's capture is not
// swapped under it; without a live input it stops), and a level edit sends only the new levels.
import { atom } from "nanostores";
import { createLogger, errorText, invoke } from "../bridge";
import type { AnimationProject } from "../animation/records";
import { regionsOf } from "../animation/preset_regions";
import type { AudioNotice } from "./analysis_service";
import type { AudioSource } from "./audio_source";
import type { AudioTrack } from "./audio_track";
import { NO_DEVICE, type LiveMonitor } from "./live_monitor";

const log = createLogger("quorvane::audio::live");

export interface AudioInputDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface LiveInputHost {
  project(): AnimationProject | null;
  liveMode(): boolean;
  notify(notice: AudioNotice): void;
}

// The live devices of a source, in order: what monitoring captures.
const liveDevices = (source: AudioSource | null): string[] => source?.inputs.filter((i) => i.kind === "live").map((i) => i.deviceId ?? "") ?? [];
// The inputs a session starts with: replacing them (adding, removing, choosing) restarts it.
const inputsOf = (source: AudioSource | null): string => JSON.stringify(source?.inputs.map((i) => [i.id, i.kind, i.deviceId ?? i.path ?? ""]) ?? []);
const liveLevels = (source: AudioSource | null): string =>
  JSON.stringify([source?.volume, source?.inputs.filter((i) => i.kind === "live").map((i) => [i.gain, i.muted])]);

// The tempo grid is asked for while an Audio Beats region follows the automatic grid.
export function wantsTempoGrid(p: AnimationProject | null): boolean {
  return !!p && regionsOf(p).some((r) => r.presetType === "audio-onset" && r.parameters.beatGridMode !== "manual" && (r.parameters.hitSource ?? (r.parameters.useBeatGrid === false ? "onset" : "beat")) === "beat");
}

export class LiveInput {
  readonly $devices = atom<readonly AudioInputDevice[]>([]);
  // The user asked to monitor and has not stopped; a failed start ends it.
  readonly $listening = atom(false);
  // The input played out to be heard (never the system's output, which is heard already).
  readonly $hearing = atom(false);
  private inputsKey: string;
  private levelsKey: string;
  private restart: Promise<void> = Promise.resolve();
  private attempts = 0;

  constructor(
    private readonly track: AudioTrack,
    private readonly monitor: LiveMonitor,
    private readonly host: LiveInputHost,
  ) {
    this.inputsKey = inputsOf(track.$source.get());
    this.levelsKey = liveLevels(track.$source.get());
    track.$source.listen((source) => this.follow(source));
  }

  async refreshDevices(): Promise<void> {
    try {
      const devices = await invoke<AudioInputDevice[]>("list_audio_input_devices");
      this.$devices.set(Array.isArray(devices) ? devices : []);
    } catch (error) {
      this.host.notify({ title: "Could not list audio inputs", detail: errorText(error) });
    }
  }

  choose(deviceId: string): void {
    const device = this.$devices.get().find((d) => d.id === deviceId);
    if (device) this.track.chooseLiveDevice(device.id, device.name);
  }

  async start(): Promise<void> {
    const source = this.track.$source.get();
    if (!source?.inputs.some((i) => i.kind === "live" && i.deviceId)) {
      this.host.notify({ title: "Could not start audio input", detail: NO_DEVICE });
      return;
    }
    const attempt = ++this.attempts;
    this.$listening.set(true);
    await this.monitor.arm(source, { tempoGrid: wantsTempoGrid(this.host.project()) });
    // A start that failed (it said so) ends listening; one a newer start superseded does not.
    if (attempt === this.attempts && !this.monitor.isMonitoring()) this.$listening.set(false);
    if (attempt === this.attempts) log.info("live audio monitoring", { devices: liveDevices(source), monitoring: this.monitor.isMonitoring() });
  }

  async stop(): Promise<void> {
    this.attempts += 1;
    this.$listening.set(false);
    await this.hear(false);
    await this.monitor.disarm();
  }

  async hear(on: boolean): Promise<void> {
    const source = this.track.$source.get();
    if (!source || (!on && !this.$hearing.get())) return;
    const routed = await this.monitor.setMonitorPlayback(source, on);
    this.$hearing.set(on && routed);
  }

  // Regions changed while monitoring runs: the backend's tempo grid follows what they ask for.
  followProject(p: AnimationProject | null): void {
    if (this.monitor.isMonitoring()) void this.monitor.setTempoGrid(wantsTempoGrid(p)).catch(() => {});
  }

  // Settles once any restart the last source change began has ended (for tests and callers
  // that act after it).
  settled(): Promise<void> {
    return this.restart;
  }

  private follow(source: AudioSource | null): void {
    const inputs = inputsOf(source);
    const levels = liveLevels(source);
    const inputsChanged = inputs !== this.inputsKey;
    const levelsChanged = levels !== this.levelsKey;
    this.inputsKey = inputs;
    this.levelsKey = levels;
    if (!this.$listening.get() && !this.monitor.isMonitoring()) return;
    if (inputsChanged) {
      const again = liveDevices(source).length > 0 && !this.host.liveMode();
      this.$listening.set(again);
      this.attempts += 1;
      this.restart = this.restart.then(async () => {
        await this.hear(false);
        await this.monitor.disarm().catch(() => {});
        if (again && this.$listening.get() && this.track.$source.get()) await this.start();
      });
    } else if (levelsChanged && source && this.monitor.isMonitoring()) void this.monitor.publishLevels(source).catch(() => {});
  }
}
