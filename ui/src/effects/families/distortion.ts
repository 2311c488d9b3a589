// The distortion family's members as the page offers them.
import type { EffectDefinition } from "../catalog";

const moshDefaults = {
  mode: "gradient",
  amount: 1,
  amountUnit: "%",
  trailStrength: 0.85,
  noiseScale: 4,
  noiseSeed: 0,
  bloomDecay: 0,
  flow: 0,
  flowDepth: 0,
};

const moshControls: EffectDefinition["controls"] = [
  {
    key: "mode",
    label: "Motion Source",
    control: "select",
    options: [
      { value: "gradient", label: "Gradient" },
      { value: "perlin", label: "Perlin" },
    ],
  },
  { key: "amount", label: "Amount (%)", control: "slider", min: 0, max: 10, step: 0.05 },
  { key: "iterations", label: "Iterations", control: "slider", min: 0, max: 200, step: 1 },
  { key: "trailStrength", label: "Trail", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "noiseScale", label: "Noise Scale", control: "slider", min: 0.5, max: 30, step: 0.5 },
  { key: "noiseSeed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1 },
  { key: "bloomDecay", label: "Bloom Decay", control: "slider", min: 0, max: 0.05, step: 0.001 },
  { key: "flow", label: "Loop", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "flowDepth", label: "Loop Range", control: "slider", min: 0, max: 10, step: 0.1 },
];

export const DISTORTION_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "distortion.bloom_mosh",
    type: "distortion",
    label: "Bloom Mosh",
    defaults: () => ({ effectType: "bloom_mosh", ...moshDefaults, iterations: 12 }),
    controls: moshControls,
  },
  {
    id: "distortion.block_mosh",
    type: "distortion",
    label: "Block Mosh",
    defaults: () => ({
      effectType: "block_mosh",
      ...moshDefaults,
      iterations: 8,
      blockSize: 5,
      blockSizeUnit: "%",
      bevel: 0.3,
    }),
    controls: [
      ...moshControls,
      { key: "blockSize", label: "Block Size (%)", control: "slider", min: 0.5, max: 30, step: 0.5 },
      { key: "bevel", label: "Bevel", control: "slider", min: 0, max: 1, step: 0.01 },
    ],
  },
];
