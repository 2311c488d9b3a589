// What the user does to the document: open an image (handed over by the system or chosen in the
// file dialog), start a blank canvas, add effects and edit the stack. Every stack edit goes
// through the editor's one dispatch, which records it and asks for a render.
import { createLogger, errorText, invoke, type Json } from "./bridge";
import { resolveEndpoint } from "./effects/taxonomy";
import { effectOfLayer, findEffect } from "./effects/catalog";
import * as ops from "./document/layer_ops";
import { findItem, newId } from "./document/tree";
import { videoLayerItem, videoLayerOf } from "./document/video_layer";
import { addPortalPair } from "./document/portal_ops";
import { addScene3D, addScene3DImportedModel, addScene3DPrimitive, addScene3DSvg, addScene3DText, type ModelAssetMeta } from "./document/scene3d";
import { clearNotice, raiseNotice } from "./notices";
import { droppedKind, VIDEO_EXTENSIONS, type DropHost } from "./dropped_files";
import { parseImagePixels } from "./render/frame";
import { createProject, type AnimationProject } from "./animation/records";
import { CLIP_TIMING_KEYS, syncClipVisibility } from "./animation/clip_visibility";
import { forgetProject, loadProject } from "./project/project_actions";
import { services } from "./services";
import { blankDocument, documentFromImage, EMPTY_DOCUMENT, withBaseImageLayer, type AssetMeta, type EditorDocument, type EffectItem } from "./stores/document";

const log = createLogger("quorvane::ui::document");

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff", "exr", "ico", "tga"];

function failed(title: string, error: unknown, dedupeKey: string): void {
  raiseNotice({ severity: "error", title, detail: errorText(error), cause: error, dedupeKey, target: "quorvane::ui::document" });
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1) || path;
}

// `asked`: the caller has already asked about unsaved work. Answers the failure's text, or null
// once the image is open (or the user kept the work).
export async function openImageDocument(path: string, options: { asked?: boolean } = {}): Promise<string | null> {
  log.info("document open requested", { path });
  if (!options.asked && !(await services.guard.confirm())) return null;
  let image;
  try {
    image = parseImagePixels(await invoke("load_image", { path }), "load_image");
  } catch (error) {
    failed(`Could not open “${fileName(path)}”.`, error, "open-image");
    services.analytics.operationFailed("project_open", "decode");
    return errorText(error);
  }
  clearNotice("open-image");
  // The render starts from a blank canvas: the picture reaches it as the stack's base layer.
  let doc = documentFromImage(path, image.width, image.height);
  const asset = await importImageAsset(path);
  if (asset) doc = withBaseImageLayer(doc, asset, newId("image"));
  services.render.showSourceImage(image);
  forgetProject();
  services.editor.reset(doc, `Loaded image ${fileName(path)}`, "image_loaded");
  log.info("image opened", { path, width: image.width, height: image.height, colorSpace: image.colorSpace });
  await services.render.request();
  return null;
}

// A video opens as a new document: its first frame is the picture, its clip the locked base
// layer, and a timeline as long as the clip plays it.
export async function openVideoDocument(path: string): Promise<void> {
  log.info("video open requested", { path });
  if (!(await services.guard.confirm())) return;
  let video, image;
  try {
    const answer = await invoke("import_video_source", { path });
    video = videoLayerOf(answer);
    if (!video) throw `import_video_source answered no video description: ${JSON.stringify(answer)}`;
    image = parseImagePixels(await invoke("decode_video_frame", { videoId: video.videoId, frame: 0 }), "decode_video_frame");
  } catch (error) {
    raiseNotice({
      severity: "error",
      title: "Failed to load video",
      detail: `${errorText(error)} Check the file is a supported video (MP4 / MOV / WebM / MKV) and is readable.`,
      cause: error,
      dedupeKey: "open-video",
      target: "quorvane::ui::document",
    });
    services.analytics.operationFailed("project_open", "decode");
    return;
  }
  clearNotice("open-video");
  const name = fileName(path);
  const layer: EffectItem = { id: newId("image"), ...videoLayerItem(video, path, name), name: "Base Video", locked: true };
  const doc: EditorDocument = {
    ...blankDocument(video.width, video.height, name),
    items: [layer],
    animation: createProject(name, Math.max(1, video.frames) / video.fps, video.fps),
  };
  services.render.showSourceImage(image);
  forgetProject();
  services.editor.reset(doc, `Loaded video ${name}`, "video_loaded");
  services.playback.setPreviewMode("animation");
  raiseNotice({ severity: "success", title: "Video loaded", detail: name, target: "quorvane::ui::document" });
  log.info("video opened", { path, width: video.width, height: video.height, frames: video.frames, fps: video.fps });
  await services.render.request();
}

// The picture's asset, or null (with a notice) when it could not be imported: the document then
// opens without its base layer.
async function importImageAsset(path: string): Promise<AssetMeta | null> {
  try {
    const meta = await invoke("import_asset_path", { path });
    if (!isAssetMeta(meta)) throw `import_asset_path answered no asset description: ${JSON.stringify(meta)}`;
    clearNotice("import-image");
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

// A file the system or the recent list hands over: projects and videos by their extension, else
// pictures.
export async function openByPath(path: string): Promise<void> {
  if (path.toLowerCase().endsWith(".qorvex")) await loadProject(path);
  else if (droppedKind(path) === "video") await openVideoDocument(path);
  else await openImageDocument(path);
}

export async function chooseImageDocument(): Promise<void> {
  let path: unknown;
  try {
    path = await invoke("plugin:dialog|open", {
      title: "Open Image",
      filters: [
        { name: "Images", extensions: IMAGE_EXTENSIONS },
        { name: "Videos", extensions: VIDEO_EXTENSIONS },
      ],
    });
  } catch (error) {
    failed("Could not show the file dialog.", error, "open-dialog");
    return;
  }
  if (typeof path === "string") await (droppedKind(path) === "video" ? openVideoDocument(path) : openImageDocument(path));
}

// A new blank canvas of the given size; the backend makes its transparent pixels.
export async function newBlankCanvas(width: number, height: number): Promise<boolean> {
  if (!(await services.guard.confirm())) return false;
  try {
    await invoke("create_blank_canvas", { width, height });
  } catch (error) {
    failed("Could not create a blank canvas.", error, "blank-canvas");
    return false;
  }
  clearNotice("blank-canvas");
  services.render.forget();
  forgetProject();
  services.editor.reset(blankDocument(width, height), "New project", "project_created");
  await services.render.request();
  return true;
}

// Closing empties the document; the start screen shows again.
export async function closeDocument(): Promise<boolean> {
  if (!(await services.guard.confirm("closing"))) return false;
  await invoke("cancel_render").catch(() => undefined);
  for (const command of ["close_current_project", "clear_image_state"]) {
    try {
      await invoke(command);
    } catch (error) {
      log.warn(`${command} failed`, { error: errorText(error) });
    }
  }
  services.render.forget();
  forgetProject();
  services.editor.reset(EMPTY_DOCUMENT, "Initial state", "project_closed");
  return true;
}

// Effects need a picture to work on: without one they get a blank canvas of the document's size.
export async function ensureSource(): Promise<boolean> {
  const doc = services.editor.document;
  if (doc.source !== null) return true;
  const { width, height } = doc.canvas.width > 0 ? doc.canvas : { width: 1920, height: 1080 };
  try {
    await invoke("create_blank_canvas", { width, height });
  } catch (error) {
    failed("Could not create a blank canvas.", error, "blank-canvas");
    return false;
  }
  services.editor.$document.set({ ...services.editor.document, canvas: { width, height }, source: { kind: "blank" } });
  return true;
}

// Adds a catalogue endpoint (its page entry's defaults) above the selection.
export async function addEffect(effectId: string): Promise<void> {
  const effect = findEffect(effectId);
  if (!effect) {
    log.warn("unknown effect", { effectId, endpoint: resolveEndpoint(effectId)?.label ?? null });
    return;
  }
  // A layer the backend cannot render would show only an error.
  if (effect.rendered === false) {
    log.warn("effect not available in this build", { effectId });
    return;
  }
  if (!(await ensureSource())) return;
  const id = newId(effect.type);
  // In a selected mask a new effect goes to its end, or to its start for the top-to-bottom order.
  const maskAtStart = services.settings.$settings.get().layerStackOrder === "top-to-bottom";
  // Named as the catalogue lists it, which is what the menus and the effect list show.
  const label = resolveEndpoint(effectId)?.label ?? effect.type.replaceAll("_", " ");
  services.editor.dispatch(ops.addEffect(services.editor.document, { type: effect.type, label, parameters: effect.defaults() }, id, maskAtStart));
  log.info("effect layer added", { id, effect: effect.id });
}

// 3D scenes never go into a mask: with a mask folder or member selected nothing is added.
function placeScene(change: ops.Edit | null, detail: { [key: string]: Json }): void {
  if (!change) return log.info("scene3d layer skipped: the selection is in a mask", detail);
  services.editor.dispatch(change);
  log.info("scene3d layer added", { id: change.selectedEffectId ?? null, ...detail });
}

// Checked before a file is asked for or imported, so none is read into the assets for a scene
// that would not be added (nor can its failure be reported for one).
function sceneSkipped(detail: { [key: string]: Json }): boolean {
  if (ops.placeAboveSelection(services.editor.document)) return false;
  log.info("scene3d layer skipped: the selection is in a mask", detail);
  return true;
}

async function addSceneOf(add: (doc: EditorDocument, mint: (prefix: string) => string) => ops.Edit | null, kind: string): Promise<void> {
  if (!(await ensureSource())) return;
  placeScene(add(services.editor.document, (prefix) => newId(prefix)), { kind });
}

export const addPlainScene3D = () => addSceneOf(addScene3D, "canvas");
export const addPortal = () => edit((d) => addPortalPair(d, (prefix) => newId(prefix)));
export const addTextScene3D = () => addSceneOf(addScene3DText, "text");

// A model file read by the backend into the asset store and placed as a model scene.
export async function importModelFile(path: string): Promise<void> {
  if (sceneSkipped({ path }) || !(await ensureSource())) return;
  const meta = await invoke<ModelAssetMeta>("import_model_asset_path", { path });
  placeScene(addScene3DImportedModel(services.editor.document, meta, (prefix) => newId(prefix)), { asset: meta.assetId });
}

export async function chooseModelFile(): Promise<void> {
  if (sceneSkipped({ kind: "model" })) return;
  let path: unknown;
  try {
    path = await invoke("plugin:dialog|open", { title: "Import 3D Model", filters: [{ name: "3D Models", extensions: ["glb", "gltf", "obj"] }] });
  } catch (error) {
    raiseNotice({ severity: "error", title: "Couldn't open file picker: " + errorText(error), target: "quorvane::ui::document" });
    return;
  }
  if (typeof path !== "string") return;
  try {
    await importModelFile(path);
  } catch (error) {
    raiseNotice({ severity: "error", title: "Couldn't import 3D model: " + errorText(error), target: "quorvane::ui::document" });
  }
}

// An SVG file chosen in the dialog, read by the backend for 3D use and placed as an SVG scene.
export async function chooseSvgFile(): Promise<void> {
  if (sceneSkipped({ kind: "svg" })) return;
  let path: unknown;
  try {
    path = await invoke("plugin:dialog|open", { title: "Add 3D SVG", filters: [{ name: "SVG", extensions: ["svg", "svgz"] }] });
  } catch (error) {
    raiseNotice({ severity: "error", title: "Couldn't open file picker: " + errorText(error), target: "quorvane::ui::document" });
    return;
  }
  if (typeof path !== "string" || sceneSkipped({ path }) || !(await ensureSource())) return;
  try {
    const meta = await invoke<{ assetId: string; filename?: string }>("import_svg_asset_path", { path });
    const name = (meta.filename ?? "").replace(/\.svgz?$/i, "") || undefined;
    placeScene(addScene3DSvg(services.editor.document, { assetId: meta.assetId }, (prefix) => newId(prefix), name), { asset: meta.assetId });
  } catch (error) {
    raiseNotice({ severity: "error", title: "Couldn't import SVG: " + errorText(error), target: "quorvane::ui::document" });
  }
}

// A model scene of one primitive shape above the selection.
export const addScene3DModel = (primitive = "cube") => addSceneOf((doc, mint) => addScene3DPrimitive(doc, primitive, mint), primitive);

export function edit(change: (doc: EditorDocument) => ops.Edit | null): boolean {
  return services.editor.dispatch(change(services.editor.document));
}

export function changeParameter(layerId: string, key: string, value: Json): void {
  const doc = services.editor.document;
  const item = findItem(doc.items, layerId);
  const choose = item?.kind === "effect" ? effectOfLayer(item)?.choose?.[key] : undefined;
  const change =
    !choose || item?.kind !== "effect" || item.parameters[key] === value
      ? ops.setParameter(doc, layerId, key, value)
      : ops.updateEffect(doc, layerId, { parameters: choose(item.parameters, value) });
  if (change === null) return;
  const { label, coalesceKey, ...layers } = change;
  // A video layer's visibility follows its clip's new timing, in the same step.
  const updated = findItem(layers.items, layerId);
  const animation =
    doc.animation && CLIP_TIMING_KEYS.has(key) && updated?.kind === "effect" ? syncClipVisibility(doc.animation, layerId, updated.parameters, false) : doc.animation;
  services.editor.commit({ ...doc, ...layers, animation }, label, coalesceKey);
}

// Several parameters of one layer set together, as one step with its own label.
export function changeParameters(layerId: string, changes: Record<string, Json>, label: string): void {
  const doc = services.editor.document;
  const item = findItem(doc.items, layerId);
  if (item?.kind !== "effect") return;
  const change = ops.updateEffect(doc, layerId, { parameters: { ...item.parameters, ...changes } });
  if (change === null) return;
  const { label: _label, coalesceKey: _key, ...layers } = change;
  services.editor.commit({ ...doc, ...layers }, label);
}

export function chooseLayer(layerId: string | null, mode: "replace" | "toggle" = "replace"): void {
  const doc = services.editor.document;
  if (mode === "replace" && layerId !== null && doc.selectedEffectIds.length === 1 && doc.selectedEffectId === layerId)
    return services.editor.select(ops.selectionOf(doc, null));
  services.editor.select(ops.selectionOf(doc, layerId, mode));
}

export function removeSelected(): void {
  edit((doc) => ops.removeEffects(doc, doc.selectedEffectIds));
}

export function duplicateSelected(): void {
  edit((doc) => ops.duplicateEffects(doc, doc.selectedEffectIds, (prefix) => newId(prefix)));
}

export function groupSelected(): void {
  edit((doc) => ops.createGroup(doc, doc.selectedEffectIds, newId("group")));
}

// Dropped files go into the open document as layers above the selection, with the defaults of
// their page entry where there is one (picture layers have none).
// `animate` adds the layer's own animation to the timeline in the same step.
function addLayer(type: string, name: string, parameters: Record<string, Json>, animate?: (project: AnimationProject, id: string) => AnimationProject): string {
  const effect = findEffect(type);
  const id = newId(type);
  const doc = services.editor.document;
  const { label, coalesceKey, ...layers } = ops.addEffect(doc, { type, label: name, parameters: { ...effect?.defaults(), ...parameters } }, id);
  const animation = doc.animation && animate ? animate(doc.animation, id) : doc.animation;
  services.editor.commit({ ...doc, ...layers, animation }, label, coalesceKey);
  log.info("effect layer added", { id, effect: effect?.id ?? type });
  return id;
}

export const dropHost: DropHost = {
  hasDocument: () => services.editor.document.source !== null,
  openByPath: (path, kind) => (kind === "project" ? loadProject(path) : kind === "video" ? openVideoDocument(path) : openImageDocument(path)),
  importImage: (path) => services.analytics.countedImport("image", async () => {
    const meta = await invoke("import_asset_path", { path });
    if (!isAssetMeta(meta)) throw `import_asset_path answered no asset description: ${JSON.stringify(meta)}`;
    addLayer("image", fileName(path), {
      sourceKind: "image",
      assetId: meta.assetId,
      assetFilename: meta.filename,
      assetWidth: meta.width,
      assetHeight: meta.height,
      assetMime: meta.mime,
    });
  }),
  importVideo: (path) => services.analytics.countedImport("video", async () => {
    const layer = await invoke("import_video_layer", { path });
    const video = videoLayerOf(layer);
    if (!video) throw `import_video_layer answered no video description: ${JSON.stringify(layer)}`;
    const name = fileName(path);
    // The layer shows while its clip plays on the timeline.
    const parameters = { ...videoLayerItem(video, path, name).parameters, clipVisibilityLinked: true };
    addLayer("image", name, parameters, (project, id) => syncClipVisibility(project, id, parameters, true));
  }),
  importLut: async (path) => {
    const info = (await invoke("probe_cube_file", { path })) as { title?: unknown; size?: unknown; kind?: unknown };
    addLayer("lut", fileName(path), {
      preset: "custom",
      customPath: path,
      customInfo: { title: typeof info.title === "string" ? info.title : null, size: Number(info.size), kind: String(info.kind) },
    });
  },
  importModel: importModelFile,
  warn: (title, detail) => raiseNotice({ severity: "warning", title, detail, target: "quorvane::ui::file-drop" }),
};
