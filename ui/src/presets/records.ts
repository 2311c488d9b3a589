// Presets as the backend keeps them, read defensively, and the rules every save and apply
// checks: what makes a preset "smart", how many layers it holds, and that it carries no media.
import type { Json } from "../bridge";
import { sceneCarriesMedia } from "../document/scene3d";
import { walk, type GroupItem, type Items, type StackItem } from "../document/tree";

export interface PresetAnimation {
  readonly duration: number;
  readonly tracks: readonly Json[];
  readonly presetInstances: readonly Json[];
}

export interface EffectPreset {
  readonly id: string;
  readonly name: string;
  readonly description?: string;
  readonly category?: string;
  readonly tags: readonly string[];
  readonly items: Items;
  readonly animation?: PresetAnimation;
  readonly demoImage?: string;
  readonly builtin: boolean;
  readonly createdAt: number;
}

export const MEDIA_RULE_MESSAGE =
  "Presets cannot include media or external resources. Save this composition as a project, or select effects without media.";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

// A record without an id or a name, or whose items are no list, is dropped; other fields fall
// back to their empty forms.
export function parsePreset(value: unknown): EffectPreset | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "" || typeof value.name !== "string") return null;
  if (!Array.isArray(value.items)) return null;
  const a = value.animation;
  const animation =
    isObject(a) && typeof a.duration === "number"
      ? { duration: a.duration, tracks: Array.isArray(a.tracks) ? (a.tracks as Json[]) : [], presetInstances: Array.isArray(a.presetInstances) ? (a.presetInstances as Json[]) : [] }
      : undefined;
  return {
    id: value.id,
    name: value.name,
    ...(text(value.description) !== undefined ? { description: text(value.description) } : {}),
    ...(text(value.category) !== undefined ? { category: text(value.category) } : {}),
    tags: Array.isArray(value.tags) ? value.tags.filter((t): t is string => typeof t === "string") : [],
    items: value.items as StackItem[],
    ...(animation ? { animation } : {}),
    ...(text(value.demoImage) ? { demoImage: text(value.demoImage) } : {}),
    builtin: value.builtin === true,
    createdAt: typeof value.createdAt === "number" ? value.createdAt : 0,
  };
}

export function parsePresetList(value: unknown): EffectPreset[] {
  if (!Array.isArray(value)) throw new Error("preset list is not an array");
  return value.map(parsePreset).filter((p): p is EffectPreset => p !== null);
}

export function isMacroGroup(item: StackItem): item is GroupItem & { macro: NonNullable<GroupItem["macro"]> } {
  return item.kind === "group" && item.macro?.isMacro === true;
}

export function isSmartPreset(preset: EffectPreset): boolean {
  if (preset.animation) return true;
  let macro = false;
  walk(preset.items, (item) => (macro ||= isMacroGroup(item)));
  return macro;
}

export function hasAnimationTracks(preset: EffectPreset): boolean {
  return (preset.animation?.tracks.length ?? 0) > 0;
}

// Leaf layers, counted through groups.
export function layerCount(items: Items): number {
  let n = 0;
  walk(items, (item) => (n += item.kind === "group" ? 0 : 1));
  return n;
}

const MEDIA_KEYS = new Set(["assetId", "videoId", "videoPath", "environmentAssetId"]);
const filled = (v: unknown) => typeof v === "string" && v !== "";

// Anywhere in a layer's parameters (generation history, height and region fields, a 3D scene's
// environment, nodes and maps): a named asset, video or map, or a list of related assets.
function carriesMedia(value: unknown): boolean {
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const v = pending.pop();
    if (Array.isArray(v)) pending.push(...v);
    else if (isObject(v))
      for (const [key, member] of Object.entries(v)) {
        if ((MEDIA_KEYS.has(key) || key.endsWith("MapAssetId")) && filled(member)) return true;
        if (key.endsWith("AssetIds") && Array.isArray(member) && member.length > 0) return true;
        pending.push(member);
      }
  }
  return false;
}

// True when any item would take media or an outside file into the preset.
export function breaksMediaRule(items: Items): boolean {
  let broken = false;
  const visit = (list: Items) =>
    walk(list, (item) => {
      if (item.mask) visit(item.mask.children);
      if (item.kind === "scene3d" && sceneCarriesMedia(item)) broken = true;
      if (item.kind !== "effect") return;
      const p = item.parameters as Record<string, unknown>;
      if (carriesMedia(p) || (item.type === "lut" && filled(p.customPath)) || (item.type === "image" && p.sourceKind === "live")) broken = true;
    });
  visit(items);
  return broken;
}
