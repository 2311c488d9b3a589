// The filter family's blurs, sharpen, fixed kernels, tone operations and toon, and the oil painter
// (anisotropic Kuwahara), as the page offers them.
import type { EffectDefinition, ParameterControl } from "../catalog";

const shortSide = (defaultUnit: "%" | "px", pxMax: number) =>
  ({ basis: "min", defaultUnit, pxRange: { min: 0, max: pxMax, step: 0.5 } }) as const;

const centre: readonly ParameterControl[] = [
  { key: "centerX", label: "Centre X", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "centerY", label: "Centre Y", control: "slider", min: 0, max: 1, step: 0.01 },
];
const samples: ParameterControl = { key: "samples", label: "Samples", control: "slider", min: 2, max: 64, step: 1 };

const filter = (
  sub: string,
  label: string,
  defaults: { [key: string]: number | string },
  controls: readonly ParameterControl[],
): EffectDefinition => ({
  id: `filter.${sub}`,
  type: "filter",
  label,
  defaults: () => ({ effectType: sub, ...defaults }),
  controls,
});

export const FILTER_EFFECTS: readonly EffectDefinition[] = [
  filter(
    "airbrush",
    "Airbrush",
    {
      airbrushSmoothness: 0.68,
      airbrushRadius: 1.4,
      airbrushRadiusUnit: "%",
      airbrushDetail: 0.38,
      airbrushDetailMaskFade: 0.45,
      airbrushDetailFidelity: 0.72,
      airbrushClarity: 0,
      airbrushEdgeHighlights: 0.18,
      airbrushGlow: 0.32,
      airbrushGlowThreshold: 0.64,
      airbrushGlowSoftKnee: 0.14,
      airbrushGlowRadius: 2.4,
      airbrushGlowRadiusUnit: "%",
      airbrushGlowCloudNoise: 0,
      airbrushGlowTint: "#ffffff",
      airbrushSpray: 0.16,
      airbrushSaturation: 1.08,
      airbrushSeed: 0,
    },
    [
      { key: "airbrushSmoothness", label: "Smoothness", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushRadius", label: "Radius", control: "slider", min: 0, max: 5, step: 0.05, unit: shortSide("%", 64) },
      { key: "airbrushDetail", label: "Detail", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushDetailMaskFade", label: "Detail fade", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushDetailFidelity", label: "Detail fidelity", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushClarity", label: "Clarity", control: "slider", min: -1, max: 1, step: 0.01 },
      { key: "airbrushEdgeHighlights", label: "Edge highlights", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushGlow", label: "Glow", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushGlowThreshold", label: "Glow threshold", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushGlowSoftKnee", label: "Glow softness", control: "slider", min: 0, max: 0.5, step: 0.01 },
      {
        key: "airbrushGlowRadius",
        label: "Glow radius",
        control: "slider",
        min: 0,
        max: 10,
        step: 0.1,
        unit: shortSide("%", 400),
      },
      { key: "airbrushGlowCloudNoise", label: "Glow clouds", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushGlowTint", label: "Glow tint", control: "color" },
      { key: "airbrushSpray", label: "Spray", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "airbrushSaturation", label: "Saturation", control: "slider", min: 0, max: 1.8, step: 0.01 },
      { key: "airbrushSeed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1 },
    ],
  ),
  filter(
    "watercolor",
    "Watercolor",
    {
      watercolorPower: 0.55,
      watercolorSteps: 7,
      watercolorBleed: 0.8,
      watercolorBleedUnit: "%",
      watercolorEdgeStrength: 0.35,
      watercolorBrightness: 0.08,
      watercolorPaperGrain: 0.32,
      watercolorGranulation: 0.38,
      watercolorPigmentPooling: 0.28,
      watercolorWetEdge: 0.42,
      watercolorBloom: 0.24,
    },
    [
      { key: "watercolorPower", label: "Paint", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "watercolorSteps", label: "Tones", control: "slider", min: 2, max: 32, step: 1 },
      { key: "watercolorBleed", label: "Bleed", control: "slider", min: 0, max: 5, step: 0.05, unit: shortSide("%", 48) },
      { key: "watercolorEdgeStrength", label: "Edges", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "watercolorBrightness", label: "Brightness", control: "slider", min: -0.5, max: 0.5, step: 0.01 },
      { key: "watercolorPaperGrain", label: "Paper grain", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "watercolorGranulation", label: "Granulation", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "watercolorPigmentPooling", label: "Pooling", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "watercolorWetEdge", label: "Wet edges", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "watercolorBloom", label: "Bloom", control: "slider", min: 0, max: 1, step: 0.01 },
    ],
  ),
  filter("blur", "Blur", { radius: 5 }, [{ key: "radius", label: "Radius (px)", control: "slider", min: 1, max: 100, step: 1 }]),
  filter("gaussian_blur", "Gaussian Blur", { sigma: 2 }, [
    { key: "sigma", label: "Sigma (px)", control: "slider", min: 0, max: 50, step: 0.1 },
  ]),
  filter("box_blur", "Box Blur", { radius: 3 }, [
    { key: "radius", label: "Radius (px)", control: "slider", min: 1, max: 100, step: 1 },
  ]),
  filter("motion_blur", "Motion Blur", { distance: 3, distanceUnit: "%", angle: 0, samples: 16 }, [
    { key: "distance", label: "Distance", control: "slider", min: 0, max: 25, step: 0.1, unit: shortSide("%", 500) },
    { key: "angle", label: "Angle", control: "slider", min: 0, max: 360, step: 1 },
    samples,
  ]),
  filter("zoom_blur", "Zoom Blur", { centerX: 0.5, centerY: 0.5, blurStrength: 0.2, samples: 16 }, [
    ...centre,
    { key: "blurStrength", label: "Strength", control: "slider", min: 0, max: 1, step: 0.01 },
    samples,
  ]),
  filter("spin_blur", "Spin Blur", { centerX: 0.5, centerY: 0.5, angle: 10, samples: 24 }, [
    ...centre,
    { key: "angle", label: "Arc (°)", control: "slider", min: 0, max: 360, step: 1 },
    samples,
  ]),
  filter(
    "tilt_shift_blur",
    "Tilt-Shift Blur",
    {
      centerX: 0.5,
      centerY: 0.5,
      angle: 0,
      blurRadius: 4,
      blurRadiusUnit: "%",
      focusWidth: 18,
      focusWidthUnit: "%",
      depthFalloff: 22,
      depthFalloffUnit: "%",
      samples: 32,
    },
    [
      ...centre,
      { key: "angle", label: "Angle", control: "slider", min: -90, max: 90, step: 1 },
      { key: "blurRadius", label: "Blur radius", control: "slider", min: 0, max: 20, step: 0.1, unit: shortSide("%", 200) },
      { key: "focusWidth", label: "Focus width", control: "slider", min: 0, max: 100, step: 0.5, unit: shortSide("%", 2000) },
      { key: "depthFalloff", label: "Falloff", control: "slider", min: 0, max: 100, step: 0.5, unit: shortSide("%", 2000) },
      samples,
    ],
  ),
  filter("sharpen", "Sharpen", { amount: 50, blurRadius: 0.3, blurRadiusUnit: "%", threshold: 0 }, [
    { key: "amount", label: "Amount (%)", control: "slider", min: 0, max: 500, step: 1 },
    { key: "blurRadius", label: "Radius", control: "slider", min: 0, max: 5, step: 0.05, unit: shortSide("%", 100) },
    { key: "threshold", label: "Threshold", control: "slider", min: 0, max: 255, step: 1 },
  ]),
  filter("sobel", "Sobel", {}, []),
  filter("prewitt", "Prewitt", {}, []),
  filter("laplace", "Laplace", {}, []),
  filter("edge_detection", "Edge Detection", {}, []),
  filter("emboss", "Emboss", {}, []),
  filter("invert", "Invert", {}, []),
  filter("solarize", "Solarize", {}, []),
  filter("threshold", "Threshold", { threshold: 128 }, [
    { key: "threshold", label: "Threshold", control: "slider", min: 0, max: 255, step: 1 },
  ]),
  filter("toon", "Toon", { toonLevels: 5, toonEdgeThreshold: 0.18, toonEdgeStrength: 0.75 }, [
    { key: "toonLevels", label: "Levels", control: "slider", min: 2, max: 16, step: 1 },
    { key: "toonEdgeThreshold", label: "Edge threshold", control: "slider", min: 0, max: 1, step: 0.01 },
    { key: "toonEdgeStrength", label: "Ink", control: "slider", min: 0, max: 1.5, step: 0.01 },
  ]),
  filter("posterize", "Posterize", { posterizeLevels: 4 }, [
    { key: "posterizeLevels", label: "Levels", control: "slider", min: 2, max: 32, step: 1 },
  ]),
];

// The oil painter: the anisotropic Kuwahara filter with its optional oil-paint relief.
export const PAINT_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "oil_painter",
    type: "anisotropic_kuwahara",
    label: "Oil Painter",
    defaults: () => ({
      kernelRadius: 0.6,
      kernelRadiusUnit: "%",
      sharpness: 8,
      tensorBlurSigma: 0.2,
      tensorBlurSigmaUnit: "%",
      eccentricity: 1,
      oilStrength: 0,
      strokeScale: 6,
      bristleContrast: 0.6,
      impastoDepth: 0.3,
      specularIntensity: 0.22,
      ambientLight: 0.9,
      iterations: 1,
    }),
    controls: [
      { key: "kernelRadius", label: "Radius", control: "slider", min: 0.1, max: 3, step: 0.05, unit: shortSide("%", 32) },
      { key: "sharpness", label: "Sharpness", control: "slider", min: 0, max: 32, step: 0.5 },
      { key: "tensorBlurSigma", label: "Structure blur", control: "slider", min: 0, max: 2, step: 0.05, unit: shortSide("%", 10) },
      { key: "eccentricity", label: "Eccentricity", control: "slider", min: 0, max: 4, step: 0.05 },
      { key: "iterations", label: "Passes", control: "slider", min: 1, max: 8, step: 1 },
      { key: "oilStrength", label: "Oil paint", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "strokeScale", label: "Stroke scale", control: "slider", min: 1, max: 48, step: 0.5 },
      { key: "bristleContrast", label: "Bristles", control: "slider", min: 0, max: 2, step: 0.01 },
      { key: "impastoDepth", label: "Impasto", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "specularIntensity", label: "Highlights", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "ambientLight", label: "Ambient light", control: "slider", min: 0, max: 1, step: 0.01 },
    ],
  },
];
