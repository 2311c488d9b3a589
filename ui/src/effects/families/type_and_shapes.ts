// Text and shape layers as the page offers them. A new text layer reads "Text" in Arial (the
// renderer resolves it to Liberation Sans), so that adding one shows something at once; a shape
// layer starts empty and its shapes are edited in its own panel (shape_panel.tsx).
import type { Json } from "../../bridge";
import { SHAPE_LAYER_DEFAULTS } from "../../canvas/shape_layer";
import type { EffectDefinition, ParameterControl } from "../catalog";

const option = (value: string, label: string) => ({ value, label });

export const TEXT_DEFAULT_TRANSFORM = { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } };

const textControls: ParameterControl[] = [
  { key: "text", label: "Text", control: "textArea" },
  { key: "fontFamily", label: "Font", control: "fontFamily" },
  {
    key: "fontSizePx",
    label: "Size",
    control: "slider",
    min: 0.5,
    max: 50,
    step: 0.1,
    unit: { basis: "min", defaultUnit: "px", pxRange: { min: 1, max: 1000, step: 1 }, key: "fontSizeUnit" },
  },
  { key: "weight", label: "Weight", control: "slider", min: 100, max: 900, step: 100 },
  { key: "italic", label: "Italic", control: "switch" },
  { key: "textAlign", label: "Alignment", control: "select", options: [option("left", "Left"), option("center", "Center"), option("right", "Right")] },
  { key: "color", label: "Color", control: "color" },
  { key: "lineHeight", label: "Line height", control: "slider", min: 0.5, max: 3, step: 0.05 },
  { key: "tracking", label: "Tracking", control: "slider", min: -20, max: 100, step: 0.5 },
  { key: "baselineShift", label: "Baseline shift", control: "slider", min: -200, max: 200, step: 1 },
  {
    key: "letterCase",
    label: "Case",
    control: "select",
    options: [option("none", "As typed"), option("upper", "UPPERCASE"), option("lower", "lowercase"), option("title", "Title Case")],
  },
  { key: "underline", label: "Underline", control: "switch" },
  { key: "strikethrough", label: "Strikethrough", control: "switch" },
  {
    key: "anchor",
    label: "Anchor",
    control: "select",
    options: [
      option("top-left", "Top left"),
      option("top", "Top"),
      option("top-right", "Top right"),
      option("left", "Left"),
      option("center", "Center"),
      option("right", "Right"),
      option("bottom-left", "Bottom left"),
      option("bottom", "Bottom"),
      option("bottom-right", "Bottom right"),
    ],
  },
  { key: "typewriter", label: "Typewriter", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "scrollAxis", label: "Scroll", control: "select", options: [option("none", "None"), option("horizontal", "Horizontal"), option("vertical", "Vertical")] },
  { key: "scrollPhase", label: "Scroll position", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { scrollAxis: ["horizontal", "vertical"] } },
];

const text: EffectDefinition = {
  id: "text",
  type: "text",
  label: "Text",
  description: "Type a line or a paragraph over the picture",
  defaults: () => ({
    text: "Text",
    fontFamily: "Arial",
    fontSizePx: 64,
    fontSizeUnit: "px",
    weight: 400,
    italic: false,
    textAlign: "left",
    color: "#FFFFFF",
    lineHeight: 1.2,
    tracking: 0,
    baselineShift: 0,
    letterCase: "none",
    underline: false,
    strikethrough: false,
    anchor: "center",
    typewriter: 1,
    scrollAxis: "none",
    scrollPhase: 0,
    transform: structuredClone(TEXT_DEFAULT_TRANSFORM) as unknown as Json,
    lockAspect: false,
  }),
  controls: textControls,
};

const shape: EffectDefinition = {
  id: "shape",
  type: "shape",
  label: "Shape",
  description: "Rectangles, ellipses, lines, triangles, stars and polygons",
  defaults: () => ({ ...SHAPE_LAYER_DEFAULTS, shapes: [] }) as unknown as { [key: string]: Json },
  // The layer-wide settings; the shapes themselves are the panel's list.
  controls: [
    { key: "antiAlias", label: "Anti-alias", control: "switch" },
    {
      key: "defaultKind",
      label: "Shape",
      control: "select",
      options: [
        option("rectangle", "Rectangle"),
        option("ellipse", "Ellipse"),
        option("line", "Line"),
        option("triangle", "Triangle"),
        option("star", "Star"),
        option("polygon", "Polygon"),
      ],
    },
    { key: "defaultColor", label: "Color", control: "color" },
    { key: "defaultFill", label: "Fill", control: "switch" },
    { key: "defaultOpacity", label: "Opacity", control: "slider", min: 0, max: 1, step: 0.01 },
    {
      key: "defaultStrokeWidth",
      label: "Stroke Width",
      control: "slider",
      min: 0,
      max: 10,
      step: 0.05,
      unit: { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 200, step: 1 } },
    },
    { key: "defaultPolygonSides", label: "Polygon Sides", control: "slider", min: 3, max: 16, step: 1, visibleWhen: { defaultKind: "polygon" } },
  ],
};

export const TYPE_AND_SHAPE_EFFECTS: readonly EffectDefinition[] = [text, shape];
