// "Add to project" for a built-in item, from the assets panel and for automation: a shape as a
// model scene, a flat logo as a picture, an extruded logo as an SVG scene; or, given a mesh node
// of a scene, that node turned into the shape or the extruded logo with its placement kept.
import { atom } from "nanostores";
import { invoke as bridgeInvoke } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import type { Edit } from "../document/layer_ops";
import { addScene3DPrimitive, addScene3DSvg, replaceSceneMesh } from "../document/scene3d";
import { effectiveLock, findItem, newId, type Parameters } from "../document/tree";
import { AssetRefusal, openSource, placeImage, unchanged, type ImageMeta, type Mint } from "./add_asset";
import { BUILTIN_ASSETS, logoOf } from "./builtin_assets";

export interface MeshTarget {
  sceneId: string;
  nodeId: string;
}

export interface BuiltinPlacement {
  target?: MeshTarget;
  atRoot?: boolean; // on top of the stack, else above the selection
  invoke?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  mint?: Mint;
  begin?: () => Promise<void>; // called once everything is read, just before the document changes
}

export const REPLACEABLE_MESHES: ReadonlySet<string> = new Set(["primitiveMesh", "importedMesh", "svgMesh"]);

// The mesh whose model the assets panel was opened to replace, until it is replaced or closed.
export const $replaceTarget = atom<MeshTarget | null>(null);

function checkTarget(editor: DocumentEditor, { sceneId, nodeId }: MeshTarget): void {
  const items = editor.document.items;
  const scene = findItem(items, sceneId);
  const node = scene?.kind === "scene3d" ? scene.children.find((n) => n.id === nodeId) : undefined;
  if (!node || !REPLACEABLE_MESHES.has(node.nodeType)) throw new AssetRefusal("The model was removed. Choose a model again.");
  if (effectiveLock(items, sceneId)) throw new AssetRefusal(`3D scene "${sceneId}" is locked`);
  if (node.locked) throw new AssetRefusal(`3D scene node "${nodeId}" is locked`);
}

// The ids selected afterwards.
export async function addBuiltinAssetToProject(editor: DocumentEditor, id: string, how: BuiltinPlacement = {}): Promise<string[]> {
  const { target, atRoot = false, invoke = bridgeInvoke, mint = newId, begin = async () => {} } = how;
  const asset = BUILTIN_ASSETS.find((a) => a.id === id);
  if (!asset) throw new AssetRefusal("Unknown bundled asset.");
  const source = openSource(editor);
  if (target) checkTarget(editor, target);
  const logo = logoOf(asset);
  if (logo && asset.format === "svg" && target) throw new AssetRefusal("Choose a 3D asset to replace a model.");
  let meta: ImageMeta = null;
  if (logo) {
    const command = asset.format === "svg" ? "import_asset_bytes" : "import_svg_asset_bytes";
    meta = (await invoke(command, { bytes: [...new TextEncoder().encode(logo.svg)], filename: `${logo.id}.svg` })) as ImageMeta;
    unchanged(editor, source);
    if (!meta || typeof meta.assetId !== "string") throw new AssetRefusal("Missing image data.");
    if (target) checkTarget(editor, target);
  }
  await begin();
  if (logo && asset.format === "svg") return [placeImage(editor, meta, asset.title, `${logo.id}.svg`, {}, mint).id];
  const parameters: Parameters = logo ? { assetId: meta!.assetId!, depth: logo.depth, normalStrength: 0, grainStrength: 0 } : { primitive: asset.id };
  const doc = editor.document;
  let change: Edit | null;
  if (target) {
    change = replaceSceneMesh(doc, target.sceneId, target.nodeId, logo ? "svgMesh" : "primitiveMesh", parameters, `Changed model to ${asset.title}`);
  } else {
    const at = atRoot ? { ...doc, selectedEffectId: null, selectedEffectIds: [] } : doc;
    change = logo ? addScene3DSvg(at, parameters, mint, logo.id) : addScene3DPrimitive(at, asset.id, mint);
  }
  // A scene is never added into a mask; nothing is selected then.
  if (!editor.dispatch(change)) return [];
  return [...editor.document.selectedEffectIds];
}
