// The colour and tone family as the page offers it: image correction (with its levels and
// curves panels) and the LUT looks.
import type { EffectDefinition } from "../catalog";

const LOOKS = [
  { value: "kodakPortra400", label: "Kodak Portra 400" },
  { value: "kodakTriX400", label: "Kodak Tri-X 400" },
  { value: "fujiVelvia50", label: "Fuji Velvia 50" },
  { value: "fujiPro400H", label: "Fuji Pro 400H" },
  { value: "lomoColor100", label: "Lomography Color 100" },
  { value: "bleachBypass", label: "Bleach Bypass" },
  { value: "cinestill800T", label: "Cinestill 800T" },
  { value: "vintageCyanotype", label: "Vintage Cyanotype" },
  { value: "polaroid600", label: "Polaroid 600" },
  { value: "dayForNight", label: "Day for Night" },
] as const;

export const COLOUR_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "image_correction",
    type: "image_correction",
    label: "Image Correction",
    defaults: () => ({
      levels: { channel: "rgb", inBlack: 0, inWhite: 255, gamma: 1, outBlack: 0, outWhite: 255 },
      curves: {
        channel: "rgb",
        points: [
          { x: 0, y: 0 },
          { x: 255, y: 255 },
        ],
      },
    }),
    controls: [
      { key: "levels", label: "Levels", control: "levels" },
      { key: "curves", label: "Curves", control: "curves" },
    ],
  },
  {
    id: "lut",
    type: "lut",
    label: "LUT",
    defaults: () => ({ preset: "kodakPortra400", strength: 1 }),
    controls: [
      { key: "preset", label: "Look", control: "select", options: LOOKS },
      { key: "strength", label: "Strength", control: "slider", min: 0, max: 1, step: 0.01 },
    ],
  },
];
