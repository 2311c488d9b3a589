// What the user does to the document: open an image (handed over by the system or chosen in the
// file dialog), add an effect layer, change a parameter. Each edit replaces the document and asks
// for a render.
import { createLogger, errorText, invoke, type Json } from "./bridge";
import { findEffect } from "./effects/catalog";
import { raiseNotice } from "./notices";
import { requestRender, showSourceImage } from "./render/render_service";
import { parseImagePixels } from "./render/frame";
import {
  $document,
  addEffectLayer,
  documentFromImage,
  selectLayer,
  setLayerParameter,
  withBaseImageLayer,
  withBlankSource,
  type AssetMeta,
} from "./stores/document";

const log = createLogger("quorvane::ui::document");

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff", "exr", "ico"];

let nextLayer = 1;

function failed(title: string, error: unknown, dedupeKey: string): void {
  raiseNotice({ severity: "error", title, detail: errorText(error), cause: error, dedupeKey, target: "quorvane::ui::document" });
}

export async function openImageDocument(path: string): Promise<void> {
  log.info("document open requested", { path });
  let image;
  try {
    image = parseImagePixels(await invoke("load_image", { path }), "load_image");
  } catch (error) {
    failed("Could not open the image.", error, "open-image");
    return;
  }
  // The render starts from a blank canvas: the picture reaches it as the stack's base layer.
  let doc = documentFromImage(path, image.width, image.height);
  const asset = await importImageAsset(path);
  if (asset) doc = withBaseImageLayer(doc, asset, `layer-${Date.now().toString(36)}-${nextLayer++}`);
  $document.set(doc);
  showSourceImage(image);
  log.info("image opened", { path, width: image.width, height: image.height, colorSpace: image.colorSpace });
  await requestRender();
}

// The picture's asset, or null (with a notice) when it could not be imported: the document then
// opens without its base layer.
async function importImageAsset(path: string): Promise<AssetMeta | null> {
  try {
    const meta = await invoke("import_asset_path", { path });
    if (!isAssetMeta(meta)) throw `import_asset_path answered no asset description: ${JSON.stringify(meta)}`;
    return meta;
  } catch (error) {
    failed("Could not import the image as a layer.", error, "import-image");
    return null;
  }
}

function isAssetMeta(value: unknown): value is AssetMeta {
  if (typeof value !== "object" || value === null) return false;
  const { assetId, filename, mime, width, height } = value as Record<string, unknown>;
  return (
    typeof assetId === "string" &&
    typeof filename === "string" &&
    typeof mime === "string" &&
    typeof width === "number" &&
    typeof height === "number"
  );
}

export async function chooseImageDocument(): Promise<void> {
  let path: unknown;
  try {
    path = await invoke("plugin:dialog|open", {
      title: "Open Image",
      filters: [{ name: "Images", extensions: IMAGE_EXTENSIONS }],
    });
  } catch (error) {
    failed("Could not show the file dialog.", error, "open-dialog");
    return;
  }
  if (typeof path === "string") await openImageDocument(path);
}

// Effects need a picture to work on: without an opened image they get a blank canvas of the
// document's size.
async function ensureSource(): Promise<boolean> {
  const doc = $document.get();
  if (doc.source !== null) return true;
  try {
    await invoke("create_blank_canvas", { width: doc.canvas.width, height: doc.canvas.height });
  } catch (error) {
    failed("Could not create a blank canvas.", error, "blank-canvas");
    return false;
  }
  $document.set(withBlankSource($document.get()));
  return true;
}

export async function addEffect(effectId: string): Promise<void> {
  const effect = findEffect(effectId);
  if (!effect) {
    log.warn("unknown effect", { effectId });
    return;
  }
  const id = `layer-${Date.now().toString(36)}-${nextLayer++}`;
  $document.set(addEffectLayer($document.get(), effect, id));
  log.info("effect layer added", { id, effect: effect.id });
  if (await ensureSource()) await requestRender();
}

export function changeParameter(layerId: string, key: string, value: Json): Promise<void> {
  const before = $document.get();
  const after = setLayerParameter(before, layerId, key, value);
  if (after === before) return Promise.resolve();
  $document.set(after);
  return requestRender();
}

export function chooseLayer(layerId: string | null): void {
  $document.set(selectLayer($document.get(), layerId));
}
