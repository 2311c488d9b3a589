// The texture family's print and pixel members as the page offers them.
import type { EffectDefinition } from "../catalog";

const option = (value: string, label: string) => ({ value, label });

export const TEXTURE_PRINT_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "texture.dither",
    type: "texture",
    label: "Dither",
    defaults: () => ({
      effectType: "dither",
      method: "error_diffusion",
      kernel: "floyd_steinberg",
      pattern: "bayer4",
      levels: 2,
      channels: "rgb",
      strength: 1,
      gamma: 1,
      dotSize: 1,
      dotSizeUnit: "px",
      densityMode: "downsample",
    }),
    controls: [
      {
        key: "method",
        label: "Method",
        control: "select",
        options: [
          option("error_diffusion", "Error diffusion"),
          option("ordered", "Ordered"),
          option("random", "Random"),
          option("procedural", "Procedural field"),
          option("modulated_diffuse", "Modulated diffuse"),
          option("none", "None (quantise)"),
        ],
      },
      {
        key: "kernel",
        label: "Diffusion kernel",
        control: "select",
        options: [
          option("floyd_steinberg", "Floyd–Steinberg"),
          option("false_floyd_steinberg", "False Floyd–Steinberg"),
          option("jarvis_judice_ninke", "Jarvis–Judice–Ninke"),
          option("stucki", "Stucki"),
          option("burkes", "Burkes"),
          option("sierra3", "Sierra"),
          option("sierra2", "Two-row Sierra"),
          option("sierra_lite", "Sierra Lite"),
          option("atkinson", "Atkinson"),
          option("stevenson_arce", "Stevenson–Arce"),
          option("gaussian", "Gaussian"),
          option("ostromukhov", "Ostromoukhov"),
          option("hilbert", "Hilbert curve"),
        ],
      },
      {
        key: "pattern",
        label: "Matrix",
        control: "select",
        options: [
          option("bayer2", "Bayer 2×2"),
          option("bayer4", "Bayer 4×4"),
          option("bayer8", "Bayer 8×8"),
          option("bayer16", "Bayer 16×16"),
          option("clustered_dot_4", "Clustered dot 4×4"),
          option("clustered_dot_8", "Clustered dot 8×8"),
          option("blue_noise", "Blue noise"),
        ],
      },
      { key: "levels", label: "Levels", control: "slider", min: 2, max: 16, step: 1 },
      {
        key: "channels",
        label: "Channels",
        control: "select",
        options: [option("rgb", "Colour"), option("mono", "Mono")],
      },
      { key: "strength", label: "Strength", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "gamma", label: "Gamma", control: "slider", min: 0.05, max: 5, step: 0.05 },
      { key: "dotSize", label: "Cell size (px)", control: "slider", min: 1, max: 32, step: 1 },
      {
        key: "densityMode",
        label: "Density",
        control: "select",
        options: [option("downsample", "Down-sample"), option("coarsen", "Coarsen screen")],
      },
    ],
  },
  {
    id: "texture.halftone",
    type: "texture",
    label: "Halftone",
    defaults: () => ({
      effectType: "halftone",
      pattern: "dot",
      angle: 45,
      dotSize: 0.8,
      dotSizeUnit: "%",
      threshold: 0.5,
      printColorMode: "mono",
      dotGain: 0.18,
    }),
    controls: [
      {
        key: "pattern",
        label: "Pattern",
        control: "select",
        options: [
          option("dot", "Dot"),
          option("line", "Line"),
          option("square", "Square"),
          option("cross", "Cross"),
          option("diamond", "Diamond"),
          option("ring", "Ring"),
          option("ellipse", "Ellipse"),
          option("euclidean", "Euclidean"),
        ],
      },
      { key: "angle", label: "Angle", control: "slider", min: 0, max: 180, step: 1 },
      { key: "dotSize", label: "Dot size (%)", control: "slider", min: 0.2, max: 10, step: 0.1 },
      { key: "threshold", label: "Threshold", control: "slider", min: 0, max: 1, step: 0.01 },
      {
        key: "printColorMode",
        label: "Colour",
        control: "select",
        options: [option("mono", "Monochrome"), option("duotone", "Duotone"), option("cmyk", "CMYK")],
      },
      { key: "dotGain", label: "Dot gain", control: "slider", min: 0, max: 1, step: 0.01 },
    ],
  },
];

// Pixel looks of the data-corruption family.
export const DATA_CORRUPTION_PIXEL_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "data_corruption.pixelate",
    type: "data_corruption",
    label: "Pixelate",
    defaults: () => ({
      effectType: "pixelate",
      blockWidth: 1.6,
      blockWidthUnit: "%",
      blockHeight: 1.6,
      blockHeightUnit: "%",
      sample: "mean",
    }),
    controls: [
      { key: "blockWidth", label: "Block width (%)", control: "slider", min: 0.1, max: 25, step: 0.1 },
      { key: "blockHeight", label: "Block height (%)", control: "slider", min: 0.1, max: 25, step: 0.1 },
      {
        key: "sample",
        label: "Sample",
        control: "select",
        options: [option("mean", "Mean"), option("centre", "Centre"), option("median", "Median")],
      },
    ],
  },
  {
    id: "data_corruption.teletext",
    type: "data_corruption",
    label: "Teletext",
    defaults: () => ({
      effectType: "teletext",
      teletextCellSize: 3.5,
      teletextCellSizeUnit: "%",
      teletextThreshold: 0.5,
      teletextColorMode: "eight_color",
      teletextDoubleHeight: false,
    }),
    controls: [
      { key: "teletextCellSize", label: "Cell size (%)", control: "slider", min: 0.5, max: 20, step: 0.5 },
      { key: "teletextThreshold", label: "Threshold", control: "slider", min: 0, max: 1, step: 0.01 },
      {
        key: "teletextColorMode",
        label: "Colour",
        control: "select",
        options: [option("eight_color", "Eight colours"), option("mono", "Mono")],
      },
    ],
  },
];
