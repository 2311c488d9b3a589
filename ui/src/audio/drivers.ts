// Audio drivers: regions on a parameter's track that move it from the audio. The three types
// are declared once (their parameters drive the region's controls); from a region's
// parameters comes its signal source, read from an offline analysis when baking keyframes or
// from the newest live frame while monitoring, then shaped and mapped onto the parameter.
import type { AudioAnalysis, AudioOnset } from "./analysis_service";

export type AudioDriverType = "audio-rms" | "audio-band" | "audio-onset";

export interface DriverParamSpec {
  key: string;
  label: string;
  kind: "number" | "boolean" | "choice";
  default: number | boolean | string;
  min?: number;
  max?: number;
  entryMin?: number; // typed values may go past the slider
  entryMax?: number;
  unit?: "%" | "s" | "Hz";
  options?: readonly { value: string; label: string }[];
}

const amplitude: DriverParamSpec = { key: "amplitude", label: "Amplitude", kind: "number", default: 50, min: -100, max: 100, entryMin: -500, entryMax: 500, unit: "%" };
const attack: DriverParamSpec = { key: "attack", label: "Attack", kind: "number", default: 0.02, min: 0, max: 0.5, unit: "s" };
const decay: DriverParamSpec = { key: "decay", label: "Decay", kind: "number", default: 0.15, min: 0.01, max: 2, unit: "s" };
const gain: DriverParamSpec = { key: "gain", label: "Gain", kind: "number", default: 100, min: 0, max: 400, unit: "%" };
const floor: DriverParamSpec = { key: "floor", label: "Floor", kind: "number", default: 0, min: 0, max: 100, unit: "%" };

export const HIT_SOURCES = [
  { value: "beat", label: "Beat Grid" },
  { value: "onset", label: "All Transients" },
  { value: "kick", label: "Kick" },
  { value: "snare", label: "Snare / Clap" },
  { value: "hihat", label: "Hi-Hat" },
  { value: "custom", label: "Custom" },
] as const;
export type HitSource = (typeof HIT_SOURCES)[number]["value"];

export const AUDIO_DRIVER_TYPES: Record<AudioDriverType, { label: string; params: readonly DriverParamSpec[] }> = {
  "audio-rms": { label: "Audio Level", params: [amplitude, attack, decay, gain, floor] },
  "audio-band": {
    label: "Audio Band",
    params: [
      { key: "band", label: "Band", kind: "number", default: 0, min: 0, max: 7 },
      { key: "useCustomRange", label: "Custom range", kind: "boolean", default: true },
      { key: "lowHz", label: "Low", kind: "number", default: 60, min: 20, max: 20000, entryMax: 22050, unit: "Hz" },
      { key: "highHz", label: "High", kind: "number", default: 160, min: 20, max: 20000, entryMax: 22050, unit: "Hz" },
      amplitude,
      attack,
      decay,
      gain,
      floor,
    ],
  },
  "audio-onset": {
    label: "Audio Beats",
    params: [
      { key: "hitSource", label: "Hits", kind: "choice", default: "beat", options: HIT_SOURCES },
      { key: "fixedHitStrength", label: "Fixed hit strength", kind: "boolean", default: false },
      { key: "useBeatGrid", label: "Beat grid", kind: "boolean", default: true },
      { key: "beatGridMode", label: "Grid", kind: "choice", default: "auto", options: [{ value: "auto", label: "Auto" }, { value: "manual", label: "Manual" }] },
      { key: "manualBpm", label: "BPM", kind: "number", default: 120, min: 40, max: 240, entryMin: 1, entryMax: 400 },
      { key: "manualPhaseSecs", label: "Phase", kind: "number", default: 0, min: 0, max: 4, entryMax: 3600, unit: "s" },
      { key: "beatInterval", label: "Every", kind: "number", default: 1, min: 1, max: 16 },
      { key: "subdivision", label: "Subdivision", kind: "number", default: 1, min: 1, max: 16 },
      { key: "drumLowHz", label: "Low", kind: "number", default: 60, min: 20, max: 20000, entryMax: 22050, unit: "Hz" },
      { key: "drumHighHz", label: "High", kind: "number", default: 160, min: 20, max: 20000, entryMax: 22050, unit: "Hz" },
      amplitude,
      { ...decay, default: 0.3, min: 0.05 },
      gain,
    ],
  },
};

export const FREQUENCY_RANGES = [
  { name: "Sub", lowHz: 20, highHz: 60 },
  { name: "Bass", lowHz: 60, highHz: 160 },
  { name: "Low-Mid", lowHz: 160, highHz: 400 },
  { name: "Mid", lowHz: 400, highHz: 1200 },
  { name: "Upper-Mid", lowHz: 1200, highHz: 3500 },
  { name: "Presence", lowHz: 3500, highHz: 8000 },
  { name: "Air", lowHz: 8000, highHz: 20000 },
] as const;

export function namedRange(lowHz: number, highHz: number): string {
  const hit = FREQUENCY_RANGES.find((r) => r.lowHz === Math.round(lowHz) && r.highHz === Math.round(highHz));
  return hit ? hit.name : "custom";
}

export function driverDefaults(type: AudioDriverType): Record<string, number | boolean | string> {
  return Object.fromEntries(AUDIO_DRIVER_TYPES[type].params.map((p) => [p.key, p.default]));
}

export type Feature = "rms" | "band" | "bandRange" | "onset" | "drum" | "beat";

export interface Envelope {
  attack: number;
  decay: number;
  gain: number; // a factor
  floor: number; // 0..1
}

export interface SignalSource {
  kind: "audio";
  feature: Feature;
  band: number;
  bandLowHz: number;
  bandHighHz: number;
  drumHitSource: "kick" | "snare" | "hihat" | "custom";
  beatInterval: number;
  beatSubdivision: number;
  beatGridMode: "auto" | "manual";
  manualBpm: number;
  manualPhaseSecs: number;
  envelope: Envelope;
}

type Params = Record<string, unknown>;

export function signalSource(type: AudioDriverType, raw: Params): SignalSource {
  const p = { ...driverDefaults(type), ...raw };
  const num = (k: string) => (typeof p[k] === "number" && Number.isFinite(p[k]) ? (p[k] as number) : (driverDefaults(type)[k] as number));
  const hit: HitSource = typeof raw.hitSource === "string" ? (raw.hitSource as HitSource) : raw.useBeatGrid === false ? "onset" : "beat";
  let feature: Feature = "rms";
  if (type === "audio-band") feature = p.useCustomRange === true ? "bandRange" : "band";
  if (type === "audio-onset") feature = hit === "beat" ? "beat" : hit === "onset" ? "onset" : "drum";
  const [lowKey, highKey] = type === "audio-onset" ? ["drumLowHz", "drumHighHz"] : ["lowHz", "highHz"];
  const a = type === "audio-rms" ? 0 : num(lowKey);
  const b = type === "audio-rms" ? 0 : num(highKey);
  return {
    kind: "audio",
    feature,
    band: Math.max(0, Math.round(type === "audio-band" ? num("band") : 0)),
    bandLowHz: Math.min(a, b),
    bandHighHz: Math.max(a, b),
    drumHitSource: hit === "kick" || hit === "snare" || hit === "hihat" ? hit : "custom",
    beatInterval: Math.max(1, Math.round(type === "audio-onset" ? num("beatInterval") : 1)),
    beatSubdivision: Math.max(1, Math.round(type === "audio-onset" ? num("subdivision") : 1)),
    beatGridMode: p.beatGridMode === "manual" ? "manual" : "auto",
    manualBpm: type === "audio-onset" ? num("manualBpm") : 120,
    manualPhaseSecs: type === "audio-onset" ? num("manualPhaseSecs") : 0,
    envelope:
      type === "audio-onset"
        ? { attack: 0, decay: num("decay"), gain: num("gain") / 100, floor: 0 }
        : { attack: num("attack"), decay: num("decay"), gain: num("gain") / 100, floor: num("floor") / 100 },
  };
}

export const isHitFeature = (f: Feature) => f === "onset" || f === "drum" || f === "beat";

export function shape(x: number, e: Envelope): number {
  return Math.min(1, Math.max(0, (x * e.gain - e.floor) / Math.max(1e-6, 1 - e.floor)));
}

export class EnvelopeFollower {
  value = 0;
  step(x: number, dt: number, e: Envelope): number {
    const tau = x > this.value ? e.attack : e.decay;
    this.value = tau <= 0 ? x : this.value + (x - this.value) * (1 - Math.exp(-dt / tau));
    return this.value;
  }
}

// How much of each band's Hz interval lies in [low, high], normalised over the bands.
function bandWeights(edges: readonly number[], count: number, low: number, high: number): number[] {
  const w: number[] = [];
  for (let i = 0; i < count; i++) {
    const lo = edges[i] ?? 0;
    const hi = edges[i + 1] ?? lo;
    w.push(Math.max(0, Math.min(hi, high) - Math.max(lo, low)));
  }
  return w;
}

function weightedBands(values: readonly number[], weights: readonly number[]): number {
  let sum = 0;
  let total = 0;
  for (let i = 0; i < weights.length; i++) {
    sum += (values[i] ?? 0) * weights[i];
    total += weights[i];
  }
  return total > 0 ? sum / total : 0;
}

// Edge i of n: log-spaced from 20 Hz to 22,050 Hz, for frames that carry no edges.
export function logBandEdges(n: number): number[] {
  return Array.from({ length: n + 1 }, (_, i) => 20 * Math.exp((Math.log(1102.5) * i) / n));
}

function curveAt(curve: readonly number[] | undefined, analysis: AudioAnalysis, a: number): number {
  if (!curve || curve.length === 0) return 0;
  const t = Math.min(Math.max(a, 0), analysis.durationSecs);
  const index = Math.min(Math.max(t * analysis.rateHz, 0), curve.length - 1);
  const i = Math.floor(index);
  const f = index - i;
  return i + 1 < curve.length ? curve[i] * (1 - f) + curve[i + 1] * f : curve[i];
}

function bandRangeAt(analysis: AudioAnalysis, a: number, low: number, high: number): number {
  const bands = analysis.detailedBands ?? [];
  const weights = bandWeights(analysis.detailedBandEdgesHz ?? [], bands.length, low, high);
  return weightedBands(
    bands.map((c) => curveAt(c, analysis, a)),
    weights,
  );
}

export interface FixedTempo {
  bpm: number;
  phaseSecs: number;
}

// The hits a hit feature follows, in time order, with their strengths before shaping.
export function offlineHits(analysis: AudioAnalysis, source: SignalSource, fixed: FixedTempo | null, untilSecs: number): AudioOnset[] {
  if (source.feature === "onset") return analysis.onsets;
  if (source.feature === "drum") {
    if (source.drumHitSource !== "custom") return analysis.drumHits[source.drumHitSource] ?? [];
    const weighted = analysis.onsets.map((o) => ({ o, w: bandRangeAt(analysis, o.time, source.bandLowHz || 60, source.bandHighHz || 160) }));
    const top = Math.max(0, ...weighted.map((x) => x.w));
    if (top <= 0) return [];
    return weighted.filter((x) => x.w / top >= 0.08).map((x) => ({ time: x.o.time, strength: (x.o.strength * x.w) / top }));
  }
  return beatGrid(analysis, source, fixed, untilSecs);
}

function beatGrid(analysis: AudioAnalysis, source: SignalSource, fixed: FixedTempo | null, untilSecs: number): AudioOnset[] {
  const step = source.beatInterval / source.beatSubdivision;
  const manual = source.beatGridMode === "manual" ? { bpm: source.manualBpm, phaseSecs: source.manualPhaseSecs } : fixed;
  const out: AudioOnset[] = [];
  const whole = (k: number) => Math.abs(k * step - Math.round(k * step)) < 1e-9;
  if (manual) {
    const interval = 60 / manual.bpm;
    for (let k = 0; ; k++) {
      const time = manual.phaseSecs + k * step * interval;
      if (time > untilSecs) break;
      out.push({ time, strength: whole(k) ? 1 : 0.65 });
    }
    return out;
  }
  const beats = analysis.beats;
  const maxGap = Math.max(2, 3 * (analysis.tempo?.intervalSecs ?? 0.5));
  for (let k = 0; ; k++) {
    const pos = k * step;
    const i = Math.floor(pos + 1e-9);
    if (i >= beats.length) break;
    if (whole(k)) {
      out.push({ time: beats[i].time, strength: beats[i].strength });
      continue;
    }
    if (i + 1 >= beats.length || beats[i + 1].time - beats[i].time > maxGap) continue;
    const f = pos - i;
    out.push({ time: beats[i].time + (beats[i + 1].time - beats[i].time) * f, strength: 0.65 * beats[i].strength });
  }
  return out;
}

// The decayed value of the newest hits at or before `a`.
function decayedHits(hits: readonly AudioOnset[], a: number, decay: number): number {
  let best = 0;
  let i = upperBound(hits, a) - 1;
  for (; i >= 0; i--) {
    const factor = Math.exp(-(a - hits[i].time) / Math.max(decay, 1e-6));
    if (factor < 0.001) break;
    best = Math.max(best, hits[i].strength * factor);
  }
  return Math.min(1, Math.max(0, best));
}

function upperBound(hits: readonly AudioOnset[], a: number): number {
  let lo = 0;
  let hi = hits.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (hits[mid].time <= a) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The feature at audio time `a`, before shaping.
export function offlineFeature(analysis: AudioAnalysis, source: SignalSource, a: number, hits: readonly AudioOnset[]): number {
  switch (source.feature) {
    case "rms":
      return curveAt(analysis.rms, analysis, a);
    case "band":
      return curveAt(analysis.bands[Math.min(source.band, analysis.bands.length - 1)], analysis, a);
    case "bandRange":
      return bandRangeAt(analysis, a, source.bandLowHz || 20, source.bandHighHz || 160);
    default:
      return decayedHits(hits, a, source.envelope.decay);
  }
}

// ---------------------------------------------------------------------------------------------
// The live frame

export interface LiveOnset {
  index: number;
  ageSecs: number;
  strength: number;
  kickStrength: number;
  snareStrength: number;
  hihatStrength: number;
}

export interface LiveFrame {
  tMs: number;
  rms: number;
  peak: number;
  bands: number[];
  detailedBands: number[];
  detailedBandEdgesHz?: number[];
  recentOnsets: LiveOnset[];
  recentBeats: { index: number; ageSecs: number; strength: number }[];
  tempo: { bpm: number; confidence: number; intervalSecs: number; phaseSecs: number; locked: boolean } | null;
  analysisTimeSecs: number;
}

function liveBandRange(frame: LiveFrame, low: number, high: number): number {
  const edges = frame.detailedBandEdgesHz?.length ? frame.detailedBandEdgesHz : logBandEdges(frame.detailedBands.length);
  return weightedBands(frame.detailedBands, bandWeights(edges, frame.detailedBands.length, low, high));
}

export interface LiveHit {
  index: number; // newer hits have larger indices
  ageSecs: number;
  strength: number;
}

// The hits of a hit feature in the frame: onsets, drum strengths or the beat grid's events.
export function liveHits(frame: LiveFrame, source: SignalSource, nowSecs = 0): LiveHit[] {
  const decay = source.envelope.decay;
  if (source.feature === "onset") return frame.recentOnsets.map((o) => ({ index: o.index, ageSecs: o.ageSecs, strength: o.strength }));
  if (source.feature === "drum") {
    const key = { kick: "kickStrength", snare: "snareStrength", hihat: "hihatStrength" } as const;
    if (source.drumHitSource !== "custom") {
      const k = key[source.drumHitSource];
      return frame.recentOnsets.map((o) => ({ index: o.index, ageSecs: o.ageSecs, strength: Math.min(1, Math.max(0, o[k])) }));
    }
    const w = liveBandRange(frame, source.bandLowHz || 60, source.bandHighHz || 160);
    return frame.recentOnsets.map((o) => ({ index: o.index, ageSecs: o.ageSecs, strength: o.strength * w })).filter((h) => h.strength >= 0.08);
  }
  const window = Math.max(1, 7 * decay);
  const step = source.beatInterval / source.beatSubdivision;
  const out = new Map<number, LiveHit>();
  const whole = (pos: number) => Math.abs(pos - Math.round(pos)) < 1e-9;
  if (source.beatGridMode === "manual") {
    const interval = 60 / source.manualBpm;
    const phase = ((source.manualPhaseSecs % interval) + interval) % interval;
    const stepSecs = step * interval;
    const newest = Math.floor((nowSecs - phase) / stepSecs);
    for (let k = newest, n = 0; n < 64; k--, n++) {
      const age = nowSecs - (phase + k * stepSecs);
      if (age > window) break;
      out.set(k, { index: k, ageSecs: age, strength: whole(k * step) ? 1 : 0.65 });
    }
    return [...out.values()];
  }
  // Grid positions are multiples of `step` beats; those inside a detected beat's span are
  // timed from it at the tempo's interval.
  const interval = frame.tempo?.intervalSecs ?? 0;
  for (const beat of frame.recentBeats) {
    for (let m = Math.ceil(beat.index / step - 1e-9); m * step < beat.index + 1 - 1e-9; m++) {
      const past = m * step - beat.index;
      if (past > 1e-9 && !(interval > 0)) break;
      const age = beat.ageSecs - past * interval;
      if (age < 0 || age > window) continue;
      const hit = { index: m, ageSecs: age, strength: beat.strength * (whole(m * step) ? 1 : 0.65) };
      const had = out.get(m);
      if (!had || had.ageSecs > hit.ageSecs) out.set(m, hit);
    }
  }
  return [...out.values()];
}

export function liveFeature(frame: LiveFrame, source: SignalSource, hits: readonly LiveHit[]): number {
  switch (source.feature) {
    case "rms":
      return frame.rms;
    case "band":
      return frame.bands[Math.min(source.band, frame.bands.length - 1)] ?? 0;
    case "bandRange":
      return liveBandRange(frame, source.bandLowHz || 20, source.bandHighHz || 160);
    default:
      return hits.reduce((m, h) => Math.max(m, h.strength * Math.exp(-h.ageSecs / Math.max(source.envelope.decay, 1e-6))), 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Mapping onto the parameter

export type Overflow = "clamp" | "wrap" | "mirror";

export interface Mapping {
  baseline: number;
  min?: number;
  max?: number;
  overflow: Overflow;
}

export function mappingSpan(m: Mapping): number {
  if (m.min !== undefined && m.max !== undefined) return m.max - m.min;
  return Math.abs(m.baseline) > 1e-4 ? Math.abs(m.baseline) : 1;
}

export function applyOverflow(v: number, m: Mapping): number {
  if (m.min === undefined || m.max === undefined || m.max <= m.min) {
    if (m.overflow !== "clamp" || m.min === undefined || m.max === undefined) return v;
    return Math.min(m.max, Math.max(m.min, v));
  }
  const span = m.max - m.min;
  if (m.overflow === "clamp") return Math.min(m.max, Math.max(m.min, v));
  if (m.overflow === "wrap") return m.min + (((v - m.min) % span) + span) % span;
  const period = 2 * span;
  const r = (((v - m.min) % period) + period) % period;
  return m.min + (r <= span ? r : period - r);
}

export function directValue(signal: number, amplitudePct: number, m: Mapping): number {
  return applyOverflow(m.baseline + signal * (amplitudePct / 100) * mappingSpan(m), m);
}

export interface MotionSettings {
  baseRate: number; // % of the span per second
  audioRate: number;
  hitDelta: number; // %
  hitResponse: "jump" | "smooth";
  accelSec: number;
  decelSec: number;
  direction: "forward" | "reverse";
  fixedHitStrength: boolean;
}

export const DEFAULT_MOTION: MotionSettings = {
  baseRate: 10,
  audioRate: 40,
  hitDelta: 10,
  hitResponse: "jump",
  accelSec: 0.08,
  decelSec: 0.18,
  direction: "forward",
  fixedHitStrength: false,
};

// The share of a smooth hit's distance covered `t` seconds after it.
export function smoothHitProgress(t: number, accel: number, decel: number): number {
  const a = Math.max(accel, 0.001);
  const d = Math.max(decel, 0.001);
  if (t <= 0) return 0;
  if (t <= a) return (t * t) / (a * (a + d));
  if (t < a + d) {
    const s = t - a;
    return a / (a + d) + (2 * s) / (a + d) - (s * s) / (d * (a + d));
  }
  return 1;
}

export function motionValue(positionPct: number, motion: MotionSettings, m: Mapping): number {
  const sign = motion.direction === "reverse" ? -1 : 1;
  return applyOverflow(m.baseline + (sign * positionPct * mappingSpan(m)) / 100, m);
}

// ---------------------------------------------------------------------------------------------
// Baking from an offline analysis

export interface DriverRegion {
  type: AudioDriverType;
  params: Params;
  startSec: number;
  lengthSec: number;
  mode: "direct" | "motion";
  mapping: Mapping;
  motion: MotionSettings;
}

export interface SourceTiming {
  offsetSec: number;
  clipStartSec?: number;
  clipEndSec?: number;
  fixedTempo: FixedTempo | null; // manual beat settings of the source
}

export interface BakedKeyframe {
  time: number;
  value: number;
  easing: "linear";
}

const audioTime = (region: DriverRegion, timing: SourceTiming, localSecs: number) => localSecs + region.startSec + timing.offsetSec;
const insideClip = (timing: SourceTiming, timelineSecs: number) =>
  timelineSecs >= (timing.clipStartSec ?? -Infinity) && timelineSecs <= (timing.clipEndSec ?? Infinity);

function bakeWith(region: DriverRegion, analysis: AudioAnalysis, timing: SourceTiming, fps: number, hits: readonly AudioOnset[]): BakedKeyframe[] {
  const source = signalSource(region.type, region.params);
  const steps = Math.max(1, Math.round(region.lengthSec * fps));
  const dt = 1 / fps;
  const hitFeature = isHitFeature(source.feature);
  const amplitudePct = typeof region.params.amplitude === "number" ? region.params.amplitude : 50;
  const signalAt = (local: number) => {
    if (!insideClip(timing, region.startSec + local)) return 0;
    return shape(offlineFeature(analysis, source, audioTime(region, timing, local), hits), source.envelope);
  };
  const follower = new EnvelopeFollower();
  const out: BakedKeyframe[] = [];
  let position = 0;
  const smooth: { at: number; distance: number }[] = [];
  for (let k = 0; k <= steps; k++) {
    const local = k * dt;
    if (region.mode === "direct") {
      const x = signalAt(local);
      const signal = hitFeature ? x : follower.step(x, dt, source.envelope);
      out.push({ time: region.startSec + local, value: directValue(signal, amplitudePct, region.mapping), easing: "linear" });
      continue;
    }
    if (k > 0) {
      position += region.motion.baseRate * dt;
      if (!hitFeature) position += region.motion.audioRate * follower.step(signalAt(local - dt / 2), dt, source.envelope) * dt;
    }
    if (hitFeature) {
      // Hits in (previous step, this step]; on the first step, those exactly at the start.
      const from = audioTime(region, timing, local - dt);
      const to = audioTime(region, timing, local);
      for (const h of hits) {
        const inStep = k === 0 ? h.time === to : h.time > from && h.time <= to;
        if (!inStep || !insideClip(timing, h.time - timing.offsetSec)) continue;
        const weight = region.motion.fixedHitStrength ? 1 : shape(h.strength, source.envelope);
        const distance = region.motion.hitDelta * weight;
        if (region.motion.hitResponse === "jump") position += distance;
        else smooth.push({ at: local, distance });
      }
    }
    const eased = smooth.reduce((sum, s) => sum + s.distance * smoothHitProgress(local - s.at, region.motion.accelSec, region.motion.decelSec), 0);
    out.push({ time: region.startSec + local, value: motionValue(position + eased, region.motion, region.mapping), easing: "linear" });
  }
  return out;
}

// The region's keyframes at the project's frame rate (30 when unknown). Audio Beats on the
// automatic grid fall back to the transients when the grid leaves the parameter flat.
export function bakeDriver(region: DriverRegion, analysis: AudioAnalysis, timing: SourceTiming, fps = 30): BakedKeyframe[] {
  const rate = Number.isFinite(fps) && fps > 0 ? fps : 30;
  const source = signalSource(region.type, region.params);
  const until = audioTime(region, timing, region.lengthSec) + 1;
  const hits = isHitFeature(source.feature) ? offlineHits(analysis, source, timing.fixedTempo, until) : [];
  const baked = bakeWith(region, analysis, timing, rate, hits);
  const automaticGrid = source.feature === "beat" && source.beatGridMode === "auto" && !timing.fixedTempo;
  const flat = baked.every((k) => Math.abs(k.value - region.mapping.baseline) <= 1e-4);
  if (automaticGrid && flat && analysis.onsets.length > 0) return bakeWith(region, analysis, timing, rate, analysis.onsets);
  return baked;
}

// The driver's signal at each of the bake's steps (0 to n): shaped, continuous features through
// the envelope follower; on the automatic grid, the transients when the grid gives no signal.
export function bakeSignals(region: DriverRegion, analysis: AudioAnalysis, timing: SourceTiming, fps = 30): number[] {
  const rate = Number.isFinite(fps) && fps > 0 ? fps : 30;
  const source = signalSource(region.type, region.params);
  const hitFeature = isHitFeature(source.feature);
  const steps = Math.max(1, Math.round(region.lengthSec * rate));
  const signals = (hits: readonly AudioOnset[]) => {
    const follower = new EnvelopeFollower();
    return Array.from({ length: steps + 1 }, (_, k) => {
      const local = k / rate;
      const x = insideClip(timing, region.startSec + local) ? shape(offlineFeature(analysis, source, audioTime(region, timing, local), hits), source.envelope) : 0;
      return hitFeature ? x : follower.step(x, 1 / rate, source.envelope);
    });
  };
  const until = audioTime(region, timing, region.lengthSec) + 1;
  const own = signals(hitFeature ? offlineHits(analysis, source, timing.fixedTempo, until) : []);
  const automaticGrid = source.feature === "beat" && source.beatGridMode === "auto" && !timing.fixedTempo;
  if (automaticGrid && own.every((x) => Math.abs(x) <= 1e-4) && analysis.onsets.length > 0) return signals(analysis.onsets);
  return own;
}
