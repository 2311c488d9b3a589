// The program a live-audio driver's linked preset runs on the live render pump, whose time the
// audio warps: a drift or a cycle as its change over one duration (the pump applies the region's
// overflow as it goes), any other preset as the curve it generates over its duration.
import { animationPreset, presetParameters, presetPoints, type PresetPoint } from "../animation/preset_generators";
import type { PresetInstance } from "../animation/preset_regions";
import { INTERPOLATIONS, type AnimationTrack, type Interpolation } from "../animation/records";
import { sampleTrack } from "../animation/sampling";
import { applyOverflow, type Mapping, type Overflow } from "./drivers";

export const MAX_CURVE_KEYFRAMES = 262144;
const MIN_PROGRAM_SECS = 0.001;
const DEFAULT_TIME_WARP = 100;

export interface CurveKeyframe {
  time: number;
  value: number;
  easing: Interpolation;
}

export type LinkedProgram =
  | { kind: "drift" | "cycle"; delta: number; durationSeconds: number }
  | { kind: "curve"; durationSeconds: number; loop: boolean; keyframes: CurveKeyframe[] };

export interface LinkedBinding {
  timeWarpAmount: number;
  program: LinkedProgram;
}

export class NativeProgramError extends Error {}

export function failProgram(text: string): never {
  throw new NativeProgramError(text);
}

const num = (v: unknown, fallback: number) => (typeof v === "number" ? v : fallback);

// The region's value mapping: from its baseline, into its range under its overflow.
export function regionMapping(r: PresetInstance): Mapping {
  return { baseline: r.baselineValue, min: r.parameterRange?.min, max: r.parameterRange?.max, overflow: (r.overflow ?? "clamp") as Overflow };
}

// Why a preset cannot be linked, or undefined when it can. Audio presets are not animation
// presets here, so a driver cannot drive a driver; a flag has no time to warp.
export function linkedPresetRefusal(type: unknown): string | undefined {
  const def = typeof type === "string" ? animationPreset(type) : undefined;
  return !def || def.valueType === "boolean" ? `Invalid linked live preset: ${String(type)}` : undefined;
}

// The region's linked preset as the pump runs it, or undefined when it has none. Without its own
// duration the preset spans the region; it loops when the preset can.
export function linkedBindingOf(r: PresetInstance, mapping: Mapping, frameRate: number): LinkedBinding | undefined {
  const type = r.linkedPresetType;
  if (type === undefined) return undefined;
  const refusal = linkedPresetRefusal(type);
  if (refusal) failProgram(refusal);
  const def = animationPreset(type as string)!;
  const durationSeconds = num(r.linkedPresetDuration, r.endTime - r.startTime);
  const own = typeof r.linkedPresetParameters === "object" && r.linkedPresetParameters !== null ? (r.linkedPresetParameters as Record<string, unknown>) : {};
  const params = presetParameters(def, own);
  const input = { current: r.baselineValue, params, duration: durationSeconds, frameRate, range: { min: mapping.min, max: mapping.max }, overflow: mapping.overflow, loop: def.supportsLoop };
  const timeWarpAmount = num(r.linkedPresetTimeWarpAmount, DEFAULT_TIME_WARP);
  if (def.id === "drift" || def.id === "cycle") {
    // Generated without wrapping, the preset's two points are its whole change.
    const points = def.generate({ ...input, overflow: "clamp" });
    return { timeWarpAmount, program: { kind: def.id, delta: points[points.length - 1].value - points[0].value, durationSeconds } };
  }
  if (durationSeconds * frameRate > MAX_CURVE_KEYFRAMES) failProgram("Linked live preset exceeds the native curve budget");
  const keyframes = durationSeconds >= MIN_PROGRAM_SECS ? presetPoints(def, input).map(({ time, value, easing }) => ({ time, value, easing })) : [];
  return { timeWarpAmount, program: { kind: "curve", durationSeconds, loop: def.supportsLoop, keyframes } };
}

// A linked program as the pump will read it; gives the curve keyframes counted so far with its own.
export function checkLinkedProgram(linked: LinkedBinding, keyframesSoFar: number): number {
  const p = linked.program;
  const numbers = [linked.timeWarpAmount, p.durationSeconds, ...(p.kind === "curve" ? (Array.isArray(p.keyframes) ? p.keyframes : []).flatMap((k) => [k.time, k.value]) : [p.delta])];
  if (!numbers.every(Number.isFinite)) failProgram("Native live-audio program contains a non-finite number");
  if (!["drift", "cycle", "curve"].includes(p.kind) || !(p.durationSeconds >= MIN_PROGRAM_SECS)) failProgram("Invalid linked native live-audio program");
  if (p.kind !== "curve") return keyframesSoFar;
  if (!Array.isArray(p.keyframes) || typeof p.loop !== "boolean") failProgram("Invalid linked native live-audio curve");
  let previous = 0;
  for (const k of p.keyframes) {
    if (!(k.time >= previous && k.time <= p.durationSeconds) || !INTERPOLATIONS.includes(k.easing)) failProgram("Invalid linked native live-audio curve");
    previous = k.time;
  }
  const total = keyframesSoFar + p.keyframes.length;
  if (total > MAX_CURVE_KEYFRAMES) failProgram("Native live-audio program exceeds the curve budget");
  return total;
}

// A curve as a track to sample, built once per run of its region.
export function curveTrack(linked: LinkedBinding): AnimationTrack | undefined {
  const p = linked.program;
  if (p.kind !== "curve") return undefined;
  const keyframes = p.keyframes.map((k, i) => ({ id: String(i), timestamp: k.time, value: k.value, interpolation: k.easing }));
  return { id: "linked", effectId: "", parameterPath: "", keyframes };
}

// The linked program's value at its own time `t` in seconds: a drift or a cycle moves on from the
// baseline under the region's overflow; a curve is sampled, looping or held at its ends.
export function linkedValueAt(linked: LinkedBinding, curve: AnimationTrack | undefined, t: number, mapping: Mapping): number {
  const p = linked.program;
  if (p.kind !== "curve") return applyOverflow(mapping.baseline + (t * p.delta) / p.durationSeconds, mapping);
  const d = p.durationSeconds;
  const value = curve ? sampleTrack(curve, p.loop ? ((t % d) + d) % d : Math.min(d, Math.max(0, t))) : undefined;
  return typeof value === "number" ? value : mapping.baseline;
}

export interface LinkedRuntime {
  binding: LinkedBinding;
  curve?: AnimationTrack;
}

// The region's linked preset checked as the pump would take it, with its curve to sample; both the
// page's Live evaluation and the offline bake run this, so they refuse the same presets alike.
export function linkedRuntimeOf(r: PresetInstance, mapping: Mapping, frameRate: number): LinkedRuntime | undefined {
  const binding = linkedBindingOf(r, mapping, frameRate);
  if (!binding) return undefined;
  checkLinkedProgram(binding, 0);
  return { binding, curve: curveTrack(binding) };
}

// How far the linked preset's own time moves in a step of dt: sped up by the signal (held in
// [0, 1]) times the warp.
export function warpedStep(linked: LinkedBinding, signal: number, dt: number): number {
  return dt * (1 + (Math.min(1, Math.max(0, signal)) * Math.max(0, linked.timeWarpAmount)) / 100);
}

// The linked preset's values at a bake's steps, one a signal: its own time starts at 0 and each
// later step moves it on by the signal of that step.
export function bakeLinked(linked: LinkedRuntime, signals: readonly number[], dt: number, mapping: Mapping): number[] {
  let t = 0;
  return signals.map((signal, k) => {
    if (k > 0) t += warpedStep(linked.binding, signal, dt);
    return linkedValueAt(linked.binding, linked.curve, t, mapping);
  });
}

// An LFO region with a linked preset drives that preset rather than drawing its own wave: the
// points baked at each frame of the region, the signal being (wave + 1) ÷ 2 of the LFO it would
// draw. Undefined for any other region; throws what the Live evaluation refuses.
export function lfoLinkedPoints(r: PresetInstance, frameRate: number): PresetPoint[] | undefined {
  const lfo = animationPreset(r.presetType);
  if (lfo?.category !== "modulator" || r.linkedPresetType === undefined) return undefined;
  const rate = Number.isFinite(frameRate) && frameRate > 0 ? frameRate : 30;
  const mapping = regionMapping(r);
  const linked = linkedRuntimeOf(r, mapping, rate)!;
  const d = Math.max(0.001, r.endTime - r.startTime);
  // The bare wave: an amplitude of 100 % of 1 about 0, unbounded.
  const params = { ...presetParameters(lfo, r.parameters), amplitude: 100 };
  const points = presetPoints(lfo, { current: 0, params, duration: d, frameRate: rate, range: {}, overflow: "clamp", loop: false });
  const wave: AnimationTrack = { id: "wave", effectId: "", parameterPath: "", keyframes: points.map((q, i) => ({ id: String(i), timestamp: q.time, value: q.value, interpolation: q.easing })) };
  const steps = Math.max(1, Math.round(d * rate));
  const signals = Array.from({ length: steps + 1 }, (_, k) => ((sampleTrack(wave, k / rate) as number) + 1) / 2);
  return bakeLinked(linked, signals, 1 / rate, mapping).map((value, k) => ({ time: k / rate, value, easing: "linear" }));
}
