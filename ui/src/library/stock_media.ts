// The stock media panel's search: the filters the service is sent (only those that differ from
// their defaults), the pages as they come (a superseded answer is dropped), and the filters the
// page applies itself to what is loaded.
import { atom } from "nanostores";
import { createLogger, errorText, invoke } from "../bridge";

export type StockKind = "photo" | "video";

export interface StockItem {
  id: number;
  kind: StockKind;
  title: string;
  width: number;
  height: number;
  duration: number | null;
  thumbnailUrl: string;
  previewUrl: string;
  downloadUrl: string;
  creator: string;
  creatorUrl: string;
  sourceUrl: string;
}

export interface StockFilters {
  order: "popular" | "latest";
  editorsChoice: boolean;
  minWidth: number;
  minHeight: number;
  orientation: "all" | "horizontal" | "vertical";
  color: string;
  videoType: "all" | "film" | "animation";
}

export const ASPECT_RATIOS = ["all", "horizontal", "vertical", "1:1", "16:9", "9:16", "4:3", "3:4", "3:2", "2:3"] as const;
export type AspectRatio = (typeof ASPECT_RATIOS)[number];

export interface LoadedFilters {
  aspectRatio: AspectRatio;
  minDuration: number | null;
  maxDuration: number | null;
}

export const STOCK_CATEGORIES = [
  "backgrounds", "fashion", "nature", "science", "education", "feelings", "health", "people", "religion", "places",
  "animals", "industry", "computer", "food", "sports", "transportation", "travel", "buildings", "business", "music",
] as const;

export const DEFAULT_STOCK_FILTERS: StockFilters = { order: "popular", editorsChoice: false, minWidth: 0, minHeight: 0, orientation: "all", color: "", videoType: "all" };
export const DEFAULT_LOADED_FILTERS: LoadedFilters = { aspectRatio: "all", minDuration: null, maxDuration: null };
export const MAX_QUERY = 100;
const LAST_PAGE_WITH_MORE = 21;

export interface StockState {
  kind: StockKind;
  category: string | null;
  query: string;
  items: StockItem[];
  page: number;
  expiresAt: number;
  hasMore: boolean;
  importing: boolean;
  loading: boolean;
  initialized: boolean;
  error: string | null;
  selectedId: number | null;
  requestId: number;
  filters: StockFilters;
  loadedFilters: LoadedFilters;
}

const log = createLogger("quorvane::ui::stock");

// What the service is sent: each filter only where it differs from its default, and the
// photo-only and video-only ones for their kind.
export function sentFilters(f: StockFilters, kind: StockKind): Record<string, string | number | boolean> {
  const out: Record<string, string | number | boolean> = {};
  if (f.order === "latest") out.order = "latest";
  if (f.editorsChoice) out.editorsChoice = true;
  if (f.minWidth > 0) out.minWidth = f.minWidth;
  if (f.minHeight > 0) out.minHeight = f.minHeight;
  if (kind === "photo" && f.orientation !== "all") out.orientation = f.orientation;
  if (kind === "photo" && f.color !== "") out.color = f.color;
  if (kind === "video" && f.videoType !== "all") out.videoType = f.videoType;
  return out;
}

export function passesLoadedFilters(item: StockItem, f: LoadedFilters): boolean {
  if (f.aspectRatio !== "all") {
    if (!(item.width > 0 && item.height > 0)) return false;
    if (f.aspectRatio === "horizontal" && !(item.width > item.height)) return false;
    if (f.aspectRatio === "vertical" && !(item.width < item.height)) return false;
    if (f.aspectRatio.includes(":")) {
      const [a, b] = f.aspectRatio.split(":").map(Number);
      if (Math.abs(item.width / item.height / (a / b) - 1) > 0.01) return false;
    }
  }
  if (item.kind === "video" && (f.minDuration !== null || f.maxDuration !== null)) {
    const d = item.duration;
    if (d === null || !Number.isFinite(d)) return false;
    if (f.minDuration !== null && d < f.minDuration) return false;
    if (f.maxDuration !== null && d > f.maxDuration) return false;
  }
  return true;
}

// The filters form's one error: a maximum below the minimum.
export function loadedFiltersError(f: LoadedFilters): string | null {
  return f.minDuration !== null && f.maxDuration !== null && f.maxDuration < f.minDuration ? "Maximum length must be at least the minimum." : null;
}

// The filters button's count: what the service is sent plus the page's own filters in use.
export function activeFilterCount(f: StockFilters, loaded: LoadedFilters, kind: StockKind): number {
  const own = [loaded.aspectRatio !== "all", kind === "video" && loaded.minDuration !== null, kind === "video" && loaded.maxDuration !== null];
  return Object.keys(sentFilters(f, kind)).length + own.filter(Boolean).length;
}

// A whole-number field of the form: empty (or not a number) is "any", others clamp into range.
export function wholeField(text: string, max: number): number | null {
  const n = Number(text.trim());
  return text.trim() === "" || !Number.isFinite(n) ? null : Math.min(max, Math.max(0, Math.round(n)));
}

// The line over the results while the page's filters hide some, and the empty state's text.
export function resultsLine(s: Pick<StockState, "items" | "loading" | "initialized" | "hasMore" | "loadedFilters" | "kind">, shown: number): { count: string | null; empty: string | null } {
  const own = s.loadedFilters.aspectRatio !== "all" || (s.kind === "video" && (s.loadedFilters.minDuration !== null || s.loadedFilters.maxDuration !== null));
  const count = own && shown > 0 ? `${shown} of ${s.items.length} loaded results match` : null;
  if (shown > 0) return { count, empty: null };
  if (s.loading) return { count, empty: "Searching Pixabay…" };
  if (!s.initialized) return { count, empty: null };
  if (s.items.length === 0) return { count, empty: "No results. Try another search." };
  return { count, empty: `No loaded matches. ${s.hasMore ? "Load more or adjust filters." : "Adjust filters or try another search."}` };
}

const isItem = (v: unknown): v is StockItem =>
  typeof v === "object" && v !== null && typeof (v as StockItem).id === "number" && ((v as StockItem).kind === "photo" || (v as StockItem).kind === "video");

export class StockMediaStore {
  readonly $state = atom<StockState>({
    kind: "photo", category: null, query: "", items: [], page: 0, expiresAt: 0, hasMore: false, importing: false, loading: false, initialized: false, error: null,
    selectedId: null, requestId: 0, filters: DEFAULT_STOCK_FILTERS, loadedFilters: DEFAULT_LOADED_FILTERS,
  });

  constructor(private readonly now: () => number = Date.now) {}

  get state(): StockState {
    return this.$state.get();
  }

  shown(): StockItem[] {
    return this.state.items.filter((i) => passesLoadedFilters(i, this.state.loadedFilters));
  }

  expired(): boolean {
    return this.state.initialized && this.state.expiresAt > 0 && this.now() >= this.state.expiresAt;
  }

  async search(query = this.state.query, page = 1): Promise<void> {
    const q = query.trim().slice(0, MAX_QUERY);
    const requestId = this.state.requestId + 1;
    this.patch({ query: q, requestId, loading: true, error: null, ...(page === 1 ? { items: [], selectedId: null, page: 0 } : {}) });
    const s = this.state;
    try {
      const answer = (await invoke("search_stock_media", { query: q, kind: s.kind, category: s.category, page, filters: sentFilters(s.filters, s.kind) })) as {
        items?: unknown[];
        page?: number;
        hasMore?: boolean;
        expiresAt?: number;
      };
      if (this.state.requestId !== requestId) return;
      const incoming = (answer.items ?? []).filter(isItem);
      const held = new Set(this.state.items.map((i) => i.id));
      const items = page === 1 ? incoming : [...this.state.items, ...incoming.filter((i) => !held.has(i.id))];
      const expires = typeof answer.expiresAt === "number" ? answer.expiresAt : 0;
      const expiresAt = page === 1 ? expires : Math.min(this.state.expiresAt || expires, expires || this.state.expiresAt);
      this.patch({ items, page, expiresAt, hasMore: answer.hasMore === true && page < LAST_PAGE_WITH_MORE, loading: false, initialized: true });
      this.keepSelection();
    } catch (error) {
      if (this.state.requestId !== requestId) return;
      const text = errorText(error);
      log.error("stock search failed", { error: text });
      this.patch({ loading: false, initialized: true, error: text });
    }
  }

  loadMore(): Promise<void> {
    if (!this.state.hasMore || this.state.loading) return Promise.resolve();
    return this.search(this.state.query, this.state.page + 1);
  }

  // Searches again only when what the service is sent changed; the page's own filters just
  // filter what is loaded.
  async applyFilters(filters: StockFilters, loaded: LoadedFilters, query = this.state.query): Promise<void> {
    const before = JSON.stringify(sentFilters(this.state.filters, this.state.kind));
    const changed = before !== JSON.stringify(sentFilters(filters, this.state.kind)) || query.trim().slice(0, MAX_QUERY) !== this.state.query;
    this.patch({ filters, loadedFilters: loaded });
    if (changed) await this.search(query);
    else this.keepSelection();
  }

  // A first page of one kind and category, as an agent browses.
  searchFor(kind: StockKind, category: string | null, query: string): Promise<void> {
    this.patch({ kind, category });
    return this.search(query);
  }

  setKind(kind: StockKind): Promise<void> {
    this.patch({ kind });
    return this.search();
  }

  setCategory(category: string | null): Promise<void> {
    this.patch({ category });
    return this.search();
  }

  // One import at a time; `importing` shows while it runs.
  async importOne<T>(run: () => Promise<T>): Promise<T> {
    if (this.state.importing) throw new Error("A stock import is already running.");
    this.patch({ importing: true });
    try {
      return await run();
    } finally {
      this.patch({ importing: false });
    }
  }

  // Expired links are searched for again instead of used; true when that happened.
  refreshIfExpired(): boolean {
    if (!this.expired()) return false;
    void this.search();
    return true;
  }

  select(id: number | null): void {
    this.patch({ selectedId: id });
  }

  // The selection stays while it passes the page's filters, else moves to the first that does.
  private keepSelection(): void {
    const shown = this.shown();
    const id = this.state.selectedId;
    if (id !== null && shown.some((i) => i.id === id)) return;
    this.patch({ selectedId: shown[0]?.id ?? null });
  }

  private patch(change: Partial<StockState>): void {
    this.$state.set({ ...this.$state.get(), ...change });
  }
}
