// Pixel sorting as the page offers it: runs of pixels along straight rows or columns, sorted by a
// key between two thresholds.
import type { EffectDefinition } from "../catalog";

const KEYS = [
  { value: "brightness", label: "Brightness" },
  { value: "hue", label: "Hue" },
  { value: "saturation", label: "Saturation" },
  { value: "intensity", label: "Intensity" },
  { value: "minimum", label: "Minimum" },
  { value: "red", label: "Red" },
  { value: "green", label: "Green" },
  { value: "blue", label: "Blue" },
  { value: "alpha", label: "Alpha" },
  { value: "random", label: "Random" },
] as const;

export const PIXEL_SORT_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "pixel_sort",
    type: "pixel_sort",
    label: "Pixel Sort",
    defaults: () => ({
      pathMode: "linear",
      angle: 0,
      sortBy: "brightness",
      order: "ascending",
      intervalMode: "threshold",
      trigger: "matchSort",
      target: "inclusive",
      thresholdLower: 25,
      thresholdUpper: 75,
      maxLength: 100,
      maxLengthUnit: "%",
      quantity: 100,
      pathAntialias: 20,
    }),
    controls: [
      { key: "sortBy", label: "Sort by", control: "select", options: KEYS },
      {
        key: "order",
        label: "Order",
        control: "select",
        options: [
          { value: "ascending", label: "Ascending" },
          { value: "descending", label: "Descending" },
        ],
      },
      { key: "angle", label: "Direction (°)", control: "slider", min: 0, max: 270, step: 90 },
      {
        key: "intervalMode",
        label: "Spans",
        control: "select",
        options: [
          { value: "threshold", label: "Between thresholds" },
          { value: "all", label: "Whole lines" },
          { value: "random", label: "Random lengths" },
        ],
      },
      { key: "thresholdLower", label: "Lower threshold (%)", control: "slider", min: 0, max: 100, step: 1 },
      { key: "thresholdUpper", label: "Upper threshold (%)", control: "slider", min: 0, max: 100, step: 1 },
      { key: "quantity", label: "Spans sorted (%)", control: "slider", min: 0, max: 100, step: 1 },
      { key: "pathAntialias", label: "Smooth edges (%)", control: "slider", min: 0, max: 100, step: 1 },
    ],
  },
];
