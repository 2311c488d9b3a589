// "Add to project" for a user library asset or a stock photo, video or model: the backend
// prepares it into the open project and the page puts it on top of the stack as one step. A
// project that changed while the asset was being prepared is left alone.
import { invoke, type Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { edit } from "../document/layer_ops";
import { newImportedScene, type ModelAssetMeta } from "../document/scene3d";
import { insertItem, newId, type EffectItem, type Scene3DItem, type StackItem } from "../document/tree";
import { videoLayerItem, videoLayerOf } from "../document/video_layer";
import type { FailureCode, MediaKind, ProductAnalytics } from "../settings/analytics";
import type { DocumentSource } from "../stores/document";
import type { StockItem } from "./stock_media";
import { modelPageUrl, type StockModel } from "./stock_models";
import type { UserAsset } from "./user_assets";

export class AssetRefusal extends Error {}

interface Prepared {
  kind?: string;
  meta?: { assetId?: string; filename?: string; mime?: string; width?: number; height?: number } | null;
  path?: string | null;
}

export type Mint = (prefix: string) => string;

// A place in the stack (a drop on the layers panel); null puts the item on top of the root.
export type Placement = { container: string | null; index: number } | null;

export interface StockAddOptions {
  mint?: Mint;
  at?: Placement;
  // Runs just before the document changes (an agent's call confirms it is still wanted).
  ready?: () => Promise<void>;
  // Runs once the download is in.
  downloaded?: () => void;
  // Without a canvas: the editor's own open of the downloaded file as a new document, the project
  // record that makes it an unsaved project, and its close.
  openAsProject?: { open: (path: string, kind: StockItem["kind"]) => Promise<void>; record: (name: string) => Promise<void>; close: () => Promise<unknown> };
}

export function openSource(editor: DocumentEditor): DocumentSource {
  const source = editor.document.source;
  if (source === null) throw new AssetRefusal("Open a project to add an asset.");
  return source;
}

export function unchanged(editor: DocumentEditor, source: DocumentSource): void {
  if (editor.document.source !== source) throw new AssetRefusal("The project changed. Add the asset again.");
}

export async function addUserAssetToProject(editor: DocumentEditor, asset: UserAsset, mint: Mint = newId): Promise<StackItem> {
  const source = openSource(editor);
  const prepared = (await invoke("prepare_user_asset", { id: asset.id })) as Prepared;
  unchanged(editor, source);
  if (prepared.kind === "model") return placeModel(editor, prepared.meta, asset.title, mint);
  if (prepared.kind === "video") {
    if (typeof prepared.path !== "string") throw new AssetRefusal("Missing video data.");
    return placeVideo(editor, source, prepared.path, asset.title, asset.filename, {}, mint);
  }
  return placeImage(editor, prepared.meta, asset.title, asset.filename, {}, mint);
}

// What an added user asset counts as for analytics: a picture or a clip (a model is no media).
export function addedMediaKind(item: StackItem): MediaKind | null {
  if (item.kind !== "effect") return null;
  return item.parameters.sourceKind === "video" ? "video" : "image";
}

export type ImageMeta = Prepared["meta"];

function onTop(editor: DocumentEditor, item: StackItem, title: string, at: Placement = null): void {
  const doc = editor.document;
  const place = at ?? { container: null, index: doc.items.length };
  const items = insertItem(doc.items, item, place.container, place.index);
  if (items === doc.items) throw new AssetRefusal("The drop place is no longer in the stack.");
  editor.dispatch(edit(doc, items, `Added ${title}`, null, [item.id]));
}

// An imported-model 3D scene on top of the stack.
function placeModel(editor: DocumentEditor, meta: unknown, title: string, mint: Mint, dress: (scene: Scene3DItem) => Scene3DItem = (s) => s): StackItem {
  const m = meta as Partial<ModelAssetMeta> | null | undefined;
  if (!m || typeof m.assetId !== "string" || m.assetId === "") throw new AssetRefusal("Missing model data.");
  const scene = dress(newImportedScene({ filename: title, mime: "", byteLen: 0, ...m, assetId: m.assetId }, mint));
  onTop(editor, scene, title);
  return scene;
}

// The clip opened by the video loader and placed as a video layer on top of the stack.
async function placeVideo(editor: DocumentEditor, source: DocumentSource, path: string, title: string, filename: string, extra: Record<string, Json>, mint: Mint, o: StockAddOptions = {}): Promise<EffectItem> {
  const answer = await invoke("import_video_layer", { path });
  await o.ready?.();
  unchanged(editor, source);
  const video = videoLayerOf(answer);
  if (!video) throw new AssetRefusal("Missing video data.");
  const base = videoLayerItem(video, path, filename);
  const layer: EffectItem = { ...base, id: mint("image"), name: title, order: editor.document.items.length, parameters: { ...base.parameters, ...extra } };
  onTop(editor, layer, title, o.at);
  return layer;
}

// An image layer of an imported picture on top of the stack, as one step.
export function placeImage(editor: DocumentEditor, m: ImageMeta, title: string, filename: string, extra: Record<string, Json>, mint: Mint, at: Placement = null): EffectItem {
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
  onTop(editor, layer, title, at);
  return layer;
}

// Without a canvas the downloaded file opens as a new project "Untitled Project" whose base layer
// takes the credit (in every snapshot: the project starts with it); a project that did not come
// out so is closed.
async function openStockProject(editor: DocumentEditor, path: string, item: StockItem, credit: Json, open: NonNullable<StockAddOptions["openAsProject"]>): Promise<EffectItem> {
  await open.open(path, item.kind);
  const doc = editor.document;
  const base = doc.items[0];
  if (doc.source === null || base?.kind !== "effect" || base.type !== "image") {
    if (doc.source !== null) await open.close();
    throw new AssetRefusal("Could not open the stock media source.");
  }
  const credited = { ...base, parameters: { ...base.parameters, sourceCredit: credit } };
  editor.rewriteHistory((d) => (d.items[0]?.id === base.id ? { ...d, items: [credited, ...d.items.slice(1)] } : d));
  try {
    await open.record("Untitled Project");
  } catch (error) {
    await open.close();
    throw error;
  }
  return credited;
}

// A stock photo or video: downloaded into the data folder, imported, and placed with its credit
// (on top of the root, or where it was dropped).
export async function addStockMediaToProject(editor: DocumentEditor, item: StockItem, o: StockAddOptions = {}): Promise<EffectItem> {
  const mint = o.mint ?? newId;
  const credit = { provider: "pixabay", id: item.id, creator: item.creator, creatorUrl: item.creatorUrl, sourceUrl: item.sourceUrl };
  const open = o.openAsProject;
  if (editor.document.source === null && open) {
    const downloaded = await invoke<string>("download_stock_media", { id: item.id, kind: item.kind, url: item.downloadUrl });
    o.downloaded?.();
    if (editor.document.source !== null) throw new AssetRefusal("The project changed during download. Choose Add to project again.");
    return openStockProject(editor, downloaded, item, credit, open);
  }
  const source = openSource(editor);
  const path = await invoke<string>("download_stock_media", { id: item.id, kind: item.kind, url: item.downloadUrl });
  o.downloaded?.();
  unchanged(editor, source);
  const title = item.title || `stock-${item.id}`;
  const filename = path.slice(path.lastIndexOf("/") + 1);
  if (item.kind === "video") return placeVideo(editor, source, path, title, filename, { sourceCredit: credit }, mint, o);
  const meta = (await invoke("import_asset_path", { path })) as ImageMeta;
  await o.ready?.();
  unchanged(editor, source);
  return placeImage(editor, meta, title, filename, { sourceCredit: credit }, mint, o.at ?? null);
}

// Stock media added and counted as an import: a failed download as "io", a later failure as
// "decode"; a cancelled one not at all.
export function addCountedStockMedia(analytics: ProductAnalytics, editor: DocumentEditor, item: StockItem, o: StockAddOptions = {}, cancelled?: () => boolean): Promise<EffectItem> {
  let code: FailureCode = "io";
  const add = () => addStockMediaToProject(editor, item, { ...o, downloaded: () => void (code = "decode") });
  return analytics.countedImport(item.kind === "video" ? "video" : "image", add, { code: () => code, cancelled });
}

// A stock model: its package downloaded and imported by the model store (`download`, null when
// cancelled), then placed as a 3D scene named after the model, its mesh carrying the credit.
export async function addStockModelToProject(
  editor: DocumentEditor,
  model: Pick<StockModel, "id" | "title" | "creator">,
  download: () => Promise<Record<string, unknown> | null>,
  mint: Mint = newId,
): Promise<StackItem | null> {
  const source = openSource(editor);
  const meta = await download();
  if (meta === null) return null;
  unchanged(editor, source);
  const credit = { provider: "polyhaven", id: model.id, creator: model.creator, sourceUrl: modelPageUrl(model.id), license: "CC0" };
  return placeModel(editor, meta, model.title, mint, (scene) => ({
    ...scene,
    name: model.title,
    children: scene.children.map((n) => (n.nodeType === "importedMesh" ? { ...n, parameters: { ...n.parameters, sourceCredit: credit } } : n)),
  }));
}
