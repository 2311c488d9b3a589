// The selection layers as the page offers them: the select layer's four tools (regions drawn on
// the canvas) and Smart Select, whose matte comes from the smart-mask models. Their panels hold
// the region and pin lists; the controls here are the layer-wide settings.
import type { Json } from "../../bridge";
import type { EffectDefinition, ParameterControl } from "../catalog";

const option = (value: string, label: string) => ({ value, label });
const OUTPUT = [option("cutout", "Cutout"), option("mask", "Mask"), option("fill", "Fill")];

export const SELECT_DEFAULTS: { [key: string]: Json } = {
  effectType: "magic_wand",
  tolerance: 32,
  contiguous: true,
  magnetRadius: 10,
  edgeSensitivity: 0.5,
  invert: false,
  regions: [],
  mode: "cutout",
  feather: 0,
  fillColor: "#ff0000",
  antiAlias: true,
};

// The backend's record has no engine to choose (its one engine is ONNX), so none is stored.
export const SMART_SELECT_DEFAULTS: { [key: string]: Json } = {
  mode: "cutout",
  inactiveBehavior: "passthrough",
  modelId: "birefnet-lite-v1",
  samModelId: "efficientsam-ti-v1",
  polarity: "foreground",
  threshold: 0.5,
  softness: 0.1,
  featherPx: 1,
  cleanupRadiusPx: 0,
  fillColor: "#ff0000",
  invert: false,
  regionMode: "all",
  regions: [],
  samPrompts: [],
};

const selectControls = (tool: string): ParameterControl[] => [
  { key: "mode", label: "Output", control: "select", options: OUTPUT },
  { key: "invert", label: "Invert", control: "switch" },
  ...(tool === "magic_wand"
    ? [
        { key: "tolerance", label: "Tolerance", control: "slider", min: 0, max: 255, step: 1 } as const,
        { key: "contiguous", label: "Contiguous", control: "switch" } as const,
      ]
    : tool === "magnetic"
      ? [
          { key: "magnetRadius", label: "Magnet Radius", control: "slider", min: 1, max: 50, step: 1 } as const,
          { key: "edgeSensitivity", label: "Sensitivity", control: "slider", min: 0, max: 1, step: 0.01 } as const,
        ]
      : []),
  { key: "feather", label: "Feather", control: "slider", min: 0, max: 100, step: 1 },
  { key: "fillColor", label: "Color", control: "color", visibleWhen: { mode: "fill" } },
];

const select = (tool: string, label: string): EffectDefinition => ({
  id: `select.${tool}`,
  type: "select",
  label,
  defaults: () => ({ ...SELECT_DEFAULTS, effectType: tool }),
  controls: selectControls(tool),
});

export const SELECT_MASK_EFFECTS: readonly EffectDefinition[] = [
  select("magic_wand", "Magic Wand"),
  select("lasso", "Lasso"),
  select("polygonal", "Polygonal Lasso"),
  select("magnetic", "Magnetic Lasso"),
  {
    id: "smart_mask",
    type: "smart_mask",
    label: "Smart Select",
    defaults: () => structuredClone(SMART_SELECT_DEFAULTS),
    controls: [
      { key: "mode", label: "Output", control: "select", options: OUTPUT },
      { key: "polarity", label: "Subject", control: "select", options: [option("foreground", "Foreground"), option("background", "Background")] },
      { key: "fillColor", label: "Fill", control: "color", visibleWhen: { mode: "fill" } },
      { key: "threshold", label: "Threshold", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "softness", label: "Softness", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "featherPx", label: "Feather", control: "slider", min: 0, max: 64, step: 0.25 },
      { key: "cleanupRadiusPx", label: "Cleanup", control: "slider", min: 0, max: 32, step: 1 },
    ],
  },
];
