// The assets panel: the built-in shapes and logos and the user's own library, by source,
// category, search, type and order, with a drawer that adds a library picture to the project or
// removes it from the library.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, invoke } from "../bridge";
import { addedMediaKind, addUserAssetToProject } from "../library/add_asset";
import { $replaceTarget, addBuiltinAssetToProject, type MeshTarget } from "../library/add_builtin";
import { ASSET_SOURCE_TABS, ASSET_TYPES, assetFooter, DEFAULT_ASSET_FILTER, filtersLabel, listAssets, type AssetFilter, type ListedAsset } from "../library/asset_panel";
import { backendLogoId, BUILTIN_ASSETS, BUILTIN_CATEGORIES, logoOf } from "../library/builtin_assets";
import type { UserAssetStore } from "../library/user_assets";
import { raiseNotice } from "../notices";
import { useLibraryPreview } from "../library/scene3d_previews";
import { services } from "../services";
import { startCardDrag } from "./card_drag";
import { CardDragGhost } from "./card_drag_ghost";
import { ModelPreviewDialog } from "./model_preview_dialog";
import { logDialogControls } from "./screen_log";

const TARGET = "quorvane::ui::assets";
const keyOf = (l: ListedAsset) => `${l.from}:${l.asset.id}`;
const IMPORT_FILTER = {
  name: "Assets",
  extensions: ["png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "svg", "svgz", "mp4", "mov", "mkv", "m4v", "avi", "webm", "glb", "gltf", "obj"],
};

// The chosen files go to "My assets" with the search and type cleared.
async function importAssets(store: UserAssetStore, show: (f: AssetFilter) => void, filter: AssetFilter): Promise<void> {
  const chosen = await invoke<unknown>("plugin:dialog|open", { title: "Import assets", multiple: true, filters: [IMPORT_FILTER] });
  const paths = Array.isArray(chosen) ? chosen.filter((p): p is string => typeof p === "string") : typeof chosen === "string" ? [chosen] : [];
  if (paths.length === 0) return;
  show({ ...filter, source: "mine", search: "", type: "all" });
  await store.add(paths);
}

function ShapePreview({ kind, id }: { kind: "shape" | "logo"; id: string }) {
  const preview = useLibraryPreview(kind, id);
  if (preview.state === "ready") return <img class="asset-preview" alt="" width={160} height={160} src={`data:image/png;base64,${preview.text}`} />;
  return <p class="asset-preview">{preview.state === "failed" ? "Preview unavailable" : "Rendering preview…"}</p>;
}

// A built-in shape or extruded logo as the 3D preview opens it.
function previewSource(listed: ListedAsset): { kind: "shape" | "logo"; id: string } | null {
  if (listed.from !== "builtin") return null;
  if (listed.asset.format === "shape") return { kind: "shape", id: listed.asset.id };
  return listed.asset.format === "svg3d" ? { kind: "logo", id: backendLogoId(listed.asset.id.replace(/-svg3d$/, "")) } : null;
}

// "Add to project" (or "Replace model" while a 3D scene's mesh waits for one), from the drawer or a
// card dropped on the canvas.
async function addListed(listed: ListedAsset, target: MeshTarget | null = null): Promise<void> {
  try {
    if (listed.from === "user") await services.analytics.countedImport(addedMediaKind, () => addUserAssetToProject(services.editor, listed.asset), { code: "decode" });
    else await addBuiltinAssetToProject(services.editor, listed.asset.id, { target: target ?? undefined });
    if (target) $replaceTarget.set(null);
  } catch (error) {
    raiseNotice({ severity: "error", title: errorText(error), target: listed.from === "user" ? TARGET : "quorvane::ui::bundled" });
  }
}

function Drawer({ store, listed }: { store: UserAssetStore; listed: ListedAsset }) {
  const doc = useStore(services.editor.$document);
  const target = useStore($replaceTarget);
  const logo = listed.from === "builtin" ? logoOf(listed.asset) : undefined;
  const [previewing, setPreviewing] = useState(false);
  const source = previewSource(listed);
  // The drawer follows a long grid: it comes into view when a card is chosen.
  const drawer = useRef<HTMLElement>(null);
  useEffect(() => drawer.current?.scrollIntoView?.({ block: "nearest" }), [listed.asset.id]);
  return (
    <section class="asset-drawer" data-testid="asset-drawer" aria-label={listed.asset.title} ref={drawer}>
      <h3>{listed.asset.title}</h3>
      {source && <ShapePreview kind={source.kind} id={source.id} />}
      {logo && listed.from === "builtin" && listed.asset.format === "svg" && (
        <img class="asset-preview" alt="" width={160} height={160} src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(logo.svg)}`} />
      )}
      <p>{listed.from === "user" ? listed.asset.filename : listed.asset.description}</p>
      {source && (
        <button type="button" onClick={() => setPreviewing(true)}>
          3D preview
        </button>
      )}
      {source && previewing && <ModelPreviewDialog source={source} title={listed.asset.title} credit="quorvane built-in asset" close={() => setPreviewing(false)} />}
      {doc.source === null ? (
        <p>Open a project to add an asset.</p>
      ) : (
        <button type="button" disabled={target !== null && (listed.from === "user" || listed.asset.format === "svg")} onClick={() => void addListed(listed, target)}>
          {target ? "Replace model" : "Add to project"}
        </button>
      )}
      {listed.from === "user" && (
        <button type="button" onClick={() => void store.remove(listed.asset.id)}>
          Remove from library
        </button>
      )}
    </section>
  );
}

export function AssetsPanel({ store, close }: { store: UserAssetStore; close: () => void }) {
  const state = useStore(store.$state);
  const [filter, setFilter] = useState<AssetFilter>(DEFAULT_ASSET_FILTER);
  const [selected, setSelected] = useState<string | null>(null);
  useEffect(() => {
    if (!state.initialized) void store.load();
    // A replacement asked for lasts while the panel is open.
    return () => $replaceTarget.set(null);
  }, []);
  const patch = (change: Partial<AssetFilter>) => setFilter({ ...filter, ...change });
  const shown = listAssets(BUILTIN_ASSETS, state.assets, filter);
  const current = shown.find((l) => keyOf(l) === selected);
  useEffect(() => logDialogControls("assets-panel"), [state, filter, selected]);
  return (
    <aside class="panel library-panel assets-panel" data-testid="assets-panel" aria-label="assets">
      <div class="panel-header">
        <h2>assets</h2>
        <button type="button" aria-label="Close" onClick={close}>
          ×
        </button>
      </div>
      <div class="asset-tabs" role="tablist">
        {ASSET_SOURCE_TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={filter.source === id} onClick={() => patch({ source: id })}>
            {label}
          </button>
        ))}
      </div>
      <select aria-label="Category" disabled={filter.source === "mine"} value={filter.category ?? ""} onChange={(e) => patch({ category: e.currentTarget.value || null })}>
        <option value="">All categories</option>
        {BUILTIN_CATEGORIES.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
      <input type="search" placeholder="search assets" aria-label="search assets" value={filter.search} onInput={(e) => patch({ search: e.currentTarget.value })} />
      <button type="button" disabled={state.busy} onClick={() => void importAssets(store, setFilter, filter)}>
        Import assets…
      </button>
      <details>
        <summary>{filtersLabel(filter)}</summary>
        <select aria-label="Type" value={filter.type} onChange={(e) => patch({ type: e.currentTarget.value as AssetFilter["type"] })}>
          {ASSET_TYPES.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
        <select aria-label="Sort" value={filter.sort} onChange={(e) => patch({ sort: e.currentTarget.value as AssetFilter["sort"] })}>
          <option value="newest">Newest first</option>
          <option value="name">Name</option>
        </select>
        <button type="button" onClick={() => patch({ type: "all", sort: "newest" })}>
          Reset
        </button>
      </details>
      {state.loading && !state.initialized ? (
        <p>Loading assets…</p>
      ) : state.error ? (
        <p class="asset-error">
          {state.error}
          <button type="button" onClick={() => void store.retry()}>
            Retry
          </button>
        </p>
      ) : null}
      {shown.length === 0 && state.initialized ? (
        <p>
          No assets match your search.
          <button type="button" onClick={() => setFilter(DEFAULT_ASSET_FILTER)}>
            Clear filters
          </button>
        </p>
      ) : (
        <ul class="asset-grid" aria-label="Assets library">
          {shown.map((l) => (
            <li key={keyOf(l)}>
              <button
                type="button"
                class="asset-card"
                data-asset={keyOf(l)}
                aria-pressed={selected === keyOf(l)}
                onClick={() => setSelected(selected === keyOf(l) ? null : keyOf(l))}
                onMouseDown={(e) => startCardDrag(e, { label: l.asset.title, toStack: false, drop: () => void addListed(l) })}
                onDragStart={(e) => e.preventDefault()}
              >
                {l.from === "user" && l.asset.thumbnailUrl ? <img src={l.asset.thumbnailUrl} alt="" /> : null}
                <strong>{l.asset.title}</strong>
              </button>
            </li>
          ))}
        </ul>
      )}
      {current && <Drawer store={store} listed={current} />}
      <footer>{assetFooter(shown.length)}</footer>
      <CardDragGhost />
    </aside>
  );
}
