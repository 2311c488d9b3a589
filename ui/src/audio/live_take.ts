// A live take's analysis, made on the page from what it rendered: for each frame drawn while
// the take ran, the timeline time and the newest live frame. Drivers bake from it as from an
// offline analysis once the take is recorded.
import type { AudioAnalysis, AudioOnset } from "./analysis_service";
import { logBandEdges, type LiveFrame } from "./drivers";

export const TAKE_TOO_SHORT = "take capture too short";

export interface TakeSample {
  time: number; // timeline seconds
  frame: LiveFrame;
}

// Collects samples while playback runs; a time earlier than the last one (the playhead looped
// or jumped back) ends the take.
export class TakeCapture {
  readonly samples: TakeSample[] = [];
  private ended = false;

  add(time: number, frame: LiveFrame | null): boolean {
    if (this.ended) return false;
    const last = this.samples.at(-1);
    if (last && time < last.time) {
      this.ended = true;
      return false;
    }
    if (frame) this.samples.push({ time, frame });
    return true;
  }
}

function median(values: number[]): number {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

// The value at `t` of a curve given at the sample times, linear between them, held at the ends.
function resample(times: number[], values: number[], frameCount: number, rate: number): number[] {
  const out: number[] = [];
  let j = 0;
  for (let i = 0; i < frameCount; i++) {
    const t = i / rate;
    while (j + 1 < times.length && times[j + 1] <= t) j++;
    if (t <= times[0]) out.push(values[0]);
    else if (j + 1 >= times.length) out.push(values[values.length - 1]);
    else {
      const f = (t - times[j]) / (times[j + 1] - times[j]);
      out.push(values[j] * (1 - f) + values[j + 1] * f);
    }
  }
  return out;
}

export function takeAnalysis(raw: readonly TakeSample[]): AudioAnalysis {
  const samples: TakeSample[] = [];
  for (const s of raw) {
    const last = samples.at(-1);
    if (!(s.time >= 0) || (last && s.time <= last.time)) continue;
    samples.push(s);
  }
  if (samples.length < 2) throw new Error(TAKE_TOO_SHORT);
  const times = samples.map((s) => s.time);
  const intervals = times.slice(1).map((t, i) => t - times[i]);
  const rate = Math.min(1000, Math.max(1, 1 / median(intervals)));
  const frameCount = Math.max(2, Math.floor(times[times.length - 1] * rate) + 1);
  const curve = (pick: (f: LiveFrame) => number) => resample(times, samples.map((s) => pick(s.frame) ?? 0), frameCount, rate);
  const bands = Array.from({ length: 8 }, (_, b) => curve((f) => f.bands[b] ?? 0));
  const detailedBands = Array.from({ length: 32 }, (_, b) => curve((f) => f.detailedBands[b] ?? 0));

  // Every frame repeats the recent onsets; each is placed once, at its own time.
  const seen = new Map<number, { time: number; strength: number; kick: number; snare: number; hihat: number }>();
  for (const s of samples)
    for (const o of s.frame.recentOnsets)
      if (!seen.has(o.index))
        seen.set(o.index, { time: s.time - o.ageSecs, strength: o.strength, kick: o.kickStrength, snare: o.snareStrength, hihat: o.hihatStrength });
  const placed = [...seen.values()].filter((o) => o.time >= 0).sort((a, b) => a.time - b.time);
  const merged: typeof placed = [];
  for (const o of placed) {
    const last = merged.at(-1);
    if (last && o.time - last.time < 1 / rate) {
      if (o.strength > last.strength) merged[merged.length - 1] = o;
    } else merged.push(o);
  }
  const drum = (key: "kick" | "snare" | "hihat"): AudioOnset[] => merged.filter((o) => o[key] > 0).map((o) => ({ time: o.time, strength: Math.min(1, o[key]) }));

  const beatsByIndex = new Map<number, AudioOnset>();
  for (const s of samples)
    for (const b of s.frame.recentBeats) if (!beatsByIndex.has(b.index)) beatsByIndex.set(b.index, { time: s.time - b.ageSecs, strength: b.strength });
  const beats = [...beatsByIndex.values()].sort((a, b) => a.time - b.time);
  const beatGaps = beats.slice(1).map((b, i) => b.time - beats[i].time);
  const interval = beatGaps.length ? median(beatGaps) : 0;

  return {
    sampleRate: 44100,
    windowSize: 2048,
    hopSize: 512,
    rateHz: rate,
    durationSecs: times[times.length - 1],
    frameCount,
    rms: curve((f) => f.rms),
    peaks: curve((f) => f.peak),
    bands,
    bandEdgesHz: logBandEdges(8),
    detailedBands,
    detailedBandEdgesHz: logBandEdges(32),
    onsets: merged.map((o) => ({ time: o.time, strength: o.strength })),
    drumHits: { kick: drum("kick"), snare: drum("snare"), hihat: drum("hihat") },
    beats,
    tempo:
      interval > 0
        ? { bpm: 60 / interval, confidence: beats.reduce((sum, b) => sum + b.strength, 0) / beats.length, intervalSecs: interval, phaseSecs: beats[0].time }
        : null,
  };
}
