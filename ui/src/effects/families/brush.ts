// The brush layer as the page offers it: the brush settings the canvas paints with, and the
// painted dabs under `strokes` (the only key the renderer reads).
import type { EffectDefinition } from "../catalog";

const option = (value: string, label: string) => ({ value, label });

export const BRUSH_MODES = [
  option("normal", "Paint"),
  option("erase", "Eraser"),
  option("dodge", "Dodge"),
  option("burn", "Burn"),
  option("sponge", "Sponge"),
] as const;

export const BRUSH_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "brush",
    type: "brush",
    label: "Brush",
    defaults: () => ({
      strokes: [],
      defaultSize: 8,
      defaultSizeUnit: "%",
      defaultHardness: 0.7,
      defaultColor: "#ffffff",
      defaultBgColor: "#000000",
      defaultOpacity: 1,
      defaultShape: "round",
      defaultMode: "normal",
    }),
    controls: [
      { key: "defaultMode", label: "Mode", control: "select", options: BRUSH_MODES },
      { key: "defaultShape", label: "Shape", control: "select", options: [option("round", "Round"), option("square", "Square")] },
      {
        key: "defaultSize",
        label: "Size",
        control: "slider",
        min: 0.5,
        max: 50,
        step: 0.5,
        unit: { basis: "min", defaultUnit: "%", pxRange: { min: 1, max: 500, step: 1 } },
      },
      { key: "defaultHardness", label: "Hardness", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "defaultColor", label: "Color", control: "color", visibleWhen: { defaultMode: "normal" } },
      { key: "defaultOpacity", label: "Opacity", control: "slider", min: 0, max: 1, step: 0.01 },
    ],
    description: "Paint on the canvas with the layer selected",
  },
];
