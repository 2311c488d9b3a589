// A 3D augment layer as the 3D gizmos see it: its camera keys read as an orbit camera's, and the
// camera and key-light values the gizmos write mapped back to the layer's keys and clamped to
// the ranges the effect renders.
import type { Json } from "../bridge";
import type { Parameters } from "../document/tree";
import { DEFAULT_DISTANCE, type CameraMode } from "./scene3d_camera";

// Orbit-camera key → the layer's key, with the layer's default and its range.
const CAMERA: readonly (readonly [string, string, number, number, number])[] = [
  ["yaw", "tiltY", 0, -180, 180],
  ["pitch", "tiltX", 0, -85, 85],
  ["roll", "roll", 0, -180, 180],
  ["targetX", "panX", 0, -3, 3],
  ["targetY", "panY", 0, -3, 3],
  ["targetZ", "panZ", 0, -3, 3],
  ["distance", "distance", DEFAULT_DISTANCE, 0.25, 6],
  ["fov", "fov", 45, 10, 120],
];

export const AUGMENT_LIGHT_DEFAULTS = { yaw: -35, pitch: 38 };

// The layer's keys each camera mode writes: a mode any of whose keys is animated is locked.
export const AUGMENT_MODE_KEYS: Record<CameraMode, readonly string[]> = {
  orbit: ["tiltY", "tiltX"],
  pan: ["panX", "panY", "panZ"],
  dolly: ["distance"],
  roll: ["roll"],
};

const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function augmentCamera(p: Parameters): Parameters {
  return { ...Object.fromEntries(CAMERA.map(([key, own, fallback]) => [key, num(p[own], fallback)])), near: 0.01 };
}

// Only the keys the patch names.
export function augmentCameraPatch(camera: Parameters): Parameters {
  const out: Record<string, number> = {};
  for (const [key, own, , lo, hi] of CAMERA) if (typeof camera[key] === "number") out[own] = clamp(camera[key] as number, lo, hi);
  return out;
}

export function augmentLight(p: Parameters): { yaw: number; pitch: number } {
  return { yaw: num(p.lightAngle, AUGMENT_LIGHT_DEFAULTS.yaw), pitch: num(p.lightElevation, AUGMENT_LIGHT_DEFAULTS.pitch) };
}

export function augmentLightPatch(aim: { yaw: number; pitch: number }): Parameters {
  return { lightAngle: aim.yaw, lightElevation: clamp(aim.pitch, -90, 90) };
}

export function lockedAugmentModes(animated: (key: string) => boolean): Set<CameraMode> {
  return new Set((Object.keys(AUGMENT_MODE_KEYS) as CameraMode[]).filter((mode) => AUGMENT_MODE_KEYS[mode].some(animated)));
}
