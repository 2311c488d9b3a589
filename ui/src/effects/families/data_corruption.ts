// The data-corruption family's members as the page offers them.
import type { EffectDefinition } from "../catalog";

export const DATA_CORRUPTION_EFFECTS: readonly EffectDefinition[] = [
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
