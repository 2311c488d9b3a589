// The generative family as the page offers it: the seven texture patterns (stored under
// `patternType`) and the procedural texture (`mode` "procedural", a native preset or four
// channel expressions). Defaults are the generator's own.
import type { EffectDefinition, ParameterControl } from "../catalog";

const option = (value: string, label: string) => ({ value, label });

const phase: ParameterControl = { key: "phase", label: "Phase", control: "slider", min: 0, max: 1, step: 0.01 };
const seed: ParameterControl = { key: "seed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1 };
const length = (key: string, label: string, max: number): ParameterControl => ({
  key,
  label,
  control: "slider",
  min: 0.5,
  max,
  step: 0.1,
  unit: { basis: "min", defaultUnit: "%", pxRange: { min: 1, max: 1000, step: 1 } },
});
const fractal: ParameterControl[] = [
  { key: "octaves", label: "Octaves", control: "slider", min: 1, max: 8, step: 1 },
  { key: "lacunarity", label: "Lacunarity", control: "slider", min: 1.1, max: 4, step: 0.05 },
  { key: "persistence", label: "Persistence", control: "slider", min: 0.05, max: 0.95, step: 0.01 },
];

const pattern = (
  patternType: string,
  label: string,
  defaults: { [key: string]: string | number },
  controls: ParameterControl[],
): EffectDefinition => ({
  id: `generative.${patternType}`,
  type: "generative",
  label,
  defaults: () => ({ mode: "generative", patternType, phase: 0, ...defaults }),
  controls: [...controls, phase],
});

const procedural: EffectDefinition = {
  id: "generative.procedural",
  type: "generative",
  label: "Procedural",
  defaults: () => ({
    mode: "procedural",
    preset: "custom",
    proceduralColorMode: "monochrome",
    exprR: "0.5",
    exprG: "0.5",
    exprB: "0.5",
    exprA: "1",
    scale: 1,
    phase: 0,
    amount: 0.5,
    seed: 0,
  }),
  controls: [
    {
      key: "preset",
      label: "Pattern",
      control: "select",
      options: [
        option("custom", "Custom expressions"),
        option("interference", "Interference Fringe"),
        option("moire", "Moire"),
        option("radialRings", "Radial Rings"),
        option("lumaThreshold", "Luma Threshold"),
        option("noiseWarp", "Perlin Noise Field"),
        option("scanlines", "Scanlines"),
        option("polarSwirl", "Polar Swirl"),
      ],
    },
    {
      key: "proceduralColorMode",
      label: "Colour",
      control: "select",
      options: [option("monochrome", "Monochrome"), option("color", "Colour")],
    },
    { key: "scale", label: "Scale", control: "slider", min: 0.1, max: 10, step: 0.05 },
    { key: "amount", label: "Amount", control: "slider", min: 0, max: 1, step: 0.01 },
    phase,
    seed,
  ],
};

export const GENERATIVE_EFFECTS: readonly EffectDefinition[] = [
  pattern(
    "perlin",
    "Perlin Noise",
    { featureSize: 6.4, featureSizeUnit: "%", octaves: 4, lacunarity: 2, persistence: 0.5, seed: 0, flow: 0, flowDepth: 0, flowDepthUnit: "%" },
    [
      length("featureSize", "Feature size", 50),
      ...fractal,
      seed,
      { key: "flow", label: "Flow", control: "slider", min: 0, max: 1, step: 0.01 },
      length("flowDepth", "Flow depth", 50),
    ],
  ),
  pattern(
    "plasma",
    "Plasma",
    {
      featureSize: 12,
      featureSizeUnit: "%",
      octaves: 3,
      lacunarity: 2,
      persistence: 0.5,
      seed: 0,
      colorPhase: 200,
      colorSpread: 180,
      saturation: 0.85,
      lightness: 0.55,
    },
    [
      length("featureSize", "Feature size", 50),
      ...fractal,
      seed,
      { key: "colorPhase", label: "Hue", control: "slider", min: 0, max: 360, step: 1 },
      { key: "colorSpread", label: "Hue spread", control: "slider", min: 0, max: 720, step: 1 },
      { key: "saturation", label: "Saturation", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "lightness", label: "Lightness", control: "slider", min: 0, max: 1, step: 0.01 },
    ],
  ),
  pattern(
    "worley",
    "Worley / Cellular",
    { cellSize: 6, cellSizeUnit: "%", jitter: 1, worleyMode: "f1", seed: 0 },
    [
      length("cellSize", "Cell size", 50),
      { key: "jitter", label: "Jitter", control: "slider", min: 0, max: 1, step: 0.01 },
      {
        key: "worleyMode",
        label: "Distance",
        control: "select",
        options: [option("f1", "Nearest (F1)"), option("f2MinusF1", "Edges (F2 − F1)"), option("f2", "Second (F2)")],
      },
      seed,
    ],
  ),
  pattern(
    "voronoi",
    "Voronoi",
    { cellSize: 8, cellSizeUnit: "%", jitter: 1, saturation: 1, lightnessFloor: 0.15, paletteMode: "random", seed: 0 },
    [
      length("cellSize", "Cell size", 50),
      { key: "jitter", label: "Jitter", control: "slider", min: 0, max: 1, step: 0.01 },
      {
        key: "paletteMode",
        label: "Palette",
        control: "select",
        options: [option("random", "Random colour"), option("grayscale", "Greyscale")],
      },
      { key: "saturation", label: "Saturation", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "lightnessFloor", label: "Lightness floor", control: "slider", min: 0, max: 0.95, step: 0.01 },
      seed,
    ],
  ),
  pattern(
    "gradient",
    "Gradient Ramp",
    {
      gradientMode: "linear",
      startX: 0.2,
      startY: 0.5,
      endX: 0.8,
      endY: 0.5,
      centerX: 0.5,
      centerY: 0.5,
      edgeX: 1,
      edgeY: 0.5,
      colorA: "#000000",
      colorB: "#ffffff",
    },
    [
      {
        key: "gradientMode",
        label: "Shape",
        control: "select",
        options: [
          option("linear", "Linear"),
          option("radial", "Radial"),
          option("conic", "Conic"),
          option("reflected", "Reflected"),
          option("diamond", "Diamond"),
        ],
      },
      { key: "colorA", label: "Start colour", control: "color" },
      { key: "colorB", label: "End colour", control: "color" },
    ],
  ),
  pattern(
    "checker",
    "Checker / Stripes",
    { patternMode: "checker", tileSize: 3.2, tileSizeUnit: "%", angle: 0, colorA: "#000000", colorB: "#ffffff" },
    [
      {
        key: "patternMode",
        label: "Pattern",
        control: "select",
        options: [option("checker", "Checker"), option("stripes", "Stripes")],
      },
      length("tileSize", "Tile size", 50),
      { key: "angle", label: "Angle", control: "slider", min: -180, max: 180, step: 1 },
      { key: "colorA", label: "Colour A", control: "color" },
      { key: "colorB", label: "Colour B", control: "color" },
    ],
  ),
  pattern(
    "whiteNoise",
    "White Noise",
    { colorMode: "grayscale", brightnessMin: 0, brightnessMax: 1, seed: 0 },
    [
      {
        key: "colorMode",
        label: "Colour",
        control: "select",
        options: [option("grayscale", "Greyscale"), option("rgb", "RGB")],
      },
      { key: "brightnessMin", label: "Darkest", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "brightnessMax", label: "Brightest", control: "slider", min: 0, max: 1, step: 0.01 },
      seed,
    ],
  ),
  procedural,
];
