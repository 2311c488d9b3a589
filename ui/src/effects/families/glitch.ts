// The glitch category's own effect types (not members of an umbrella family) as the page offers them.
import type { EffectDefinition } from "../catalog";

// Band i of n on a ramp from a to b; a single band takes the midpoint.
function ramp(n: number, a: number, b: number): number[] {
  return Array.from({ length: n }, (_, i) => (n === 1 ? (a + b) / 2 : a + (i / (n - 1)) * (b - a)));
}

export const GLITCH_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "fft_eq",
    type: "fft_eq",
    label: "FFT EQ",
    defaults: () => ({
      preset: "vintage",
      bandCount: 10,
      bandGains: ramp(10, 1.4, 0.6),
      gain: 1,
      phaseScramble: 0,
      phaseLowBand: 1,
      phaseHighBand: 10,
      phaseSeed: 0,
      windowFalloff: 0.05,
      useLogSpacing: true,
    }),
    controls: [
      {
        key: "preset",
        label: "Preset",
        control: "select",
        options: [
          { value: "flat", label: "Flat" },
          { value: "bright_sharp", label: "Bright + Sharp" },
          { value: "soft_smooth", label: "Soft + Smooth" },
          { value: "wireframe", label: "Wireframe" },
          { value: "phase_mosh", label: "Phase Mosh" },
          { value: "vintage", label: "Vintage Tilt" },
          { value: "custom", label: "Custom" },
        ],
      },
      { key: "bandCount", label: "Bands", control: "slider", min: 1, max: 24, step: 1 },
      { key: "gain", label: "Gain", control: "slider", min: 0, max: 4, step: 0.01 },
      { key: "windowFalloff", label: "Band falloff", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "useLogSpacing", label: "Logarithmic bands", control: "switch" },
      { key: "phaseScramble", label: "Phase scramble", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { preset: "custom" } },
      { key: "phaseLowBand", label: "Scramble from band", control: "slider", min: 1, max: 24, step: 1, visibleWhen: { preset: "custom" } },
      { key: "phaseHighBand", label: "Scramble to band", control: "slider", min: 1, max: 24, step: 1, visibleWhen: { preset: "custom" } },
      { key: "phaseSeed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1 },
    ],
  },
];
