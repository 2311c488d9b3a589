// "Add to project" for a user library asset: the backend prepares it into the open project and
// the page puts it on top of the stack as one step. A project that changed while the asset was
// being prepared is left alone.
import { invoke } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { edit } from "../document/layer_ops";
import { insertItem, newId, type EffectItem } from "../document/tree";
import type { UserAsset } from "./user_assets";

export class AssetRefusal extends Error {}

interface Prepared {
  kind?: string;
  meta?: { assetId?: string; filename?: string; mime?: string; width?: number; height?: number } | null;
  path?: string | null;
}

export async function addUserAssetToProject(editor: DocumentEditor, asset: UserAsset, mint: (prefix: string) => string = newId): Promise<EffectItem> {
  const before = editor.document;
  if (before.source === null) throw new AssetRefusal("Open a project to add an asset.");
  const prepared = (await invoke("prepare_user_asset", { id: asset.id })) as Prepared;
  const doc = editor.document;
  if (doc.source !== before.source) throw new AssetRefusal("The project changed. Add the asset again.");
  // Video and model layers are placed by the video and 3D parts of the page, which do not take
  // library assets yet.
  if (prepared.kind !== "image") throw new AssetRefusal(`Adding a ${prepared.kind ?? "file"} from the library is not available in this build yet.`);
  const m = prepared.meta;
  if (!m || typeof m.assetId !== "string") throw new AssetRefusal("Missing image data.");
  const layer: EffectItem = {
    kind: "effect",
    id: mint("image"),
    name: asset.title,
    type: "image",
    enabled: true,
    order: doc.items.length,
    blendMode: "normal",
    opacity: 1,
    parameters: { sourceKind: "image", assetId: m.assetId, assetFilename: m.filename ?? asset.filename, assetWidth: m.width ?? 0, assetHeight: m.height ?? 0, assetMime: m.mime ?? "" },
  };
  editor.dispatch(edit(doc, insertItem(doc.items, layer, null, doc.items.length), `Added ${asset.title}`, null, [layer.id]));
  return layer;
}
