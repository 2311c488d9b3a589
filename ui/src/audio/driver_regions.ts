// Audio drivers on the project's tracks: a driver is a preset region of an audio type whose
// keyframes are baked from the offline analysis of the document's audio source. Placing one and
// re-baking them all after the analysis changes are pure edits of the project.
import { createLogger, type Json } from "../bridge";
import { newId } from "../document/tree";
import { clampSpan, regenerateRegion, regionsOf, type PresetInstance } from "../animation/preset_regions";
import type { AnimationProject, Keyframe } from "../animation/records";
import { addTrack, setProjectFrameRate, type AnimationEdit } from "../animation/track_ops";
import type { AudioAnalysis } from "./analysis_service";
import type { AudioSource } from "./audio_source";
import type { AudioTrack } from "./audio_track";
import { AUDIO_DRIVER_TYPES, bakeDriver, bakeSignals, DEFAULT_MOTION, driverDefaults, type AudioDriverType, type BakedKeyframe, type DriverRegion, type MotionSettings, type Overflow, type SourceTiming } from "./drivers";
import { bakeLinked, linkedRuntimeOf, NativeProgramError, regionMapping, type LinkedRuntime } from "./linked_program";

export const DRIVER_REGION_SECS = 4;
const log = createLogger("quorvane::audio::drivers");

type Clock = () => Date;
const realClock: Clock = () => new Date();

export const isAudioDriverType = (t: unknown): t is AudioDriverType => typeof t === "string" && t in AUDIO_DRIVER_TYPES;

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const oneOf = <T extends string>(v: unknown, options: readonly T[], fallback: T): T => (options.includes(v as T) ? (v as T) : fallback);

// The region's fields as the baker reads them; a saved region without a mode is "motion" when it
// has a linked preset, else "direct".
export function driverRegionOf(r: PresetInstance): DriverRegion | null {
  if (!isAudioDriverType(r.presetType)) return null;
  const mode = oneOf(r.audioDriverMode, ["direct", "motion"] as const, r.linkedPresetType ? "motion" : "direct");
  const motion: MotionSettings = {
    baseRate: num(r.motionBaseRate, DEFAULT_MOTION.baseRate),
    audioRate: num(r.motionAudioRate, DEFAULT_MOTION.audioRate),
    hitDelta: num(r.motionHitDelta, DEFAULT_MOTION.hitDelta),
    hitResponse: oneOf(r.motionHitResponse, ["jump", "smooth"] as const, "jump"),
    accelSec: Math.max(0.001, num(r.motionHitAccelSec, DEFAULT_MOTION.accelSec)),
    decelSec: Math.max(0.001, num(r.motionHitDecelSec, DEFAULT_MOTION.decelSec)),
    direction: oneOf(r.motionDirection, ["forward", "reverse"] as const, "forward"),
    fixedHitStrength: r.parameters.fixedHitStrength === true,
  };
  return {
    type: r.presetType,
    params: { ...driverDefaults(r.presetType), ...r.parameters },
    startSec: r.startTime,
    lengthSec: Math.max(0, r.endTime - r.startTime),
    mode,
    mapping: regionMapping(r),
    motion,
  };
}

// The whole source's timing on the timeline and its fixed tempo when the beats are set by hand.
export function sourceTiming(source: AudioSource): SourceTiming {
  const manual = source.beatSettings.tempoMode === "manual";
  return {
    offsetSec: source.offsetSec,
    clipStartSec: source.clipStartSec,
    clipEndSec: source.clipEndSec,
    fixedTempo: manual ? { bpm: source.beatSettings.bpm, phaseSecs: source.beatSettings.phaseSecs } : null,
  };
}

export interface DriverBake {
  keyframes: BakedKeyframe[];
  refusal?: string; // why a linked preset baked nothing, in the Live evaluation's words
}

// A region's keyframes from the analysis. With a linked preset they are that preset at its own
// time, which the driver's signal speeds up step by step, as Live plays it.
export function bakeRegion(r: PresetInstance, region: DriverRegion, analysis: AudioAnalysis, timing: SourceTiming, fps: number): DriverBake {
  const rate = Number.isFinite(fps) && fps > 0 ? fps : 30;
  let linked: LinkedRuntime | undefined;
  try {
    linked = linkedRuntimeOf(r, region.mapping, rate);
  } catch (e) {
    if (e instanceof NativeProgramError) return { keyframes: [], refusal: e.message };
    throw e;
  }
  if (!linked) return { keyframes: bakeDriver(region, analysis, timing, rate) };
  const values = bakeLinked(linked, bakeSignals(region, analysis, timing, rate), 1 / rate, region.mapping);
  return { keyframes: values.map((value, k) => ({ time: region.startSec + k / rate, value, easing: "linear" })) };
}

function bakedKeyframes(r: PresetInstance, analysis: AudioAnalysis, timing: SourceTiming, fps: number, mint: (prefix: string) => string): Keyframe[] {
  const region = driverRegionOf(r);
  if (!region) return [];
  const { keyframes, refusal } = bakeRegion(r, region, analysis, timing, fps);
  if (refusal) log.warn("driver region not baked", { regionId: r.id, reason: refusal });
  return keyframes.map((k) => ({
    id: mint("keyframe"),
    timestamp: k.time,
    value: k.value,
    interpolation: k.easing,
    presetInstanceId: r.id,
    ...(r.disabled ? { disabled: true } : {}),
  }));
}

// The regions' keyframes baked afresh from the analysis; without one (a live source, or a file
// still being analysed) they keep what they have, which the next analysis bakes over.
export function withBaked(p: AnimationProject, regions: readonly PresetInstance[], analysis: AudioAnalysis | null, timing: SourceTiming | null, mint: (prefix: string) => string = newId): AnimationProject {
  if (!analysis || !timing) return p;
  const byTrack = new Map<string, PresetInstance[]>();
  for (const r of regions) byTrack.set(r.trackId, [...(byTrack.get(r.trackId) ?? []), r]);
  return {
    ...p,
    tracks: p.tracks.map((t) => {
      const own = byTrack.get(t.id);
      if (!own) return t;
      const ids = new Set(own.map((r) => r.id));
      const kept = t.keyframes.filter((k) => !k.presetInstanceId || !ids.has(k.presetInstanceId));
      const baked = own.flatMap((r) => bakedKeyframes(r, analysis, timing, p.frameRate, mint));
      return { ...t, keyframes: [...kept, ...baked].sort((a, b) => a.timestamp - b.timestamp) };
    }),
  };
}

// The step a driven parameter's track keeps: a discrete parameter's own, or the whole step of a
// control that only moves in whole steps, so values computed live land where the parameter's
// reader takes them.
export function drivenStep(discrete: number | undefined, controlStep: number | undefined): number | undefined {
  if (discrete !== undefined) return discrete;
  return controlStep !== undefined && Number.isInteger(controlStep) && controlStep >= 1 ? controlStep : undefined;
}

export interface DriverPlacement {
  itemId: string;
  path: string;
  type: AudioDriverType;
  baseline: number;
  start: number;
  end?: number; // four seconds after the start by default
  range?: { min?: number; max?: number };
  parameters?: Record<string, unknown>;
  overflow?: Overflow;
  step?: number;
  mode?: "direct" | "motion"; // motion unless given
  name?: string;
  extra?: Record<string, unknown>; // the region's motion and linked fields, carried as given
}

// A new driver region, baked at once from the analysis when there is one; a live source has
// none, and the region is evaluated from its frames while it plays.
export function placeAudioDriver(p: AnimationProject, a: DriverPlacement, analysis: AudioAnalysis | null, timing: SourceTiming | null, now: Clock = realClock, mint: (prefix: string) => string = newId): (AnimationEdit & { regionId: string }) | null {
  if (a.path === "enabled") return null;
  const { project, track } = addTrack(p, a.itemId, a.path, a.step, mint);
  const [startTime, endTime] = clampSpan(a.start, a.end ?? a.start + DRIVER_REGION_SECS, project.duration);
  const region: PresetInstance = {
    ...(a.extra ?? {}),
    id: mint("preset"),
    ...(a.name?.trim() ? { name: a.name.trim() } : {}),
    trackId: track.id,
    presetType: a.type,
    parameters: { ...driverDefaults(a.type), ...(a.type === "audio-band" ? { useCustomRange: true } : {}), ...(a.parameters ?? {}) },
    startTime,
    endTime,
    baselineValue: a.baseline,
    ...(a.range && (a.range.min !== undefined || a.range.max !== undefined) ? { parameterRange: a.range } : {}),
    overflow: a.overflow ?? "clamp",
    loop: false,
    audioDriverMode: a.mode ?? (a.extra?.audioDriverMode as string | undefined) ?? "motion",
    motionShape: "ramp",
  };
  const placed = { ...project, presetInstances: [...project.presetInstances, region as unknown as Json] };
  const next = withBaked(placed, [region], analysis, timing, mint);
  return { project: { ...next, updatedAt: now().toISOString() }, label: `Applied animation preset ${AUDIO_DRIVER_TYPES[a.type].label}`, coalesceKey: null, regionId: region.id };
}

// Every driver region baked again from a new analysis or timing; other keyframes stay.
export function rebakeAudioDrivers(p: AnimationProject, analysis: AudioAnalysis, timing: SourceTiming, label: string, now: Clock = realClock, mint: (prefix: string) => string = newId): AnimationEdit | null {
  const drivers = regionsOf(p).filter((r) => isAudioDriverType(r.presetType));
  if (drivers.length === 0) return null;
  return { project: { ...withBaked(p, drivers, analysis, timing, mint), updatedAt: now().toISOString() }, label, coalesceKey: null };
}

export interface DriverBaking {
  analysis: AudioAnalysis | null;
  timing: SourceTiming | null;
}

// A new frame rate, and every region baked a keyframe a frame baked again at it in the same step:
// audio drivers from the analysis (kept as they are without one), and LFOs driving a linked preset.
export function setFrameRateRebaking(p: AnimationProject, fps: number, baking: DriverBaking, now: Clock = realClock, mint: (prefix: string) => string = newId): AnimationEdit | null {
  const edit = setProjectFrameRate(p, fps, now);
  if (!edit) return null;
  const regions = regionsOf(edit.project);
  let project = withBaked(edit.project, regions.filter((r) => isAudioDriverType(r.presetType)), baking.analysis, baking.timing, mint);
  for (const r of regions) if (r.linkedPresetType !== undefined && !isAudioDriverType(r.presetType)) project = regenerateRegion(project, r.id, {}, now, mint)?.project ?? project;
  return { ...edit, project };
}

// The analysis audio regions are baked from: the file source's, once ready. A live source has
// none (its regions are evaluated from its frames), and a mix still being analysed bakes them
// when its analysis arrives.
export function bakingFrom(track: AudioTrack): DriverBaking {
  const source = track.$source.get();
  const analysis = track.$analysis.get();
  if (source?.kind === "file" && source.status === "ready" && analysis) return { analysis, timing: sourceTiming(source) };
  if (source?.kind === "file") track.rebakeWhenAnalysed("Changed audio analysis");
  return { analysis: null, timing: null };
}

// One edit of a driver region, from the timeline's controls or an agent: a new type starts from
// its own parameters and from no keyframes; an audio region is baked again from the analysis
// for its new span and settings.
export function editDriverRegion(
  p: AnimationProject,
  id: string,
  changes: Partial<PresetInstance> & { presetType: string; parameters: Record<string, unknown> },
  baking: DriverBaking,
  mint: (prefix: string) => string = newId,
  now: Clock = realClock,
): AnimationEdit | null {
  const old = regionsOf(p).find((r) => r.id === id);
  if (!old) return null;
  const replaced =
    changes.presetType === old.presetType
      ? p
      : {
          ...p,
          presetInstances: p.presetInstances.map((r) => ((r as { id?: string }).id === id ? ({ ...(r as object), parameters: {} } as Json) : r)),
          tracks: p.tracks.map((t) => (t.id === old.trackId ? { ...t, keyframes: t.keyframes.filter((k) => k.presetInstanceId !== id) } : t)),
        };
  const edit = regenerateRegion(replaced, id, changes, now, mint);
  if (!edit || !isAudioDriverType(changes.presetType)) return edit;
  const region = regionsOf(edit.project).find((r) => r.id === id)!;
  // Named as the timeline names the region: by its own name, else its type's label.
  const label = `Edited preset region ${region.name?.trim() || AUDIO_DRIVER_TYPES[changes.presetType].label}`;
  return { ...edit, label, project: withBaked(edit.project, [region], baking.analysis, baking.timing, mint) };
}
