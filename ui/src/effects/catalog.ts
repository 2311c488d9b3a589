// The effects the backend renders, with their defaults and the controls their panels show. An
// umbrella type ("data_corruption") carries its sub-effect in the parameters' `effectType`.
import type { Json } from "../bridge";

export type ParameterControl =
  | { key: string; label: string; control: "select"; options: readonly { value: string; label: string }[] }
  | { key: string; label: string; control: "slider"; min: number; max: number; step: number };

export interface EffectDefinition {
  id: string; // "<type>.<sub-effect>" for umbrella effects
  type: string;
  label: string;
  defaults: () => { [key: string]: Json };
  controls: readonly ParameterControl[];
}

export const EFFECTS: readonly EffectDefinition[] = [
  {
    id: "data_corruption.bit_plane",
    type: "data_corruption",
    label: "Bit-Plane Slicer",
    defaults: () => ({ effectType: "bit_plane", bitPlaneMode: "slice", plane: 7 }),
    controls: [
      {
        key: "bitPlaneMode",
        label: "Mode",
        control: "select",
        options: [
          { value: "slice", label: "Slice" },
          { value: "invert", label: "Invert" },
          { value: "clear", label: "Clear" },
          { value: "gray", label: "Gray code" },
          { value: "reverse", label: "Reverse" },
        ],
      },
      { key: "plane", label: "Plane", control: "slider", min: 0, max: 7, step: 1 },
    ],
  },
];

export function findEffect(id: string): EffectDefinition | undefined {
  return EFFECTS.find((effect) => effect.id === id);
}

// The definition a layer was made from: its type, and the sub-effect for umbrella types.
export function effectOfLayer(layer: { type: string; parameters: { [key: string]: Json } }): EffectDefinition | undefined {
  const sub = layer.parameters.effectType;
  return findEffect(typeof sub === "string" ? `${layer.type}.${sub}` : layer.type);
}
