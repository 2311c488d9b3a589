// The stock media filters: those the service is sent with the search, and the page's own, which
// only filter what is loaded. The form edits a copy; "Apply filters" hands both to the store.
import { useState } from "preact/hooks";
import {
  ASPECT_RATIOS,
  DEFAULT_LOADED_FILTERS,
  DEFAULT_STOCK_FILTERS,
  loadedFiltersError,
  wholeField,
  type AspectRatio,
  type LoadedFilters,
  type StockFilters,
  type StockKind,
} from "../library/stock_media";

export const STOCK_COLORS = ["grayscale", "transparent", "red", "orange", "yellow", "green", "turquoise", "blue", "lilac", "pink", "white", "gray", "black", "brown"];
const RATIO_LABELS: Record<string, string> = { all: "Any ratio", horizontal: "Landscape", vertical: "Portrait" };
const MAX_SIDE = 20000;
const MAX_LENGTH = 86400;
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const shown = (n: number | null) => (n === null ? "" : String(n));

function Choice<T extends string>({ label, value, options, set }: { label: string; value: T; options: readonly (readonly [T, string])[]; set: (v: T) => void }) {
  return (
    <label>
      {label}
      <select value={value} onChange={(e) => set(e.currentTarget.value as T)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

function Whole({ label, value, max, set }: { label: string; value: number | null; max: number; set: (v: number | null) => void }) {
  return (
    <label>
      {label}
      <input type="number" min={0} max={max} step={1} placeholder="Any" value={shown(value)} onChange={(e) => set(wholeField(e.currentTarget.value, max))} />
    </label>
  );
}

export function StockFiltersForm({ kind, filters, loaded, apply }: { kind: StockKind; filters: StockFilters; loaded: LoadedFilters; apply: (f: StockFilters, l: LoadedFilters) => void }) {
  const [f, setF] = useState(filters);
  const [l, setL] = useState(loaded);
  const error = kind === "video" ? loadedFiltersError(l) : null;
  // Functional updates: several changes may arrive before the form draws again.
  const patch = (change: Partial<StockFilters>) => setF((prev) => ({ ...prev, ...change }));
  const patchLoaded = (change: Partial<LoadedFilters>) => setL((prev) => ({ ...prev, ...change }));
  return (
    <form
      class="stock-filters"
      aria-label="Stock filters"
      onSubmit={(e) => {
        e.preventDefault();
        if (!error) apply(f, l);
      }}
    >
      <Choice label="Sort" value={f.order} options={[["popular", "Popular"], ["latest", "Latest"]]} set={(order) => patch({ order })} />
      {kind === "photo" ? (
        <>
          <Choice label="Orientation" value={f.orientation} options={[["all", "Any orientation"], ["horizontal", "Horizontal"], ["vertical", "Vertical"]]} set={(orientation) => patch({ orientation })} />
          <Choice label="Color" value={f.color} options={[["", "Any color"], ...STOCK_COLORS.map((c) => [c, capital(c)] as const)]} set={(color) => patch({ color })} />
        </>
      ) : (
        <Choice label="Video type" value={f.videoType} options={[["all", "All videos"], ["film", "Film"], ["animation", "Animation"]]} set={(videoType) => patch({ videoType })} />
      )}
      <Whole label="Min. source width" value={f.minWidth || null} max={MAX_SIDE} set={(v) => patch({ minWidth: v ?? 0 })} />
      <Whole label="Min. source height" value={f.minHeight || null} max={MAX_SIDE} set={(v) => patch({ minHeight: v ?? 0 })} />
      <label>
        <input type="checkbox" checked={f.editorsChoice} onChange={(e) => patch({ editorsChoice: e.currentTarget.checked })} />
        Editor’s Choice
      </label>
      {kind === "photo" && <p class="hint">Photo imports are limited to 1280px on the longest edge.</p>}
      <Choice<AspectRatio> label="Aspect ratio" value={l.aspectRatio} options={ASPECT_RATIOS.map((r) => [r, RATIO_LABELS[r] ?? r] as const)} set={(aspectRatio) => patchLoaded({ aspectRatio })} />
      {kind === "video" && (
        <>
          <Whole label="Min. length" value={l.minDuration} max={MAX_LENGTH} set={(minDuration) => patchLoaded({ minDuration })} />
          <Whole label="Max. length" value={l.maxDuration} max={MAX_LENGTH} set={(maxDuration) => patchLoaded({ maxDuration })} />
          <p class="hint">Applies to fetched media only. Load more to find more matches.</p>
        </>
      )}
      {error && (
        <p class="asset-error" role="alert">
          {error}
        </p>
      )}
      <button type="button" onClick={() => apply(DEFAULT_STOCK_FILTERS, DEFAULT_LOADED_FILTERS)}>
        Reset filters
      </button>
      <button type="submit" disabled={error !== null}>
        Apply filters
      </button>
    </form>
  );
}
