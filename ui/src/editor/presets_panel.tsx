// The presets panel: the library and the user's own presets with their filters, a details
// drawer with Apply, Duplicate, Edit and Delete, and the form that saves the current stack or
// edits a user preset.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { assetUrl, createLogger, errorText, invoke } from "../bridge";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { categoryTabs, countNotice, emptyStateText, filterPresets, footerText, initialSource, presetDetails, SOURCE_TABS, type PresetSource } from "../presets/panel_state";
import { isSmartPreset, type EffectPreset } from "../presets/records";
import type { PresetStore } from "../presets/preset_store";
import { PresetPreviews, webpFrameCount } from "../presets/previews";
import { openPresetDemo } from "../presets/demo";
import { demoCredit, demoPhoto } from "../presets/demo_photos";
import { renderPresetOnCanvas } from "../presets/canvas_preview";
import { LazyFrame } from "../library/lazy_frame";
import { logDialogControls } from "./screen_log";
import { SmartPresetBuilder } from "./smart_preset_builder";

const TARGET = "quorvane::ui::presets";
const log = createLogger(TARGET);

// Thumbnails wait until playback has stopped.
const previews = new PresetPreviews(
  () =>
    new Promise<void>((resolve) => {
      const check = () => (services.playback.playing ? setTimeout(check, 250) : resolve());
      check();
    }),
);

// A preset's thumbnail, rendered by the backend in the queue (built-in presets too: the page
// bundles no pictures of its own) once its card comes near the view; a built-in one is released
// 15 s after its card leaves, a user preset's at once.
function Thumbnail({ preset }: { preset: EffectPreset }) {
  return (
    <LazyFrame root=".presets-panel" releaseMs={preset.builtin ? 15000 : 0}>
      <RenderedThumbnail presetId={preset.id} />
    </LazyFrame>
  );
}

function RenderedThumbnail({ presetId }: { presetId: string }) {
  const [url, setUrl] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setUrl(undefined);
    previews.thumbnail(presetId).then(
      (u) => live && setUrl(u),
      () => live && setUrl(null),
    );
    return () => void (live = false);
  }, [presetId]);
  if (url === undefined) return <span class="preset-thumb">Loading preview…</span>;
  if (url === null) return <span class="preset-thumb">Preview unavailable</span>;
  return <img class="preset-thumb" src={url} alt="" />;
}

// The drawer's large preview, rendered by the backend (animated for a preset with animation) and
// kept there across restarts; the page bundles no preview pictures of its own.
function LargePreview({ preset }: { preset: EffectPreset }) {
  const [url, setUrl] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setUrl(undefined);
    previews.preview(preset.id).then(
      (u) => live && setUrl(u),
      () => live && setUrl(null),
    );
    return () => void (live = false);
  }, [preset.id]);
  if (url === undefined) return <span class="preset-preview">Rendering preview…</span>;
  if (url === null) return <span class="preset-preview">Preview unavailable</span>;
  const shown = () => log.info("preset preview shown", { presetId: preset.id, frames: webpFrameCount(url), bytes: url.length });
  return <img class="preset-preview" data-testid="preset-preview" src={url} alt="" onLoad={shown} />;
}

// The preset's demo photograph as it is before the preset.
function DemoOriginal({ preset }: { preset: EffectPreset }) {
  const [url, setUrl] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setUrl(undefined);
    invoke<unknown>("get_preset_demo_path", { presetId: preset.id }).then(
      (path) => live && setUrl(typeof path === "string" && path !== "" ? assetUrl(path) : null),
      () => live && setUrl(null),
    );
    return () => void (live = false);
  }, [preset.id]);
  if (url === undefined) return <span class="preset-thumb">Loading preview…</span>;
  if (url === null) return <span class="preset-thumb">Preview unavailable</span>;
  return <img class="preset-thumb" data-testid="preset-original" src={url} alt="" />;
}

function notify(severity: "success" | "error", title: string): void {
  raiseNotice({ severity, title, target: TARGET });
}

const PRESET_FILTER = { name: "quorvane preset", extensions: ["qorpres"] };
const LEGACY_FILTER = { name: "quorvane preset (legacy)", extensions: ["json"] };

async function importPresets(store: PresetStore, showMine: () => void): Promise<void> {
  const path = await invoke<unknown>("plugin:dialog|open", { title: "Import preset", multiple: false, filters: [PRESET_FILTER, LEGACY_FILTER] });
  if (typeof path !== "string" || path === "") return;
  const imported = await store.importFromFile(path);
  if (imported.length === 0) return;
  notify("success", countNotice("Imported", imported.length));
  showMine();
}

async function exportUserPresets(store: PresetStore): Promise<void> {
  const ids = store.presets.filter((p) => !p.builtin).map((p) => p.id);
  if (ids.length === 0) return notify("error", "No user presets to export.");
  const path = await invoke<unknown>("plugin:dialog|save", { title: "Export presets", defaultPath: "quorvane-presets.qorpres", filters: [PRESET_FILTER] });
  if (typeof path !== "string" || path === "") return;
  const n = await store.exportToFile(path, ids);
  if (n > 0) notify("success", countNotice("Exported", n));
}

// Saves the current stack, or with `editing` changes that user preset's name, category and notes.
function SaveForm({ store, editing, close }: { store: PresetStore; editing?: EffectPreset; close: () => void }) {
  const [name, setName] = useState(editing?.name ?? "");
  const [category, setCategory] = useState(editing?.category ?? "");
  const [notes, setNotes] = useState(editing?.description ?? "");
  const [saving, setSaving] = useState(false);
  const title = editing ? "Edit Preset" : "Save Preset";
  const save = async () => {
    setSaving(true);
    const fields = { name, category: category.trim() || undefined, description: notes || undefined };
    const saved = editing ? await store.updatePreset(editing.id, { ...fields, category: category.trim(), description: notes }) : await store.saveCurrentStack(fields);
    setSaving(false);
    if (saved) {
      notify("success", editing ? "Preset updated" : `Saved preset "${saved.name}"`);
      close();
    }
  };
  return (
    <div class="preset-save-form" role="dialog" aria-label={title} data-testid="preset-save-form" style={{ width: "460px" }}>
      <h3>{title}</h3>
      <label>
        Name <input value={name} placeholder="Preset name" aria-label="Preset name" onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <label>
        Category <input value={category} onInput={(e) => setCategory(e.currentTarget.value)} />
      </label>
      <label>
        Notes <input value={notes} placeholder="optional" onInput={(e) => setNotes(e.currentTarget.value)} />
      </label>
      <button type="button" disabled={saving || name.trim() === ""} onClick={() => void save()}>
        {editing ? "Update" : "Save"}
      </button>
      <button type="button" disabled={saving} onClick={close}>
        Cancel
      </button>
    </div>
  );
}

// The preset rendered onto the open project's canvas at the current time, as a still.
function CanvasPreview({ preset }: { preset: EffectPreset }) {
  const [state, setState] = useState<"rendering" | "shown" | { error: string }>("rendering");
  const canvas = useRef<HTMLCanvasElement>(null);
  const render = async () => {
    setState("rendering");
    try {
      const image = await renderPresetOnCanvas(services.editor, preset, services.timeline.time);
      const c = canvas.current;
      if (!c) return;
      c.width = image.width;
      c.height = image.height;
      c.getContext("2d")?.putImageData(new ImageData(image.pixels, image.width, image.height), 0, 0);
      setState("shown");
    } catch (error) {
      setState({ error: errorText(error) });
    }
  };
  useEffect(() => void render(), [preset.id]);
  return (
    <div class="preset-canvas-preview" data-testid="preset-canvas-preview">
      <canvas ref={canvas} hidden={state !== "shown"} />
      {state === "rendering" && <p>Rendering canvas still…</p>}
      {typeof state === "object" && (
        <p class="asset-error">
          {state.error}
          <button type="button" onClick={() => void render()}>
            Retry preview
          </button>
        </p>
      )}
    </div>
  );
}

function Drawer({ store, preset, edit }: { store: PresetStore; preset: EffectPreset; edit: () => void }) {
  const doc = useStore(services.editor.$document);
  const d = presetDetails(preset);
  const [onCanvas, setOnCanvas] = useState(false);
  const [original, setOriginal] = useState(false);
  const photo = demoPhoto(preset.demoImage);
  const apply = () => {
    if (store.applyPreset(preset.id)) notify("success", `Applied "${preset.name}"`);
  };
  const duplicate = async () => {
    const copy = await store.duplicatePreset(preset.id);
    if (copy) notify("success", `Duplicated as "${copy.name}"`);
  };
  const remove = async () => {
    if (!window.confirm(`Delete "${preset.name}"? This can't be undone.`)) return;
    if (await store.deletePreset(preset.id)) notify("success", "Preset deleted");
  };
  return (
    <section class="preset-drawer" data-testid="preset-drawer" aria-label={preset.name}>
      <h3>{preset.name}</h3>
      <div class="asset-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={!onCanvas} onClick={() => setOnCanvas(false)}>
          Preview
        </button>
        <button type="button" role="tab" aria-selected={onCanvas} onClick={() => setOnCanvas(true)}>
          On canvas
        </button>
      </div>
      {onCanvas ? <CanvasPreview preset={preset} /> : original && photo ? <DemoOriginal preset={preset} /> : <LargePreview preset={preset} />}
      {photo && !onCanvas && (
        <p class="preset-demo">
          <button type="button" aria-pressed={original} onClick={() => setOriginal(!original)}>
            {original ? "Show result" : "Show original"}
          </button>
          <span class="preset-credit">{demoCredit(photo)}</span>
        </p>
      )}
      <p class="preset-chips">
        {d.chips.map((c) => (
          <span key={c} class="chip">
            {c}
          </span>
        ))}
      </p>
      <p>
        {d.category} · {d.layers}
        {d.loop ? ` · ${d.loop}` : ""}
        {d.created ? ` · ${d.created}` : ""}
      </p>
      {preset.description && <p>{preset.description}</p>}
      <button type="button" disabled={doc.source === null} onClick={apply}>
        Apply
      </button>
      {preset.builtin && (
        <button type="button" onClick={() => void openPresetDemo(preset.id)}>
          Open demo
        </button>
      )}
      <button type="button" onClick={() => void duplicate()}>
        Duplicate
      </button>
      {!preset.builtin && (
        <button type="button" onClick={edit}>
          Edit
        </button>
      )}
      {!preset.builtin && (
        <button type="button" onClick={() => void remove()}>
          Delete
        </button>
      )}
    </section>
  );
}

export function PresetsPanel({ store, close }: { store: PresetStore; close: () => void }) {
  const state = useStore(store.$state);
  const doc = useStore(services.editor.$document);
  const [selected, setSelected] = useState<string | null>(null);
  const [source, setSource] = useState<PresetSource>(() => initialSource(undefined));
  const [category, setCategory] = useState("all");
  const [search, setSearch] = useState("");
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState<EffectPreset | null>(null);
  const [building, setBuilding] = useState<string[] | null>(null);
  useEffect(() => {
    if (!state.initialized) void store.loadPresets();
  }, []);
  // Each new error is shown once as a notice.
  useEffect(() => {
    if (state.error) notify("error", state.error);
  }, [state.error]);
  const shown = filterPresets(state.presets, { source, category, search });
  const empty = emptyStateText(state, shown.length);
  const footer = footerText(shown.length, source);
  const current = state.presets.find((p) => p.id === selected);
  useEffect(() => logDialogControls("presets-panel"), [state, selected, source, category, search, saving, editing, building]);
  const stackEmpty = doc.items.filter((i) => !(i.locked && i.kind === "effect" && i.type === "image")).length === 0;
  return (
    <aside class="panel library-panel presets-panel" data-testid="presets-panel" aria-label="presets">
      <div class="panel-header">
        <h2>presets</h2>
        <button type="button" aria-label="Close" onClick={close}>
          ×
        </button>
      </div>
      <div class="preset-tabs" role="tablist">
        {SOURCE_TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={source === id} onClick={() => (setSource(id), setCategory("all"))}>
            {label}
          </button>
        ))}
      </div>
      <div class="preset-tabs" role="tablist">
        {categoryTabs(state.presets, source).map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={category === id} onClick={() => setCategory(id)}>
            {label}
          </button>
        ))}
      </div>
      <input type="search" placeholder="search presets" value={search} onInput={(e) => setSearch(e.currentTarget.value)} />
      <button
        type="button"
        data-testid="save-stack-preset"
        disabled={doc.source === null || stackEmpty || saving}
        title={stackEmpty ? "Add some effects first" : undefined}
        onClick={() => setSaving(true)}
      >
        Save current stack as a preset
      </button>
      <button type="button" disabled={doc.selectedEffectIds.length === 0 || building !== null} onClick={() => setBuilding([...doc.selectedEffectIds])}>
        Save selection as a smart preset…
      </button>
      <button type="button" onClick={() => void importPresets(store, () => (setSource("mine"), setSearch(""), setCategory("all")))}>
        Import preset…
      </button>
      <button type="button" onClick={() => void exportUserPresets(store)}>
        Export all user presets…
      </button>
      {current && <Drawer store={store} preset={current} edit={() => setEditing(current)} />}
      {editing && <SaveForm store={store} editing={editing} close={() => setEditing(null)} />}
      {building && <SmartPresetBuilder store={store} ids={building} close={() => (setBuilding(null), setSource("mine"), setSearch(""), setCategory("all"))} />}
      {saving && <SaveForm store={store} close={() => (setSaving(false), setSource("mine"), setSearch(""), setCategory("all"))} />}
      {empty ? (
        <p class="preset-empty">
          {empty.text}
          {empty.retry && (
            <button type="button" onClick={() => void store.loadPresets()}>
              Retry
            </button>
          )}
        </p>
      ) : (
        <ul class="preset-grid" aria-label="Preset library">
          {shown.map((p) => (
            <li key={p.id}>
              <button
                type="button"
                class="preset-card"
                data-preset-id={p.id}
                aria-label={p.name}
                aria-pressed={selected === p.id}
                onClick={() => setSelected(selected === p.id ? null : p.id)}
                onDblClick={() => store.applyPreset(p.id) && notify("success", `Applied "${p.name}"`)}
              >
                <Thumbnail preset={p} />
                <strong>{p.name}</strong>
                <span>{p.category ?? ""}</span>
                {!p.builtin && <span class="chip">Yours</span>}
                {isSmartPreset(p) && <span class="chip">Smart</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
      <footer>
        {footer.count} · {footer.collection}
      </footer>
    </aside>
  );
}
