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
// shares. Neither warp is rendered by the backend yet.
const SAMPLING: ParameterControl = { key: "bilinear", label: "Smooth Sampling", control: "switch" };

const LIQUIFY: EffectDefinition = {
  id: "distortion.liquify",
  type: "distortion",
  label: "Liquify",
  rendered: false,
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
  rendered: false,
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

export const DISTORTION_EFFECTS: readonly EffectDefinition[] = [
  LIQUIFY,
  PUPPET_WARP,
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
