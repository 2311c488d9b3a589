// Audio drivers evaluated live from the newest analysis frame while monitoring runs: the values
// that override the sampled tracks of page-rendered live frames. Motion regions keep a state per
// region (position, wall-clock instant, the newest hit seen) from the pass that entered them; a
// region with a linked preset runs the program the live render pump would, its time warped by
// the signal.
import { atom } from "nanostores";
import { regionsOf, type PresetInstance } from "../animation/preset_regions";
import type { AnimationProject } from "../animation/records";
import type { TrackValues } from "../animation/sampling";
import { driverRegionOf, isAudioDriverType } from "./driver_regions";
import { linkedRuntimeOf, linkedValueAt, NativeProgramError, warpedStep, type LinkedRuntime } from "./linked_program";
import { directValue, type DriverRegion, EnvelopeFollower, isHitFeature, liveFeature, liveHits, mappingSpan, motionValue, shape, signalSource, smoothHitProgress, type LiveFrame } from "./drivers";

export const PREVIEW_VALUES = 120;
const MAX_STEP_SECS = 0.5;
const MIN_STEP_SECS = 0.001;

interface RegionState {
  position: number; // percent of the span
  lastMs?: number;
  lastHit: number;
  follower: EnvelopeFollower;
  elapsed: number;
  smooth: { at: number; distance: number }[];
  values: number[];
  linked?: LinkedRuntime;
  linkedFrom?: PresetInstance;
  linkedTime: number; // the linked preset's own time from the region's start, which the signal speeds up
}

export type Overrides = Map<string, Map<string, number>>; // item → parameter path → value

// The drivers' newest values in Live mode, laid over the timeline's sample where the page renders
// Live frames itself; null while monitoring is off.
export const $audioOverrides = atom<Overrides | null>(null);

// Input regions and audio drivers never drive one parameter together: their values merge.
export function withAudioOverrides(values: TrackValues | null): TrackValues | null {
  const audio = $audioOverrides.get();
  if (!audio) return values;
  const merged: TrackValues = new Map([...(values ?? [])].map(([id, paths]) => [id, new Map(paths)]));
  for (const [id, paths] of audio) {
    const mine = merged.get(id) ?? new Map();
    for (const [path, value] of paths) mine.set(path, value);
    merged.set(id, mine);
  }
  return merged;
}

// What the native Live pump's program gave the frame it presented last, by region; null while
// no native run reports values.
export const $nativeLiveAudioValues = atom<readonly { instanceId: string; value: number }[] | null>(null);

export class LiveDriverRuntime {
  private readonly states = new Map<string, RegionState>();
  private native: Map<string, number[]> | null = null;

  // The last values of a region, newest last, for its parameter control's preview: those the
  // native frames showed while a native run reports them.
  values(regionId: string): readonly number[] {
    return this.native?.get(regionId) ?? this.states.get(regionId)?.values ?? [];
  }

  publishNativeLiveAudioValues(values: readonly { instanceId: string; value: number }[] | null): void {
    if (values === null) {
      this.native = null;
      return;
    }
    this.native ??= new Map();
    for (const { instanceId, value } of values) this.native.set(instanceId, [...(this.native.get(instanceId) ?? []).slice(-(PREVIEW_VALUES - 1)), value]);
  }

  reset(): void {
    this.states.clear();
  }

  // A region's linked preset as the pump would run it, built again only when the region changes.
  private linkedOf(r: PresetInstance, region: DriverRegion, p: AnimationProject, held: RegionState | undefined): RegionState["linked"] {
    if (held && held.linkedFrom === r) return held.linked;
    return linkedRuntimeOf(r, region.mapping, p.frameRate > 0 ? p.frameRate : 30);
  }

  // `trackValue` gives a track's sampled value at the time, from which motion starts.
  computeLiveOverrides(p: AnimationProject, frame: LiveFrame | null, timeSecs: number, nowMs: number, trackValue: (trackId: string) => number | undefined = () => undefined): Overrides {
    const out: Overrides = new Map();
    const seen = new Set<string>();
    if (!frame) {
      this.reset();
      return out;
    }
    for (const r of regionsOf(p)) {
      if (!isAudioDriverType(r.presetType) || r.disabled || timeSecs < r.startTime || timeSecs > r.endTime) continue;
      const region = driverRegionOf(r);
      const track = p.tracks.find((t) => t.id === r.trackId);
      if (!region || !track) continue;
      seen.add(r.id);
      const source = signalSource(region.type, region.params);
      const hitFeature = isHitFeature(source.feature);
      const hits = hitFeature ? liveHits(frame, source, frame.analysisTimeSecs) : [];
      const held = this.states.get(r.id);
      const start = held === undefined ? trackValue(r.trackId) : undefined;
      let linked: RegionState["linked"];
      try {
        linked = this.linkedOf(r, region, p, held);
      } catch (e) {
        if (e instanceof NativeProgramError) continue; // a linked preset no run could take drives nothing
        throw e;
      }
      const state: RegionState = held ?? { position: 0, lastHit: Math.max(-Infinity, ...hits.map((h) => h.index)), follower: new EnvelopeFollower(), elapsed: 0, smooth: [], values: [], linkedTime: Math.max(0, timeSecs - r.startTime) };
      state.linked = linked;
      state.linkedFrom = r;
      if (held === undefined && start !== undefined && !state.linked) {
        const sign = region.motion.direction === "reverse" ? -1 : 1;
        state.position = (sign * (start - region.mapping.baseline) * 100) / mappingSpan(region.mapping);
      }
      const dt = held === undefined ? (start !== undefined ? 0 : 1 / 30) : Math.min(MAX_STEP_SECS, Math.max(MIN_STEP_SECS, (nowMs - (state.lastMs ?? nowMs)) / 1000));
      state.lastMs = nowMs;
      state.elapsed += dt;
      const x = shape(liveFeature(frame, source, hits), source.envelope);
      const amplitude = typeof region.params.amplitude === "number" ? region.params.amplitude : 50;
      let value: number;
      if (state.linked) {
        state.linkedTime += warpedStep(state.linked.binding, hitFeature ? x : state.follower.step(x, dt, source.envelope), dt);
        value = linkedValueAt(state.linked.binding, state.linked.curve, state.linkedTime, region.mapping);
      } else if (region.mode === "direct") {
        value = directValue(hitFeature ? x : state.follower.step(x, dt, source.envelope), amplitude, region.mapping);
      } else {
        const m = region.motion;
        state.position += m.baseRate * dt;
        if (!hitFeature) state.position += m.audioRate * state.follower.step(x, dt, source.envelope) * dt;
        for (const h of hits) {
          if (h.index <= state.lastHit) continue;
          const distance = m.hitDelta * (m.fixedHitStrength ? 1 : shape(h.strength, source.envelope));
          if (m.hitResponse === "jump") state.position += distance;
          else state.smooth.push({ at: state.elapsed, distance });
        }
        state.lastHit = Math.max(state.lastHit, ...hits.map((h) => h.index));
        // A smooth hit that has arrived becomes part of the position.
        let eased = 0;
        state.smooth = state.smooth.filter((s) => {
          const progress = smoothHitProgress(state.elapsed - s.at, m.accelSec, m.decelSec);
          if (progress < 1) eased += s.distance * progress;
          else state.position += s.distance;
          return progress < 1;
        });
        value = motionValue(state.position + eased, m, region.mapping);
      }
      state.values = [...state.values.slice(-(PREVIEW_VALUES - 1)), value];
      this.states.set(r.id, state);
      const paths = out.get(track.effectId) ?? new Map<string, number>();
      paths.set(track.parameterPath, value);
      out.set(track.effectId, paths);
    }
    for (const id of [...this.states.keys()]) if (!seen.has(id)) this.states.delete(id);
    return out;
  }
}
