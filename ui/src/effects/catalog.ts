// The effects the backend renders, with their defaults and the controls their panels show. An
// umbrella type ("data_corruption") carries its sub-effect in the parameters' `effectType`.
// Each family declares its members in its own file under families/.
import type { Json } from "../bridge";
import { DATA_CORRUPTION_EFFECTS } from "./families/data_corruption";

import { completeParameters, parameterMetadataFor, type LengthUnit, type ParameterMetadata, type UnitBasis } from "./parameters";

// `visibleWhen`: the control shows only while every listed parameter holds its value.
interface ControlBase {
  key: string;
  label: string;
  visibleWhen?: { [key: string]: Json };
}

export type ParameterControl =
  | (ControlBase & { control: "select"; options: readonly { value: string; label: string }[] })
  | (ControlBase & {
      control: "slider";
      min: number;
      max: number;
      step: number;
      // A length: its unit lives in `<key>Unit`; the range given is the "%" one unless `pxRange`.
      unit?: { basis: UnitBasis; defaultUnit: LengthUnit; pxRange?: { min: number; max: number; step: number } };
    })
  | (ControlBase & { control: "switch" })
  | (ControlBase & { control: "color" });

export interface EffectDefinition {
  id: string; // the catalogue endpoint it serves: "<type>.<sub-effect>" for umbrella effects
  type: string;
  label: string;
  defaults: () => { [key: string]: Json };
  controls: readonly ParameterControl[];
  // Ranges beyond those of the controls (keyframes, mappings, automation), by key or dotted path.
  metadata?: { [path: string]: ParameterMetadata };
  description?: string; // one line shown beside the effect in its selector
}

export const EFFECTS: readonly EffectDefinition[] = [...DATA_CORRUPTION_EFFECTS];

export function findEffect(id: string): EffectDefinition | undefined {
  return EFFECTS.find((effect) => effect.id === id);
}

// A loaded layer's parameters with every default of its page entry filled in; stored values win.
// A layer without a page entry keeps what it has.
export function completeLayerParameters(layer: { type: string; parameters: { [key: string]: Json } }): { [key: string]: Json } {
  const effect = effectOfLayer(layer);
  return effect ? completeParameters(effect.defaults(), layer.parameters) : { ...layer.parameters };
}

// Range of a parameter: the entry's own declarations first, else its control's range.
export function parameterMetadata(effect: EffectDefinition, path: string): ParameterMetadata | undefined {
  const declared = parameterMetadataFor(effect.metadata, path);
  if (declared) return declared;
  const control = effect.controls.find((c) => c.key === path);
  return control?.control === "slider" ? { min: control.min, max: control.max, step: control.step } : undefined;
}

// The definition a layer was made from: its type, and the sub-effect for umbrella types.
export function effectOfLayer(layer: { type: string; parameters: { [key: string]: Json } }): EffectDefinition | undefined {
  const sub = layer.parameters.effectType;
  return findEffect(typeof sub === "string" ? `${layer.type}.${sub}` : layer.type);
}
