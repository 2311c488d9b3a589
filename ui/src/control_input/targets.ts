// What a mapped parameter holds and accepts now: its bounds, whether it is discrete, its value,
// whether a track animates it, and for pickers and colour channels what a position means; null
// for a locked layer, a missing one, or a parameter no controller can move.
import { channelOf, colorBytes, getAt, withColorChannel } from "../animation/sampling";
import type { Json } from "../bridge";
import { effectOfLayer, parameterMetadata, type EffectDefinition } from "../effects/catalog";
import { findItem, type Items } from "../document/tree";
import type { AnimationProject } from "../animation/records";
import type { TargetState } from "./mapping";

export type ChoiceValue = number | string;

export const CHANNEL_NAMES = ["Red", "Green", "Blue", "Alpha"];

// The label the mappings show after the layer's name: a control's own, a colour channel's after
// its colour's, indexed entries numbered from 1.
export function parameterLabel(effect: EffectDefinition | undefined, path: string): string {
  if (path === "enabled") return "Visibility";
  const channel = channelOf(path);
  if (channel) return `${parameterLabel(effect, channel.parent)} / ${CHANNEL_NAMES[channel.channel]}`;
  const own = effect?.controls.find((c) => c.key === path)?.label;
  if (own) return own;
  return path.replace(/\.(\d+)(?=\.|$)/g, (_, n: string) => ` ${Number(n) + 1}`);
}

// Changes whenever the label, the bounds, discreteness or the picker's choices change, so a
// mapping can tell the target it picked up is no longer the same.
const revisionOf = (label: string, t: Omit<TargetState, "value" | "tracked" | "revision">) => JSON.stringify([label, t.min, t.max, t.discrete, t.kind, t.options ?? null]);

function describe(effect: EffectDefinition | undefined, path: string, t: Omit<TargetState, "revision">): TargetState {
  return { ...t, revision: revisionOf(parameterLabel(effect, path), t) };
}

export function parameterTarget(items: Items, effectId: string, parameterPath: string, animation?: AnimationProject | null): TargetState | null {
  const item = findItem(items, effectId);
  if (!item || item.kind !== "effect" || item.locked) return null;
  const tracked = animation?.tracks.some((t) => t.effectId === effectId && t.parameterPath === parameterPath) === true;
  const effect = effectOfLayer(item);
  // Visibility is the layer's own switch: 0 or 1.
  if (parameterPath === "enabled") return describe(effect, parameterPath, { min: 0, max: 1, discrete: true, kind: "boolean", value: item.enabled ? 1 : 0, tracked });
  const channel = channelOf(parameterPath);
  if (channel) {
    const color = colorBytes(getAt(item.parameters, channel.parent.split(".")));
    const alpha = channel.channel === 3;
    // A colour without alpha has no alpha to move.
    if (!color || (alpha && !color.alpha)) return null;
    const value = alpha ? color.rgba[3] / 255 : color.rgba[channel.channel];
    return describe(effect, parameterPath, { min: 0, max: alpha ? 1 : 255, discrete: !alpha, kind: "number", value, tracked });
  }
  const control = effect?.controls.find((c) => c.key === parameterPath);
  // A choice that reshapes the other parameters (an umbrella's sub-effect) is not a picker to sweep.
  if (control?.control === "select" && !effect?.choose?.[parameterPath] && parameterPath !== "effectType") {
    const options = control.options.map((o) => o.value);
    const at = options.indexOf(item.parameters[parameterPath] as string);
    if (options.length < 2 || at < 0) return null;
    return describe(effect, parameterPath, { min: 0, max: options.length - 1, discrete: true, kind: "option", options, value: at, tracked });
  }
  const meta = effect && parameterMetadata(effect, parameterPath);
  const value = item.parameters[parameterPath];
  if (!meta || meta.min === undefined || meta.max === undefined || typeof value !== "number") return null;
  return describe(effect, parameterPath, { min: meta.min, max: meta.max, discrete: meta.discrete === true, kind: "number", value, tracked });
}

// What a mapped value writes: a picker's choice at the rounded position (the mapping's own list
// first), a colour channel into its colour, a number as it is; null when the target can no
// longer take it.
export function controllerWrite(
  parameters: { readonly [key: string]: Json },
  parameterPath: string,
  target: TargetState,
  value: number,
  valueOptions?: readonly ChoiceValue[],
): { path: string; value: Json } | null {
  if (!Number.isFinite(value) || value < target.min || value > target.max) return null;
  if (target.kind === "option") {
    const choice = (valueOptions ?? target.options)?.[Math.round(value)];
    return choice === undefined ? null : { path: parameterPath, value: choice };
  }
  const channel = channelOf(parameterPath);
  if (!channel) return { path: parameterPath, value };
  const color = withColorChannel(getAt(parameters as Json, channel.parent.split(".")), channel.channel, value);
  return color === undefined ? null : { path: channel.parent, value: color };
}
