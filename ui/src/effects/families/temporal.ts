// The temporal effects the page offers: each reads earlier frames of its own layer while an
// animation plays or exports (a still render shows the frame unchanged).
import type { Json } from "../../bridge";
import type { EffectDefinition } from "../catalog";
import { slider } from "../controls";

type Control = EffectDefinition["controls"][number];

const frames = (key: string, label: string): Control => slider(key, label, 1, 16, 1);
const orientation: Control = {
  key: "orientation",
  label: "Orientation",
  control: "select",
  options: [
    { value: "horizontal", label: "Horizontal" },
    { value: "vertical", label: "Vertical" },
  ],
};

function temporal(name: string, label: string, defaults: Record<string, Json>, controls: Control[]): EffectDefinition {
  return { id: `temporal.${name}`, type: `temporal_${name}`, label, defaults: () => ({ ...defaults }), controls };
}

const length = (key: string, label: string, max: number, pxMax: number): Control => ({
  key,
  label,
  control: "slider",
  min: 0,
  max,
  step: 0.1,
  unit: { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: pxMax, step: 1 } },
});

export const TEMPORAL_EFFECTS: readonly EffectDefinition[] = [
  temporal(
    "motion_trails",
    "Temporal Motion Trails",
    { angle: 0, length: 8, lengthUnit: "%", decay: 0.85, highlightThreshold: 0.7, knee: 0.08, intensity: 1 },
    [
      slider("angle", "Angle", -180, 180, 0.5),
      length("length", "Length", 50, 1000),
      slider("decay", "Decay", 0, 1),
      slider("highlightThreshold", "Highlight threshold", 0, 1),
      slider("knee", "Knee", 0, 1),
      slider("intensity", "Intensity", 0, 4),
    ],
  ),
  temporal(
    "data_mosh",
    "Frame Mosh",
    {
      moshBlockSize: 4,
      moshBlockSizeUnit: "%",
      searchRadius: 2,
      searchRadiusUnit: "%",
      motionScale: 1,
      residualMix: 0.08,
      trail: 0.12,
      iframeRate: 0,
      seed: 0,
    },
    [
      length("moshBlockSize", "Block size", 25, 512),
      length("searchRadius", "Search radius", 10, 128),
      slider("motionScale", "Motion scale", 0, 4),
      slider("residualMix", "Residual", 0, 1),
      slider("trail", "Trail", 0, 1),
      slider("iframeRate", "I-frame rate", 0, 1),
      slider("seed", "Seed", 0, 999, 1),
    ],
  ),
  temporal("difference", "Difference", { threshold: 0.08, gain: 4, blend: 1, colorize: true, invert: false }, [
    slider("threshold", "Threshold", 0, 1),
    slider("gain", "Gain", 0, 16, 0.1),
    slider("blend", "Blend", 0, 1),
    { key: "colorize", label: "Colorize", control: "switch" },
    { key: "invert", label: "Invert", control: "switch" },
  ]),
  temporal(
    "feedback_warp",
    "Feedback Warp",
    { warpMode: "radial", feedback: 0.72, zoom: 1.015, rotation: 0, offsetX: 0, offsetY: 0, linearDistance: 4, angle: 0, decay: 0.96 },
    [
      {
        key: "warpMode",
        label: "Mode",
        control: "select",
        options: [
          { value: "radial", label: "Zoom & rotate" },
          { value: "linear", label: "Linear" },
        ],
      },
      slider("feedback", "Feedback", 0, 1),
      slider("zoom", "Zoom", 0.05, 4),
      slider("rotation", "Rotation", -180, 180, 0.5),
      slider("offsetX", "Offset X", -50, 50, 0.1),
      slider("offsetY", "Offset Y", -50, 50, 0.1),
      slider("linearDistance", "Distance", 0, 50, 0.1),
      slider("angle", "Angle", -180, 180, 0.5),
      slider("decay", "Decay", 0, 1.25),
    ],
  ),
  temporal("rgb_delay", "RGB Delay", { redLag: 0, greenLag: 0.45, blueLag: 0.85, shiftX: 0, shiftY: 0 }, [
    slider("redLag", "Red lag", 0, 1),
    slider("greenLag", "Green lag", 0, 1),
    slider("blueLag", "Blue lag", 0, 1),
    slider("shiftX", "Shift X", -50, 50, 0.1),
    slider("shiftY", "Shift Y", -50, 50, 0.1),
  ]),
  temporal("pixel_smear", "Pixel Smear", { threshold: 0.08, distance: 4, angle: 0, strength: 0.75, decay: 0.96 }, [
    slider("threshold", "Threshold", 0, 1),
    slider("distance", "Distance", 0, 50, 0.1),
    slider("angle", "Angle", -180, 180, 0.5),
    slider("strength", "Strength", 0, 1),
    slider("decay", "Decay", 0, 1.25),
  ]),
  temporal("freeze_holdout", "Freeze/Holdout", { threshold: 0.06, hold: 0.85, refresh: 0, decay: 0.96, invert: false }, [
    slider("threshold", "Threshold", 0, 1),
    slider("hold", "Hold", 0, 1),
    slider("refresh", "Refresh", 0, 1),
    slider("decay", "Decay", 0, 1.25),
    { key: "invert", label: "Hold moving parts", control: "switch" },
  ]),
  temporal(
    "slit_scan",
    "Slit Scan",
    { orientation: "horizontal", position: 0.5, width: 0.18, softness: 0.08, phase: 0, blend: 1 },
    [orientation, slider("position", "Position", 0, 1), slider("width", "Width", 0.0001, 0.5, 0.001),
      slider("softness", "Softness", 0.0001, 0.5, 0.001), slider("phase", "Phase", 0, 1), slider("blend", "Blend", 0, 1)],
  ),
  temporal("long_exposure", "Long Exposure", { frames: 8, decay: 0.86, blend: 0.75, exposure: 1, mode: "average" }, [
    frames("frames", "Frames"),
    slider("decay", "Decay", 0, 1.25),
    slider("blend", "Blend", 0, 1),
    slider("exposure", "Exposure", 0, 4),
    {
      key: "mode",
      label: "Mode",
      control: "select",
      options: [
        { value: "average", label: "Average" },
        { value: "lighten", label: "Lighten" },
        { value: "additive", label: "Additive" },
      ],
    },
  ]),
  temporal("frame_echo", "Frame Echo", { delay: 3, blend: 0.75, decay: 0.86, mode: "mix" }, [
    frames("delay", "Delay (frames)"),
    slider("blend", "Blend", 0, 1),
    slider("decay", "Decay", 0, 1.25),
    {
      key: "mode",
      label: "Mode",
      control: "select",
      options: [
        { value: "mix", label: "Mix" },
        { value: "lighten", label: "Lighten" },
        { value: "difference", label: "Difference" },
      ],
    },
  ]),
  temporal("time_shear", "Time Shear", { orientation: "vertical", depth: 8, amount: 1, phase: 0, blend: 0.75 }, [
    orientation,
    frames("depth", "Depth (frames)"),
    slider("amount", "Amount", 0, 4),
    slider("phase", "Phase", 0, 1),
    slider("blend", "Blend", 0, 1),
  ]),
  temporal(
    "phosphor_persistence",
    "Phosphor Persistence",
    { frames: 8, threshold: 0.22, decay: 0.86, intensity: 0.9, blend: 0.75 },
    [
      frames("frames", "Frames"),
      slider("threshold", "Threshold", 0, 1),
      slider("decay", "Decay", 0, 1.25),
      slider("intensity", "Intensity", 0, 4),
      slider("blend", "Blend", 0, 1),
    ],
  ),
];
