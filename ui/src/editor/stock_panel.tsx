// The stock media panel: photos and videos searched through the account service, and the 3D
// model browser of the free model library, each with its cards and a details drawer.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { errorText, invoke } from "../bridge";
import { addCountedStockMedia, addStockModelToProject, type Placement } from "../library/add_asset";
import { LazyImage } from "../library/lazy_frame";
import { activeFilterCount, MAX_QUERY, resultsLine, STOCK_CATEGORIES, type StockItem, type StockKind, type StockMediaStore } from "../library/stock_media";
import { categoryTree, chosenVariant, downloadProgress, modelCountLine, modelPageUrl, shownModels, variantLabel, type ModelVariant, type StockModel, type StockModelStore } from "../library/stock_models";
import { raiseNotice } from "../notices";
import { ModelPreviewDialog } from "./model_preview_dialog";
import { services } from "../services";
import { logDialogControls } from "./screen_log";
import { startCardDrag } from "./card_drag";
import { CardDragGhost } from "./card_drag_ghost";
import { closeDocument, openImageDocument, openVideoDocument } from "../document_actions";
import { adoptNewProject } from "../project/project_actions";
import { Dialog } from "./dialog_frame";
import { RowMenu, type OpenMenu } from "./row_menu_view";
import { StockFiltersForm } from "./stock_filters_form";

const TARGET = "quorvane::ui::stock";
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

// In the user's browser; a failure is a notice with `failure` or the opener's own text.
function openInBrowser(url: string, failure?: string): void {
  invoke("plugin:opener|open_url", { url }).catch((error) => raiseNotice({ severity: "error", title: failure ?? errorText(error), target: TARGET }));
}

function Link({ url, label, failure }: { url: string; label: string; failure?: string }) {
  return (
    <button type="button" class="link-button" onClick={() => openInBrowser(url, failure)}>
      {label}
    </button>
  );
}

// Adds a stock item where it was dropped (or on top of the root). Expired links are searched for
// again instead; a drop then asks for the drag to be repeated.
async function addMedia(store: StockMediaStore, item: StockItem, at: Placement, dropped: boolean): Promise<void> {
  if (store.refreshIfExpired()) {
    if (dropped) raiseNotice({ severity: "info", title: "Refreshing expired stock results. Drag the media again.", target: TARGET });
    return;
  }
  try {
    await store.importOne(() => addCountedStockMedia(services.analytics, services.editor, item, { at, openAsProject }));
  } catch (error) {
    raiseNotice({ severity: "error", title: errorText(error), target: TARGET });
  }
}

// Stock media without a canvas opens as a project of its own.
const openAsProject = {
  open: async (path: string, kind: StockKind) => void (kind === "video" ? await openVideoDocument(path) : await openImageDocument(path)),
  record: (name: string) => adoptNewProject(name, "media"),
  close: closeDocument,
};

// The full-size preview: the largest picture the results link to, or the video playing.
function FullPreview({ item, close }: { item: StockItem; close: () => void }) {
  return (
    <Dialog title={item.title || "Stock preview"} testid="stock-full-preview" onClose={close} wide>
      {item.kind === "photo" ? <img class="stock-full" src={item.downloadUrl || item.previewUrl} alt="" /> : <video class="stock-full" src={item.downloadUrl} poster={item.thumbnailUrl} controls autoplay />}
      <p>
        {item.creator} · {item.width} × {item.height}
        {item.duration !== null ? ` · ${item.duration}s` : ""}
      </p>
      <button type="button" onClick={close}>
        Close
      </button>
    </Dialog>
  );
}

function MediaDrawer({ store, item, preview }: { store: StockMediaStore; item: StockItem; preview: () => void }) {
  const { importing } = useStore(store.$state);
  return (
    <section class="asset-drawer" data-testid="stock-drawer" aria-label="Stock preview">
      <h3>{item.title}</h3>
      {item.kind === "photo" ? <img src={item.previewUrl || item.thumbnailUrl} alt="" onDblClick={preview} /> : <video src={item.downloadUrl} poster={item.thumbnailUrl} controls onDblClick={preview} />}
      <p>
        {item.creator} · {item.width} × {item.height}
        {item.duration !== null ? ` · ${item.duration}s` : ""}
      </p>
      <button type="button" disabled={importing} onClick={() => void addMedia(store, item, null, false)}>
        Add to project
      </button>
      {item.sourceUrl.startsWith("https://") && <Link url={item.sourceUrl} label="View source ↗" />}
    </section>
  );
}

function MediaBrowser({ store }: { store: StockMediaStore }) {
  const state = useStore(store.$state);
  const [query, setQuery] = useState(state.query);
  const [filtering, setFiltering] = useState(false);
  const [full, setFull] = useState<StockItem | null>(null);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  useEffect(() => {
    if (!state.initialized || store.expired()) void store.search();
  }, [state.kind]);
  const shown = store.shown();
  const current = shown.find((i) => i.id === state.selectedId);
  const line = resultsLine(state, shown.length);
  const active = activeFilterCount(state.filters, state.loadedFilters, state.kind);
  // Preview on expired results searches again instead.
  const preview = (item: StockItem) => store.refreshIfExpired() || setFull(item);
  const openMenu = (e: MouseEvent, item: StockItem) => {
    e.preventDefault();
    store.select(item.id);
    const entries = [
      { label: "Add to project", run: () => addMedia(store, item, null, false) },
      { label: "Preview", run: () => preview(item) },
      ...(item.sourceUrl.startsWith("https://") ? [{ label: "View source ↗", run: () => openInBrowser(item.sourceUrl) }] : []),
    ];
    setMenu({ x: e.clientX, y: e.clientY, entries });
  };
  const drag = (e: MouseEvent, item: StockItem) =>
    startCardDrag(e, { label: item.title, toStack: true, drop: (at) => void (store.state.importing || addMedia(store, item, at, true)) });
  return (
    <div aria-label="Stock media library">
      <select aria-label="Category" value={state.category ?? ""} onChange={(e) => void store.setCategory(e.currentTarget.value || null)}>
        <option value="">All categories</option>
        {STOCK_CATEGORIES.map((c) => (
          <option key={c} value={c}>
            {capital(c)}
          </option>
        ))}
      </select>
      <form onSubmit={(e) => (e.preventDefault(), void store.search(query))}>
        <input type="search" maxLength={MAX_QUERY} placeholder={`search ${state.kind}s…`} value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
      </form>
      <button type="button" aria-expanded={filtering} onClick={() => setFiltering(!filtering)}>
        Filters{active > 0 ? ` (${active})` : ""}
      </button>
      {filtering && (
        <StockFiltersForm
          key={state.kind}
          kind={state.kind}
          filters={state.filters}
          loaded={state.loadedFilters}
          apply={(f, l) => {
            setFiltering(false);
            void store.applyFilters(f, l, query);
          }}
        />
      )}
      {state.error ? (
        <p class="asset-error">
          {state.error}
          <button type="button" onClick={() => void (state.items.length > 0 ? store.loadMore() : store.search())}>
            Retry
          </button>
        </p>
      ) : (
        (line.empty ?? line.count) && <p role="status">{line.empty ?? line.count}</p>
      )}
      <ul class="asset-grid" aria-label="Stock results">
        {shown.map((i) => (
          <li key={i.id}>
            <button
              type="button"
              class="asset-card"
              data-stock={i.id}
              aria-pressed={state.selectedId === i.id}
              onClick={() => store.select(i.id)}
              onDblClick={() => preview(i)}
              onContextMenu={(e) => openMenu(e, i)}
              onMouseDown={(e) => drag(e, i)}
              onDragStart={(e) => e.preventDefault()}
            >
              <LazyImage root=".library-panel" src={i.thumbnailUrl} />
              <strong>{i.title}</strong>
              <span>
                {i.width} × {i.height}
                {i.kind === "video" && i.duration !== null ? ` · ${i.duration}s` : ""}
              </span>
            </button>
          </li>
        ))}
      </ul>
      {state.hasMore && (
        <button type="button" disabled={state.loading} onClick={() => void store.loadMore()}>
          Load more
        </button>
      )}
      {current && <MediaDrawer store={store} item={current} preview={() => preview(current)} />}
      {full && <FullPreview item={full} close={() => setFull(null)} />}
      {menu && <RowMenu menu={menu} close={() => setMenu(null)} />}
      <footer>
        <Link url="https://pixabay.com/" label="Photos & videos provided by Pixabay ↗" />
        <Link url="https://pixabay.com/service/license-summary/" label="License ↗" />
      </footer>
    </div>
  );
}

// The store keeps the download's failure on show; other refusals are notices.
async function addModel(store: StockModelStore, model: StockModel, resolution: string): Promise<void> {
  try {
    await addStockModelToProject(services.editor, model, () => store.download(model.id, resolution));
  } catch (error) {
    if (store.$download.get()?.error == null) raiseNotice({ severity: "error", title: errorText(error), target: TARGET });
  }
}

// A model card dropped on the canvas: its default package, unless a download is running.
async function dropModel(store: StockModelStore, model: StockModel): Promise<void> {
  const running = store.$download.get();
  if (running && running.error === null) return;
  try {
    const pick = chosenVariant(await store.variantsOf(model.id));
    await addModel(store, model, pick.resolution);
  } catch (error) {
    raiseNotice({ severity: "error", title: errorText(error), target: TARGET });
  }
}

function ModelDrawer({ store, model }: { store: StockModelStore; model: StockModel }) {
  const [variants, setVariants] = useState<ModelVariant[] | null | string>(null);
  const [chosen, setChosen] = useState<string | undefined>(undefined);
  const download = useStore(store.$download);
  const [previewing, setPreviewing] = useState(false);
  const doc = useStore(services.editor.$document);
  useEffect(() => {
    let live = true;
    setVariants(null);
    store.variantsOf(model.id).then(
      (v) => live && setVariants(v),
      (e) => live && setVariants(errorText(e)),
    );
    return () => void (live = false);
  }, [model.id]);
  const pick = Array.isArray(variants) && variants.length > 0 ? chosenVariant(variants, chosen) : null;
  return (
    <section class="asset-drawer" data-testid="stock-model-drawer" aria-label={model.title}>
      <h3>{model.title}</h3>
      {model.thumbnailUrl && <img src={model.thumbnailUrl} alt="" />}
      <button type="button" onClick={() => setPreviewing(true)}>
        3D preview
      </button>
      {previewing && <ModelPreviewDialog source={{ kind: "stock", id: model.id }} title={model.title} credit={`By ${model.creator} · Poly Haven · CC0`} close={() => setPreviewing(false)} />}
      <p>{model.description}</p>
      <p>
        By {model.creator} · CC0{model.polycount !== undefined ? ` · ${model.polycount} polygons` : ""}
      </p>
      {variants === null ? (
        <p>Loading packages…</p>
      ) : typeof variants === "string" ? (
        <p class="asset-error">{variants}</p>
      ) : pick === null ? (
        <p>No supported model package is available.</p>
      ) : (
        <select aria-label="Resolution" value={pick.resolution} onChange={(e) => setChosen(e.currentTarget.value)}>
          {variants.map((v) => (
            <option key={v.resolution} value={v.resolution}>
              {variantLabel(v)}
            </option>
          ))}
        </select>
      )}
      {download && download.id === model.id && (
        <p role="status">
          {download.error ?? downloadProgress(download.downloaded, download.total)}
          <button type="button" onClick={() => store.cancel()}>
            {download.error ? "Dismiss" : "Cancel"}
          </button>
        </p>
      )}
      <Link url={modelPageUrl(model.id)} label="View source ↗" failure="Could not open Poly Haven." />
      {doc.source === null ? (
        <p>Open a project to add an asset.</p>
      ) : (
        pick !== null && (
          <button type="button" disabled={download !== null && download.error === null} onClick={() => void addModel(store, model, pick.resolution)}>
            Add to project
          </button>
        )
      )}
    </section>
  );
}

function ModelBrowser({ store }: { store: StockModelStore }) {
  const state = useStore(store.$state);
  const [query, setQuery] = useState(state.query);
  useEffect(() => {
    if (!state.initialized) void store.load();
  }, []);
  const tree = categoryTree(state.catalog, state.results);
  const shown = shownModels(state.results, state.category, state.limit);
  const inCategory = shownModels(state.results, state.category, Infinity).length;
  const current = shown.find((m) => m.id === state.selectedId);
  return (
    <div aria-label="Stock models library">
      <select aria-label="Model category" value={state.category} onChange={(e) => store.setCategory(e.currentTarget.value)}>
        {tree.map((n) => (
          <option key={n.path} value={n.path} disabled={n.disabled}>
            {"  ".repeat(Math.max(0, n.depth - 1)) + n.label}
          </option>
        ))}
      </select>
      <form onSubmit={(e) => (e.preventDefault(), void store.search(query))}>
        <input type="search" maxLength={MAX_QUERY} placeholder="search all 3D models…" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
      </form>
      {state.error ? (
        <p class="asset-error">
          {state.error}
          <button type="button" onClick={() => void store.search(query)}>
            Retry search
          </button>
        </p>
      ) : state.loading ? (
        <p>{state.initialized ? "Searching Poly Haven…" : "Loading Poly Haven…"}</p>
      ) : state.initialized && shown.length === 0 ? (
        <p>No models match {state.category ? "this category" : "your search"}.</p>
      ) : (
        <p>{modelCountLine(shown.length, inCategory, state.query)}</p>
      )}
      <ul class="asset-grid" aria-label="Stock models">
        {shown.map((m) => (
          <li key={m.id}>
            <button
              type="button"
              class="asset-card"
              data-model={m.id}
              aria-pressed={state.selectedId === m.id}
              onClick={() => store.select(m.id)}
              onMouseDown={(e) => startCardDrag(e, { label: m.title, toStack: false, drop: () => void dropModel(store, m) })}
              onDragStart={(e) => e.preventDefault()}
            >
              {m.thumbnailUrl && <LazyImage root=".library-panel" src={m.thumbnailUrl} />}
              <strong>{m.title}</strong>
            </button>
          </li>
        ))}
      </ul>
      {shown.length < inCategory && (
        <button type="button" onClick={() => store.loadMore()}>
          Load more
        </button>
      )}
      {current && <ModelDrawer store={store} model={current} />}
      <footer>
        <Link url="https://polyhaven.com/models" label="3D models provided by Poly Haven ↗" failure="Could not open Poly Haven." />
      </footer>
    </div>
  );
}

export function StockPanel({ media, models, close }: { media: StockMediaStore; models: StockModelStore; close: () => void }) {
  const state = useStore(media.$state);
  const modelState = useStore(models.$state);
  // The photo and video tabs follow the store's kind, which an agent's browse may change too.
  const [onModels, setOnModels] = useState(false);
  const tab: StockKind | "models" = onModels ? "models" : state.kind;
  useEffect(() => logDialogControls("stock-panel"), [state, modelState, tab]);
  const choose = (t: StockKind | "models") => {
    setOnModels(t === "models");
    if (t !== "models" && t !== state.kind) void media.setKind(t);
  };
  return (
    <aside class="panel library-panel stock-panel" data-testid="stock-panel" aria-label="stock media">
      <div class="panel-header">
        <h2>stock media</h2>
        <button type="button" aria-label="Close" onClick={close}>
          ×
        </button>
      </div>
      <div class="asset-tabs" role="tablist">
        {(
          [
            ["photo", "Photos"],
            ["video", "Videos"],
            ["models", "3D models"],
          ] as const
        ).map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => choose(id)}>
            {label}
          </button>
        ))}
      </div>
      {tab === "models" ? <ModelBrowser store={models} /> : <MediaBrowser store={media} />}
      <CardDragGhost />
    </aside>
  );
}
