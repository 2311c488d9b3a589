// The texture displacement member of the distortion family as the page offers it: FORM
// displacement over the FORM field, the image itself, noise, fracture cells or drops.
import type { EffectDefinition } from "../catalog";

const option = (value: string, label: string) => ({ value, label });
const length = { basis: "min", defaultUnit: "%" } as const;

// Where the map's own settings apply.
const generated = { mapSource: ["procedural", "form", "fracture", "drops"] };
const formLike = { mapSource: ["form", "fracture"] };

const controls: EffectDefinition["controls"] = [
  {
    key: "mapSource",
    label: "Map",
    control: "select",
    options: [
      option("form", "FORM"),
      option("self", "Image"),
      option("procedural", "Noise"),
      option("fracture", "Fracture"),
      option("drops", "Drops"),
    ],
  },
  {
    key: "displaceMode",
    label: "Displace",
    control: "select",
    options: [option("scalar", "Along Angle"), option("gradient", "Gradient"), option("curl", "Curl")],
  },
  {
    key: "strength",
    label: "Strength",
    control: "slider",
    min: 0,
    max: 20,
    step: 0.1,
    unit: { ...length, pxRange: { min: 0, max: 400, step: 1 } },
  },
  { key: "angle", label: "Angle", control: "slider", min: 0, max: 360, step: 1, visibleWhen: { displaceMode: "scalar" } },
  {
    key: "channel",
    label: "Channel",
    control: "select",
    options: [
      option("luminance", "Luminance"),
      option("red", "Red"),
      option("green", "Green"),
      option("blue", "Blue"),
      option("alpha", "Alpha"),
    ],
    visibleWhen: { mapSource: "self" },
  },
  {
    key: "formType",
    label: "FORM",
    control: "select",
    options: [
      option("curl", "Curl"),
      option("fbm", "Clouds"),
      option("contours", "Contours"),
      option("ribbons", "Ribbons"),
      option("soap", "Soap"),
    ],
    visibleWhen: { mapSource: "form" },
  },
  { key: "procScale", label: "Scale", control: "slider", min: 1, max: 600, step: 1, visibleWhen: generated },
  { key: "procSeed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1, visibleWhen: generated },
  { key: "liquidity", label: "Liquidity", control: "slider", min: 0, max: 12, step: 0.1, visibleWhen: { mapSource: "form" } },
  { key: "formRotation", label: "Rotation", control: "slider", min: 0, max: 360, step: 1, visibleWhen: formLike },
  { key: "formShift", label: "Shift", control: "slider", min: -10, max: 10, step: 0.01, visibleWhen: formLike },
  { key: "flow", label: "Loop", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { mapSource: ["form", "fracture", "drops"] } },
  {
    key: "flowDepth",
    label: "Loop Range",
    control: "slider",
    min: 0,
    max: 10,
    step: 0.1,
    visibleWhen: { mapSource: ["form", "fracture", "drops"] },
  },
  {
    key: "fractureCrackWidth",
    label: "Crack Width",
    control: "slider",
    min: 0.01,
    max: 0.45,
    step: 0.01,
    visibleWhen: { mapSource: "fracture" },
  },
  { key: "fractureSpread", label: "Spread", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { mapSource: "fracture" } },
  { key: "dropDensity", label: "Density", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { mapSource: "drops" } },
  {
    key: "smoothing",
    label: "Smoothing",
    control: "slider",
    min: 0,
    max: 5,
    step: 0.05,
    unit: { ...length, pxRange: { min: 0, max: 8, step: 1 } },
  },
  {
    key: "boundary",
    label: "Edges",
    control: "select",
    options: [option("clamp", "Clamp"), option("wrap", "Wrap"), option("transparent", "Transparent")],
  },
  { key: "glassDispersion", label: "Glass Dispersion", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "glassRoughness", label: "Glass Frost", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "glassSpecular", label: "Glass Highlights", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "glassFresnel", label: "Glass Rim", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "glassAmbient", label: "Glass Ambient", control: "slider", min: 0, max: 1, step: 0.01 },
  { key: "glassLightAngle", label: "Light Angle", control: "slider", min: 0, max: 360, step: 1 },
];

const formDisplacement: EffectDefinition = {
  id: "distortion.texture_displacement",
  type: "distortion",
  label: "FORM Displacement",
  defaults: () => ({
    effectType: "texture_displacement",
    mapSource: "form",
    displaceMode: "gradient",
    strength: 5,
    strengthUnit: "%",
    angle: 0,
    procScale: 120,
    procSeed: 0,
    formType: "curl",
    formRotation: 0,
    formShift: 0,
    liquidity: 3,
    flow: 0,
    flowDepth: 1,
    smoothing: 0,
    smoothingUnit: "%",
    boundary: "clamp",
    channel: "luminance",
    glassRoughness: 0,
    glassDispersion: 0,
    glassSpecular: 0,
    glassFresnel: 0,
    glassAmbient: 0,
    glassLightAngle: 0,
    dropDensity: 0.55,
    fractureCrackWidth: 0.08,
    fractureSpread: 0.7,
  }),
  controls,
};

// Three older modes are FORM displacement with their own field and strength. They are offered
// nowhere, but documents that hold them open, render and edit with the FORM controls.
const variant = (
  mode: string,
  label: string,
  own: { formType: string; strength: number; procScale: number; displaceMode: string; glassLightAngle: number },
): EffectDefinition => ({
  ...formDisplacement,
  id: `distortion.${mode}`,
  label,
  defaults: () => ({ ...formDisplacement.defaults(), effectType: mode, ...own }),
  offered: false,
});

export const DISPLACEMENT_EFFECTS: readonly EffectDefinition[] = [
  formDisplacement,
  variant("liquid_flow", "Liquid Flow", { formType: "curl", strength: 4.5, procScale: 96, displaceMode: "curl", glassLightAngle: 135 }),
  variant("viscous_ribbons", "Viscous Ribbons", { formType: "ribbons", strength: 6.5, procScale: 160, displaceMode: "curl", glassLightAngle: 120 }),
  variant("caustic_ripples", "Caustic Ripples", { formType: "soap", strength: 7, procScale: 56, displaceMode: "gradient", glassLightAngle: 150 }),
];
