// The screens effect's display models as the page offers them: one entry per device, each with
// the controls its stages read.
import type { EffectDefinition, ParameterControl } from "../catalog";

const option = (value: string, label: string) => ({ value, label });
const amount = (key: string, label: string, max = 1): ParameterControl => ({
  key,
  label,
  control: "slider",
  min: 0,
  max,
  step: 0.01,
});

const TUBE: readonly ParameterControl[] = [
  amount("curvature", "Curvature"),
  { key: "cornerRadius", label: "Corner radius", control: "slider", min: 0, max: 0.5, step: 0.01 },
  amount("vignette", "Vignette"),
  {
    key: "maskType",
    label: "Mask",
    control: "select",
    options: [
      option("aperture", "Aperture grille"),
      option("shadow_mask", "Shadow mask"),
      option("slot_mask", "Slot mask"),
      option("vertical_pills", "Capsules"),
      option("quad_pills", "Four lanes"),
      option("brick_subpixels", "Shifted cells"),
      option("neutral_matrix", "Neutral grid"),
    ],
  },
  amount("maskStrength", "Mask strength"),
  {
    key: "maskPitch",
    label: "Mask pitch",
    control: "slider",
    min: 0.1,
    max: 3,
    step: 0.05,
    unit: { basis: "min", defaultUnit: "%", pxRange: { min: 1, max: 40, step: 1 } },
  },
  amount("scanlineIntensity", "Scanlines"),
  amount("beamWidth", "Beam width"),
  {
    key: "convergence",
    label: "Convergence",
    control: "slider",
    min: 0,
    max: 1,
    step: 0.01,
    unit: { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 20, step: 0.5 } },
  },
  amount("glare", "Glare"),
  amount("persistence", "Persistence"),
];

const BLOOM: readonly ParameterControl[] = [
  amount("bloom", "Bloom", 2),
  amount("bloomThreshold", "Bloom threshold"),
  {
    key: "bloomRadius",
    label: "Bloom radius",
    control: "slider",
    min: 0,
    max: 3,
    step: 0.05,
    unit: { basis: "diagonal", defaultUnit: "%", pxRange: { min: 0, max: 64, step: 1 } },
  },
];

const SIGNAL: readonly ParameterControl[] = [
  amount("ghosting", "Ghosting"),
  amount("ringing", "Ringing"),
  amount("signalNoise", "Noise"),
];

const screen = (device: string, label: string, controls: readonly ParameterControl[]): EffectDefinition => ({
  id: `screens.${device}`,
  type: "screens",
  label,
  defaults: () => ({ effectType: device, intensity: 1 }),
  controls: [amount("intensity", "Intensity"), ...controls],
});

export const SCREENS_EFFECTS: readonly EffectDefinition[] = [
  screen("crt", "CRT", [...TUBE, ...BLOOM, amount("signalNoise", "Noise")]),
  screen("ntsc", "NTSC", [
    amount("compositeBleed", "Composite bleed"),
    amount("dotCrawl", "Dot crawl"),
    amount("chromaCrosstalk", "Chroma crosstalk"),
    ...SIGNAL,
  ]),
  screen("vhs", "VHS", [
    amount("trackingError", "Tracking error"),
    amount("wobble", "Wobble"),
    amount("headSwitching", "Head switching"),
    amount("tapeNoise", "Tape noise"),
    amount("dropouts", "Dropouts"),
    amount("generationLoss", "Generation loss"),
    amount("tapePhase", "Tape phase"),
    ...SIGNAL,
  ]),
  screen("scanlines", "Scanlines", [
    amount("scanlineIntensity", "Intensity of lines"),
    amount("beamWidth", "Beam width"),
    {
      key: "scanlineSpacing",
      label: "Spacing",
      control: "slider",
      min: 2,
      max: 40,
      step: 1,
      unit: { basis: "min", defaultUnit: "px", pxRange: { min: 2, max: 40, step: 1 } },
    },
    {
      key: "scanlineDirection",
      label: "Direction",
      control: "select",
      options: [option("horizontal", "Horizontal"), option("vertical", "Vertical")],
    },
    ...BLOOM,
  ]),
  screen("led_lcd", "LED / LCD", [
    {
      key: "panelType",
      label: "Panel",
      control: "select",
      options: [option("led", "LED emitters"), option("lcd", "LCD stripes")],
    },
    {
      key: "emitterShape",
      label: "Emitter",
      control: "select",
      options: [option("round", "Round"), option("square", "Square")],
    },
    {
      key: "pixelPitch",
      label: "Pixel pitch",
      control: "slider",
      min: 0.2,
      max: 5,
      step: 0.05,
      unit: { basis: "min", defaultUnit: "%", pxRange: { min: 2, max: 80, step: 1 } },
    },
    { key: "cellGap", label: "Cell gap", control: "slider", min: 0, max: 0.9, step: 0.01 },
    amount("backlightBleed", "Backlight bleed"),
    amount("responseGhosting", "Response ghosting"),
    ...BLOOM,
  ]),
];
