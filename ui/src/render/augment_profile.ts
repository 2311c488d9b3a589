// The 3D augment's "auto" choices resolved before a render: the look and height source follow
// the enabled effect just before it in its container (a reaction pattern gives an organic relief,
// a painterly filter impasto, and so on), and the profile moves only values still at their
// defaults. A chosen look is passed on as chosen.
import type { Json } from "../bridge";
import { itemLabel } from "../document/layer_ops";
import type { Parameters, StackItem } from "../document/tree";

type Profile = { mode: string; source: string; label: string; fields: Record<string, number> };

const shaped = (depth: number, smoothness: number, contrast: number, roughness: number, specular: number) => ({ depth, smoothness, contrast, roughness, specular });

const PROFILES: Record<string, Profile> = {
  generic: { mode: "relief", source: "luminance", label: "generic image relief", fields: {} },
  organic: { mode: "relief", source: "luminance", label: "organic relief", fields: shaped(0.12, 0.58, 0.45, 0.5, 0.4) },
  terrain: { mode: "terrain", source: "luminance", label: "terrain relief", fields: shaped(0.15, 0.42, 0.62, 0.62, 0.3) },
  grid: { mode: "relief", source: "luminance", label: "stepped grid relief", fields: shaped(0.13, 0.12, 0.72, 0.5, 0.45) },
  flow: { mode: "relief", source: "edges", label: "flow relief", fields: shaped(0.095, 0.3, 0.56, 0.57, 0.34) },
  impasto: { mode: "impasto", source: "luminance", label: "impasto relief", fields: shaped(0.1, 0.24, 0.68, 0.42, 0.55) },
};

// The values the profile may move, as the effect starts them.
const DEFAULTS: Record<string, number> = shaped(0.1, 0.35, 0.5, 0.56, 0.38);
const AUTO_KEYS = ["autoProfile", "autoSourceEffectId", "autoSourceLabel"];

function profileOf(source: StackItem | undefined): string {
  if (source?.kind !== "effect") return "generic";
  const { type, parameters: p } = source;
  if (type === "reaction_diffusion" || type === "reaction_fusion") return "organic";
  if (type === "anisotropic_kuwahara") return "impasto";
  if (type === "generative" && (p.patternType === "perlin" || p.patternType === "worley")) return "terrain";
  if (type === "texture" && (p.effectType === "shape_grid" || p.effectType === "sixteen_bit_grid")) return "grid";
  if (type === "distortion" && p.effectType === "flow_field") return "flow";
  return "generic";
}

// `before` is the enabled item just below the layer in its container, if any.
export function resolveAugment(parameters: Parameters, before: StackItem | undefined): Parameters {
  const out: Record<string, Json> = Object.fromEntries(Object.entries(parameters).filter(([key]) => !AUTO_KEYS.includes(key)));
  const height = typeof parameters.heightSource === "string" ? parameters.heightSource : "auto";
  const mode = typeof parameters.mode === "string" ? parameters.mode : "auto";
  if (mode !== "auto") return { ...out, resolvedMode: mode, resolvedHeightSource: height === "auto" ? "luminance" : height };
  const name = profileOf(before);
  const profile = PROFILES[name];
  for (const [key, value] of Object.entries(profile.fields)) if ((parameters[key] ?? DEFAULTS[key]) === DEFAULTS[key]) out[key] = value;
  const source: Record<string, Json> = before?.kind === "effect" && name !== "generic" ? { autoSourceEffectId: before.id, autoSourceLabel: itemLabel(before) } : {};
  return { ...out, autoProfile: name, ...source, resolvedMode: profile.mode, resolvedHeightSource: height === "auto" ? profile.source : height };
}
