// The particle effect's modes the page offers. Only the pixel scatter renders in this build (the
// simulated modes need the particle raster), so the other menu entries stay unavailable.
import type { EffectDefinition } from "../catalog";

export const PARTICLE_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "particle.scatter",
    type: "particle",
    label: "Scatter",
    defaults: () => ({
      effectType: "scatter",
      scatterMode: "explode",
      scatterAmount: 8,
      scatterAmountUnit: "%",
      spread: 0.5,
      reassembly: 0,
      gapMode: "transparent",
      centerX: 0.5,
      centerY: 0.5,
      angle: 90,
      noiseScale: 6,
      seed: 0,
    }),
    controls: [
      {
        key: "scatterMode",
        label: "Direction",
        control: "select",
        options: [
          { value: "explode", label: "Explode" },
          { value: "noise", label: "Noise" },
          { value: "gravity", label: "Gravity" },
          { value: "directional", label: "Directional" },
        ],
      },
      {
        key: "scatterAmount",
        label: "Distance",
        control: "slider",
        min: 0,
        max: 50,
        step: 0.1,
        unit: { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 1000, step: 1 } },
      },
      { key: "spread", label: "Spread", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "reassembly", label: "Reassembly", control: "slider", min: 0, max: 1, step: 0.01 },
      {
        key: "gapMode",
        label: "Gaps",
        control: "select",
        options: [
          { value: "transparent", label: "Transparent" },
          { value: "source", label: "Source" },
          { value: "black", label: "Black" },
        ],
      },
      { key: "centerX", label: "Centre X", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { scatterMode: ["explode", "gravity"] } },
      { key: "centerY", label: "Centre Y", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { scatterMode: ["explode", "gravity"] } },
      { key: "angle", label: "Angle", control: "slider", min: 0, max: 360, step: 1, visibleWhen: { scatterMode: "directional" } },
      { key: "noiseScale", label: "Noise scale", control: "slider", min: 0.1, max: 32, step: 0.1, visibleWhen: { scatterMode: "noise" } },
      { key: "seed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1 },
    ],
  },
];
