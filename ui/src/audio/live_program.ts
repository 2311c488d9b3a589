// The live-audio program handed to the live render pump: one binding per enabled audio driver
// whose item is active, each checked before the program is frozen, with the texts the pump's
// caller shows when live mode cannot start.
import { regionsOf, type PresetInstance } from "../animation/preset_regions";
import type { AnimationProject } from "../animation/records";
import { driverRegionOf, isAudioDriverType } from "./driver_regions";
import { signalSource, type Overflow } from "./drivers";
import { checkLinkedProgram, failProgram as fail, linkedBindingOf, NativeProgramError, type LinkedBinding } from "./linked_program";

export { NativeProgramError };

export const MAX_NATIVE_BINDINGS = 512;

export interface NativeLiveAudioBinding {
  instanceId: string;
  trackId: string;
  targetId: string;
  parameterPath: string;
  startTimeSeconds: number;
  endTimeSeconds: number;
  baselineValue: number;
  range: { min?: number; max?: number };
  overflow: Overflow;
  source: {
    kind: "audio";
    feature: string;
    band: number;
    bandLowHz: number;
    bandHighHz: number;
    drumHitSource: string;
    beatInterval: number;
    beatSubdivision: number;
    beatGridMode: string;
    manualBpm: number;
    manualPhaseSecs: number;
    envelope: { attackSec: number; decaySec: number; gain: number; floor: number };
  };
  mode: "direct" | "motion";
  amplitudePct: number;
  motion: {
    baseRatePctPerSec: number;
    audioRatePctPerSec: number;
    hitDeltaPct: number;
    fixedHitStrength: boolean;
    hitResponse: string;
    hitAccelSec: number;
    hitDecelSec: number;
    direction: string;
    shape: string;
  };
  linked?: LinkedBinding;
}

const CONTROL = /[\u0000-\u001f\u007f]/;
const utf8Bytes = (s: string) => new TextEncoder().encode(s).length;
const identity = (s: unknown, max = 256) => typeof s === "string" && s.length > 0 && !CONTROL.test(s) && utf8Bytes(s) <= max;

function finiteEverywhere(v: unknown): boolean {
  if (typeof v === "number") return Number.isFinite(v);
  if (Array.isArray(v)) return v.every(finiteEverywhere);
  if (typeof v === "object" && v !== null) return Object.values(v).every(finiteEverywhere);
  return true;
}

function bindingOf(r: PresetInstance, p: AnimationProject): NativeLiveAudioBinding {
  const region = driverRegionOf(r);
  if (!region) fail("Invalid native live-audio region or mapping");
  const track = p.tracks.find((t) => t.id === r.trackId);
  const s = signalSource(region.type, region.params);
  const m = region.motion;
  const range = { ...(region.mapping.min !== undefined ? { min: region.mapping.min } : {}), ...(region.mapping.max !== undefined ? { max: region.mapping.max } : {}) };
  const linked = linkedBindingOf(r, region.mapping, p.frameRate > 0 ? p.frameRate : 30);
  return {
    instanceId: r.id,
    trackId: r.trackId,
    targetId: track?.effectId ?? "",
    parameterPath: track?.parameterPath ?? "",
    startTimeSeconds: r.startTime,
    endTimeSeconds: r.endTime,
    baselineValue: r.baselineValue,
    range,
    overflow: region.mapping.overflow,
    source: {
      kind: "audio",
      feature: s.feature,
      band: s.band,
      bandLowHz: s.bandLowHz,
      bandHighHz: s.bandHighHz,
      drumHitSource: s.drumHitSource,
      beatInterval: s.beatInterval,
      beatSubdivision: s.beatSubdivision,
      beatGridMode: s.beatGridMode,
      manualBpm: s.manualBpm,
      manualPhaseSecs: s.manualPhaseSecs,
      envelope: { attackSec: s.envelope.attack, decaySec: s.envelope.decay, gain: s.envelope.gain, floor: s.envelope.floor },
    },
    mode: region.mode,
    amplitudePct: typeof region.params.amplitude === "number" ? region.params.amplitude : 50,
    motion: {
      baseRatePctPerSec: m.baseRate,
      audioRatePctPerSec: m.audioRate,
      hitDeltaPct: m.hitDelta,
      fixedHitStrength: m.fixedHitStrength,
      hitResponse: m.hitResponse,
      hitAccelSec: m.accelSec,
      hitDecelSec: m.decelSec,
      direction: m.direction,
      shape: typeof r.motionShape === "string" ? r.motionShape : "ramp",
    },
    ...(linked ? { linked } : {}),
  };
}

const FEATURES = ["rms", "band", "bandRange", "onset", "drum", "beat"];
const DRUMS = ["kick", "snare", "hihat", "custom"];

// Every binding as the pump will read it, or the first reason it cannot.
export function checkNativeBindings(bindings: readonly NativeLiveAudioBinding[], p: AnimationProject): void {
  if (bindings.length > MAX_NATIVE_BINDINGS) fail("Native live-audio program exceeds the binding budget");
  const seen = new Set<string>();
  let curveKeyframes = 0;
  for (const b of bindings) {
    if (!finiteEverywhere(b)) fail("Native live-audio program contains a non-finite number");
    if (!identity(b.instanceId) || !identity(b.trackId) || !identity(b.targetId) || !identity(b.parameterPath, 512)) fail("Invalid native live-audio binding identity");
    if (seen.has(b.instanceId)) fail("Duplicate native live-audio instance");
    seen.add(b.instanceId);
    const ranged = b.range.min === undefined || b.range.max === undefined || b.range.min <= b.range.max;
    if (!(b.startTimeSeconds >= 0) || !(b.endTimeSeconds >= b.startTimeSeconds) || !["direct", "motion"].includes(b.mode) || !["clamp", "wrap", "mirror"].includes(b.overflow) || !ranged)
      fail("Invalid native live-audio region or mapping");
    const s = b.source;
    const grid = (v: number) => Number.isInteger(v) && v >= 1 && v <= 16;
    const m = b.motion;
    if (
      !FEATURES.includes(s.feature) ||
      !(Number.isInteger(s.band) && s.band >= 0 && s.band <= 7) ||
      !DRUMS.includes(s.drumHitSource) ||
      !["auto", "manual"].includes(s.beatGridMode) ||
      !grid(s.beatInterval) ||
      !grid(s.beatSubdivision) ||
      !["jump", "smooth"].includes(m.hitResponse) ||
      !["forward", "reverse"].includes(m.direction) ||
      m.shape !== "ramp"
    )
      fail("Invalid native live-audio source or motion");
    if (b.linked) curveKeyframes = checkLinkedProgram(b.linked, curveKeyframes);
    const track = p.tracks.find((t) => t.id === b.trackId);
    if (!track || track.effectId !== b.targetId || track.parameterPath !== b.parameterPath) fail("Native live-audio track does not match its target");
  }
}

// The program of the project's enabled audio drivers on active items (null when there is none).
export function compileNativeLiveAudioProgram(p: AnimationProject, activeItems: ReadonlySet<string>): { bindings: NativeLiveAudioBinding[] } | null {
  const regions = regionsOf(p).filter((r) => isAudioDriverType(r.presetType) && !r.disabled);
  const active = regions.filter((r) => {
    const track = p.tracks.find((t) => t.id === r.trackId);
    return !track || activeItems.has(track.effectId);
  });
  if (active.length === 0) return null;
  if (active.length > MAX_NATIVE_BINDINGS) fail("Native live-audio program exceeds the binding budget");
  const bindings = active.map((r) => bindingOf(r, p));
  checkNativeBindings(bindings, p);
  return { bindings };
}

export interface LiveRunAudio {
  liveAudioProgram?: { bindings: NativeLiveAudioBinding[] };
  captureSessionToken?: string;
  temporalPreroll: boolean; // only a run that no live audio drives may render its history ahead
  refused?: string; // why the drivers were left out of the run
}

// What a Live run carries of live audio: the drivers' program, only while a capture runs to
// feed it. A program the pump could not take is left out with its text, so Live still starts.
export function liveAudioForRun(p: AnimationProject | null | undefined, activeItems: ReadonlySet<string>, captureToken: string | null): LiveRunAudio {
  if (!p || !captureToken) return { temporalPreroll: true };
  try {
    const program = compileNativeLiveAudioProgram(p, activeItems);
    return program ? { liveAudioProgram: program, captureSessionToken: captureToken, temporalPreroll: false } : { temporalPreroll: true };
  } catch (e) {
    if (e instanceof NativeProgramError) return { temporalPreroll: true, refused: e.message };
    throw e;
  }
}
