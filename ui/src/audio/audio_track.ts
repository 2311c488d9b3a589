// The document's audio track on the page: attaching files, re-mixing on input changes, the
// analysis of the current mix and the source's status. It owns the source record and the
// requests; the timeline and the panels read `$source` and `$analysis`.
import { atom } from "nanostores";
import { createLogger, errorText, invoke } from "../bridge";
import { raiseNotice } from "../notices";
import { addInput, fileInput, liveInput, normaliseBeatSettings, updateInput, withInputs, type AudioSource, type BeatSettings, type InputChanges, type MusicCategory } from "./audio_source";
import { analysisFailure, AudioAnalyses, MixPreparer, WaveformLoader, type AudioAnalysis, type AudioNotice, type AudioWaveform } from "./analysis_service";

const TARGET = "quorvane::audio::analysis";
export const CHANGED_MIX = "Changed audio mix";
export const CHANGED_ANALYSIS = "Changed audio analysis";

type Rebake = (analysis: AudioAnalysis, source: AudioSource, label: string) => void;
const REMIX_QUIET_MS = 250;
const log = createLogger(TARGET);

function notify(notice: AudioNotice, severity: "error" | "warning" = "error"): void {
  raiseNotice({ severity, title: notice.title, detail: notice.detail, target: TARGET, dedupeKey: notice.title });
}

export interface AudioProbe {
  filename?: string;
  durationSecs?: number;
}

export class AudioTrack {
  readonly $source = atom<AudioSource | null>(null);
  readonly $analysis = atom<AudioAnalysis | null>(null);
  // The input the timeline's inspector edits; cleared when that input goes.
  readonly $selectedInputId = atom<string | null>(null);
  // Rises with every waveform loaded; the timeline reads them through `waveform`.
  readonly $waveformRevision = atom(0);
  private readonly waveforms = new WaveformLoader(
    () => this.$waveformRevision.set(this.$waveformRevision.get() + 1),
    (notice) => notify(notice),
  );
  private readonly analyses = new AudioAnalyses();
  private readonly mixes = new MixPreparer(
    (mix) => this.mixed(mix.path),
    (failure) => {
      this.setStatus(failure.status);
      notify(failure.notice);
    },
  );
  private remixTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly rebakers = new Set<Rebake>();
  // Set by the user's own changes; the analysis that answers them re-bakes the drivers.
  private pendingRebake: string | null = null;

  // The file paths the timeline shows now; their waveforms load two at a time.
  showWaveforms(paths: readonly string[]): void {
    this.waveforms.show(paths);
  }

  waveform(path: string): AudioWaveform | undefined {
    return this.waveforms.waveform(path);
  }

  onRebake(fn: Rebake): () => void {
    this.rebakers.add(fn);
    return () => this.rebakers.delete(fn);
  }

  // A driver placed while the mix is being analysed is baked when the analysis arrives.
  rebakeWhenAnalysed(label: string): void {
    if (this.$source.get()?.status === "analyzing") this.pendingRebake ??= label;
  }

  async attachAudioFile(path: string): Promise<void> {
    this.addProbedFile(path, await this.probeFile(path));
  }

  // The file's name and length as the backend reads them; a failure is shown and thrown.
  async probeFile(path: string): Promise<AudioProbe> {
    try {
      return await invoke<AudioProbe>("probe_audio_source", { path });
    } catch (error) {
      notify({ title: "Could not import the audio file", detail: errorText(error) });
      throw error;
    }
  }

  // Answers the new input's id; null when an equal input is there already.
  addProbedFile(path: string, probe: AudioProbe): string | null {
    const name = probe.filename ?? path.split("/").pop() ?? path;
    const input = fileInput(path, name, probe.durationSecs);
    const next = addInput(this.$source.get(), input);
    if (!next) return null;
    this.replace(next, CHANGED_MIX);
    return input.id;
  }

  // A recorded take in place of the source: its file from where recording began on the timeline
  // (offset −start), clipped to the project. The drivers were baked from the take already.
  useTake(path: string, filename: string, durationSecs: number, startSec: number, projectSecs: number): void {
    const input = { ...fileInput(path, filename, durationSecs), offsetSec: -startSec, clipStartSec: startSec, clipEndSec: Math.min(projectSecs, startSec + durationSecs) };
    this.replace(withInputs(null, [input]));
  }

  editInput(id: string, changes: InputChanges): void {
    const source = this.$source.get();
    const edit = source && updateInput(source, id, changes);
    if (!edit) return;
    this.$source.set(edit.source);
    if (edit.remix === null) return;
    if (this.remixTimer) clearTimeout(this.remixTimer);
    this.remixTimer = null;
    if (edit.remix === "now") return this.replace(edit.source, CHANGED_MIX);
    this.remixTimer = setTimeout(() => {
      this.remixTimer = null;
      this.replace(this.$source.get(), CHANGED_MIX);
    }, REMIX_QUIET_MS);
  }

  removeInput(id: string): void {
    const source = this.$source.get();
    if (source) this.replace(withInputs(source, source.inputs.filter((i) => i.id !== id)), CHANGED_MIX);
  }

  // Adds a live device (the same device is not added twice); answers the new input's id.
  addLiveInput(deviceId: string, deviceName: string, id?: string): string | null {
    const input = liveInput(deviceId, deviceName, id);
    const next = addInput(this.$source.get(), input);
    if (!next) return null;
    this.replace(next);
    return input.id;
  }

  // The picker's choice: the source's live inputs become that one device, keeping the level of
  // the input it replaces; file inputs stay.
  chooseLiveDevice(deviceId: string, deviceName: string): void {
    const source = this.$source.get();
    const live = source?.inputs.filter((i) => i.kind === "live") ?? [];
    if (live.length === 1 && live[0].deviceId === deviceId) return;
    const old = live[0];
    const input = { ...liveInput(deviceId, deviceName, old?.id), ...(old ? { gain: old.gain, muted: old.muted } : {}) };
    this.replace(withInputs(source, [...(source?.inputs.filter((i) => i.kind !== "live") ?? []), input]));
  }

  // The source goes, and with it every analysis kept for it.
  async detach(): Promise<void> {
    this.replace(null);
    await this.analyses.clear();
  }

  setBeatSettings(settings: Partial<BeatSettings>): void {
    const source = this.$source.get();
    if (source) this.$source.set({ ...source, beatSettings: normaliseBeatSettings({ ...source.beatSettings, ...settings }) });
  }

  setVolume(volume: number): void {
    const source = this.$source.get();
    if (!source || !Number.isFinite(volume) || source.volume === volume) return;
    this.$source.set({ ...source, volume: Math.min(1, Math.max(0, volume)) });
  }

  // A new category analyses afresh, whatever was kept for the mix before.
  setMusicCategory(category: MusicCategory): void {
    const source = this.$source.get();
    if (!source || source.musicCategory === category) return;
    this.$source.set({ ...source, musicCategory: category });
    if (source.kind !== "file" || !source.path) return;
    this.analyses.forgetPath(source.path);
    this.pendingRebake = CHANGED_ANALYSIS;
    void this.analyse(source.path);
  }

  private replace(source: AudioSource | null, rebake: string | null = null): void {
    const old = this.$source.get();
    this.pendingRebake = rebake;
    if (old?.path) void this.analyses.cancel(old.path).catch(() => {});
    this.$source.set(source);
    this.$analysis.set(null);
    const selected = this.$selectedInputId.get();
    if (selected !== null && !source?.inputs.some((i) => i.id === selected)) this.$selectedInputId.set(null);
    if (source?.kind === "file") this.mixes.request(source.inputs);
  }

  private mixed(path: string): void {
    const source = this.$source.get();
    if (!source) return;
    this.$source.set({ ...source, path, status: "analyzing" });
    void this.analyse(path);
  }

  private async analyse(path: string): Promise<void> {
    const category = this.$source.get()?.musicCategory ?? "auto";
    try {
      const analysis = await this.analyses.analyze(path, category);
      const now = this.$source.get();
      if (now?.path !== path || now.musicCategory !== category) return;
      this.$analysis.set(analysis);
      const ready: AudioSource = { ...now, durationSecs: analysis.durationSecs ?? now.durationSecs, status: "ready" };
      this.$source.set(ready);
      log.info("audio analysed", { path, durationSecs: analysis.durationSecs, onsets: analysis.onsets?.length ?? 0, bpm: analysis.tempo?.bpm ?? null });
      const label = this.pendingRebake;
      this.pendingRebake = null;
      if (label) for (const fn of this.rebakers) fn(analysis, ready, label);
    } catch (error) {
      if (this.$source.get()?.path !== path) return;
      const failure = analysisFailure(error);
      this.setStatus(failure.status);
      notify(failure.notice, failure.status === "missing" ? "warning" : "error");
    }
  }

  setStatus(status: AudioSource["status"]): void {
    const source = this.$source.get();
    if (source) this.$source.set({ ...source, status });
  }
}
