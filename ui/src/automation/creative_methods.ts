// The automation methods over single layers and the backend's catalogue and mask models: a
// layer's mask, a node's parameters flattened with their metadata, catalogue previews as image
// content and the smart-mask commands.
import type { Json } from "../bridge";
import * as ops from "../document/layer_ops";
import { attachMaskGroup, detachMaskGroup, updateMaskGroup, type MaskSettings } from "../document/mask_ops";
import { findItem, maskContainer, type StackItem } from "../document/tree";
import { sceneNodeDefaults } from "../document/scene3d";
import { videoLayerItem, videoLayerOf } from "../document/video_layer";
import { effectOfLayer, findEffect, parameterMetadata } from "../effects/catalog";
import { resolveEndpoint } from "../effects/taxonomy";
import { BUILTIN_ASSETS } from "../library/builtin_assets";
import { nextRequestId } from "../canvas/smart_select";
import { isObject, requiredText } from "./arguments";
import { whileRecorded } from "./generation_records";
import { creativeCapabilities } from "./capabilities";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;
type Obj = { [key: string]: Json };

function layer(host: MethodHost, id: string): StackItem {
  const item = findItem(host.editor.document.items, id);
  if (!item) throw `LAYER_NOT_FOUND: ${id}`;
  return item;
}

function maskSettings(given: Obj): Partial<MaskSettings> {
  return {
    ...(given.source === "transparent" || given.source === "image" ? { source: given.source } : {}),
    ...(given.interpretation === "luminance" || given.interpretation === "alpha" ? { interpretation: given.interpretation } : {}),
    ...(typeof given.invert === "boolean" ? { invert: given.invert } : {}),
    ...(typeof given.disabled === "boolean" ? { disabled: given.disabled } : {}),
  };
}

async function editMask(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  const item = layer(host, id);
  const action = params.action;
  const doc = () => host.editor.document;
  if (action === "attach" || action === "remove") {
    await host.begin(context);
    host.editor.dispatch(action === "attach" ? attachMaskGroup(doc(), id, host.mint("mask")) : detachMaskGroup(doc(), id));
  } else {
    if (!item.mask) throw "Attach a mask first";
    if (action === "settings") {
      const patch = maskSettings(isObject(params.settings) ? params.settings : {});
      await host.begin(context);
      host.editor.dispatch(updateMaskGroup(doc(), id, patch));
    } else if (action === "add_effect") {
      const endpointId = typeof params.endpointId === "string" ? params.endpointId : "";
      const endpoint = resolveEndpoint(endpointId);
      const effect = endpoint ? findEffect(endpointId) : undefined;
      if (!endpoint || !effect || effect.rendered === false) throw "Unknown mask effect";
      await host.begin(context);
      // The mask's folder as the selection puts the new effect inside the mask.
      const inMask = { ...doc(), selectedEffectId: maskContainer(id), selectedEffectIds: [maskContainer(id)] };
      host.editor.dispatch(ops.addEffect(inMask, { type: effect.type, label: effect.label, parameters: effect.defaults() }, host.mint(effect.type), host.maskAtStart()));
    } else throw `Unknown mask action "${String(action)}"`;
  }
  return { item: layer(host, id) as unknown as Json };
}

// Leaves of a record, arrays by index and objects by key, joined with dots.
export function flattened(value: Json, path: string[] = []): { path: string; value: Json }[] {
  if (Array.isArray(value)) return value.flatMap((v, i) => flattened(v, [...path, String(i)]));
  if (isObject(value)) return Object.entries(value).flatMap(([k, v]) => flattened(v, [...path, k]));
  return [{ path: path.join("."), value }];
}

async function parameterDetails(host: MethodHost, params: Params): Promise<unknown> {
  const item = findItem(host.editor.document.items, requiredText(params, "id"));
  if (!item) throw "Creative node is unavailable";
  const effect = item.kind === "effect" ? effectOfLayer(item) : undefined;
  const record = (item.kind === "group" ? { ...item, children: undefined } : item) as unknown as Obj;
  const parameters = flattened(JSON.parse(JSON.stringify(record)) as Json).map((leaf) => {
    const key = leaf.path.startsWith("parameters.") ? leaf.path.slice("parameters.".length) : null;
    const meta = effect && key !== null ? parameterMetadata(effect, key) : undefined;
    return { ...leaf, ...(meta ? { metadata: meta as unknown as Json } : {}) };
  });
  return { node: { id: item.id, kind: item.kind, type: item.kind === "effect" ? item.type : "group", name: item.name }, parameters };
}

// The preview's pixels travel as image content; the answer itself keeps them too.
async function renderCatalogPreview(host: MethodHost, params: Params): Promise<unknown> {
  const kind = params.kind;
  if (kind !== "effect" && kind !== "preset") throw "Unknown preview kind";
  const answer = (await host.invoke("generate_catalog_preview", { kind, id: requiredText(params, "id") })) as Obj;
  return { ...answer, _mcpImage: { type: "image", ...answer } };
}

const SMART_MASK_COMMANDS: Record<string, string> = { matte: "smart_mask_generate", prepare: "smart_mask_sam_prepare", predict: "smart_mask_sam_predict" };

async function runSmartMask(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const command = SMART_MASK_COMMANDS[params.action as string];
  if (!command) throw "Unknown Smart Select action";
  // The page's own counter: the backend cancels by this number, and the panel's requests share it.
  const requestId = nextRequestId();
  const request: Obj = { ...(isObject(params.request) ? params.request : {}), requestId };
  if (params.action === "predict" && Array.isArray(request.prompts)) request.prompts = request.prompts.map((p) => (isObject(p) ? { ...p, op: "add" } : p));
  await host.begin(context);
  const record = { id: requestId, kind: "mask" as const, clientId: context.clientId, cancel: () => host.invoke("cancel_smart_mask_request", { requestId }) };
  return whileRecorded(context.requestId, record, () => host.invoke(command, { request }));
}

// An image layer for the imported picture or clip, above the selection, counted as the user's
// dropped media is.
async function importMedia(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const path = requiredText(params, "path");
  if (host.editor.document.source === null) throw "Create or open a canvas before adding a media layer";
  return host.analytics.countedImport(params.kind === "video" ? "video" : "image", () => importMediaLayer(host, params, context, path));
}

async function importMediaLayer(host: MethodHost, params: Params, context: RequestContext, path: string): Promise<unknown> {
  const name = path.slice(path.lastIndexOf("/") + 1);
  let parameters: Obj;
  if (params.kind === "video") {
    const video = videoLayerOf(await host.invoke("import_video_layer", { path }));
    if (!video) throw "import_video_layer answered no video description";
    parameters = videoLayerItem(video, path, name).parameters;
  } else {
    const asset = (await host.invoke("import_asset_path", { path })) as Obj;
    if (!isObject(asset) || typeof asset.assetId !== "string") throw "import_asset_path answered no asset description";
    parameters = { sourceKind: "image", assetId: asset.assetId, assetFilename: asset.filename, assetWidth: asset.width, assetHeight: asset.height, assetMime: asset.mime };
  }
  await host.begin(context);
  const label = params.kind === "video" ? name : "Image";
  host.editor.dispatch(ops.addEffect(host.editor.document, { type: "image", label, parameters: { ...(findEffect("media.image")?.defaults() ?? {}), ...parameters } }, host.mint("image"), host.maskAtStart()));
  return { selectedEffectIds: [...host.editor.document.selectedEffectIds] };
}

// The 3D shapes of the bundled library, the parameters each scene node type starts with, and,
// when asked, the fonts the renderer finds.
async function creativeLibrary(host: MethodHost, params: Params): Promise<unknown> {
  const shapes = BUILTIN_ASSETS.filter((a) => a.format === "shape").map((a) => ({ id: a.id, label: a.title, description: a.description }));
  const fonts = params.fonts === true ? { fonts: ((await host.invoke("list_system_fonts", {})) as { families?: Json } | null)?.families ?? [] } : {};
  return { shapes, sceneNodeDefaults: sceneNodeDefaults(), ...fonts };
}

export const CREATIVE_METHODS: Readonly<Record<string, Method>> = {
  edit_mask: editMask,
  get_parameter_details: parameterDetails,
  render_catalog_preview: renderCatalogPreview,
  run_smart_mask: runSmartMask,
  import_media: importMedia,
  get_creative_capabilities: async () => creativeCapabilities(),
  get_creative_library: creativeLibrary,
};
