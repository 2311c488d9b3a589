// The effect picker's view of the catalogue: the endpoints a user can add now, each once, under
// its category and groups, and the search over them.
import { canAddEffect } from "./catalog";
import { CATALOGUE, type CatalogueEntry, type Category, type EffectEndpoint } from "./taxonomy";

export interface PickerEntry {
  endpoint: EffectEndpoint;
  category: Category;
  // The category's and the groups' labels, outermost first.
  path: readonly string[];
}

export interface PickerSection {
  category: Category;
  // "Filter / Blur" for a nested group; "" for entries directly under the category.
  heading: string;
  entries: PickerEntry[];
}

// In catalogue order: hidden and search-only endpoints are left out, the animation-only category
// outside animation mode, and endpoints the backend cannot render yet.
export function pickerEntries(animationMode: boolean, categories: readonly Category[] = CATALOGUE): PickerEntry[] {
  const out: PickerEntry[] = [];
  for (const category of categories) {
    if (category.animationOnly && !animationMode) continue;
    const visit = (entry: CatalogueEntry, path: string[]) => {
      if (entry.kind === "sub") return entry.items.forEach((item) => visit(item, [...path, entry.label]));
      if (entry.kind === "effect" && !entry.visibility && canAddEffect(entry.id)) out.push({ endpoint: entry, category, path });
    };
    category.entries.forEach((entry) => visit(entry, [category.label]));
  }
  return out;
}

// Consecutive entries under one heading form a section.
export function pickerSections(entries: readonly PickerEntry[]): PickerSection[] {
  const sections: PickerSection[] = [];
  for (const entry of entries) {
    const heading = entry.path.slice(1).join(" / ");
    const { category } = entry;
    const last = sections[sections.length - 1];
    if (last && last.category === category && last.heading === heading) last.entries.push(entry);
    else sections.push({ category, heading, entries: [entry] });
  }
  return sections;
}

const normalise = (text: string) => text.trim().toLowerCase().replace(/\s+/g, " ");
const tokens = (text: string) => normalise(text).split(/[\s\-_/()&]+/).filter((t) => t.length > 0);
const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function termMatches(term: string, text: string): boolean {
  return (
    text.startsWith(term) ||
    tokens(text).some((token) => token.startsWith(term)) ||
    new RegExp(`(^|[^a-z0-9])${escape(term)}($|[^a-z0-9])`).test(text) ||
    (term.length <= 4 && text.includes(term))
  );
}

const matches = (query: string[], text: string) => query.every((term) => termMatches(term, text));

export const SEARCH_LIMIT = 80;

// Every query term must match the entry's texts; ranked by where the query matched (the label's
// start, a label word's start, the label, a path label, the path, elsewhere), catalogue order
// within a rank.
export function searchEntries(entries: readonly PickerEntry[], query: string): PickerEntry[] {
  const whole = normalise(query);
  const terms = tokens(query);
  if (terms.length === 0) return [];
  const ranked: { entry: PickerEntry; rank: number; at: number }[] = [];
  entries.forEach((entry, at) => {
    const { endpoint, path } = entry;
    const label = normalise(endpoint.label);
    const own = [endpoint.id, endpoint.label, endpoint.type, endpoint.subEffectKey ?? "", ...(endpoint.keywords ?? [])];
    const text = normalise([...path, ...own].join(" "));
    if (!matches(terms, text)) return;
    const rank = label.startsWith(whole)
      ? 0
      : tokens(label).some((token) => token.startsWith(whole))
        ? 1
        : matches(terms, label)
          ? 2
          : path.some((step) => matches(terms, normalise(step)))
            ? 3
            : matches(terms, normalise(path.join(" ")))
              ? 4
              : 5;
    ranked.push({ entry, rank, at });
  });
  ranked.sort((a, b) => a.rank - b.rank || a.at - b.at);
  return ranked.slice(0, SEARCH_LIMIT).map((r) => r.entry);
}

// "Layer > Filter > Blur", a label repeated by its neighbour shown once.
export function pathText(path: readonly string[]): string {
  return path.filter((step, i) => i === 0 || step !== path[i - 1]).join(" > ");
}
