// The stock 3D model browser's pure parts: the category tree over the current results, the
// models a category shows, the count line, and the package resolution a download takes; the
// store that lists, searches and downloads them.
import { atom } from "nanostores";
import { Channel, createLogger, errorText, invoke } from "../bridge";
import { MAX_QUERY } from "./stock_media";

const log = createLogger("quorvane::ui::stock");
export interface StockModel {
  id: string;
  title: string;
  description: string;
  category: string; // "a/b/c"
  creator: string;
  polycount?: number;
  thumbnailUrl: string;
}

// The model's page on the library's site.
export const modelPageUrl = (id: string) => `https://polyhaven.com/a/${encodeURIComponent(id)}`;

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

// A summary as the backend copies it from the library: the page keeps texts only, and reads a
// category list as the path of its levels.
export function parseStockModel(value: unknown): StockModel | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || v.id === "") return null;
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  const category = Array.isArray(v.category) ? v.category.filter((c): c is string => typeof c === "string" && c !== "").join("/") : text(v.category);
  return {
    id: v.id,
    title: text(v.title) || v.id,
    description: text(v.description),
    category,
    creator: text(v.creator),
    ...(typeof v.polycount === "number" ? { polycount: v.polycount } : {}),
    thumbnailUrl: text(v.thumbnailUrl),
  };
}

export interface StockModelState {
  catalog: StockModel[];
  results: StockModel[];
  query: string;
  category: string;
  limit: number;
  selectedId: string | null;
  loading: boolean;
  initialized: boolean;
  error: string | null;
  requestId: number;
}

export interface ModelDownload {
  id: string;
  requestId: string;
  downloaded: number;
  total: number;
  error: string | null;
}

const modelList = (answer: unknown): StockModel[] => (Array.isArray(answer) ? answer.map(parseStockModel).filter((m): m is StockModel => m !== null) : []);

export class StockModelStore {
  readonly $state = atom<StockModelState>({ catalog: [], results: [], query: "", category: "", limit: MODEL_PAGE, selectedId: null, loading: false, initialized: false, error: null, requestId: 0 });
  readonly $download = atom<ModelDownload | null>(null);
  private readonly variants = new Map<string, Promise<ModelVariant[]>>();
  private cancelled = new Set<string>();

  get state(): StockModelState {
    return this.$state.get();
  }

  load(): Promise<void> {
    return this.run("list_stock_models", {}, "");
  }

  // An empty query shows the whole catalogue again.
  search(query: string): Promise<void> {
    const q = query.trim().slice(0, MAX_QUERY);
    return q === "" ? this.run("list_stock_models", {}, "") : this.run("search_stock_models", { query: q }, q);
  }

  setCategory(category: string): void {
    this.patch({ category, limit: MODEL_PAGE });
  }

  loadMore(): void {
    this.patch({ limit: this.state.limit + MODEL_PAGE });
  }

  select(id: string | null): void {
    this.patch({ selectedId: id });
  }

  // Kept for the panel's life; a failed listing is asked again next time.
  variantsOf(id: string): Promise<ModelVariant[]> {
    let known = this.variants.get(id);
    if (!known) {
      known = invoke<ModelVariant[]>("stock_model_variants", { id });
      known.catch(() => this.variants.delete(id));
      this.variants.set(id, known);
    }
    return known;
  }

  // One download at a time; the asset's description, or null when it was cancelled.
  async download(id: string, resolution: string, requestId: string = crypto.randomUUID()): Promise<Record<string, unknown> | null> {
    if (this.$download.get() && this.$download.get()?.error === null) throw new Error("A model download is already running.");
    this.$download.set({ id, requestId, downloaded: 0, total: 0, error: null });
    const progress = new Channel<{ downloaded: number; total: number }>((m) => {
      const d = this.$download.get();
      if (d?.requestId === requestId) this.$download.set({ ...d, downloaded: m.downloaded, total: m.total });
    });
    try {
      const meta = await invoke<Record<string, unknown>>("import_stock_model", { id, resolution, requestId, progress });
      this.$download.set(null);
      return this.cancelled.has(requestId) ? null : meta;
    } catch (error) {
      if (this.cancelled.has(requestId)) {
        this.$download.set(null);
        return null;
      }
      this.$download.set({ id, requestId, downloaded: 0, total: 0, error: errorText(error) });
      throw error;
    } finally {
      progress.close();
    }
  }

  cancel(): void {
    const d = this.$download.get();
    if (!d) return;
    if (d.error !== null) return this.$download.set(null);
    this.cancelled.add(d.requestId);
    void invoke("cancel_stock_model", { requestId: d.requestId });
  }

  private async run(command: string, args: Record<string, unknown>, query: string): Promise<void> {
    const requestId = this.state.requestId + 1;
    this.patch({ requestId, loading: true, error: null, query });
    try {
      const list = modelList(await invoke(command, args));
      if (this.state.requestId !== requestId) return;
      // The tree is built over the whole catalogue; a search before any listing starts it.
      const catalog = query === "" || this.state.catalog.length === 0 ? list : this.state.catalog;
      this.patch({ catalog, results: list, loading: false, initialized: true, category: "", limit: MODEL_PAGE });
      if (!list.some((m) => m.id === this.state.selectedId)) this.patch({ selectedId: null });
    } catch (error) {
      if (this.state.requestId !== requestId) return;
      const text = errorText(error);
      log.error("stock model search failed", { error: text });
      this.patch({ loading: false, initialized: true, error: text });
    }
  }

  private patch(change: Partial<StockModelState>): void {
    this.$state.set({ ...this.$state.get(), ...change });
  }
}
