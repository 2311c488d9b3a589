// The stock 3D model browser's pure parts: the category tree over the current results, the
// models a category shows, the count line, and the package resolution a download takes.
export interface StockModel {
  id: string;
  title: string;
  description: string;
  category: string; // "a/b/c"
  creator: string;
  polycount?: number;
  thumbnailUrl: string;
}

export interface ModelVariant {
  resolution: "1k" | "2k" | "4k" | "8k";
  bytes: number;
}

export interface CategoryNode {
  path: string; // "" for all categories
  label: string;
  depth: number;
  count: number;
  disabled: boolean;
}

export const MODEL_PAGE = 48;

export function inCategory(model: StockModel, path: string): boolean {
  return path === "" || model.category === path || model.category.startsWith(`${path}/`);
}

// Every prefix of every path in the catalogue, sorted by path, each with the results under it.
export function categoryTree(catalog: readonly StockModel[], results: readonly StockModel[]): CategoryNode[] {
  const paths = new Set<string>();
  for (const m of catalog) {
    const parts = m.category.split("/").filter((p) => p !== "");
    for (let i = 1; i <= parts.length; i++) paths.add(parts.slice(0, i).join("/"));
  }
  const nodes = [...paths].sort().map((path): CategoryNode => {
    const count = results.filter((m) => inCategory(m, path)).length;
    return { path, label: `${path.slice(path.lastIndexOf("/") + 1)} (${count})`, depth: path.split("/").length, count, disabled: count === 0 };
  });
  return [{ path: "", label: `All categories (${results.length})`, depth: 0, count: results.length, disabled: false }, ...nodes];
}

export function shownModels(results: readonly StockModel[], category: string, limit: number): StockModel[] {
  return results.filter((m) => inCategory(m, category)).slice(0, limit);
}

export function modelCountLine(shown: number, total: number, query: string): string {
  return `${shown} of ${total} models` + (query.trim() ? ` · “${query.trim()}”` : "");
}

// The chosen resolution when offered, else "2k", else the first package.
export function chosenVariant(variants: readonly ModelVariant[], chosen?: string): ModelVariant {
  const v = variants.find((x) => x.resolution === chosen) ?? variants.find((x) => x.resolution === "2k") ?? variants[0];
  if (!v) throw new Error("No supported model package is available.");
  return v;
}

export function variantLabel(v: ModelVariant): string {
  return `${v.resolution.toUpperCase()} · ${(v.bytes / 1048576).toFixed(1)} MB`;
}

// "12.3 / 40.0 MB" while the total is known, else "Preparing download…".
export function downloadProgress(downloaded: number, total: number): string {
  if (!(total > 0)) return "Preparing download…";
  const mb = (n: number) => (n / 1048576).toFixed(1);
  return `${mb(downloaded)} / ${mb(total)} MB`;
}
