// The automation methods of the preset and asset libraries. Presets go through the page's preset
// store, so an agent's apply or save follows the presets panel's own rules (the media rule, smart
// presets with their animation) and the store's list stays current.
import { errorText, type Json } from "../bridge";
import { findItem, type Knob, type StackItem } from "../document/tree";
import { addCountedStockMedia, addedMediaKind, addStockModelToProject, addUserAssetToProject } from "../library/add_asset";
import { parseStockModel } from "../library/stock_models";
import { checkedStops } from "../settings/user_palettes";
import { BUILTIN_ASSETS, matchesBuiltin } from "../library/builtin_assets";
import { parseUserAsset } from "../library/user_assets";
import { appliedPreset } from "../presets/apply";
import type { PresetStore } from "../presets/preset_store";
import { breaksMediaRule, MEDIA_RULE_MESSAGE } from "../presets/records";
import { isObject, optionalText, requiredText, textList } from "./arguments";
import type { MethodHost } from "./methods";
import { applyBundledAsset } from "./scene3d_methods";
import type { Params, RequestContext } from "./requests";

type Obj = { [key: string]: Json };
type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

// Loads the list the first time; a failed first load is thrown.
async function loadedStore(host: MethodHost): Promise<PresetStore> {
  const store = host.presets;
  if (store.$state.get().initialized) return store;
  await store.loadPresets();
  const error = store.$state.get().error;
  if (error !== null) throw error;
  return store;
}

// A store action's answer, or the error it left in the store.
function stored<T>(host: MethodHost, value: T | null | false, fallback: string): T {
  if (value === null || value === false) throw host.presets.$state.get().error ?? fallback;
  return value;
}

async function applyPreset(host: MethodHost, params: Params, context: RequestContext, snapshot: (host: MethodHost) => Obj): Promise<unknown> {
  const id = requiredText(params, "id");
  const store = await loadedStore(host);
  const preset = store.presets.find((p) => p.id === id);
  if (!preset) throw `Preset ${id} not found.`;
  // The store's own refusals, met before anything begins.
  try {
    appliedPreset(host.editor.document, preset, host.time());
  } catch (error) {
    throw errorText(error);
  }
  await host.begin(context);
  stored(host, store.applyPreset(id), "Unable to apply preset");
  return snapshot(host);
}

// The items of the selection (found at any depth) or of the whole stack.
function presetItems(host: MethodHost, source: string): StackItem[] {
  const doc = host.editor.document;
  if (source === "stack") return [...doc.items];
  if (source !== "selection") throw `Unknown preset source "${source}"`;
  return doc.selectedEffectIds.map((id) => findItem(doc.items, id)).filter((item): item is StackItem => item !== undefined);
}

function knobsArgument(params: Params): Knob[] {
  return Array.isArray(params.surfaced) ? (params.surfaced.filter((k) => isObject(k) && typeof k.id === "string" && Array.isArray(k.targets)) as unknown as Knob[]) : [];
}

async function createPreset(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const name = requiredText(params, "name");
  const items = presetItems(host, optionalText(params, "source") ?? (host.editor.document.selectedEffectIds.length > 0 ? "selection" : "stack"));
  if (items.length === 0) throw "create_preset needs selected layers or a non-empty stack";
  // The store's own refusals, met before anything begins.
  if (name.trim() === "") throw "Enter a preset name.";
  if (breaksMediaRule(items)) throw MEDIA_RULE_MESSAGE;
  const tags = params.tags === undefined ? ["ai"] : textList(params, "tags");
  const fields = { name, description: optionalText(params, "description"), category: optionalText(params, "category") ?? "AI", tags };
  const store = await loadedStore(host);
  const ids = items.map((item) => item.id);
  await host.begin(context);
  if (params.includeAnimation === true) return { preset: stored(host, await store.saveSmartPreset(ids, fields, knobsArgument(params)), "Unable to save animated preset") };
  return { preset: stored(host, await store.saveItem(ids, fields), "Unable to save preset") };
}

// ---------------------------------------------------------------------------------------------
// The library family

async function editPresets(host: MethodHost, params: Params, context: RequestContext, action: string): Promise<unknown> {
  const id = requiredText(params, "id");
  const store = await loadedStore(host);
  const preset = store.presets.find((p) => p.id === id);
  if (!preset) throw `Preset ${id} not found.`;
  if (action !== "duplicate" && preset.builtin) throw "Built-in presets cannot be edited. Duplicate the preset first.";
  if (action === "duplicate") {
    await host.begin(context);
    return { preset: stored(host, await store.duplicatePreset(id), "Unable to duplicate preset") };
  }
  if (action === "update") {
    const updates = isObject(params.updates) ? params.updates : {};
    const text = (key: string) => (typeof updates[key] === "string" ? (updates[key] as string) : undefined);
    const name = text("name");
    if (name !== undefined && name.trim() === "") throw "Enter a preset name.";
    const tags = Array.isArray(updates.tags) ? updates.tags.filter((t): t is string => typeof t === "string") : undefined;
    await host.begin(context);
    stored(host, await store.updatePreset(id, { name, description: text("description"), category: text("category"), tags }), "Unable to update preset");
  } else {
    await host.begin(context);
    stored(host, await store.deletePreset(id), "Unable to remove preset");
  }
  return { presets: store.presets };
}

// The user's saved palettes, as the gradient controls keep them.
async function editPalettes(host: MethodHost, params: Params, context: RequestContext, action: string): Promise<unknown> {
  const store = host.palettes;
  if (action === "add") {
    const stops = checkedStops(params.stops);
    await host.begin(context);
    return { id: store.save(optionalText(params, "name") ?? "", stops).id };
  }
  if (action !== "update" && action !== "remove") throw "Unknown palette action";
  const id = requiredText(params, "id");
  if (!store.palettes.some((p) => p.id === id)) throw `Palette ${id} not found.`;
  await host.begin(context);
  if (action === "remove") store.remove(id);
  else {
    const updates = isObject(params.updates) ? params.updates : {};
    store.update(id, { name: typeof updates.name === "string" ? updates.name : undefined, stops: updates.stops });
  }
  return { palettes: store.palettes as unknown as Json[] };
}

async function editCreativeLibrary(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const source = params.source;
  const action = typeof params.action === "string" ? params.action : "";
  if (source === "personal") {
    if (action !== "add" && action !== "remove") throw "Personal assets support add and remove";
    const target = action === "add" ? { path: requiredText(params, "path") } : { id: requiredText(params, "id") };
    await host.begin(context);
    await host.invoke(action === "add" ? "add_user_asset" : "remove_user_asset", target);
    return { items: await host.invoke("list_user_assets", {}) };
  }
  if (source === "presets") {
    if (!["update", "duplicate", "remove"].includes(action)) throw "Use create_preset to save a new effect preset";
    return editPresets(host, params, context, action);
  }
  if (source === "palettes") return editPalettes(host, params, context, action);
  throw `Unknown creative library source "${String(source)}"`;
}

async function importPresets(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const path = requiredText(params, "path");
  const store = await loadedStore(host);
  await host.begin(context);
  const presets = await store.importFromFile(path);
  const error = store.$state.get().error;
  if (error !== null) throw error;
  return { presets };
}

async function exportPresets(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const ids = textList(params, "ids");
  const store = await loadedStore(host);
  await host.begin(context);
  const path = (await host.invoke("resolve_automation_export_path", { requestId: context.requestId, path: optionalText(params, "path") ?? null, basename: "quorvane-presets", extension: "qorpres" })) as string;
  const count = await store.exportToFile(path, ids);
  const error = store.$state.get().error;
  if (error !== null) throw error;
  return { count };
}

async function browseCreativeLibrary(host: MethodHost, params: Params): Promise<unknown> {
  const query = optionalText(params, "query") ?? "";
  switch (params.source) {
    case "bundled":
      return { items: BUILTIN_ASSETS.filter((asset) => matchesBuiltin(asset, query, optionalText(params, "category") ?? null)) as unknown as Json[] };
    case "personal":
      return { items: await host.invoke("list_user_assets", {}) };
    case "palettes": {
      const all = host.palettes.palettes;
      return { items: all.filter((p) => !p.extracted) as unknown as Json[], extracted: all.filter((p) => p.extracted) as unknown as Json[] };
    }
    case "models":
      return { items: await host.invoke("search_stock_models", { query }) };
    case "photos":
    case "videos": {
      // Through the panel's store, so the results are those an apply chooses from.
      const store = host.stockMedia;
      await store.searchFor(params.source === "photos" ? "photo" : "video", optionalText(params, "category") ?? null, query);
      const { error, items, hasMore, page } = store.state;
      if (error !== null) throw error;
      return { items: items as unknown as Json[], hasMore, page };
    }
    default:
      throw `UNAVAILABLE: the ${String(params.source)} library is not available to automation in this build yet`;
  }
}

const ASSET_COMMANDS: Record<string, string> = {
  image: "import_asset_path",
  svg: "import_svg_asset_path",
  model: "import_model_asset_path",
  environment: "import_environment_asset_path",
  lut: "probe_cube_file",
};

async function importCreativeAsset(host: MethodHost, params: Params): Promise<unknown> {
  const command = ASSET_COMMANDS[params.kind as string];
  if (!command) throw "Unknown creative asset kind";
  return { asset: await host.invoke(command, { path: requiredText(params, "path") }) };
}

export const ASSET_CANCELLED = "Creative asset operation cancelled";

// A cancelled asset job stops its download at once and never reaches its insert.
const runningAssets = new Map<string, () => void>();

export function cancelAssetApply(jobId: string): void {
  runningAssets.get(jobId)?.();
}

// Runs `apply` with a cancel of its own for the job; `stop` also ends what the job started.
async function cancellable<T>(context: RequestContext, apply: (cancelled: () => boolean) => Promise<T>, stop: () => void = () => {}): Promise<T> {
  let cancelled = false;
  runningAssets.set(context.requestId, () => ((cancelled = true), stop()));
  try {
    return await apply(() => cancelled);
  } catch (error) {
    throw cancelled ? ASSET_CANCELLED : errorText(error);
  } finally {
    runningAssets.delete(context.requestId);
  }
}

// Begins the action again just before the document changes, unless the job was cancelled.
const readyToInsert = (host: MethodHost, context: RequestContext, cancelled: () => boolean) => async () => {
  if (cancelled()) throw ASSET_CANCELLED;
  await host.begin(context);
};

// A stock photo or video from the results the agent browsed, downloaded and placed on top of
// the stack with its credit, as "Add to project" does.
async function applyStockMedia(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = typeof params.id === "string" && /^\d+$/.test(params.id) ? Number(params.id) : params.id;
  const item = host.stockMedia.state.items.find((i) => i.id === id);
  if (!item) throw "Browse stock media before choosing its id";
  await host.begin(context);
  if (host.editor.document.source === null) throw "Create a canvas before adding stock media";
  return cancellable(context, async (cancelled) => {
    const options = { mint: (prefix: string) => host.mint(prefix), ready: readyToInsert(host, context, cancelled) };
    const layer = await host.stockMedia.importOne(() => addCountedStockMedia(host.analytics, host.editor, item, options, cancelled));
    return { selectedIds: [layer.id] };
  });
}

// A stock model found by its id, downloaded in `resolution` under the job's id and placed as a
// 3D scene on top of the stack.
async function applyStockModel(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = String(params.id ?? "");
  const resolution = optionalText(params, "resolution") ?? "2k";
  const found = await host.invoke("search_stock_models", { query: id });
  await host.begin(context);
  const model = (Array.isArray(found) ? found : []).map(parseStockModel).find((m) => m?.id === id);
  if (!model) throw "Stock model is unavailable";
  const store = host.stockModels;
  const stop = () => store.$download.get()?.requestId === context.requestId && store.cancel();
  return cancellable(
    context,
    async (cancelled) => {
      const download = async () => {
        const meta = await store.download(model.id, resolution, context.requestId);
        if (meta !== null) await readyToInsert(host, context, cancelled)();
        return meta;
      };
      const scene = await addStockModelToProject(host.editor, model, download, (prefix) => host.mint(prefix));
      if (scene === null) throw ASSET_CANCELLED;
      return { selectedIds: [scene.id] };
    },
    stop,
  );
}

// A personal asset goes on top of the stack as the asset panel's "Add to project" does, a bundled
// shape as a model scene, stock media and models after their download.
async function applyCreativeAsset(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const source = params.source;
  if (source === "bundled") return applyBundledAsset(host, params, context);
  if (source === "models") return applyStockModel(host, params, context);
  if (source !== "personal") return applyStockMedia(host, params, context);
  const id = requiredText(params, "id");
  const listed = await host.invoke("list_user_assets", {});
  await host.begin(context);
  const asset = (Array.isArray(listed) ? listed : []).map(parseUserAsset).find((a) => a?.id === id);
  if (!asset) throw "Personal asset is unavailable";
  await host.begin(context);
  try {
    const layer = await host.analytics.countedImport(addedMediaKind, () => addUserAssetToProject(host.editor, asset, (prefix) => host.mint(prefix)), { code: "decode" });
    return { selectedIds: [layer.id] };
  } catch (error) {
    throw errorText(error);
  }
}

export function libraryMethods(snapshot: (host: MethodHost) => Obj): Record<string, Method> {
  return {
    get_presets: async (host) => ({ presets: (await loadedStore(host)).presets }),
    apply_preset: (host, params, context) => applyPreset(host, params, context, snapshot),
    create_preset: createPreset,
    edit_creative_library: editCreativeLibrary,
    import_presets: importPresets,
    export_presets: exportPresets,
    browse_creative_library: browseCreativeLibrary,
    import_creative_asset: importCreativeAsset,
    apply_creative_asset: applyCreativeAsset,
    get_preview_catalog: (host) => host.invoke("get_preview_catalog", {}),
  };
}
