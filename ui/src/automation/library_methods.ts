// The automation methods of the preset and asset libraries, over the backend's preset store and
// user asset folder. A preset carries no media: items that name an asset, a video or an outside
// file are refused before anything is saved. Applying a preset appends it as one undo step.
import type { Json } from "../bridge";
import { copyWithFreshIds, findItem, type GroupItem, type StackItem } from "../document/tree";
import { sceneCarriesMedia } from "../document/scene3d";
import { isObject, optionalText, requiredText, textList } from "./arguments";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Obj = { [key: string]: Json };
type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

interface Preset {
  id: string;
  name: string;
  description: string | null;
  builtin: boolean;
  category: string | null;
  tags: string[];
  items: StackItem[];
  animation?: Json;
  demoImage?: string;
  createdAt: number;
}

const MEDIA_TEXT = "Presets cannot include media or external resources. Save this composition as a project, or select effects without media.";
const MEDIA_KEYS = ["assetId", "videoId", "videoPath", "baseColorMapAssetId", "normalMapAssetId", "ormMapAssetId", "emissiveMapAssetId"];
const FIELD_KEYS = ["heightField", "depthField", "casterField", "regionField"];

function nonEmpty(value: Json | undefined): boolean {
  return typeof value === "string" ? value !== "" : Array.isArray(value) ? value.length > 0 : false;
}

// Parameters (and nested scene nodes) that name media or an outside file.
function carriesMedia(parameters: Obj): boolean {
  if (MEDIA_KEYS.some((key) => nonEmpty(parameters[key])) || nonEmpty(parameters.relatedAssetIds)) return true;
  if (FIELD_KEYS.some((key) => isObject(parameters[key]) && nonEmpty((parameters[key] as Obj).assetId))) return true;
  if (Array.isArray(parameters.generationHistory) && parameters.generationHistory.some((entry) => isObject(entry) && nonEmpty(entry.assetId))) return true;
  if (isObject(parameters.environment) && nonEmpty((parameters.environment as Obj).assetId)) return true;
  return Array.isArray(parameters.nodes) && parameters.nodes.some((node) => isObject(node) && carriesMedia(isObject(node.parameters) ? (node.parameters as Obj) : node));
}

export function breaksMediaRule(items: readonly StackItem[]): boolean {
  return items.some((item) => {
    if (item.mask && breaksMediaRule(item.mask.children)) return true;
    if (item.kind === "group") return breaksMediaRule(item.children);
    if (item.kind === "scene3d") return sceneCarriesMedia(item);
    const p = item.parameters as Obj;
    return carriesMedia(p) || (item.type === "lut" && nonEmpty(p.customPath)) || (item.type === "image" && p.sourceKind === "live");
  });
}

function isSmart(preset: Preset): boolean {
  const macro = (items: readonly StackItem[]): boolean => items.some((i) => i.kind === "group" && ("macro" in i || macro(i.children)));
  return (preset.animation !== undefined && preset.animation !== null) || macro(preset.items);
}

async function presets(host: MethodHost): Promise<Preset[]> {
  return (await host.invoke("get_presets", {})) as Preset[];
}

function randomTail(): string {
  let tail = "";
  for (let i = 0; i < 7; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return tail;
}

// A copy with fresh ids throughout, masks included.
function freshCopy(host: MethodHost, item: StackItem): StackItem {
  const mask = item.mask ? { ...item.mask, id: host.mint("mask"), children: item.mask.children.map((c) => freshCopy(host, c)) } : item.mask;
  const copy = { ...item, id: host.mint(item.kind === "effect" ? item.type : item.kind), ...(item.mask !== undefined ? { mask } : {}) };
  if (copy.kind === "scene3d") return copyWithFreshIds(item, host.mint, new Map());
  return copy.kind === "group" ? { ...copy, children: copy.children.map((c) => freshCopy(host, c)) } : copy;
}

async function applyPreset(host: MethodHost, params: Params, context: RequestContext, snapshot: (host: MethodHost) => Obj): Promise<unknown> {
  const id = requiredText(params, "id");
  const preset = (await presets(host)).find((p) => p.id === id);
  if (!preset) throw `Preset ${id} not found.`;
  if (!Array.isArray(preset.items) || preset.items.length === 0) throw "This preset has no layers to apply.";
  if (breaksMediaRule(preset.items)) throw MEDIA_TEXT;
  if (host.editor.document.source === null) throw "Open or create a project before applying presets.";
  if (isSmart(preset)) throw `UNAVAILABLE: "${preset.name}" is a smart preset, which automation cannot apply in this build yet`;
  await host.begin(context);
  const items = preset.items.map((item) => freshCopy(host, item));
  const single = items.length === 1 && items[0].kind === "group" ? (items[0] as GroupItem) : null;
  const group: GroupItem = single
    ? { ...single, collapsed: true }
    : { id: `preset-${Date.now()}-${randomTail()}`, kind: "group", name: preset.name, enabled: true, order: 0, blendMode: "normal", opacity: 1, children: items, collapsed: true, selfContained: false, resolutionSource: "auto" };
  const doc = host.editor.document;
  const label = `Applied preset "${preset.name}"${preset.items.length > 1 ? ` (${preset.items.length} layers)` : ""}`;
  host.editor.commit({ ...doc, items: [...doc.items, group], selectedEffectIds: [group.id], selectedEffectId: group.id }, label, null);
  return snapshot(host);
}

// The items of the selection (found at any depth) or of the whole stack.
function presetItems(host: MethodHost, source: string): StackItem[] {
  const doc = host.editor.document;
  if (source === "stack") return [...doc.items];
  if (source !== "selection") throw `Unknown preset source "${source}"`;
  return doc.selectedEffectIds.map((id) => findItem(doc.items, id)).filter((item): item is StackItem => item !== undefined);
}

async function createPreset(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const name = requiredText(params, "name").trim();
  if (name === "") throw "Enter a preset name.";
  const items = presetItems(host, optionalText(params, "source") ?? (host.editor.document.selectedEffectIds.length > 0 ? "selection" : "stack"));
  if (items.length === 0) throw "create_preset needs selected layers or a non-empty stack";
  if (breaksMediaRule(items)) throw MEDIA_TEXT;
  if (params.includeAnimation === true) throw "UNAVAILABLE: presets with animation cannot be saved by automation in this build yet";
  const tags = params.tags === undefined ? ["ai"] : textList(params, "tags");
  await host.begin(context);
  const preset = { id: "", name, description: optionalText(params, "description") ?? null, category: optionalText(params, "category") ?? "AI", tags, items: items as unknown as Json[], createdAt: 0, builtin: false };
  return { preset: await host.invoke("save_preset", { preset }) };
}

// ---------------------------------------------------------------------------------------------
// The library family

async function editPresets(host: MethodHost, params: Params, context: RequestContext, action: string): Promise<unknown> {
  const id = requiredText(params, "id");
  const preset = (await presets(host)).find((p) => p.id === id);
  if (!preset) throw `Preset ${id} not found.`;
  if (action !== "duplicate" && preset.builtin) throw "Built-in presets cannot be edited. Duplicate the preset first.";
  await host.begin(context);
  if (action === "duplicate") {
    const copy = { ...preset, id: "", builtin: false, name: `${preset.name} (Copy)`, createdAt: 0 };
    return { preset: await host.invoke("save_preset", { preset: copy }) };
  }
  if (action === "update") {
    const updates = isObject(params.updates) ? params.updates : {};
    const text = (key: string) => (typeof updates[key] === "string" ? (updates[key] as string) : null);
    const name = text("name");
    if (name !== null && name.trim() === "") throw "Enter a preset name.";
    const tags = Array.isArray(updates.tags) ? updates.tags.filter((t): t is string => typeof t === "string") : null;
    await host.invoke("update_preset", { id, name: name?.trim() ?? null, description: text("description"), category: text("category"), tags });
  } else await host.invoke("delete_preset", { id });
  return { presets: await presets(host) };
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
  await host.begin(context);
  return { presets: await host.invoke("import_presets_from_file", { path }) };
}

async function exportPresets(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const ids = textList(params, "ids");
  await host.begin(context);
  const path = (await host.invoke("resolve_automation_export_path", { requestId: context.requestId, path: optionalText(params, "path") ?? null, basename: "quorvane-presets", extension: "qorpres" })) as string;
  return { count: await host.invoke("export_presets_to_file", { path, ids }) };
}

async function browseCreativeLibrary(host: MethodHost, params: Params): Promise<unknown> {
  const query = optionalText(params, "query") ?? "";
  switch (params.source) {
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

export function libraryMethods(snapshot: (host: MethodHost) => Obj): Record<string, Method> {
  return {
    get_presets: async (host) => ({ presets: await presets(host) }),
    apply_preset: (host, params, context) => applyPreset(host, params, context, snapshot),
    create_preset: createPreset,
    edit_creative_library: editCreativeLibrary,
    import_presets: importPresets,
    export_presets: exportPresets,
    browse_creative_library: browseCreativeLibrary,
    import_creative_asset: importCreativeAsset,
    get_preview_catalog: (host) => host.invoke("get_preview_catalog", {}),
  };
}
