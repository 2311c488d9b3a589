// "Add to project" for a user library asset or a stock photo: the backend prepares it into the
// open project and the page puts it on top of the stack as one step. A project that changed while the asset was
// being prepared is left alone.
import { invoke, type Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { edit } from "../document/layer_ops";
import { insertItem, newId, type EffectItem } from "../document/tree";
import type { StockItem } from "./stock_media";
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
  return placeImage(editor, prepared.meta, asset.title, asset.filename, {}, mint);
}

type ImageMeta = Prepared["meta"];

// An image layer of an imported picture on top of the stack, as one step.
function placeImage(editor: DocumentEditor, m: ImageMeta, title: string, filename: string, extra: Record<string, Json>, mint: (prefix: string) => string): EffectItem {
  if (!m || typeof m.assetId !== "string") throw new AssetRefusal("Missing image data.");
  const doc = editor.document;
  const layer: EffectItem = {
    kind: "effect",
    id: mint("image"),
    name: title,
    type: "image",
    enabled: true,
    order: doc.items.length,
    blendMode: "normal",
    opacity: 1,
    parameters: { sourceKind: "image", assetId: m.assetId, assetFilename: m.filename ?? filename, assetWidth: m.width ?? 0, assetHeight: m.height ?? 0, assetMime: m.mime ?? "", ...extra },
  };
  editor.dispatch(edit(doc, insertItem(doc.items, layer, null, doc.items.length), `Added ${title}`, null, [layer.id]));
  return layer;
}

// A stock photo: downloaded into the data folder, imported, and placed with its credit.
export async function addStockPhotoToProject(editor: DocumentEditor, item: StockItem, mint: (prefix: string) => string = newId): Promise<EffectItem> {
  const before = editor.document;
  if (before.source === null) throw new AssetRefusal("Open a project to add an asset.");
  if (item.kind !== "photo") throw new AssetRefusal("Adding a video from the stock library is not available in this build yet.");
  const path = await invoke<string>("download_stock_media", { id: item.id, kind: item.kind, url: item.downloadUrl });
  const meta = (await invoke("import_asset_path", { path })) as ImageMeta;
  if (editor.document.source !== before.source) throw new AssetRefusal("The project changed. Add the asset again.");
  const credit = { provider: "pixabay", id: item.id, creator: item.creator, creatorUrl: item.creatorUrl, sourceUrl: item.sourceUrl };
  return placeImage(editor, meta, item.title || `stock-${item.id}`, path.slice(path.lastIndexOf("/") + 1), { sourceCredit: credit }, mint);
}
