// The effects the backend renders, with their defaults and the controls their panels show. An
// umbrella type ("data_corruption") carries its sub-effect in the parameters' `effectType`.
// Each family declares its members in its own file under families/.
import type { Json } from "../bridge";
import { COLOUR_EFFECTS } from "./families/colour";
import { DATA_CORRUPTION_EFFECTS } from "./families/data_corruption";
import { DISTORTION_EFFECTS } from "./families/distortion";
import { PIXEL_SORT_EFFECTS } from "./families/pixel_sort";
import { TEXTURE_EFFECTS } from "./families/texture";
import { TEXTURE_PRINT_EFFECTS } from "./families/texture_print";

export type ParameterControl =
  | { key: string; label: string; control: "select"; options: readonly { value: string; label: string }[] }
  | { key: string; label: string; control: "slider"; min: number; max: number; step: number }
  // The whole levels or curves record of image correction under `key`.
  | { key: string; label: string; control: "levels" }
  | { key: string; label: string; control: "curves" };

export interface EffectDefinition {
  id: string; // "<type>.<sub-effect>" for umbrella effects
  type: string;
  label: string;
  defaults: () => { [key: string]: Json };
  controls: readonly ParameterControl[];
}

export const EFFECTS: readonly EffectDefinition[] = [
  ...DATA_CORRUPTION_EFFECTS,
  ...DISTORTION_EFFECTS,
  ...TEXTURE_EFFECTS,
  ...PIXEL_SORT_EFFECTS,
  ...TEXTURE_PRINT_EFFECTS,
  ...COLOUR_EFFECTS,
];

export function findEffect(id: string): EffectDefinition | undefined {
  return EFFECTS.find((effect) => effect.id === id);
}

// The definition a layer was made from: its type, and the sub-effect for umbrella types.
export function effectOfLayer(layer: { type: string; parameters: { [key: string]: Json } }): EffectDefinition | undefined {
  const sub = layer.parameters.effectType;
  return findEffect(typeof sub === "string" ? `${layer.type}.${sub}` : layer.type);
}
