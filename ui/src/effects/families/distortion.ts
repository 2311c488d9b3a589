// The distortion family's members as the page offers them.
import type { Json } from "../../bridge";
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


// The distortion members share one record: each entry sends its own member and the keys of its
// mode, with the record's defaults. The centre is a fraction of the layer's width and height.
const CENTRE: readonly ParameterControl[] = [
  { key: "centerX", label: "Centre X", control: "slider", min: 0, max: 1, step: 0.001 },
  { key: "centerY", label: "Centre Y", control: "slider", min: 0, max: 1, step: 0.001 },
];
const EDGES: ParameterControl = {
  key: "edgeMode",
  label: "Edges",
  control: "select",
  options: [...EDGE_OPTIONS, { value: "transparent", label: "Transparent" }],
};
const WAVEFORM: ParameterControl = {
  key: "waveform",
  label: "Waveform",
  control: "select",
  options: [
    { value: "sine", label: "Sine" },
    { value: "triangle", label: "Triangle" },
    { value: "square", label: "Square" },
    { value: "sawtooth", label: "Sawtooth" },
  ],
};
const AMPLITUDE: ParameterControl = {
  key: "amplitude",
  label: "Amplitude",
  control: "slider",
  min: 0,
  max: 25,
  step: 0.1,
  unit: { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 500, step: 1 } },
};
const slider = (key: string, label: string, min: number, max: number, step: number): ParameterControl => ({
  key,
  label,
  control: "slider",
  min,
  max,
  step,
});
const length = (key: string, label: string, max: number, step: number): ParameterControl => ({
  ...slider(key, label, 0, max, step),
  unit: { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 2000, step: 1 } },
} as ParameterControl);
const LENS: readonly ParameterControl[] = [
  slider("dimensionRadius", "Radius", 0.05, 1.5, 0.01),
  slider("dimensionSmoothness", "Edge Softness", 0, 1, 0.01),
  slider("dimensionPower", "Power", -100, 100, 1),
  slider("dimensionScale", "Zoom", 0.05, 4, 0.01),
  slider("dimensionDispersion", "Dispersion", 0, 1, 0.01),
  slider("dimensionSpecular", "Specular", 0, 1, 0.01),
  slider("dimensionRim", "Rim", 0, 1, 0.01),
];

const DISTORTION_MEMBERS: readonly [string, string, readonly ParameterControl[], { [key: string]: Json }?][] = [
  ["wave", "Wave", [AMPLITUDE, slider("frequency", "Frequency", 0, 50, 0.1), slider("phase", "Phase", 0, 360, 1), slider("angle", "Angle", -180, 180, 1), slider("chromatic", "Chromatic", 0, 1, 0.01), WAVEFORM]],
  ["ripple", "Ripple", [AMPLITUDE, slider("frequency", "Frequency", 0, 50, 0.1), slider("decay", "Decay", 0, 10, 0.1), slider("chromatic", "Chromatic", 0, 1, 0.01), WAVEFORM, ...CENTRE]],
  ["bulge", "Bulge", [slider("bulgeStrength", "Strength", -100, 100, 1), slider("bulgeRadius", "Radius", 0.05, 1.5, 0.01), ...CENTRE]],
  ["swirl", "Swirl", [slider("swirlAngle", "Angle", -720, 720, 1), slider("swirlRadius", "Radius", 0.05, 1.5, 0.01), ...CENTRE]],
  ["pinch", "Pinch / Punch", [slider("pinchStrength", "Strength", -100, 100, 1), slider("pinchRadius", "Radius", 0.05, 1.5, 0.01), slider("pinchFalloff", "Falloff", 0.01, 8, 0.01), ...CENTRE, EDGES]],
  ["fisheye", "Fisheye / Barrel", [slider("fisheyeStrength", "Strength", -100, 100, 1), slider("fisheyeRadius", "Radius", 0.05, 3, 0.01), ...CENTRE, EDGES]],
  ["twirl", "Twirl", [slider("twirlAngle", "Angle", -720, 720, 1), slider("twirlRadius", "Radius", 0.05, 1.5, 0.01), slider("twirlFalloff", "Falloff", 0.01, 8, 0.01), ...CENTRE, EDGES]],
  ["kaleidoscope", "Kaleidoscope", [slider("kaleidoSegments", "Segments", 2, 32, 1), slider("kaleidoRotation", "Rotation", -180, 180, 1), slider("kaleidoZoom", "Zoom", 0.1, 4, 0.01), ...CENTRE, EDGES]],
  ["dimension_lens", "Dimension Lens", [{ key: "dimensionLensMode", label: "Profile", control: "select", options: [{ value: "dimension", label: "Dimension" }, { value: "observer", label: "Observer" }, { value: "spoon", label: "Spoon" }] }, ...LENS, ...CENTRE, EDGES]],
  ["liquid_glass", "Liquid Glass", [...LENS, ...CENTRE, EDGES]],
  ["starburst_warp", "Starburst Warp", [slider("starburstRays", "Rays", 2, 64, 1), slider("starburstScale", "Scale", 0, 100, 0.5), slider("starburstPower", "Power", 0.05, 8, 0.05), slider("starburstGravity", "Gravity", -1, 1, 0.01), slider("starburstRotation", "Rotation", -180, 180, 1), { key: "starburstMode", label: "Mode", control: "select", options: [{ value: "burst", label: "Burst" }, { value: "kaleido", label: "Kaleido" }, { value: "spiral", label: "Spiral" }] }, slider("starburstChromatic", "Chromatic", 0, 1, 0.01), ...CENTRE, EDGES]],
  ["phoenix_flow", "Phoenix Flow", [slider("phoenixPower", "Power", 0, 200, 1), slider("phoenixScale", "Scale", 1, 1000, 1), slider("phoenixPhase", "Phase", 0, 1, 0.01), slider("phoenixLiquidity", "Liquidity", 0, 12, 1), slider("phoenixRotation", "Rotation", -180, 180, 1), slider("phoenixGravity", "Gravity", -1, 1, 0.01), slider("phoenixChromatic", "Chromatic", 0, 1, 0.01), ...CENTRE, EDGES]],
  ["prismatic_refraction", "Prismatic Refraction", [slider("prismAngle", "Angle", -180, 180, 1), slider("prismStrength", "Strength", 0, 200, 1), slider("prismDispersion", "Dispersion", 0, 1, 0.01), slider("prismFacets", "Facets", 2, 64, 1), slider("prismBevel", "Bevel", 0, 1, 0.01), slider("prismShift", "Shift", 0, 1, 0.01), ...CENTRE, EDGES]],
  ["heat_mirage", "Heat Mirage", [slider("mirageAmount", "Amount", 0, 200, 1), slider("mirageScale", "Scale", 4, 1000, 1), slider("miragePhase", "Phase", 0, 1, 0.01), slider("mirageVerticalBias", "Vertical Bias", -1, 1, 0.01), slider("mirageChromatic", "Chromatic", 0, 1, 0.01), EDGES]],
  ["spectral_tear", "Spectral Tear", [slider("tearAngle", "Angle", -180, 180, 1), length("tearDistance", "Distance", 100, 0.5), length("tearBandScale", "Band Size", 50, 0.1), slider("tearDensity", "Density", 0, 1, 0.01), slider("tearJaggedness", "Jaggedness", 0, 1, 0.01), slider("tearThreshold", "Threshold", 0, 1, 0.01), slider("spectralSpread", "Spectral Spread", 0, 1, 0.01), slider("tearPhase", "Phase", 0, 1, 0.01), slider("tearSeed", "Seed", 0, 9999, 1), EDGES]],
  ["spectral_smear", "Spectral Smear", [slider("smearAngle", "Angle", -180, 180, 1), length("smearDistance", "Distance", 100, 0.5), length("smearStreakScale", "Streak Size", 10, 0.05), slider("smearDensity", "Density", 0, 1, 0.01), slider("smearJaggedness", "Jaggedness", 0, 1, 0.01), slider("smearThreshold", "Threshold", 0, 1, 0.01), slider("smearSpectralSpread", "Spectral Spread", 0, 1, 0.01), slider("smearPhase", "Phase", 0, 1, 0.01), slider("smearSeed", "Seed", 0, 9999, 1), EDGES]],
];

// Each member's defaults are those of the record for the keys its panel shows.
const RECORD_DEFAULTS: { [key: string]: Json } = {
  amplitude: 3, amplitudeUnit: "%", frequency: 5, phase: 0, waveform: "sine", angle: 0, chromatic: 0, decay: 1,
  bulgeStrength: 30, bulgeRadius: 0.7, swirlAngle: 180, swirlRadius: 0.8, centerX: 0.5, centerY: 0.5,
  pinchStrength: 50, pinchRadius: 0.6, pinchFalloff: 2, fisheyeStrength: 50, fisheyeRadius: 1, twirlAngle: 240,
  twirlRadius: 0.8, twirlFalloff: 2, kaleidoSegments: 6, kaleidoRotation: 0, kaleidoZoom: 1,
  dimensionLensMode: "dimension", dimensionRadius: 0.42, dimensionSmoothness: 0.22, dimensionPower: 55,
  dimensionScale: 1.08, dimensionDispersion: 0.16, dimensionSpecular: 0.24, dimensionRim: 0.18, starburstRays: 14,
  starburstScale: 18, starburstPower: 1.35, starburstGravity: 0.25, starburstRotation: 0, starburstMode: "kaleido",
  starburstChromatic: 0.18, phoenixScale: 140, phoenixPower: 36, phoenixPhase: 0, phoenixLiquidity: 5,
  phoenixRotation: 0, phoenixGravity: 0.12, phoenixChromatic: 0.08, prismAngle: 24, prismStrength: 34,
  prismDispersion: 0.35, prismFacets: 9, prismBevel: 0.38, prismShift: 0, mirageAmount: 30, mirageScale: 92,
  miragePhase: 0, mirageVerticalBias: 0.28, mirageChromatic: 0.14, tearAngle: -18, tearDistance: 18,
  tearDistanceUnit: "%", tearBandScale: 7.5, tearBandScaleUnit: "%", tearDensity: 0.58, tearJaggedness: 0.78,
  tearThreshold: 0.12, spectralSpread: 0.72, tearPhase: 0, tearSeed: 0, smearAngle: 162, smearDistance: 42,
  smearDistanceUnit: "%", smearStreakScale: 0.45, smearStreakScaleUnit: "%", smearDensity: 0.82,
  smearJaggedness: 0.58, smearThreshold: 0.06, smearSpectralSpread: 0.82, smearPhase: 0, smearSeed: 0,
  edgeMode: "clamp",
};

function distortionMember([id, label, controls]: (typeof DISTORTION_MEMBERS)[number]): EffectDefinition {
  return {
    id: `distortion.${id}`,
    type: "distortion",
    label,
    defaults: () => {
      const d: { [key: string]: Json } = { effectType: id };
      for (const c of controls) {
        d[c.key] = RECORD_DEFAULTS[c.key];
        if (c.control === "slider" && c.unit) d[`${c.key}Unit`] = RECORD_DEFAULTS[`${c.key}Unit`];
      }
      return d;
    },
    controls,
  };
}

// Smear and flow field share the datamosh record: pixels pushed along the angle (by luminance or
// noise) or along a noise field; `flow` turns the field's drift of `flowDepth` once a cycle.
const PUSH_CONTROLS: readonly ParameterControl[] = [
  {
    key: "amount",
    label: "Amount",
    control: "slider",
    min: 0,
    max: 25,
    step: 0.1,
    unit: { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 500, step: 1 } },
  },
  slider("angle", "Angle", 0, 360, 1),
  {
    key: "weightSource",
    label: "Weight",
    control: "select",
    options: [
      { value: "luminance", label: "Luminance" },
      { value: "noise", label: "Noise" },
    ],
  },
  slider("noiseScale", "Noise Scale", 0, 64, 0.5),
  slider("noiseSeed", "Seed", 0, 9999, 1),
  slider("flow", "Loop", 0, 1, 0.01),
  slider("flowDepth", "Loop Range", 0, 10, 0.1),
];
const pushMember = (id: string, label: string): EffectDefinition => ({
  id: `distortion.${id}`,
  type: "distortion",
  label,
  defaults: () => ({
    effectType: id,
    amount: 4,
    amountUnit: "%",
    angle: 90,
    weightSource: "luminance",
    noiseScale: 4,
    noiseSeed: 0,
    flow: 0,
    flowDepth: 0,
  }),
  controls: PUSH_CONTROLS,
});

// The stretch's line of decaying taps and the aberration's colour split; their centres (radial)
// are dragged on the canvas.
const STRETCH: EffectDefinition = {
  id: "distortion.directional_stretch",
  type: "distortion",
  label: "Directional Stretch",
  defaults: () => ({
    effectType: "directional_stretch",
    stretchAngle: 0,
    stretchDistance: 14,
    stretchDistanceUnit: "%",
    stretchSamples: 36,
    stretchDecay: 0.9,
    stretchThreshold: 0,
    stretchMode: "forward",
    stretchChromatic: 0,
    centerX: 0.5,
    centerY: 0.5,
  }),
  controls: [
    {
      key: "stretchMode",
      label: "Direction",
      control: "select",
      options: [
        { value: "forward", label: "Forward" },
        { value: "backward", label: "Backward" },
        { value: "bidirectional", label: "Both Ways" },
        { value: "radial", label: "Radial" },
      ],
    },
    slider("stretchAngle", "Angle", 0, 360, 1),
    {
      key: "stretchDistance",
      label: "Distance",
      control: "slider",
      min: 0,
      max: 100,
      step: 0.5,
      unit: { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 2000, step: 1 } },
    },
    slider("stretchSamples", "Samples", 1, 256, 1),
    slider("stretchDecay", "Decay", 0, 1, 0.01),
    slider("stretchThreshold", "Luma Gate", 0, 1, 0.01),
    slider("stretchChromatic", "Dispersion", 0, 1, 0.01),
  ],
};
const ABERRATION: EffectDefinition = {
  id: "distortion.chromatic_aberration",
  type: "distortion",
  label: "Chromatic Aberration",
  defaults: () => ({
    effectType: "chromatic_aberration",
    strength: 0.5,
    strengthUnit: "%",
    radial: false,
    centerX: 0.5,
    centerY: 0.5,
    angle: 0,
    sampleMode: "continuous",
    samples: 64,
  }),
  controls: [
    {
      key: "strength",
      label: "Strength",
      control: "slider",
      min: -10,
      max: 10,
      step: 0.05,
      unit: { basis: "min", defaultUnit: "%", pxRange: { min: -200, max: 200, step: 1 } },
    },
    { key: "radial", label: "Radial", control: "switch" },
    slider("angle", "Angle", 0, 360, 1),
    {
      key: "sampleMode",
      label: "Sampling",
      control: "select",
      options: [
        { value: "continuous", label: "Continuous" },
        { value: "split", label: "Split" },
      ],
    },
    slider("samples", "Samples", 1, 32, 1),
  ],
};

const CELLS: EffectDefinition = {
  id: "distortion.cells_displacement",
  type: "distortion",
  label: "Cells Displacement",
  defaults: () => ({
    effectType: "cells_displacement",
    cellSize: 3,
    cellSizeUnit: "%",
    displacement: 1.2,
    displacementUnit: "%",
    mode: "random",
    softWidth: 0,
    softWidthUnit: "%",
    jitter: 1,
    seed: 0,
  }),
  controls: [
    {
      key: "mode",
      label: "Direction",
      control: "select",
      options: [
        { value: "random", label: "Random" },
        { value: "radial_out", label: "Radial Out" },
        { value: "radial_in", label: "Radial In" },
      ],
    },
    length("cellSize", "Cell Size", 30, 0.1),
    length("displacement", "Displacement", 20, 0.05),
    length("softWidth", "Soft Edges", 10, 0.05),
    slider("jitter", "Jitter", 0, 1, 0.01),
    slider("seed", "Seed", 0, 9999, 1),
  ],
};

const TILES: EffectDefinition = {
  id: "distortion.glass_tiles",
  type: "distortion",
  label: "Glass Tiles",
  defaults: () => ({
    effectType: "glass_tiles",
    tileWidth: 5,
    tileWidthUnit: "%",
    tileHeight: 5,
    tileHeightUnit: "%",
    offsetX: 0,
    offsetY: 0,
    displacement: 0.8,
    displacementUnit: "%",
    rotationJitter: 4,
    gap: 0,
    gapUnit: "%",
    gapColor: [0, 0, 0, 0],
    bevelWidth: 0.35,
    bevelWidthUnit: "%",
    bevelStrength: 0.45,
    bevelColor: [255, 255, 255, 255],
    tileLightAngle: 135,
    tileSpecular: 0.35,
    dispersion: 0.18,
    seed: 0,
  }),
  controls: [
    length("tileWidth", "Tile Width", 50, 0.1),
    length("tileHeight", "Tile Height", 50, 0.1),
    slider("offsetX", "Offset X", -200, 200, 1),
    slider("offsetY", "Offset Y", -200, 200, 1),
    length("displacement", "Displacement", 10, 0.05),
    slider("rotationJitter", "Rotation", 0, 45, 0.5),
    length("gap", "Gap", 5, 0.05),
    length("bevelWidth", "Bevel Width", 5, 0.05),
    slider("bevelStrength", "Bevel Strength", 0, 1, 0.01),
    slider("tileLightAngle", "Light Angle", 0, 360, 1),
    slider("tileSpecular", "Specular", 0, 1, 0.01),
    slider("dispersion", "Dispersion", 0, 1, 0.01),
    slider("seed", "Seed", 0, 9999, 1),
  ],
};

// Like the tiles' panel, no gap or bevel colour pickers: no control sends the record's four-byte form.
const SHATTER: EffectDefinition = {
  id: "distortion.shatter",
  type: "distortion",
  label: "Shatter",
  defaults: () => ({
    effectType: "shatter",
    cellSize: 5,
    cellSizeUnit: "%",
    displacement: 0.8,
    displacementUnit: "%",
    rotationJitter: 6,
    gap: 0,
    gapUnit: "%",
    gapColor: [0, 0, 0, 0],
    bevelWidth: 0,
    bevelWidthUnit: "%",
    bevelStrength: 0,
    bevelColor: [255, 255, 255, 255],
    jitter: 1,
    seed: 0,
  }),
  controls: [
    length("cellSize", "Cell Size", 50, 0.1),
    length("displacement", "Displacement", 10, 0.05),
    slider("rotationJitter", "Rotation", 0, 45, 0.5),
    length("gap", "Gap", 5, 0.05),
    length("bevelWidth", "Bevel Width", 5, 0.05),
    slider("bevelStrength", "Bevel Strength", 0, 1, 0.01),
    slider("jitter", "Jitter", 0, 1, 0.01),
    slider("seed", "Seed", 0, 9999, 1),
  ],
};

const REEDS: EffectDefinition = {
  id: "distortion.reeded_glass",
  type: "distortion",
  label: "Reeded Glass",
  defaults: () => ({
    effectType: "reeded_glass",
    reedWidth: 2,
    reedWidthUnit: "%",
    amount: 1.5,
    amountUnit: "%",
    angle: 90,
    profile: "cylindrical",
    dispersion: 0.2,
    surfaceMode: "reeds",
    surfaceDepth: 0.35,
    surfaceLightAngle: 135,
    surfaceSpecular: 0.35,
    surfaceAmbient: 0.55,
    surfaceRidgeSharpness: 0.62,
  }),
  controls: [
    length("reedWidth", "Reed Width", 20, 0.1),
    length("amount", "Amount", 10, 0.05),
    slider("angle", "Angle", 0, 360, 1),
    {
      key: "profile",
      label: "Profile",
      control: "select",
      options: [
        { value: "cylindrical", label: "Cylindrical" },
        { value: "round", label: "Round" },
        { value: "sawtooth", label: "Sawtooth" },
      ],
    },
    slider("dispersion", "Dispersion", 0, 1, 0.01),
    {
      key: "surfaceMode",
      label: "Surface",
      control: "select",
      options: [
        { value: "reeds", label: "Reeds" },
        { value: "lenticular", label: "Lenticular" },
        { value: "grid", label: "Crossed" },
      ],
    },
    slider("surfaceDepth", "Depth", 0, 1, 0.01),
    slider("surfaceLightAngle", "Light Angle", 0, 360, 1),
    slider("surfaceSpecular", "Specular", 0, 1, 0.01),
    slider("surfaceAmbient", "Ambient", 0, 1, 0.01),
    slider("surfaceRidgeSharpness", "Ridge Sharpness", 0, 1, 0.01),
  ],
};

export const DISTORTION_EFFECTS: readonly EffectDefinition[] = [
  LIQUIFY,
  PUPPET_WARP,
  ...PICTURE_MAPS,
  ...DISTORTION_MEMBERS.map(distortionMember),
  pushMember("smear", "Smear / Melt"),
  pushMember("flow_field", "Flow Field"),
  STRETCH,
  ABERRATION,
  CELLS,
  TILES,
  REEDS,
  SHATTER,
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
