// The animation presets: each turns a parameter's current value into points over a span (time
// from 0 to the duration, a value and the easing into it). Pure and seeded, so a region always
// regenerates the same keyframes.
import type { Interpolation } from "./records";

export type Overflow = "clamp" | "wrap" | "mirror";

export interface PresetParam {
  name: string;
  label: string;
  type: "percent" | "number" | "boolean" | "select";
  default: number | boolean | string;
  min?: number;
  max?: number;
  inputMin?: number;
  inputMax?: number;
  step?: number;
  options?: readonly string[];
}

export interface Range {
  min?: number;
  max?: number;
}

export interface GeneratorInput {
  current: number;
  params: Readonly<Record<string, unknown>>;
  duration: number;
  frameRate: number;
  range: Range;
  overflow: Overflow;
  loop: boolean;
}

export interface PresetPoint {
  time: number;
  value: number;
  easing: Interpolation;
}

export interface AnimationPresetDefinition {
  id: string;
  label: string;
  category: "shape" | "modulator";
  defaultDuration: number;
  supportsLoop: boolean;
  defaultOverflow?: Overflow;
  valueType?: "boolean";
  params: readonly PresetParam[];
  generate: (input: GeneratorInput) => PresetPoint[];
}

// ---- shared helpers

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const bounded = (r: Range): r is { min: number; max: number } => r.min !== undefined && r.max !== undefined;

// A percent of the range's width, else of the value's size, else of 1.
export function amplitudeOf(percent: number, current: number, range: Range): number {
  const basis = bounded(range) ? range.max - range.min : Math.abs(current) > 1e-4 ? Math.abs(current) : 1;
  return (percent / 100) * basis;
}

export function snapToFrame(t: number, fps: number): number {
  return fps > 0 ? Math.round(t * fps) / fps : t;
}

// A value on a bound stays there under "wrap" (a ramp that reaches the top is drawn to the top).
export function applyOverflow(v: number, range: Range, overflow: Overflow): number {
  const width = bounded(range) ? range.max - range.min : 0;
  if (overflow === "wrap" && bounded(range) && (Math.abs(v - range.max) < 1e-9 || Math.abs(v - range.min) < 1e-9)) return v;
  if (overflow === "clamp" || !bounded(range) || !(width > 0)) {
    let out = v;
    if (range.min !== undefined) out = Math.max(range.min, out);
    if (range.max !== undefined) out = Math.min(range.max, out);
    return out;
  }
  const offset = v - range.min;
  if (overflow === "wrap") return range.min + (((offset % width) + width) % width);
  const period = 2 * width;
  const m = ((offset % period) + period) % period;
  return range.min + (m <= width ? m : period - m);
}

const frac = (x: number) => x - Math.floor(x);

// The jitter presets' 32-bit linear congruential generator, values in [-1, 1].
export function lcg(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return (s / 4294967295) * 2 - 1;
  };
}

// ---- the wrap path of drift and cycle

// From c by `change` over d, split where it crosses a bound: a linear ramp to the bound just
// before each crossing and a step to the other bound at it.
export function wrapPath(c: number, change: number, d: number, fps: number, range: { min: number; max: number }): PresetPoint[] {
  const width = range.max - range.min;
  const end = c + change;
  const wrap = (v: number) => range.min + ((((v - range.min) % width) + width) % width);
  if (change === 0 || !(width > 0)) return [{ time: 0, value: c, easing: "linear" }, { time: d, value: wrap(end), easing: "linear" }];
  const rising = change > 0;
  // The bound levels crossed, in order: max, max + w, … rising; min, min − w, … falling.
  const levels: number[] = [];
  const first = rising ? range.max : range.min;
  const count = rising ? Math.floor((end - first) / width + 1e-12) + 1 : Math.floor((first - end) / width + 1e-12) + 1;
  if (count > 4000) return [{ time: 0, value: wrap(c), easing: "linear" }, { time: d, value: wrap(end), easing: "linear" }];
  for (let j = 0; j < count; j++) levels.push(rising ? first + j * width : first - j * width);
  const crossings = levels.filter((l) => (rising ? l > c && l <= end + 1e-12 : l < c && l >= end - 1e-12));
  const eps = Math.max(1e-7, Math.min(d / (crossings.length + 1) / 1000, fps > 0 ? 1 / (1000 * fps) : Infinity));
  const points: PresetPoint[] = [{ time: 0, value: c, easing: "linear" }];
  for (const level of crossings) {
    const t = ((level - c) / change) * d;
    points.push({ time: Math.max(0, t - eps), value: rising ? range.max : range.min, easing: "linear" });
    points.push({ time: t, value: rising ? range.min : range.max, easing: "step" });
  }
  if (points[points.length - 1].time < d) points.push({ time: d, value: wrap(end), easing: "linear" });
  return points;
}

// ---- the presets

const percent = (name: string, label: string, def: number, min = 0, max = 100, inputMax?: number): PresetParam => ({
  name, label, type: "percent", default: def, min, max, ...(inputMax !== undefined ? { inputMin: -inputMax, inputMax } : {}),
});
const number = (name: string, label: string, def: number, min: number, max: number, step = 1): PresetParam => ({ name, label, type: "number", default: def, min, max, step });
const bool = (name: string, label: string): PresetParam => ({ name, label, type: "boolean", default: false });
const rateMode: PresetParam = { name: "rateMode", label: "Rate", type: "select", default: "cycles", options: ["cycles", "hz"] };

// Alternating swings at d × (m + 0.5) ÷ u between a start and an end at c.
function swings(input: GeneratorInput, count: number, size: (m: number) => number, sign: number): PresetPoint[] {
  const { current: c, duration: d } = input;
  const u = 2 * Math.max(2, Math.floor(count));
  const points: PresetPoint[] = [{ time: 0, value: c, easing: "ease-in-out" }];
  for (let m = 0; m < u; m++) points.push({ time: (d * (m + 0.5)) / u, value: c + (m % 2 === 0 ? sign : -sign) * size(m), easing: "ease-in-out" });
  points.push({ time: d, value: c, easing: "ease-in-out" });
  return points;
}

function jitter(input: GeneratorInput, seed: number, easing: Interpolation, amplitude: number, frequency: number): PresetPoint[] {
  const { current: c, duration: d, params, range } = input;
  const a = amplitudeOf(num(params.amplitude, amplitude), c, range);
  const n = Math.max(2, Math.floor(d * Math.max(1, Math.floor(num(params.frequency, frequency)))));
  const random = lcg(seed);
  const points: PresetPoint[] = [{ time: 0, value: c, easing }];
  for (let m = 1; m < n; m++) points.push({ time: (m / n) * d, value: c + random() * a, easing });
  points.push({ time: d, value: c, easing });
  return points;
}

// The handheld noise: a hash of seed, octave and cell to [-1, 1], faded between cells.
export function noiseHash(seed: number, octave: number, i: number): number {
  let n = (seed ^ Math.imul(octave, 23726566) ^ Math.imul(i, 668265263)) >>> 0;
  n = Math.imul(n ^ (n >>> 15), 739982445) >>> 0;
  n = Math.imul(n ^ (n >>> 12), 695872825) >>> 0;
  n = (n ^ (n >>> 15)) >>> 0;
  return (n / 4294967295) * 2 - 1;
}

function valueNoise(seed: number, x: number, period: number | null): number {
  let total = 0;
  let weight = 0;
  for (let octave = 0, f = 1, amp = 1; octave < 2; octave++, f *= 2, amp /= 2) {
    const p = x * f;
    const cells = period === null ? null : period * f;
    const i = Math.floor(p);
    const t = p - i;
    const cell = (k: number) => (cells === null ? k : ((k % cells) + cells) % cells);
    const fade = t * t * t * (t * (t * 6 - 15) + 10);
    const a = noiseHash(seed, octave, cell(i));
    const b = noiseHash(seed, octave, cell(i + 1));
    total += amp * (a + (b - a) * fade);
    weight += amp;
  }
  return total / weight;
}

function handheld(input: GeneratorInput): PresetPoint[] {
  const { current: c, duration: d, params, range, loop } = input;
  const a = amplitudeOf(num(params.amplitude, 20), c, range);
  const speed = num(params.frequency, 1);
  const seed = Math.floor(num(params.seed, 0));
  const rate = Math.min(14, Math.max(6, 8 * speed));
  const count = Math.max(2, Math.ceil(d * rate)) + 1;
  const period = Math.max(1, Math.round(d * speed));
  const points: PresetPoint[] = [];
  for (let i = 0; i < count; i++) {
    const t = (i / (count - 1)) * d;
    const n = loop ? valueNoise(seed, (t / d) * period, period) : valueNoise(seed, t * speed, null);
    points.push({ time: t, value: c + a * n, easing: "linear" });
  }
  return points;
}

interface Oscillator {
  k: number; // cycles over the span
  phase: number; // in [0, 1)
  a: number;
}

function oscillator(input: GeneratorInput): Oscillator {
  const { params, duration: d, current: c, range } = input;
  const k = params.rateMode === "hz" ? Math.max(0, num(params.frequency, 1)) * d : Math.max(1, Math.round(num(params.cycles, 2)));
  return { k, phase: frac(num(params.phase, 0) / 360), a: amplitudeOf(num(params.amplitude, 50), c, range) };
}

function smoothWave(input: GeneratorInput, wave: (x: number) => number): PresetPoint[] {
  const { current: c, duration: d, frameRate } = input;
  const { k, phase, a } = oscillator(input);
  const n = k <= 1e-9 ? 1 : Math.max(2, Math.ceil(16 * k));
  const points: PresetPoint[] = [];
  for (let i = 0; i <= n; i++) points.push({ time: snapToFrame((i / n) * d, frameRate), value: c + a * wave(phase + (i / n) * k), easing: "linear" });
  return points;
}

const sine = (x: number) => Math.sin(2 * Math.PI * x);
const triangle = (x: number) => {
  const f = frac(x);
  return 4 * Math.abs(f - Math.floor(f + 0.75) + 0.25) - 1;
};

// Times inside (0, d) where phase + t ÷ d × k crosses a whole number (plus `shift`).
function crossings(phase: number, k: number, d: number, shift: number): number[] {
  const out: number[] = [];
  if (k <= 1e-9) return out;
  for (let j = Math.ceil(phase - shift + 1e-12); j + shift < phase + k; j++) {
    const t = ((j + shift - phase) / k) * d;
    if (t > 1e-9 && t < d - 1e-9) out.push(t);
  }
  return out;
}

function sawtooth(input: GeneratorInput): PresetPoint[] {
  const { current: c, duration: d, frameRate, params } = input;
  const { k, phase, a } = oscillator(input);
  const s = params.falling === true ? -1 : 1;
  const ramp = (x: number) => 2 * frac(x) - 1;
  if (k <= 1e-9) return [{ time: 0, value: c + a * s * ramp(phase), easing: "linear" }, { time: d, value: c + a * s * ramp(phase), easing: "linear" }];
  const frame = frameRate > 0 ? 1 / frameRate : d / 1000;
  const cross = crossings(phase, k, d, 0);
  const near = (t: number) => cross.some((x) => t > x - frame && t < x);
  const n = Math.max(1, Math.ceil(16 * k));
  const points: PresetPoint[] = [];
  for (let i = 0; i <= n; i++) {
    const t = (i / n) * d;
    if (!near(t)) points.push({ time: t, value: c + a * s * ramp(phase + (t / d) * k), easing: "linear" });
  }
  for (const x of cross) {
    points.push({ time: Math.max(0, x - frame), value: c + a * s, easing: "linear" });
    points.push({ time: x, value: c - a * s, easing: "step" });
  }
  return points.sort((p, q) => p.time - q.time);
}

function square(input: GeneratorInput): PresetPoint[] {
  const { current: c, duration: d, frameRate, params } = input;
  const { k, phase, a } = oscillator(input);
  const duty = Math.min(95, Math.max(5, num(params.duty, 50))) / 100;
  const half = frameRate > 0 ? 0.5 / frameRate : 0;
  const at = (t: number) => (frac(phase + ((t + half) / d) * k) < duty ? c + a : c - a);
  if (k <= 1e-9) return [{ time: 0, value: at(0), easing: "step" }, { time: d, value: at(0), easing: "step" }];
  const times = [...crossings(phase, k, d, 0), ...crossings(phase, k, d, duty)].sort((x, y) => x - y);
  return [{ time: 0, value: at(0), easing: "step" }, ...times.map((t) => ({ time: t, value: at(t), easing: "step" as const })), { time: d, value: at(0), easing: "step" }];
}

const lfoParams = (cyclesMin: number): PresetParam[] => [
  rateMode,
  number("cycles", "Cycles", 2, cyclesMin, 20),
  { ...number("frequency", "Frequency", 1, 0, 20, 0.0001), inputMax: 200 },
  percent("amplitude", "Amplitude", 50, -100, 100, 500),
  number("phase", "Phase", 0, 0, 360),
];

export const ANIMATION_PRESETS: readonly AnimationPresetDefinition[] = [
  {
    id: "shimmy", label: "Shimmy / Wiggle", category: "shape", defaultDuration: 1, supportsLoop: true,
    params: [{ ...percent("amplitude", "Amplitude", 10), inputMax: 500 }, number("cycles", "Cycles", 8, 2, 20), bool("invert", "Invert")],
    generate: (i) => swings(i, num(i.params.cycles, 8), () => amplitudeOf(num(i.params.amplitude, 10), i.current, i.range), i.params.invert === true ? -1 : 1),
  },
  {
    id: "pulse", label: "Pulse", category: "shape", defaultDuration: 1, supportsLoop: true,
    params: [percent("amplitude", "Amplitude", 50)],
    generate: ({ current: c, duration: d, params, range }) => {
      const a = amplitudeOf(num(params.amplitude, 50), c, range);
      return [{ time: 0, value: c, easing: "ease-in-out" }, { time: d / 2, value: c + a, easing: "ease-in-out" }, { time: d, value: c, easing: "ease-in-out" }];
    },
  },
  {
    id: "fade-in", label: "Fade in", category: "shape", defaultDuration: 1, supportsLoop: false, params: [],
    generate: ({ current: c, duration: d, params, range }) => [
      { time: 0, value: num(params.startValue, range.min ?? 0), easing: "ease-out" },
      { time: d, value: num(params.endValue, c), easing: "ease-out" },
    ],
  },
  {
    id: "fade-out", label: "Fade out", category: "shape", defaultDuration: 1, supportsLoop: false, params: [],
    generate: ({ current: c, duration: d, params, range }) => [
      { time: 0, value: num(params.startValue, c), easing: "ease-in" },
      { time: d, value: num(params.endValue, range.min ?? 0), easing: "ease-in" },
    ],
  },
  {
    id: "visibility-window", label: "Clip", category: "shape", defaultDuration: 2, supportsLoop: false, valueType: "boolean", params: [],
    generate: ({ duration: d }) => [{ time: 0, value: 1, easing: "step" }, { time: d, value: 0, easing: "step" }],
  },
  {
    id: "drift", label: "Drift", category: "shape", defaultDuration: 2, supportsLoop: false,
    params: [percent("delta", "Change", 100, -100, 100, 2000)],
    generate: (i) => {
      const change = amplitudeOf(num(i.params.delta, 100), i.current, i.range);
      if (i.overflow === "wrap" && bounded(i.range)) return wrapPath(i.current, change, i.duration, i.frameRate, i.range);
      return [{ time: 0, value: i.current, easing: "linear" }, { time: i.duration, value: i.current + change, easing: "linear" }];
    },
  },
  {
    id: "cycle", label: "Cycle", category: "shape", defaultDuration: 2, supportsLoop: true, defaultOverflow: "wrap",
    params: [rateMode, { ...number("cycles", "Cycles", 1, -20, 20), inputMin: -2000, inputMax: 2000 }, { ...number("frequency", "Frequency", 1, -20, 20, 0.0001), inputMin: -200, inputMax: 200 }],
    generate: (i) => {
      const turns = i.params.rateMode === "hz" ? num(i.params.frequency, 1) * i.duration : num(i.params.cycles, 1);
      const change = amplitudeOf(turns * 100, i.current, i.range);
      if (i.overflow === "wrap" && bounded(i.range)) return wrapPath(i.current, change, i.duration, i.frameRate, i.range);
      return [{ time: 0, value: i.current, easing: "linear" }, { time: i.duration, value: i.current + change, easing: "linear" }];
    },
  },
  {
    id: "bounce", label: "Bounce", category: "shape", defaultDuration: 1.5, supportsLoop: true,
    params: [percent("amplitude", "Amplitude", 50), number("damping", "Damping", 0.5, 0.1, 0.95, 0.05), number("cycles", "Bounces", 3, 2, 8)],
    generate: (i) => {
      const a = amplitudeOf(num(i.params.amplitude, 50), i.current, i.range);
      const k = Math.min(0.95, Math.max(0.05, num(i.params.damping, 0.5)));
      return swings(i, num(i.params.cycles, 3), (m) => a * (1 - k) ** m, 1);
    },
  },
  {
    id: "jitter", label: "Jitter", category: "shape", defaultDuration: 1, supportsLoop: true,
    params: [percent("amplitude", "Amplitude", 15), number("frequency", "Samples per second", 6, 2, 30)],
    generate: (i) => jitter(i, 2654435761, "step", 15, 6),
  },
  {
    id: "smooth-jitter", label: "Smooth Jitter", category: "shape", defaultDuration: 1, supportsLoop: true,
    params: [percent("amplitude", "Amplitude", 12), number("frequency", "Samples per second", 4, 1, 30)],
    generate: (i) => jitter(i, 3528531795, "ease-in-out", 12, 4),
  },
  {
    id: "handheld", label: "Handheld", category: "shape", defaultDuration: 3, supportsLoop: true,
    params: [percent("amplitude", "Amplitude", 20), number("frequency", "Speed", 1, 0.1, 8, 0.05), number("seed", "Seed", 0, 0, 999)],
    generate: handheld,
  },
  { id: "lfo-sine", label: "Sine LFO", category: "modulator", defaultDuration: 2, supportsLoop: true, params: lfoParams(1), generate: (i) => smoothWave(i, sine) },
  { id: "lfo-triangle", label: "Triangle LFO", category: "modulator", defaultDuration: 2, supportsLoop: true, params: lfoParams(1), generate: (i) => smoothWave(i, triangle) },
  { id: "lfo-sawtooth", label: "Sawtooth LFO", category: "modulator", defaultDuration: 2, supportsLoop: true, params: [...lfoParams(1), bool("falling", "Falling")], generate: sawtooth },
  { id: "lfo-square", label: "Square / Pulse LFO", category: "modulator", defaultDuration: 2, supportsLoop: true, params: [...lfoParams(1), number("duty", "Duty", 50, 5, 95)], generate: square },
];

export function animationPreset(id: string): AnimationPresetDefinition | undefined {
  return ANIMATION_PRESETS.find((p) => p.id === id);
}

// The preset's defaults under the region's own values.
export function presetParameters(def: AnimationPresetDefinition, own: Readonly<Record<string, unknown>> = {}): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const p of def.params) out[p.name] = p.default;
  return { ...out, ...own };
}

// What a preset generates over [0, duration]: kept inside the span, sorted, points at one time
// merged (the later value kept), the last equal to the first when it loops.
export function presetPoints(def: AnimationPresetDefinition, input: GeneratorInput): PresetPoint[] {
  const points = def
    .generate(input)
    .map((p) => ({ ...p, time: Math.min(input.duration, Math.max(0, p.time)), value: applyOverflow(p.value, input.range, input.overflow) }))
    .sort((a, b) => a.time - b.time);
  const merged: PresetPoint[] = [];
  for (const p of points) {
    const last = merged[merged.length - 1];
    if (last && p.time - last.time <= 1e-9) merged[merged.length - 1] = { ...p, time: last.time };
    else merged.push(p);
  }
  if (input.loop && merged.length > 1) merged[merged.length - 1] = { ...merged[merged.length - 1], value: merged[0].value };
  return merged;
}
