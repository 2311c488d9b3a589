// The geometry effects as the page offers them: the layer moved and turned, cropped, or given a
// new pixel size. The move's handles and its perspective quad are dragged on the canvas.
import type { EffectDefinition } from "../catalog";

const identity = { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } };

export const GEOMETRY_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "free_transform",
    type: "translate",
    label: "Transform",
    defaults: () => ({
      transform: structuredClone(identity),
      skewX: 0,
      skewY: 0,
      flipHorizontal: false,
      flipVertical: false,
      perspectiveTlX: 0,
      perspectiveTlY: 0,
      perspectiveTrX: 1,
      perspectiveTrY: 0,
      perspectiveBlX: 0,
      perspectiveBlY: 1,
      perspectiveBrX: 1,
      perspectiveBrY: 1,
      boundary: "transparent",
      interpolation: "bilinear",
    }),
    controls: [
      { key: "skewX", label: "Skew X (°)", control: "slider", min: -80, max: 80, step: 0.5 },
      { key: "skewY", label: "Skew Y (°)", control: "slider", min: -80, max: 80, step: 0.5 },
      { key: "flipHorizontal", label: "Flip Horizontal", control: "switch" },
      { key: "flipVertical", label: "Flip Vertical", control: "switch" },
      {
        key: "boundary",
        label: "Edges",
        control: "select",
        options: [
          { value: "transparent", label: "Transparent" },
          { value: "clamp", label: "Clamp" },
          { value: "mirror", label: "Mirror" },
          { value: "tile", label: "Tile" },
        ],
      },
      {
        key: "interpolation",
        label: "Sampling",
        control: "select",
        options: [
          { value: "bilinear", label: "Bilinear" },
          { value: "nearest", label: "Nearest" },
        ],
      },
    ],
  },
  {
    id: "crop",
    type: "crop",
    label: "Crop / Rotate",
    defaults: () => ({ transform: structuredClone(identity), canvasRotate: "none", flipHorizontal: false, flipVertical: false }),
    controls: [
      {
        key: "canvasRotate",
        label: "Canvas Rotation",
        control: "select",
        options: [
          { value: "none", label: "None" },
          { value: "cw90", label: "90° Clockwise" },
          { value: "half180", label: "180°" },
          { value: "ccw90", label: "90° Counter-clockwise" },
        ],
      },
      { key: "flipHorizontal", label: "Flip Horizontal", control: "switch" },
      { key: "flipVertical", label: "Flip Vertical", control: "switch" },
    ],
  },
  {
    id: "resolution",
    type: "resolution",
    label: "Resolution",
    defaults: () => ({
      mode: "percentage",
      percentage: 1,
      width: 0,
      height: 0,
      lockAspect: true,
      filter: "lanczos3",
      fitToSize: true,
      fillMode: "transparent",
      fillColor: "#000000",
    }),
    controls: [
      {
        key: "mode",
        label: "Size",
        control: "select",
        options: [
          { value: "percentage", label: "Scale" },
          { value: "fixed", label: "Fixed" },
          { value: "original", label: "Original" },
        ],
      },
      { key: "percentage", label: "Scale", control: "slider", min: 0.01, max: 3, step: 0.01, visibleWhen: { mode: ["percentage", "original"] } },
      { key: "width", label: "Width (px)", control: "slider", min: 1, max: 16384, step: 1, visibleWhen: { mode: "fixed" } },
      { key: "height", label: "Height (px)", control: "slider", min: 1, max: 16384, step: 1, visibleWhen: { mode: "fixed" } },
      { key: "lockAspect", label: "Lock Aspect", control: "switch", visibleWhen: { mode: "fixed" } },
      { key: "fitToSize", label: "Resample", control: "switch" },
      {
        key: "filter",
        label: "Filter",
        control: "select",
        options: [
          { value: "lanczos3", label: "Lanczos" },
          { value: "bilinear", label: "Bilinear" },
          { value: "nearest", label: "Nearest" },
        ],
        visibleWhen: { fitToSize: true },
      },
      {
        key: "fillMode",
        label: "Fill",
        control: "select",
        options: [
          { value: "transparent", label: "Transparent" },
          { value: "solid", label: "Solid" },
          { value: "clamp", label: "Clamp" },
          { value: "mirror", label: "Mirror" },
        ],
        visibleWhen: { fitToSize: false },
      },
      { key: "fillColor", label: "Fill Colour", control: "color", visibleWhen: { fitToSize: false, fillMode: "solid" } },
    ],
  },
];
