// The automation methods of the preset and asset libraries. Presets go through the page's preset
// store, so an agent's apply or save follows the presets panel's own rules (the media rule, smart
// presets with their animation) and the store's list stays current.
import { errorText, type Json } from "../bridge";
import { findItem, type Knob, type StackItem } from "../document/tree";
import { addUserAssetToProject } from "../library/add_asset";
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
  if (source === "palettes") throw "UNAVAILABLE: saved palettes are not available to automation in this build yet";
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
    case "models":
      return { items: await host.invoke("search_stock_models", { query }) };
    case "photos":
    case "videos":
      return host.invoke("search_stock_media", { query, kind: params.source === "photos" ? "photo" : "video", category: optionalText(params, "category") ?? null, page: 1 });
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

// A personal asset goes on top of the stack as the asset panel's "Add to project" does, a bundled
// shape as a model scene; stock sources need a download, which automation does not start yet.
async function applyCreativeAsset(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const source = params.source;
  if (source === "bundled") return applyBundledAsset(host, params, context);
  if (source !== "personal") throw `UNAVAILABLE: ${String(source ?? "stock")} assets cannot be applied by automation in this build yet`;
  const id = requiredText(params, "id");
  const listed = await host.invoke("list_user_assets", {});
  await host.begin(context);
  const asset = (Array.isArray(listed) ? listed : []).map(parseUserAsset).find((a) => a?.id === id);
  if (!asset) throw "Personal asset is unavailable";
  await host.begin(context);
  try {
    const layer = await addUserAssetToProject(host.editor, asset, (prefix) => host.mint(prefix));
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
