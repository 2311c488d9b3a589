// What the presets panel shows for a list and its filters: the source and category tabs, the
// search, the footer and the empty states. Pure, so the panel only draws it.
import { hasAnimationTracks, isSmartPreset, layerCount, type EffectPreset } from "./records";
import type { PresetState } from "./preset_store";

export type PresetSource = "all" | "builtin" | "mine";

export const SOURCE_TABS: readonly [PresetSource, string][] = [
  ["all", "All"],
  ["builtin", "Library"],
  ["mine", "Mine"],
];

export interface PresetFilter {
  source: PresetSource;
  category: string; // "all" or one category
  search: string;
}

// The panel opens on the tab that holds the selected preset.
export function initialSource(selected: EffectPreset | undefined): PresetSource {
  return selected && !selected.builtin ? "mine" : "builtin";
}

function inSource(p: EffectPreset, source: PresetSource): boolean {
  return source === "all" || (source === "builtin") === p.builtin;
}

// "All looks", then each category of the source's presets in first-seen order.
export function categoryTabs(presets: readonly EffectPreset[], source: PresetSource): [string, string][] {
  const seen: string[] = [];
  for (const p of presets) if (inSource(p, source) && p.category && !seen.includes(p.category)) seen.push(p.category);
  return [["all", "All looks"], ...seen.map((c): [string, string] => [c, c])];
}

export function matchesSearch(p: EffectPreset, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === "") return true;
  return [p.name, p.description ?? "", p.category ?? "", ...p.tags].join(" ").toLowerCase().includes(needle);
}

export function filterPresets(presets: readonly EffectPreset[], f: PresetFilter): EffectPreset[] {
  return presets.filter((p) => inSource(p, f.source) && (f.category === "all" || p.category === f.category) && matchesSearch(p, f.search));
}

export function footerText(count: number, source: PresetSource): { count: string; collection: string } {
  return { count: `${count} ${count === 1 ? "preset" : "presets"}`, collection: source === "mine" ? "Your collection" : "quorvane collection / 02" };
}

// The line the grid shows in place of cards, or null when there are cards.
export function emptyStateText(state: PresetState, shown: number): { text: string; retry: boolean } | null {
  if (!state.initialized && state.presets.length === 0) return { text: "Loading presets…", retry: false };
  if (state.error !== null && state.presets.length === 0) return { text: "Could not load presets.", retry: true };
  if (state.presets.length === 0)
    return { text: "No presets yet. Save the current stack or pick a layer's “Save as Preset…” menu item.", retry: false };
  if (shown === 0) return { text: "No presets match the current filter.", retry: false };
  return null;
}

export interface PresetDetails {
  chips: string[];
  category: string;
  layers: string;
  loop: string | null;
  created: string | null;
}

// The details drawer's lines; the creation date as year-month-day in UTC, for user presets.
export function presetDetails(p: EffectPreset): PresetDetails {
  const animated = hasAnimationTracks(p);
  const chips = [...(p.builtin ? [] : ["Yours"]), ...(isSmartPreset(p) ? ["Smart"] : []), ...(animated ? ["Animated"] : [])];
  return {
    chips,
    category: p.category || "Uncategorized",
    layers: `${layerCount(p.items)} layers`,
    loop: animated && p.animation ? `${p.animation.duration}s loop` : null,
    created: p.builtin || p.createdAt <= 0 ? null : new Date(p.createdAt).toISOString().slice(0, 10),
  };
}

// "Imported 1 preset", "Exported 3 presets".
export function countNotice(verb: "Imported" | "Exported", n: number): string {
  return `${verb} ${n} ${n === 1 ? "preset" : "presets"}`;
}
