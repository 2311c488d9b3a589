// The automation methods of 3D scene layers: new scenes of each kind the page builds, edits of a
// scene's settings and of one node (each one undo step of its own), and the built-in shapes and
// logos placed as the asset panel places them.
import { errorText, type Json } from "../bridge";
import * as ops from "../document/layer_ops";
import { addScene3D, addScene3DImportedModel, addScene3DPrimitive, addScene3DSvg, addScene3DText, type ModelAssetMeta } from "../document/scene3d";
import { effectiveLock, findItem, updateItem, type Parameters, type Scene3DItem, type Scene3DNode } from "../document/tree";
import { addBuiltinAssetToProject, type MeshTarget } from "../library/add_builtin";
import { BUILTIN_ASSETS } from "../library/builtin_assets";
import { isObject, objectArgument, optionalText, requiredText } from "./arguments";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;
type Mint = (prefix: string) => string;

const SHAPE_IDS: ReadonlySet<string> = new Set(BUILTIN_ASSETS.filter((a) => a.format === "shape").map((a) => a.id));
// What identifies a record: an agent's updates may not rewrite it.
const SCENE_IDENTITY = ["id", "kind", "children"];
const NODE_IDENTITY = ["id", "kind", "nodeType"];

function scene(host: MethodHost, id: string): Scene3DItem {
  const item = findItem(host.editor.document.items, id);
  if (!item || item.kind !== "scene3d") throw `3D scene "${id}" was not found`;
  return item;
}

function unlockedScene(host: MethodHost, id: string): Scene3DItem {
  const found = scene(host, id);
  if (effectiveLock(host.editor.document.items, id)) throw `3D scene "${id}" is locked`;
  return found;
}

function checkedUpdates(params: Params, fixed: readonly string[], what: string): Params {
  const updates = objectArgument(params, "updates");
  const touched = fixed.filter((key) => key in updates);
  if (touched.length > 0) throw `The ${touched.join(", ")} of a ${what} cannot be changed`;
  return updates;
}

// One step of its own, never merged with the step before.
function commitItems(host: MethodHost, items: ops.Edit["items"], label: string, selection?: string[]): void {
  const doc = host.editor.document;
  host.editor.dispatch({ ...ops.edit(doc, items, label, null, selection), coalesceKey: null });
}

async function sceneOfKind(host: MethodHost, params: Params, context: RequestContext): Promise<(mint: Mint) => ops.Edit | null> {
  const doc = () => host.editor.document;
  switch (params.kind) {
    case "canvas":
      return (mint) => addScene3D(doc(), mint);
    case "text":
      return (mint) => addScene3DText(doc(), mint);
    case "shape": {
      const shape = optionalText(params, "shape") ?? "cube";
      if (!SHAPE_IDS.has(shape)) throw "Unknown 3D shape";
      return (mint) => addScene3DPrimitive(doc(), shape, mint);
    }
    case "svg": {
      // A scene without its SVG would draw nothing: the agent imports one first.
      const parameters = objectArgument(params, "parameters");
      if (typeof parameters.assetId !== "string" || parameters.assetId === "") throw "parameters.assetId must name an SVG asset imported with import_creative_asset";
      return (mint) => addScene3DSvg(doc(), parameters as Parameters, mint);
    }
    case "model": {
      const path = requiredText(params, "path");
      const meta = (await host.invoke("import_model_asset_path", { path })) as ModelAssetMeta;
      if (!isObject(meta as unknown as Json) || typeof meta.assetId !== "string") throw "import_model_asset_path answered no model description";
      await host.begin(context);
      return (mint) => addScene3DImportedModel(doc(), meta, mint);
    }
    default:
      throw "Unknown 3D scene kind";
  }
}

async function createScene3d(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const refusal = "A 3D scene cannot go inside a mask: select a layer outside it";
  if (!ops.placeAboveSelection(host.editor.document)) throw refusal;
  const add = await sceneOfKind(host, params, context);
  await host.ensureCanvas();
  await host.begin(context);
  const change = add((prefix) => host.mint(prefix));
  if (!change) throw refusal;
  host.editor.dispatch(change);
  return { selectedIds: [...host.editor.document.selectedEffectIds] };
}

// Render and environment settings merge key by key; any other member replaces.
async function updateScene3d(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  const current = unlockedScene(host, id);
  const updates = checkedUpdates(params, SCENE_IDENTITY, "3D scene");
  for (const part of ["render", "environment"]) if (part in updates && !isObject(updates[part])) throw `${part} must be an object`;
  const next = {
    ...current,
    ...updates,
    render: { ...current.render, ...(updates.render as Parameters | undefined) },
    environment: { ...current.environment, ...(updates.environment as Parameters | undefined) },
  } as Scene3DItem;
  await host.begin(context);
  commitItems(host, updateItem(host.editor.document.items, id, () => next), "AI updated 3D scene");
  return { item: findItem(host.editor.document.items, id) ?? null };
}

function nodeOf(item: Scene3DItem, nodeId: string): Scene3DNode {
  const node = item.children.find((n) => n.id === nodeId);
  if (!node) throw `3D scene node "${nodeId}" was not found`;
  return node;
}

// The node's parameters merge key by key; its other members replace.
async function updateScene3dNode(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const sceneId = requiredText(params, "sceneId");
  const nodeId = requiredText(params, "nodeId");
  const current = nodeOf(unlockedScene(host, sceneId), nodeId);
  if (current.locked) throw `3D scene node "${nodeId}" is locked`;
  const updates = checkedUpdates(params, NODE_IDENTITY, "3D scene node");
  if ("parameters" in updates && !isObject(updates.parameters)) throw "parameters must be an object";
  const next = { ...current, ...updates, parameters: { ...current.parameters, ...(updates.parameters as Parameters | undefined) } } as Scene3DNode;
  await host.begin(context);
  const items = updateItem(host.editor.document.items, sceneId, (item) =>
    item.kind === "scene3d" ? { ...item, children: item.children.map((n) => (n.id === nodeId ? next : n)) } : item,
  );
  commitItems(host, items, optionalText(params, "label") ?? "AI updated 3D scene node");
  return { item: (scene(host, sceneId).children.find((n) => n.id === nodeId) ?? null) as unknown as Json };
}

// A built-in item placed as the assets panel places it (at the top of the stack), or into the
// mesh node that `target` names; the action begins again just before the document changes.
export async function applyBundledAsset(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  if (!BUILTIN_ASSETS.some((a) => a.id === id)) throw "Unknown bundled asset.";
  let target: MeshTarget | undefined;
  if (params.target !== undefined) {
    if (!isObject(params.target)) throw "target must name a sceneId and a nodeId";
    target = { sceneId: requiredText(params.target, "sceneId"), nodeId: requiredText(params.target, "nodeId") };
  }
  await host.ensureCanvas();
  const how = { target, atRoot: true, invoke: host.invoke.bind(host), mint: host.mint.bind(host), begin: () => host.begin(context) };
  // The panel's refusals are errors; automation answers their texts.
  const selectedIds = await addBuiltinAssetToProject(host.editor, id, how).catch((error: unknown) => {
    throw errorText(error);
  });
  return { selectedIds };
}

export const SCENE3D_METHODS: Readonly<Record<string, Method>> = {
  create_scene3d: createScene3d,
  update_scene3d: updateScene3d,
  update_scene3d_node: updateScene3dNode,
};
