// What the assets panel lists for its source, category, search, type and order: the built-in
// entries, then the user's own, and the filter button's count.
import { builtinType, matchesBuiltin, type BuiltinAsset } from "./builtin_assets";
import type { UserAsset } from "./user_assets";

export type AssetSource = "all" | "mine" | "builtin";
export type AssetType = "all" | "image" | "svg" | "video" | "model";
export type AssetSort = "newest" | "name";

export const ASSET_SOURCE_TABS: readonly [AssetSource, string][] = [
  ["all", "All sources"],
  ["mine", "My assets"],
  ["builtin", "Built-in"],
];
export const ASSET_TYPES: readonly [AssetType, string][] = [
  ["all", "All types"],
  ["image", "Images"],
  ["svg", "SVGs"],
  ["video", "Videos"],
  ["model", "3D models"],
];

export interface AssetFilter {
  source: AssetSource;
  category: string | null; // built-in categories only
  search: string;
  type: AssetType;
  sort: AssetSort;
}

export const DEFAULT_ASSET_FILTER: AssetFilter = { source: "all", category: null, search: "", type: "all", sort: "newest" };

export type ListedAsset = { from: "builtin"; asset: BuiltinAsset } | { from: "user"; asset: UserAsset };

// The page's own kind of a user asset: SVG files are images to the backend, SVGs here.
export function userAssetType(a: UserAsset): Exclude<AssetType, "all"> {
  return a.kind === "image" && /\.svgz?$/i.test(a.filename) ? "svg" : a.kind;
}

// Every term must occur in the title, file name and kind.
export function matchesUser(a: UserAsset, search: string): boolean {
  const terms = search.toLocaleLowerCase().trim().split(/\s+/).filter((t) => t !== "");
  const hay = [a.title, a.filename, a.kind].join(" ").toLocaleLowerCase();
  return terms.every((t) => hay.includes(t));
}

const title = (l: ListedAsset) => l.asset.title;
const created = (l: ListedAsset) => (l.from === "user" ? l.asset.createdAt : 0);

export function listAssets(builtin: readonly BuiltinAsset[], user: readonly UserAsset[], f: AssetFilter): ListedAsset[] {
  const out: ListedAsset[] = [];
  if (f.source !== "mine")
    for (const asset of builtin)
      if (matchesBuiltin(asset, f.search, f.category) && (f.type === "all" || builtinType(asset) === f.type)) out.push({ from: "builtin", asset });
  if (f.source !== "builtin" && f.category === null)
    for (const asset of user) if (matchesUser(asset, f.search) && (f.type === "all" || userAssetType(asset) === f.type)) out.push({ from: "user", asset });
  // User assets tie on their ids; built-in entries keep the library's order (the sort is stable).
  const byId = (a: ListedAsset, b: ListedAsset) =>
    a.from !== "user" || b.from !== "user" ? 0 : a.asset.id < b.asset.id ? -1 : a.asset.id > b.asset.id ? 1 : 0;
  return f.sort === "name"
    ? out.sort((a, b) => title(a).localeCompare(title(b)) || byId(a, b))
    : out.sort((a, b) => created(b) - created(a) || byId(a, b));
}

// "Filters" with " (n)" for the type and order when they differ from their defaults.
export function filtersLabel(f: AssetFilter): string {
  const n = (f.type !== "all" ? 1 : 0) + (f.sort !== "newest" ? 1 : 0);
  return n > 0 ? `Filters (${n})` : "Filters";
}

export function assetFooter(n: number): string {
  return `${n} ${n === 1 ? "asset" : "assets"}`;
}
