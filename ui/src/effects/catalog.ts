// The effects the backend renders, with their defaults and the controls their panels show. An
// umbrella type ("data_corruption") carries its sub-effect in the parameters' `effectType`.
// Each family declares its members in its own file under families/.
import type { Json } from "../bridge";
import { BRUSH_EFFECTS } from "./families/brush";
import { COLOUR_EFFECTS } from "./families/colour";
import { DATA_CORRUPTION_EFFECTS } from "./families/data_corruption";
import { DISPLACEMENT_EFFECTS } from "./families/displacement";
import { DISTORTION_EFFECTS } from "./families/distortion";
import { FILTER_EFFECTS, PAINT_EFFECTS } from "./families/filter";
import { GEOMETRY_EFFECTS } from "./families/geometry";
import { GLITCH_EFFECTS } from "./families/glitch";
import { GENERATIVE_EFFECTS } from "./families/generative";
import { ORGANIC_EFFECTS } from "./families/organic";
import { PARTICLE_EFFECTS } from "./families/particle";
import { PIXEL_SORT_EFFECTS } from "./families/pixel_sort";
import { SCREENS_EFFECTS } from "./families/screens";
import { SELECT_MASK_EFFECTS } from "./families/select_mask";
import { SURFACE_EFFECTS } from "./families/surface";
import { TEMPORAL_EFFECTS } from "./families/temporal";
import { TEXTURE_EFFECTS } from "./families/texture";
import { TEXTURE_PRINT_EFFECTS } from "./families/texture_print";
import { TYPE_AND_SHAPE_EFFECTS } from "./families/type_and_shapes";
import { GENAI_EFFECTS } from "./families/genai";
import { MEDIA_EFFECTS } from "./families/media";
import { endpointFromId } from "./taxonomy";

import { completeParameters, parameterMetadataFor, type LengthUnit, type ParameterMetadata, type ParameterMetadataTable, type UnitBasis } from "./parameters";

// `visibleWhen`: the control shows only while every listed parameter holds its value (or, for a
// list, one of the values listed).
interface ControlBase {
  key: string;
  label: string;
  visibleWhen?: { [key: string]: Json };
}

export type ParameterControl =
  | (ControlBase & { control: "select"; options: readonly { value: string; label: string }[] })
  | (ControlBase & {
      control: "slider";
      min: number;
      max: number;
      step: number;
      // A length: its unit lives in `<key>Unit` (or `unit.key`); the range given is the "%" one unless `pxRange`.
      unit?: { basis: UnitBasis; defaultUnit: LengthUnit; pxRange?: { min: number; max: number; step: number }; key?: string };
    })
  | (ControlBase & { control: "switch" })
  | (ControlBase & { control: "color" })
  // The whole levels or curves record of image correction under `key`.
  | (ControlBase & { control: "levels" })
  | (ControlBase & { control: "curves" })
  // The LUT layer's own .cube file: its path under `key`, chosen in the file dialog.
  | (ControlBase & { control: "lutFile" })
  // A multi-line text, and a font family from the renderer's list.
  | (ControlBase & { control: "textArea"; saveAfterMs?: number }) // a pause in typing saves, not every key
  | (ControlBase & { control: "fontFamily" })
  // A gradient palette under `key` (a built-in name, "user:<id>" or "custom") with its `stops`.
  | (ControlBase & { control: "gradientPalette"; options: readonly { value: string; label: string }[] });

export interface EffectDefinition {
  id: string; // the catalogue endpoint it serves: "<type>.<sub-effect>" for umbrella effects
  type: string;
  label: string;
  defaults: () => { [key: string]: Json };
  controls: readonly ParameterControl[];
  // Ranges beyond those of the controls (keyframes, mappings, automation), by key or dotted path.
  metadata?: ParameterMetadataTable;
  description?: string; // one line shown beside the effect in its selector
  // false: kept so that documents holding it open and edit, but offered in no list or menu.
  offered?: false;
  // false: the backend does not render it yet. Declared so that its documents open with their
  // panel and handles; the menu shows it unavailable and no list offers it.
  rendered?: false;
  // Keys whose choice reshapes the rest of the parameters (a process with values of its own), by key.
  choose?: { [key: string]: (parameters: { [key: string]: Json }, value: Json) => { [key: string]: Json } };
}

export function controlVisible(parameters: { [key: string]: Json }, control: ParameterControl): boolean {
  const when = control.visibleWhen;
  return (
    !when ||
    Object.entries(when).every(([key, value]) => (Array.isArray(value) ? value.includes(parameters[key]) : parameters[key] === value))
  );
}

export const EFFECTS: readonly EffectDefinition[] = [
  ...DATA_CORRUPTION_EFFECTS,
  ...DISTORTION_EFFECTS,
  ...DISPLACEMENT_EFFECTS,
  ...TEXTURE_EFFECTS,
  ...PIXEL_SORT_EFFECTS,
  ...TEXTURE_PRINT_EFFECTS,
  ...COLOUR_EFFECTS,
  ...FILTER_EFFECTS,
  ...PAINT_EFFECTS,
  ...GLITCH_EFFECTS,
  ...GENERATIVE_EFFECTS,
  ...SURFACE_EFFECTS,
  ...SCREENS_EFFECTS,
  ...TEMPORAL_EFFECTS,
  ...BRUSH_EFFECTS,
  ...PARTICLE_EFFECTS,
  ...ORGANIC_EFFECTS,
  ...GEOMETRY_EFFECTS,
  ...TYPE_AND_SHAPE_EFFECTS,
  ...GENAI_EFFECTS,
  ...MEDIA_EFFECTS,
  ...SELECT_MASK_EFFECTS,
];

// The entries a user may pick from.
export const OFFERED_EFFECTS: readonly EffectDefinition[] = EFFECTS.filter((effect) => effect.offered !== false && effect.rendered !== false);

// Whether a catalogue endpoint can be added now: it has a page entry that the backend renders.
export function canAddEffect(id: string): boolean {
  const effect = findEffect(id);
  return effect !== undefined && effect.rendered !== false;
}

// The page entry serving a catalogue endpoint: its own, or for a variant endpoint
// ("texture.dither.ordered") its base entry with the variant's parameters set.
export function findEffect(id: string): EffectDefinition | undefined {
  const own = EFFECTS.find((effect) => effect.id === id);
  if (own || id.split(".").length < 3) return own;
  const base = EFFECTS.find((effect) => effect.id === id.split(".").slice(0, 2).join("."));
  if (!base) return undefined;
  const patch = endpointFromId(id, base.label).parameterPatch;
  return { ...base, id, defaults: () => ({ ...base.defaults(), ...patch }) };
}

// A loaded layer's parameters with every default of its page entry filled in; stored values win.
// A layer without a page entry keeps what it has.
export function completeLayerParameters(layer: { type: string; parameters: { [key: string]: Json } }): { [key: string]: Json } {
  const effect = effectOfLayer(layer);
  return effect ? completeParameters(effect.defaults(), layer.parameters) : { ...layer.parameters };
}

// Range of a parameter: the entry's own declarations first, else its control's range.
export function parameterMetadata(effect: EffectDefinition, path: string): ParameterMetadata | undefined {
  const declared = parameterMetadataFor(effect.metadata, path);
  if (declared) return declared;
  const control = effect.controls.find((c) => c.key === path);
  return control?.control === "slider" ? { min: control.min, max: control.max, step: control.step } : undefined;
}

// The definition a layer was made from: its type, and the sub-effect for umbrella types
// (a generative layer's is "procedural" in that mode, else its `patternType`). A type with one
// entry for all its sub-effects (sonification's processes) is that entry.
export function effectOfLayer(layer: { type: string; parameters: { [key: string]: Json } }): EffectDefinition | undefined {
  const { mode, patternType, effectType } = layer.parameters;
  const sub = layer.type === "generative" ? (mode === "procedural" ? "procedural" : patternType) : effectType;
  if (typeof sub !== "string") return findEffect(layer.type);
  return findEffect(`${layer.type}.${sub}`) ?? EFFECTS.find((effect) => effect.id === layer.type && effect.choose !== undefined);
}
