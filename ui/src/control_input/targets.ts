// What a mapped parameter holds and accepts now: its bounds, whether it is discrete, and its
// value, and whether a track animates it; null for a locked layer, a missing one, or a parameter no controller can move.
import { effectOfLayer, parameterMetadata } from "../effects/catalog";
import { findItem, type Items } from "../document/tree";
import type { AnimationProject } from "../animation/records";
import type { TargetState } from "./mapping";

export function parameterTarget(items: Items, effectId: string, parameterPath: string, animation?: AnimationProject | null): TargetState | null {
  const item = findItem(items, effectId);
  if (!item || item.kind !== "effect" || item.locked) return null;
  const tracked = animation?.tracks.some((t) => t.effectId === effectId && t.parameterPath === parameterPath) === true;
  // Visibility is the layer's own switch: 0 or 1.
  if (parameterPath === "enabled") return { min: 0, max: 1, discrete: true, value: item.enabled ? 1 : 0, tracked };
  const effect = effectOfLayer(item);
  const meta = effect && parameterMetadata(effect, parameterPath);
  const value = item.parameters[parameterPath];
  if (!meta || meta.min === undefined || meta.max === undefined || typeof value !== "number") return null;
  return { min: meta.min, max: meta.max, discrete: meta.discrete === true, value, tracked };
}
