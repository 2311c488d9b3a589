// The distortion family's members as the page offers them.
import type { EffectDefinition, ParameterControl } from "../catalog";

const moshDefaults = {
  mode: "gradient",
  amount: 1,
  amountUnit: "%",
  trailStrength: 0.85,
  noiseScale: 4,
  noiseSeed: 0,
  bloomDecay: 0,
  flow: 0,
  flowDepth: 0,
};

const moshControls: EffectDefinition["controls"] = [
  {
    key: "mode",
    label: "Motion Source",
    control: "select",
    options: [
      { value: "gradient", label: "Gradient" },
      { value: "perlin", label: "Perlin" },
    ],
  },
  { key: "amount", label: "Amount (%)", control: "slider", min: 0, max: 10, step: 0.05 },
  { key: "iterations", label: "Iterations", control: "slider", min: 0, max: 200, step: 1 },
  { key: "trailStrength", label: "Trail", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "noiseScale", label: "Noise Scale", control: "slider", min: 0.5, max: 30, step: 0.5 },
  { key: "noiseSeed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1 },
  { key: "bloomDecay", label: "Bloom Decay", control: "slider", min: 0, max: 0.05, step: 0.001 },
  { key: "flow", label: "Loop", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "flowDepth", label: "Loop Range", control: "slider", min: 0, max: 10, step: 0.1 },
];

// The anchors and pins themselves are edited on the canvas; the panels hold what the whole warp
// shares.
const SAMPLING: ParameterControl = { key: "bilinear", label: "Smooth Sampling", control: "switch" };

const LIQUIFY: EffectDefinition = {
  id: "distortion.liquify",
  type: "distortion",
  label: "Liquify",
  defaults: () => ({ effectType: "liquify", anchors: [], radiusUnit: "%", bilinear: true, boundary: "clamp" }),
  controls: [
    {
      key: "boundary",
      label: "Edges",
      control: "select",
      options: [
        { value: "clamp", label: "Clamp" },
        { value: "wrap", label: "Wrap" },
        { value: "mirror", label: "Mirror" },
      ],
    },
    SAMPLING,
  ],
  // An anchor's radius is in the layer's `radiusUnit`; its push is a fraction of the shorter side.
  metadata: {
    anchors: {
      x: { min: 0, max: 1, step: 0.001 },
      y: { min: 0, max: 1, step: 0.001 },
      dx: { min: -1, max: 1, step: 0.001 },
      dy: { min: -1, max: 1, step: 0.001 },
      radius: { min: 0, max: 100, step: 0.1 },
      strength: { min: -10, max: 10, step: 0.01 },
    },
  },
};

const PUPPET_WARP: EffectDefinition = {
  id: "distortion.puppet_warp",
  type: "distortion",
  label: "Puppet Warp",
  defaults: () => ({
    effectType: "puppet_warp",
    pins: [],
    bilinear: true,
    meshMode: "normal",
    meshDensity: "normal",
    meshExpansion: 2,
    showMesh: true,
    boundary: "clamp",
    stiffness: 1,
  }),
  controls: [
    {
      key: "meshMode",
      label: "Mode",
      control: "select",
      options: [
        { value: "rigid", label: "Rigid" },
        { value: "normal", label: "Normal" },
        { value: "distort", label: "Distort" },
      ],
    },
    {
      key: "meshDensity",
      label: "Density",
      control: "select",
      options: [
        { value: "fewer", label: "Fewer Points" },
        { value: "normal", label: "Normal" },
        { value: "more", label: "More Points" },
      ],
    },
    { key: "meshExpansion", label: "Expansion (px)", control: "slider", min: 0, max: 100, step: 1 },
    { key: "showMesh", label: "Show Mesh", control: "switch" },
    SAMPLING,
  ],
  metadata: {
    pins: {
      x: { min: 0, max: 1, step: 0.001 },
      y: { min: 0, max: 1, step: 0.001 },
      rotationDeg: { min: -180, max: 180, step: 1, keyframeAllowsOverflow: true },
      depth: { min: -10, max: 10, step: 0.1 },
    },
  },
};

const EDGE_OPTIONS = [
  { value: "clamp", label: "Clamp" },
  { value: "wrap", label: "Wrap" },
  { value: "mirror", label: "Mirror" },
];

// The whole-picture maps: mirrored halves, the Droste spiral, the little planet, the scan-line
// refraction bands.
const PICTURE_MAPS: readonly EffectDefinition[] = [
  {
    id: "distortion.mirror_tile",
    type: "distortion",
    label: "Mirror Tile",
    defaults: () => ({ effectType: "mirror_tile", mirrorMode: "horizontal", offsetX: 0, offsetY: 0 }),
    controls: [
      {
        key: "mirrorMode",
        label: "Mirror",
        control: "select",
        options: [
          { value: "horizontal", label: "Left to Right" },
          { value: "vertical", label: "Top to Bottom" },
          { value: "quad", label: "Quad" },
        ],
      },
      { key: "offsetX", label: "Offset X", control: "slider", min: -0.5, max: 0.5, step: 0.005 },
      { key: "offsetY", label: "Offset Y", control: "slider", min: -0.5, max: 0.5, step: 0.005 },
    ],
  },
  {
    id: "distortion.droste",
    type: "distortion",
    label: "Droste",
    defaults: () => ({
      effectType: "droste",
      centerX: 0.5,
      centerY: 0.5,
      innerRadius: 0.1,
      outerRadius: 0.5,
      rotationPerPeriod: 30,
      zoom: 1,
      edgeMode: "clamp",
    }),
    controls: [
      { key: "centerX", label: "Centre X", control: "slider", min: 0, max: 1, step: 0.005 },
      { key: "centerY", label: "Centre Y", control: "slider", min: 0, max: 1, step: 0.005 },
      { key: "innerRadius", label: "Inner Radius", control: "slider", min: 0.0001, max: 0.99, step: 0.005 },
      { key: "outerRadius", label: "Outer Radius", control: "slider", min: 0.01, max: 1, step: 0.005 },
      { key: "rotationPerPeriod", label: "Twist (°)", control: "slider", min: -180, max: 180, step: 1 },
      { key: "zoom", label: "Zoom", control: "slider", min: 0.1, max: 10, step: 0.01 },
      { key: "edgeMode", label: "Edges", control: "select", options: EDGE_OPTIONS },
    ],
  },
  {
    id: "distortion.tiny_planet",
    type: "distortion",
    label: "Tiny Planet",
    defaults: () => ({
      effectType: "tiny_planet",
      mode: "tiny_planet",
      centerX: 0.5,
      centerY: 0.5,
      zoom: 1,
      rotation: 0,
      innerRadius: 0,
      edgeMode: "transparent",
    }),
    controls: [
      {
        key: "mode",
        label: "Mode",
        control: "select",
        options: [
          { value: "tiny_planet", label: "Tiny Planet" },
          { value: "tube", label: "Tube" },
          { value: "polar_to_rect", label: "Unroll" },
        ],
      },
      { key: "centerX", label: "Centre X", control: "slider", min: 0, max: 1, step: 0.005 },
      { key: "centerY", label: "Centre Y", control: "slider", min: 0, max: 1, step: 0.005 },
      { key: "zoom", label: "Zoom", control: "slider", min: 0.1, max: 5, step: 0.01 },
      { key: "rotation", label: "Rotation (°)", control: "slider", min: -180, max: 180, step: 1 },
      { key: "innerRadius", label: "Inner Radius", control: "slider", min: 0, max: 0.99, step: 0.01 },
      { key: "edgeMode", label: "Edges", control: "select", options: [{ value: "transparent", label: "Transparent" }, ...EDGE_OPTIONS] },
    ],
  },
  {
    id: "distortion.refraction",
    type: "distortion",
    label: "Scanline Refraction",
    defaults: () => ({
      effectType: "refraction",
      lineSpacing: 11,
      lineSpacingUnit: "%",
      refractionStrength: 0.42,
      lineDirection: 0,
      lineOffset: 0,
      scanDirection: 0,
    }),
    controls: [
      {
        key: "lineSpacing",
        label: "Line Spacing",
        control: "slider",
        min: 0.5,
        max: 50,
        step: 0.1,
        unit: { basis: "min", defaultUnit: "%", pxRange: { min: 1, max: 500, step: 1 } },
      },
      { key: "refractionStrength", label: "Strength", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "lineDirection", label: "Line Angle (°)", control: "slider", min: -180, max: 180, step: 1 },
      { key: "lineOffset", label: "Phase", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "scanDirection", label: "Scan Angle (°)", control: "slider", min: -180, max: 180, step: 1 },
    ],
  },
];

export const DISTORTION_EFFECTS: readonly EffectDefinition[] = [
  LIQUIFY,
  PUPPET_WARP,
  ...PICTURE_MAPS,
  {
    id: "distortion.bloom_mosh",
    type: "distortion",
    label: "Bloom Mosh",
    defaults: () => ({ effectType: "bloom_mosh", ...moshDefaults, iterations: 12 }),
    controls: moshControls,
  },
  {
    id: "distortion.block_mosh",
    type: "distortion",
    label: "Block Mosh",
    defaults: () => ({
      effectType: "block_mosh",
      ...moshDefaults,
      iterations: 8,
      blockSize: 5,
      blockSizeUnit: "%",
      bevel: 0.3,
    }),
    controls: [
      ...moshControls,
      { key: "blockSize", label: "Block Size (%)", control: "slider", min: 0.5, max: 30, step: 0.5 },
      { key: "bevel", label: "Bevel", control: "slider", min: 0, max: 1, step: 0.01 },
    ],
  },
];
