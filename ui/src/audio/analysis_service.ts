// The backend's audio work as the page asks for it: one mix preparation at a time for the
// newest revision, analyses shared per (path, category) and kept for the four most recent,
// waveforms two at a time with the eight most recent kept. Failures become the source's status
// and a notice; a failed analysis leaves the drivers' baked keyframes alone.
import { errorText, invoke } from "../bridge";
import type { AudioInput, AudioStatus, MusicCategory } from "./audio_source";

export interface AudioOnset {
  time: number;
  strength: number;
}

export interface AudioAnalysis {
  sampleRate: number;
  windowSize: number;
  hopSize: number;
  rateHz: number;
  durationSecs: number;
  frameCount: number;
  rms: number[];
  bands: number[][];
  bandEdgesHz: number[];
  detailedBands: number[][];
  detailedBandEdgesHz: number[];
  onsets: AudioOnset[];
  drumHits: { kick: AudioOnset[]; snare: AudioOnset[]; hihat: AudioOnset[] };
  beats: AudioOnset[];
  tempo: { bpm: number; confidence: number; intervalSecs: number; phaseSecs: number } | null;
  peaks?: number[];
  musicCategory?: string;
  requestedMusicCategory?: string;
}

export interface AudioNotice {
  title: string;
  detail?: string;
}

export interface FailureOutcome {
  status: AudioStatus;
  notice: AudioNotice;
}

const NOT_FOUND = "audio file not found";

export function analysisFailure(error: unknown): FailureOutcome {
  return errorText(error).includes(NOT_FOUND)
    ? { status: "missing", notice: { title: "Audio file not found", detail: "Drivers keep their baked keyframes." } }
    : { status: "error", notice: { title: "Audio analysis failed", detail: errorText(error) } };
}

export function mixFailure(error: unknown): FailureOutcome {
  return { status: errorText(error).includes(NOT_FOUND) ? "missing" : "error", notice: { title: "Could not prepare audio mix", detail: errorText(error) } };
}

// A map that forgets its least recently used entry beyond `limit`.
class RecentMap<V> {
  private readonly entries = new Map<string, V>();
  constructor(private readonly limit: number) {}
  get(key: string): V | undefined {
    const v = this.entries.get(key);
    if (v !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, v);
    }
    return v;
  }
  set(key: string, v: V): void {
    this.entries.delete(key);
    this.entries.set(key, v);
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }
  deleteWhere(keep: (key: string) => boolean): void {
    for (const key of [...this.entries.keys()]) if (!keep(key)) this.entries.delete(key);
  }
  clear(): void {
    this.entries.clear();
  }
  keys(): string[] {
    return [...this.entries.keys()];
  }
}

const analysisKey = (path: string, category: MusicCategory) => JSON.stringify([path, category]);

export class AudioAnalyses {
  private readonly cache = new RecentMap<AudioAnalysis>(4);
  private readonly pending = new Map<string, Promise<AudioAnalysis>>();
  private current: string | null = null;

  cached(path: string, category: MusicCategory): AudioAnalysis | undefined {
    return this.cache.get(analysisKey(path, category));
  }

  cachedKeys(): [string, MusicCategory][] {
    return this.cache.keys().map((k) => JSON.parse(k) as [string, MusicCategory]);
  }

  // The analysis of `path` for `category`: cached, shared with a request in flight, or asked
  // for. Only the current key's answer is kept.
  analyze(path: string, category: MusicCategory): Promise<AudioAnalysis> {
    const key = analysisKey(path, category);
    this.current = key;
    const hit = this.cache.get(key);
    if (hit) return Promise.resolve(hit);
    const inFlight = this.pending.get(key);
    if (inFlight) return inFlight;
    const request = invoke<AudioAnalysis>("analyze_audio", { path, musicCategory: category }).then(
      (analysis) => {
        if (this.pending.get(key) === request && this.current === key) this.cache.set(key, analysis);
        if (this.pending.get(key) === request) this.pending.delete(key);
        return analysis;
      },
      (error) => {
        if (this.pending.get(key) === request) this.pending.delete(key);
        throw error;
      },
    );
    this.pending.set(key, request);
    return request;
  }

  // A new category analyses afresh: what was kept for the path under any category goes.
  forgetPath(path: string): void {
    this.cache.deleteWhere((k) => (JSON.parse(k) as string[])[0] !== path);
  }

  async cancel(path: string): Promise<void> {
    for (const key of [...this.pending.keys()]) if ((JSON.parse(key) as string[])[0] === path) this.pending.delete(key);
    await invoke("cancel_audio_analysis", { path });
  }

  async clear(): Promise<void> {
    this.pending.clear();
    this.cache.clear();
    this.current = null;
    await invoke("clear_audio_analyses");
  }
}

export interface PreparedMix {
  path: string;
  durationSecs?: number;
}

// Mixes the file inputs of the newest revision, one request at a time; an answer for an older
// revision is dropped. `onMixed` and `onFailed` see only current answers.
export class MixPreparer {
  private revision = 0;
  private wanted: { revision: number; inputs: readonly AudioInput[] } | null = null;
  private running = false;

  constructor(
    private readonly onMixed: (mix: PreparedMix, revision: number) => void,
    private readonly onFailed: (outcome: FailureOutcome) => void,
  ) {}

  get currentRevision(): number {
    return this.revision;
  }

  request(inputs: readonly AudioInput[]): number {
    this.revision += 1;
    this.wanted = { revision: this.revision, inputs: inputs.filter((i) => i.kind !== "live") };
    void this.drain();
    return this.revision;
  }

  private async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.wanted) {
        const job = this.wanted;
        this.wanted = null;
        try {
          const mix = await invoke<PreparedMix>("prepare_audio_mix", { inputs: job.inputs });
          if (job.revision === this.revision) this.onMixed(mix, job.revision);
        } catch (error) {
          if (job.revision === this.revision) this.onFailed(mixFailure(error));
        }
      }
    } finally {
      this.running = false;
    }
  }
}

export interface AudioWaveform {
  durationSecs: number;
  rateHz: number;
  peaks: number[]; // minimum then maximum of each bucket
}

// Waveforms for the timeline's clips: two requests at a time, the eight newest kept, requests
// for paths that left the timeline abandoned, one notice per failing path.
export class WaveformLoader {
  private readonly kept = new RecentMap<AudioWaveform>(8);
  private readonly queue: string[] = [];
  private readonly inFlight = new Set<string>();
  private readonly failed = new Set<string>();
  private wantedPaths = new Set<string>();

  constructor(
    private readonly onLoaded: (path: string, waveform: AudioWaveform) => void,
    private readonly onNotice: (notice: AudioNotice) => void,
  ) {}

  waveform(path: string): AudioWaveform | undefined {
    return this.kept.get(path);
  }

  // The paths the timeline shows now; missing waveforms are queued.
  show(paths: readonly string[]): void {
    this.wantedPaths = new Set(paths);
    for (let i = this.queue.length - 1; i >= 0; i--) if (!this.wantedPaths.has(this.queue[i])) this.queue.splice(i, 1);
    for (const path of paths)
      if (!this.kept.get(path) && !this.inFlight.has(path) && !this.queue.includes(path) && !this.failed.has(path)) this.queue.push(path);
    this.pump();
  }

  private pump(): void {
    while (this.inFlight.size < 2 && this.queue.length > 0) {
      const path = this.queue.shift() as string;
      this.inFlight.add(path);
      invoke<AudioWaveform>("get_audio_waveform", { path })
        .then((waveform) => {
          if (!this.wantedPaths.has(path)) return;
          this.kept.set(path, waveform);
          this.onLoaded(path, waveform);
        })
        .catch((error) => {
          if (this.failed.has(path)) return;
          this.failed.add(path);
          this.onNotice({ title: "Could not load audio waveform", detail: errorText(error) });
        })
        .finally(() => {
          this.inFlight.delete(path);
          this.pump();
        });
    }
  }
}
