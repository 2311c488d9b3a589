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
  {
    id: "data_corruption.channel_swap",
    type: "data_corruption",
    label: "Channel Swap",
    defaults: () => ({
      effectType: "channel_swap",
      intensity: 0.5,
      swapMode: "mix",
      bandSize: 8,
      bandSizeUnit: "%",
      bandOrientation: "horizontal",
      channelOffset: 0,
      colorSpace: "rgb",
      seed: 0,
    }),
    controls: [
      { key: "intensity", label: "Intensity", control: "slider", min: 0, max: 1, step: 0.01 },
      {
        key: "swapMode",
        label: "Order",
        control: "select",
        options: [
          { value: "mix", label: "Mix" },
          { value: "rbg", label: "R B G" },
          { value: "grb", label: "G R B" },
          { value: "gbr", label: "G B R" },
          { value: "brg", label: "B R G" },
          { value: "bgr", label: "B G R" },
        ],
      },
      { key: "bandSize", label: "Band size (%)", control: "slider", min: 0.5, max: 50, step: 0.5 },
      {
        key: "bandOrientation",
        label: "Regions",
        control: "select",
        options: [
          { value: "horizontal", label: "Horizontal bands" },
          { value: "vertical", label: "Vertical bands" },
          { value: "blocks", label: "Blocks" },
        ],
      },
      { key: "channelOffset", label: "Offset", control: "slider", min: 0, max: 1, step: 0.01 },
      {
        key: "colorSpace",
        label: "Colour space",
        control: "select",
        options: [
          { value: "rgb", label: "RGB" },
          { value: "ycbcr", label: "YCbCr" },
        ],
      },
      { key: "seed", label: "Seed", control: "slider", min: 0, max: 999, step: 1 },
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
