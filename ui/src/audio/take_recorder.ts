// Recording a live take: armed while monitoring, it records from the start of playback until
// playback stops or the playhead goes back, collecting the newest live frame at each sample.
// At the end the backend's recording becomes the audio source and every driver is baked from
// the take, as one undo step.
import { atom } from "nanostores";
import { createLogger, errorText, invoke } from "../bridge";
import { regionsOf } from "../animation/preset_regions";
import type { AnimationProject } from "../animation/records";
import type { AnimationEdit } from "../animation/track_ops";
import type { AudioAnalysis } from "./analysis_service";
import type { AudioTrack } from "./audio_track";
import { isAudioDriverType, rebakeAudioDrivers } from "./driver_regions";
import type { LiveMonitor } from "./live_monitor";
import { TAKE_TOO_SHORT, TakeCapture, takeAnalysis } from "./live_take";

const log = createLogger("quorvane::audio::live");
export const NOT_MONITORING = "Start monitoring before arming a take";
export const TAKE_LABEL = "Recorded live take";
const UNNAMED_TAKE = "Recorded take.wav";

export interface TakeHost {
  project(): AnimationProject | null;
  commit(edit: AnimationEdit): void;
  // A take the playhead ended (it looped) stops the run before monitoring, which the run uses.
  stopPlayback(): void;
  stopMonitoring(): Promise<void>;
  notify(severity: "info" | "warning" | "error", title: string, detail?: string): void;
}

interface FinishedTake {
  path: string;
  filename?: string;
  durationSecs: number;
  startTimelineSec: number;
}

export type TakeState = "disarmed" | "armed" | "capturing";

export class TakeRecorder {
  readonly $state = atom<TakeState>("disarmed");
  private capture: TakeCapture | null = null;
  private startSec = 0;

  constructor(
    private readonly monitor: LiveMonitor,
    private readonly track: AudioTrack,
    private readonly host: TakeHost,
  ) {
    // An input that failed ends the take it was recording.
    track.$source.listen((source) => {
      if (source?.status === "error" && this.$state.get() !== "disarmed") void this.disarm();
    });
  }

  arm(): boolean {
    if (!this.monitor.isMonitoring()) {
      this.host.notify("warning", NOT_MONITORING);
      return false;
    }
    if (this.$state.get() === "disarmed") this.$state.set("armed");
    log.info("live take armed");
    return true;
  }

  async disarm(): Promise<void> {
    if (this.$state.get() === "capturing") await this.abort();
    this.$state.set("disarmed");
  }

  // Playback started: an armed take begins recording at the playhead.
  async begin(startTimelineSec: number): Promise<void> {
    if (this.$state.get() !== "armed" || !this.monitor.isMonitoring()) return;
    const capture = new TakeCapture();
    this.capture = capture;
    this.startSec = startTimelineSec;
    this.$state.set("capturing");
    try {
      await invoke("start_live_audio_take_recording", { startTimelineSec });
      log.info("live take recording", { startTimelineSec });
    } catch (error) {
      if (this.capture !== capture) return;
      this.capture = null;
      this.$state.set("armed");
      this.host.notify("error", "Could not record take", errorText(error));
    }
  }

  // One sample of a frame shown while the take records; the playhead going back ends it.
  sample(timeSecs: number): void {
    if (this.capture && !this.capture.add(timeSecs, this.monitor.latestFrame())) void this.finish();
  }

  // Playback stopped (or the playhead went back): the take is recorded and baked.
  async finish(): Promise<void> {
    const capture = this.capture;
    if (!capture) return;
    this.capture = null;
    this.$state.set("disarmed");
    let analysis: AudioAnalysis;
    try {
      analysis = takeAnalysis(capture.samples);
    } catch {
      await invoke("cancel_live_audio_take_recording").catch(() => {});
      this.host.notify("warning", "Take not recorded", TAKE_TOO_SHORT);
      return;
    }
    let file: FinishedTake | null = null;
    try {
      file = await invoke<FinishedTake | null>("finish_live_audio_take_recording");
    } catch (error) {
      // The drivers still bake from what the page sampled.
      this.host.notify("error", "Could not record take", errorText(error));
    }
    this.host.stopPlayback();
    await this.host.stopMonitoring().catch(() => {});
    const project = this.host.project();
    const start = file?.startTimelineSec ?? this.startSec;
    const length = file?.durationSecs ?? analysis.durationSecs - start;
    const end = Math.min(project?.duration ?? Infinity, start + length);
    // The take's analysis runs on timeline time: no offset, only its span.
    const edit = project ? rebakeAudioDrivers(project, analysis, { offsetSec: 0, clipStartSec: start, clipEndSec: end, fixedTempo: null }, TAKE_LABEL) : null;
    if (file) this.track.useTake(file.path, file.filename || UNNAMED_TAKE, file.durationSecs, start, project?.duration ?? start + file.durationSecs);
    if (edit) this.host.commit(edit);
    const regions = edit ? regionsOf(edit.project).filter((r) => isAudioDriverType(r.presetType)).length : 0;
    this.host.notify("info", regions > 0 ? `Take baked to ${regions} driver ${regions === 1 ? "region" : "regions"}` : "Take recorded");
    log.info("live take finished", { samples: capture.samples.length, regions, path: file?.path ?? null });
  }

  async abort(): Promise<void> {
    if (!this.capture) return;
    this.capture = null;
    this.$state.set("armed");
    await invoke("cancel_live_audio_take_recording").catch(() => {});
  }
}
