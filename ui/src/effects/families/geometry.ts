// The geometry effects as the page offers them: the layer moved and turned, cropped, given a new
// pixel size, or raised into a lit 3D relief. The move's handles, its perspective quad and the
// relief's camera and key light are dragged on the canvas.
import type { EffectDefinition } from "../catalog";

const options = (...pairs: [string, string][]) => pairs.map(([value, label]) => ({ value, label }));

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
  {
    // The picture as a lit relief seen through an orbiting camera; the camera and key light are
    // also steered on the canvas. Ranges are those the effect renders (it clamps beyond them).
    id: "three_d_augment",
    type: "three_d_augment",
    label: "3D Augment",
    defaults: () => ({
      mode: "auto", heightSource: "auto", depth: 0.1, smoothness: 0.35, contrast: 0.5, invert: false,
      lightAngle: -35, lightElevation: 38, lightIntensity: 1, lightColor: "#ffffff", ambient: 0.38, ambientColor: "#ffffff",
      background: "input", backgroundColor: "#000000", specular: 0.38, roughness: 0.56,
      tiltX: 0, tiltY: 0, panX: 0, panY: 0, panZ: 0, roll: 0, distance: 1.2071068, fov: 45,
    }),
    controls: [
      { key: "mode", label: "Look", control: "select", options: options(["auto", "Auto"], ["relief", "Relief"], ["glass", "Glass"], ["foil", "Foil"], ["impasto", "Impasto"], ["terrain", "Terrain"]) },
      {
        key: "heightSource",
        label: "Height From",
        control: "select",
        options: options(["auto", "Auto"], ["luminance", "Luminance"], ["alpha", "Alpha"], ["red", "Red"], ["green", "Green"], ["blue", "Blue"], ["edges", "Edges"]),
      },
      { key: "depth", label: "Depth", control: "slider", min: 0, max: 0.45, step: 0.005 },
      { key: "smoothness", label: "Smoothness", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "contrast", label: "Contrast", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "invert", label: "Invert Height", control: "switch" },
      { key: "lightAngle", label: "Light Angle (°)", control: "slider", min: -180, max: 180, step: 1 },
      { key: "lightElevation", label: "Light Elevation (°)", control: "slider", min: -90, max: 90, step: 1 },
      { key: "lightIntensity", label: "Light Intensity", control: "slider", min: 0, max: 4, step: 0.01 },
      { key: "lightColor", label: "Light Colour", control: "color" },
      { key: "ambient", label: "Ambient", control: "slider", min: 0, max: 2, step: 0.01 },
      { key: "ambientColor", label: "Ambient Colour", control: "color" },
      { key: "specular", label: "Specular", control: "slider", min: 0, max: 1.4, step: 0.01 },
      { key: "roughness", label: "Roughness", control: "slider", min: 0.03, max: 1, step: 0.01 },
      { key: "background", label: "Background", control: "select", options: options(["input", "Input"], ["transparent", "Transparent"], ["solid", "Solid"]) },
      { key: "backgroundColor", label: "Background Colour", control: "color", visibleWhen: { background: "solid" } },
      { key: "tiltX", label: "Camera Tilt (°)", control: "slider", min: -85, max: 85, step: 0.5 },
      { key: "tiltY", label: "Camera Turn (°)", control: "slider", min: -180, max: 180, step: 0.5 },
      { key: "roll", label: "Camera Roll (°)", control: "slider", min: -180, max: 180, step: 0.5 },
      { key: "panX", label: "Pan X", control: "slider", min: -3, max: 3, step: 0.01 },
      { key: "panY", label: "Pan Y", control: "slider", min: -3, max: 3, step: 0.01 },
      { key: "panZ", label: "Pan Z", control: "slider", min: -3, max: 3, step: 0.01 },
      { key: "distance", label: "Camera Distance", control: "slider", min: 0.25, max: 6, step: 0.01 },
      { key: "fov", label: "Field of View (°)", control: "slider", min: 10, max: 120, step: 1 },
    ],
  },
];
