// The animation of the open document as the page keeps it: one project with its timing, its
// tracks (one per animated parameter of one stack item) and their keyframes, and the timing
// values every render, export and the playback clock derive from it.
import type { Json } from "../bridge";
import { newId } from "../document/tree";

export const INTERPOLATIONS = ["linear", "ease-in", "ease-out", "ease-in-out", "step", "custom"] as const;
export type Interpolation = (typeof INTERPOLATIONS)[number];

export const INTERPOLATION_LABELS: Record<Interpolation, string> = {
  linear: "Linear",
  "ease-in": "Ease In",
  "ease-out": "Ease Out",
  "ease-in-out": "Ease In-Out",
  step: "Step",
  custom: "Custom",
};

export type Bezier = readonly [number, number, number, number];
export const DEFAULT_BEZIER: Bezier = [0.42, 0, 0.58, 1];

export interface Keyframe {
  readonly id: string;
  readonly timestamp: number; // seconds from the start of the timeline
  readonly value: Json;
  readonly interpolation: Interpolation;
  readonly bezier?: Bezier; // only with "custom"
  readonly name?: string;
  readonly disabled?: boolean;
  readonly presetInstanceId?: string;
}

export interface AnimationTrack {
  readonly id: string;
  readonly effectId: string;
  readonly parameterPath: string;
  readonly keyframes: readonly Keyframe[]; // sorted by timestamp
  readonly step?: number;
}

export interface AnimationProject {
  readonly id: string;
  readonly name: string;
  readonly duration: number;
  readonly frameRate: number;
  readonly frameStep: number;
  readonly dropLastFrame?: boolean;
  readonly tracks: readonly AnimationTrack[];
  readonly presetInstances: readonly Json[];
  readonly createdAt: string;
  readonly updatedAt: string;
}

export const FRAME_RATES = [24, 25, 30, 48, 50, 60, 120] as const;
export const FRAME_STEPS = [
  { value: 1, label: "Ones" },
  { value: 2, label: "Twos" },
  { value: 3, label: "Threes" },
  { value: 4, label: "Fours" },
] as const;

export function createProject(name = "Untitled Animation", duration = 3, frameRate = 60, now: Date = new Date()): AnimationProject {
  const stamp = now.toISOString();
  return {
    id: newId("project", now.getTime()),
    name,
    duration: duration > 0 && Number.isFinite(duration) ? duration : 3,
    frameRate: frameRate > 0 && Number.isFinite(frameRate) ? frameRate : 60,
    frameStep: 1,
    tracks: [],
    presetInstances: [],
    createdAt: stamp,
    updatedAt: stamp,
  };
}

type Timing = Pick<AnimationProject, "duration" | "frameRate" | "dropLastFrame">;

export function frameCount(p: Timing): number {
  const n = Math.ceil(p.duration * p.frameRate);
  return p.dropLastFrame ? Math.max(1, n - 1) : n;
}

export function effectiveDuration(p: Timing): number {
  return p.dropLastFrame && p.frameRate > 0 ? frameCount(p) / p.frameRate : p.duration;
}

// The project as renders, exports and the live pump receive it.
export function withEffectiveDuration(p: AnimationProject): AnimationProject {
  const duration = effectiveDuration(p);
  return duration === p.duration ? p : { ...p, duration };
}

// With "Twos" the picture holds for two frames: sampling always uses this time.
export function quantiseTime(t: number, frameRate: number, step: number): number {
  if (step <= 1) return t;
  return (Math.floor(Math.round(t * frameRate) / step) * step) / frameRate;
}

// 01:05.250
export function formatTime(seconds: number): string {
  const ms = Math.max(0, Math.round(seconds * 1000));
  const m = Math.floor(ms / 60000);
  const s = Math.floor((ms % 60000) / 1000);
  return `${String(m).padStart(2, "0")}:${String(s).padStart(2, "0")}.${String(ms % 1000).padStart(3, "0")}`;
}

export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf(".") + 1);
}
