// Media a project names outside itself that cannot be read: the list the "Missing media" dialog
// shows, its refresh, and relinking a source to a file the user locates. The backend checks a
// candidate (kind, saved checksum, size); the page compares it with what the project saved and
// then points every user of the old path at the new one, in the document and in its history.
// Imported 3D models live in the project's asset store instead: one whose asset did not come
// back with the project is listed until a file is located and imported in its place.
import { atom } from "nanostores";
import { createLogger, errorText, invoke, type Json } from "../bridge";
import { parseImagePixels, type ImagePixels } from "../render/frame";
import { services } from "../services";
import type { EditorDocument } from "../stores/document";
import type { ModelAssetMeta } from "../document/scene3d";
import type { Items, Parameters, Scene3DItem, Scene3DNode, StackItem } from "../document/tree";
import { primaryDimensions } from "./rules";
import { VIDEO_EXTENSIONS } from "../dropped_files";
import { baseVideoLayer, videoLayerOf } from "../document/video_layer";
import { checkRelinkFrames, checkVideoCandidate, relinkFrames, videoRelinkPatch, type ClipUser, type VideoFacts } from "./video_relink";

const log = createLogger("quorvane::ui::project");

export type SourceKind = "image" | "video" | "lut" | "model";

export interface MediaSource {
  id: string; // the path
  path: string;
  filename: string;
  kind: SourceKind;
  owners: string[];
  lutIds: string[];
  videoIds: string[]; // the video layers that play it
  primary: boolean; // the project's primary picture
  // A clip the project's locked base video layer plays: that layer, and its identity (the JSON of
  // its `sourceKind`, `assetId` and `videoId`) when the list was made.
  primaryOwnerId?: string;
  primaryIdentity?: string;
  assetId?: string; // a model's: the asset its nodes name
  error?: string;
}

export interface MissingMediaState {
  sources: MediaSource[];
  isChecking: boolean;
  isRelinking: boolean;
  error: string | null;
  open: boolean;
}

const IDLE: MissingMediaState = { sources: [], isChecking: false, isRelinking: false, error: null, open: false };
export const $missingMedia = atom<MissingMediaState>(IDLE);

type Obj = { [key: string]: Json };
const isObject = (v: Json | undefined): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

export const fileNameOf = (path: string): string => path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1) || path;
const folderOf = (path: string): string => path.slice(0, Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);

export const RELINK_FILTERS: Record<SourceKind, { name: string; extensions: string[] }> = {
  image: { name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff", "svg", "svgz"] },
  video: { name: "Videos", extensions: VIDEO_EXTENSIONS },
  lut: { name: "3D LUT", extensions: ["cube"] },
  model: { name: "3D models", extensions: ["glb", "gltf", "obj"] },
};

function eachEffect(items: Items, visit: (item: StackItem & { kind: "effect" }) => void): void {
  for (const item of items) {
    if (item.kind === "effect") visit(item);
    else if (item.kind === "group") eachEffect(item.children, visit);
  }
}

function eachImportedModel(items: Items, visit: (node: Scene3DNode, scene: Scene3DItem) => void): void {
  for (const item of items) {
    if (item.kind === "scene3d") for (const node of item.children) if (node.nodeType === "importedMesh") visit(node, item);
    if (item.kind === "group") eachImportedModel(item.children, visit);
  }
}

const textOf = (v: Json | undefined): string => (typeof v === "string" ? v : "");

// The assets an imported model needs: the model and the pictures imported with it.
function modelAssetIds(node: Scene3DNode): string[] {
  const related = node.parameters.relatedAssetIds;
  const ids = [textOf(node.parameters.assetId), ...(Array.isArray(related) ? related.map((r) => textOf(r)) : [])];
  return ids.filter((id) => id !== "");
}

const identityOf = (p: Parameters) => JSON.stringify([p.sourceKind ?? null, p.assetId ?? null, p.videoId ?? null]);

// One source per path: the primary picture (its path as loading found it), every custom LUT and
// every clip (the base video's owned by the primary); one per model asset for the imported models.
export function collectSources(items: Items, primaryPath: string | null): MediaSource[] {
  const baseVideo = baseVideoLayer(items);
  const byPath = new Map<string, MediaSource>();
  const add = (path: string, kind: SourceKind, owner: string): MediaSource => {
    let source = byPath.get(path);
    if (!source) {
      source = { id: path, path, filename: fileNameOf(path), kind, owners: [], lutIds: [], videoIds: [], primary: false };
      byPath.set(path, source);
    }
    if (kind === "video") source.kind = "video"; // a video use makes it a video
    if (!source.owners.includes(owner)) source.owners.push(owner);
    return source;
  };
  if (primaryPath) add(primaryPath, "image", "Primary source").primary = true;
  eachEffect(items, (item) => {
    const p = item.parameters;
    if (item.type === "lut" && p.preset === "custom" && typeof p.customPath === "string" && p.customPath !== "")
      add(p.customPath, "lut", item.name || "LUT layer").lutIds.push(item.id);
    if (p.sourceKind !== "video" || typeof p.videoPath !== "string" || p.videoPath === "") return;
    const source = add(p.videoPath, "video", item === baseVideo ? "Primary source" : item.name || "Video layer");
    source.videoIds.push(item.id);
    if (item === baseVideo) Object.assign(source, { primaryOwnerId: item.id, primaryIdentity: identityOf(p) });
  });
  eachImportedModel(items, (node, scene) => {
    const assetId = textOf(node.parameters.assetId);
    if (assetId === "") return;
    const name = textOf(node.parameters.assetFilename) || "Imported 3D Model";
    const source = add(`model:${assetId}`, "model", node.name || scene.name || name);
    Object.assign(source, { path: name, filename: name, assetId });
  });
  return [...byPath.values()];
}

// A saved number against the candidate's: null when they agree, else the text to show.
export function compareSaved(name: string, expected: number, actual: number): string | null {
  if (!Number.isFinite(actual) || actual <= 0 || !Number.isFinite(expected)) return `The ${name} is invalid; the saved source cannot be verified.`;
  if (expected > 0 && Math.abs(expected - actual) > Math.max(0.001, actual / 10000))
    return `The selected file has a different ${name} (${actual}; expected ${expected}). Choose the original source to preserve the composition.`;
  return null;
}

// What the open project says about its primary picture, kept from opening it.
interface Opened {
  record: Json | null;
  projectId: string | null;
  primaryPath: string | null; // where loading looked for it
  loadFailures: Map<string, string>;
}

let opened: Opened = { record: null, projectId: null, primaryPath: null, loadFailures: new Map() };
let checkNumber = 0;
let epoch = 0;

// Every create, open and close starts again: running checks and relinks discard their results.
export function resetMissingMedia(): void {
  checkNumber += 1;
  epoch += 1;
  opened = { record: null, projectId: null, primaryPath: null, loadFailures: new Map() };
  $missingMedia.set(IDLE);
}

// `clipFailures`: the video layers' clips that could not be registered at open (path to error).
export function noteOpenedProject(record: Json, primaryPath: string | null, failure: string | null, clipFailures: ReadonlyMap<string, string> = new Map()): void {
  const r = isObject(record) ? record : {};
  const loadFailures = new Map(clipFailures);
  if (failure !== null && primaryPath !== null) loadFailures.set(primaryPath, failure);
  opened = { record, projectId: typeof r.id === "string" ? r.id : null, primaryPath, loadFailures };
}

function savedChecksum(source: MediaSource): string | null {
  if (!source.primary || !isObject(opened.record) || !isObject(opened.record.media)) return null;
  const primary = opened.record.media.primary;
  return isObject(primary) && typeof primary.checksum === "string" ? primary.checksum : null;
}

// The video layers that play the source, as the document holds them now.
function clipUsers(source: MediaSource): ClipUser[] {
  const doc = services.editor.document;
  const tracks = doc.animation?.tracks ?? [];
  const out: ClipUser[] = [];
  eachEffect(doc.items, (item) => {
    if (!source.videoIds.includes(item.id)) return;
    const trimKeyframes = tracks
      .filter((t) => t.effectId === item.id && (t.parameterPath === "trimInFrame" || t.parameterPath === "trimOutFrame"))
      .flatMap((t) => t.keyframes.map((k) => k.value));
    out.push({ id: item.id, parameters: item.parameters, primary: item.id === source.primaryOwnerId, trimKeyframes });
  });
  return out;
}

// The backend's checks of a candidate, then the page's comparison with the saved size and, for
// a clip, with what its layers saved.
async function checkCandidate(source: MediaSource, path: string): Promise<string | null> {
  try {
    const result = (await invoke<Json>("validate_project_relink", { path, kind: source.kind, checksum: savedChecksum(source) })) as Obj;
    if (source.kind === "video") return checkVideoCandidate(result.video as VideoFacts | undefined, clipUsers(source), compareSaved);
    if (source.primary && opened.record !== null) {
      const saved = primaryDimensions(opened.record);
      for (const [name, expected, actual] of [
        ["width", saved.width, result.width],
        ["height", saved.height, result.height],
      ] as const) {
        const problem = compareSaved(name, expected, typeof actual === "number" ? actual : NaN);
        if (problem) return problem;
      }
    }
    return null;
  } catch (error) {
    return errorText(error);
  }
}

// A model is missing when the store lacks its asset or a picture it was imported with.
async function modelProblem(model: MediaSource): Promise<string | null> {
  const ids = new Set<string>();
  eachImportedModel(services.editor.document.items, (node) => {
    if (node.parameters.assetId === model.assetId) for (const id of modelAssetIds(node)) ids.add(id);
  });
  for (const id of ids)
    if ((await invoke<Json>("get_asset_meta", { assetId: id })) === null)
      return id === model.assetId ? "The 3D model's file is missing from the project." : "A picture the 3D model was imported with is missing from the project.";
  return null;
}

function currentSources(): MediaSource[] {
  return collectSources(services.editor.document.items, opened.primaryPath);
}

// Checks every source again; the ones that need the user are listed.
export async function refreshMissingMedia(): Promise<void> {
  const state = $missingMedia.get();
  if (state.isRelinking) return;
  const mine = ++checkNumber;
  $missingMedia.set({ ...state, isChecking: true, error: null });
  const all = currentSources();
  const sources = all.filter((s) => s.kind !== "model");
  const listed: MediaSource[] = [];
  let failure: string | null = null;
  try {
    for (const model of all.filter((s) => s.kind === "model")) {
      const error = await modelProblem(model);
      if (error !== null) listed.push({ ...model, error });
    }
    if (sources.length > 0) {
      const statuses = await invoke<{ path: string; available: boolean; error?: string }[]>("inspect_project_media_paths", { paths: sources.map((s) => s.path) });
      for (const [i, source] of sources.entries()) {
        const status = statuses[i];
        let error: string | null = status?.available ? await checkCandidate(source, source.path) : (status?.error ?? "The source file is unavailable.");
        if (error === null && opened.loadFailures.has(source.path)) error = "The source file is available. Locate it to reload.";
        if (error !== null) listed.push({ ...source, error });
      }
    }
  } catch (error) {
    failure = errorText(error);
  }
  if (mine !== checkNumber) return;
  $missingMedia.set({ ...$missingMedia.get(), sources: listed, isChecking: false, error: failure });
}

export async function openMissingMediaDialog(): Promise<void> {
  $missingMedia.set({ ...$missingMedia.get(), open: true });
  await refreshMissingMedia();
}

export function closeMissingMediaDialog(): void {
  const state = $missingMedia.get();
  if (!state.isChecking && !state.isRelinking) $missingMedia.set({ ...state, open: false });
}

// The model's nodes name the imported asset in place of the missing one.
function relinkedModels(items: Items, oldId: string, meta: ModelAssetMeta): Items {
  let changed = false;
  const next = items.map((item): StackItem => {
    if (item.kind === "group") {
      const children = relinkedModels(item.children, oldId, meta);
      if (children === item.children) return item;
      changed = true;
      return { ...item, children };
    }
    if (item.kind !== "scene3d" || !item.children.some((n) => n.nodeType === "importedMesh" && n.parameters.assetId === oldId)) return item;
    changed = true;
    const animations = meta.modelAnimations ?? [];
    const children = item.children.map((node) => {
      if (node.nodeType !== "importedMesh" || node.parameters.assetId !== oldId) return node;
      const clip = node.parameters.animationClip;
      const keepsClip = animations.some((a) => a.index === clip);
      const parameters = {
        ...node.parameters, assetId: meta.assetId, assetFilename: meta.filename, assetMime: meta.mime, assetByteLen: meta.byteLen,
        relatedAssetIds: meta.relatedAssetIds ?? [], modelMaterials: meta.modelMaterials ?? [], modelAnimations: animations,
        animationClip: keepsClip ? clip : (animations[0]?.index ?? 0),
      } as Scene3DNode["parameters"];
      return { ...node, parameters };
    });
    return { ...item, children };
  });
  return changed ? next : items;
}

// The new fields of a layer that used the old path, or null for a layer it leaves alone.
type LayerPatch = (item: StackItem & { kind: "effect" }) => Record<string, Json> | null;

// Every snapshot's users of the old path take the new one, so undo never brings it back.
function relinkedDocument(doc: EditorDocument, source: MediaSource, path: string, layerPatch: LayerPatch, model: ModelAssetMeta | null): EditorDocument {
  let items = doc.items;
  if (model && source.assetId) items = relinkedModels(items, source.assetId, model);
  if (source.lutIds.length > 0 || source.videoIds.length > 0) {
    const patch = (list: Items): Items => {
      let changed = false;
      const next = list.map((item): StackItem => {
        if (item.kind === "group") {
          const children = patch(item.children);
          if (children === item.children) return item;
          changed = true;
          return { ...item, children };
        }
        const fields = item.kind === "effect" ? layerPatch(item) : null;
        if (item.kind !== "effect" || fields === null) return item;
        changed = true;
        return { ...item, parameters: { ...item.parameters, ...fields } };
      });
      return changed ? next : list;
    };
    items = patch(items);
  }
  const pictureMoved = source.primary && (doc.source === null || doc.source.kind === "blank" || doc.source.path === source.path);
  if (items === doc.items && !pictureMoved) return doc;
  return { ...doc, items, source: pictureMoved ? { kind: "image", path } : doc.source };
}

const PRIMARY_CHANGED = "The primary layer changed while locating media. Refresh the source list and try again.";

// The source as the document shows it now: null when nothing uses its path any more, a text when
// another layer (or another clip) became the base video meanwhile.
function collectedAgain(source: MediaSource): MediaSource | string | null {
  const now = currentSources().find((s) => s.id === source.id);
  if (!now) return null;
  return now.primaryOwnerId !== source.primaryOwnerId || now.primaryIdentity !== source.primaryIdentity ? PRIMARY_CHANGED : now;
}

interface RegisteredClip {
  videoId: string;
  frames: number; // the clip's frame count as the layers count it
  video: VideoFacts;
  picture: ImagePixels | null; // the base video's frame at its trim-in
}

// Registers the located clip and checks it (below). A text when it fails, null when it is void
// (the source went or a reset happened).
async function registerClip(source: MediaSource, path: string, mine: number): Promise<RegisteredClip | string | null> {
  const answer = await invoke<Json>("import_video_layer", { path });
  const layer = videoLayerOf(answer);
  if (!layer) return `import_video_layer answered no video description: ${JSON.stringify(answer)}`;
  const video = (answer as Obj).meta as VideoFacts;
  let picture: ImagePixels | null = null;
  const base = clipUsers(source).find((u) => u.primary);
  if (base) {
    const trimIn = typeof base.parameters.trimInFrame === "number" && base.parameters.trimInFrame > 0 ? Math.floor(base.parameters.trimInFrame) : 0;
    picture = parseImagePixels(await invoke("decode_video_frame", { videoId: layer.videoId, frame: trimIn }), "decode_video_frame");
  }
  const clip = { videoId: layer.videoId, frames: layer.frames, video, picture };
  const problem = await checkClip(source, clip, mine);
  return typeof problem === "string" || problem === null ? problem : clip;
}

// With the document as it stands after each wait, checks the registered clip against the layers
// again with its own metadata and decodes the ends of every trim; the frames to check must not
// change meanwhile. The source as collected last, a text when it fails, null when void.
async function checkClip(source: MediaSource, clip: RegisteredClip, mine: number): Promise<MediaSource | string | null> {
  if (mine !== epoch) return null;
  const now = collectedAgain(source);
  if (now === null || typeof now === "string") return now;
  const users = clipUsers(now);
  const problem = checkVideoCandidate(clip.video, users, compareSaved);
  if (problem) return problem;
  const frames = relinkFrames(users, clip.frames);
  if (typeof frames === "string") return frames;
  await checkRelinkFrames(clip.videoId, frames);
  if (mine !== epoch) return null;
  const after = collectedAgain(source);
  if (after === null || typeof after === "string") return after;
  const still = relinkFrames(clipUsers(after), clip.frames);
  if (typeof still === "string") return still;
  if (still.join() !== frames.join()) return "A video range changed while locating media. Try locating the source again.";
  return after;
}

function fail(message: string): false {
  $missingMedia.set({ ...$missingMedia.get(), error: message });
  return false;
}

// Points a source at a located file; without a path a dialog asks for one. `beforeCommit` runs
// once every check has passed (an agent's relink begins its action again there), and the checks
// are repeated after it. False when refused, cancelled or failed (the document, its history and
// the list stay as they were).
export async function relinkSource(id: string, given?: string, beforeCommit?: () => Promise<void>): Promise<boolean> {
  const state = $missingMedia.get();
  if (state.isRelinking || state.isChecking) return false;
  const source = state.sources.find((s) => s.id === id);
  if (!source) return false;
  const mine = epoch;
  $missingMedia.set({ ...state, isRelinking: true, error: null });
  try {
    let path = given;
    if (path === undefined) {
      const chosen = await invoke("plugin:dialog|open", { title: `Locate ${source.filename}`, defaultPath: source.path, multiple: false, filters: [RELINK_FILTERS[source.kind]] });
      if (typeof chosen !== "string" || mine !== epoch) return false;
      path = chosen;
    }
    const problem = source.kind === "model" ? null : await checkCandidate(source, path);
    if (mine !== epoch) return false;
    if (problem !== null) return fail(problem);
    let picture: ImagePixels | null = null;
    let clip: RegisteredClip | null = null;
    let model: ModelAssetMeta | null = null;
    try {
      if (source.kind === "model") model = await invoke<ModelAssetMeta>("import_model_asset_path", { path });
      if (source.kind === "lut") await invoke("probe_cube_file", { path });
      if (source.kind === "video") {
        const registered = await registerClip(source, path, mine);
        if (registered === null) return false;
        if (typeof registered === "string") return mine === epoch ? fail(registered) : false;
        clip = registered;
        picture = registered.picture;
      }
      if (beforeCommit) {
        await beforeCommit();
        const again = clip ? await checkClip(source, clip, mine) : mine === epoch ? collectedAgain(source) : null;
        if (again === null) return false;
        if (typeof again === "string") return fail(again);
      }
      if (source.primary) picture = parseImagePixels(await invoke("commit_project_relink_image", { path, projectId: opened.projectId }), "commit_project_relink_image");
    } catch (error) {
      return mine === epoch ? fail(errorText(error)) : false;
    }
    if (mine !== epoch) return false;
    const located = path;
    const layerPatch: LayerPatch = (item) => {
      const p = item.parameters;
      if (item.type === "lut" && p.preset === "custom" && p.customPath === source.path) return { customPath: located, customInfo: fileNameOf(located) };
      if (clip && p.sourceKind === "video" && p.videoPath === source.path) return videoRelinkPatch(located, fileNameOf(located), clip.videoId, clip.video, p);
      return null;
    };
    services.editor.rewriteHistory((doc) => relinkedDocument(doc, source, located, layerPatch, model));
    if (picture) services.render.showSourceImage(picture);
    if (source.primary) {
      opened = { ...opened, primaryPath: path, record: withPrimaryPath(opened.record, path) };
    }
    opened.loadFailures.delete(source.path);
    await invoke("clear_effect_cache").catch(() => undefined);
    const rest = $missingMedia.get().sources.filter((s) => s.id !== id);
    $missingMedia.set({ ...$missingMedia.get(), sources: rest, isRelinking: false });
    log.info("media relinked", { from: source.path, to: path, kind: source.kind });
    await services.render.request();
    await relinkFromSameFolder(folderOf(path), mine);
    return true;
  } finally {
    if (mine === epoch) $missingMedia.set({ ...$missingMedia.get(), isRelinking: false });
  }
}

// The other missing sources are looked for under their own names in the folder the user just
// picked from; each one found there goes through the same checks as a located file.
async function relinkFromSameFolder(folder: string, mine: number): Promise<void> {
  const others = $missingMedia.get().sources;
  if (others.length === 0 || folder === "") return;
  const candidates = others.map((s) => folder + s.filename);
  let statuses: { available: boolean }[];
  try {
    statuses = await invoke("inspect_project_media_paths", { paths: candidates });
  } catch {
    return;
  }
  for (const [i, other] of others.entries()) {
    if (mine !== epoch) return;
    if (statuses[i]?.available && candidates[i] !== other.path) await relinkSource(other.id, candidates[i]);
  }
  // A file of the same name that is not the original stays unlinked without an error of its own.
  $missingMedia.set({ ...$missingMedia.get(), error: null });
}

function withPrimaryPath(record: Json | null, path: string): Json | null {
  if (!isObject(record) || !isObject(record.media) || !isObject(record.media.primary)) return record;
  const primary = { ...record.media.primary, path, filename: fileNameOf(path) };
  return { ...record, media: { ...record.media, primary } };
}
