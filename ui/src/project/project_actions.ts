// The page's side of project files: saving the open document as a project archive, opening one
// again, and the recent-projects list. The backend reads and writes the archives; the page
// decides when, with which record and in which media storage mode.
import { bindingsProblem, type ControlBinding } from "../control_input/bindings";
import { BAD_SETTINGS, validInputSettings, type InputSettings } from "../control_input/settings";
import { atom } from "nanostores";
import { createLogger, errorText, invoke, type Json } from "../bridge";
import { clearNotice, raiseNotice } from "../notices";
import { parseImagePixels } from "../render/frame";
import { services } from "../services";
import { EMPTY_DOCUMENT, type EditorDocument } from "../stores/document";
import { $missingMedia, noteOpenedProject, refreshMissingMedia, resetMissingMedia } from "./missing_media";
import { animationRecord, restoreAnimation } from "./animation_restore";
import { TRANSITION_RUNNING, type EndTransition } from "./source_fence";
import { registerVideoLayers } from "./video_registration";
import { baseVideoLayer } from "../document/video_layer";
import type { Items } from "../document/tree";
import type { PreviewMode } from "../playback/pacing";
import {
  blankPrimaryMedia,
  PROJECT_FILTER,
  primaryDimensions,
  normaliseItems,
  primarySource,
  projectRecordProblems,
  recentProjects,
  saveMode,
  saveTarget,
  videoPrimaryMedia,
  type MediaMode,
  type RecentProject,
} from "./rules";

const log = createLogger("quorvane::ui::project");

export interface ProjectState {
  currentProject: Json | null;
  projectPath: string | null;
  isLoading: boolean;
  error: string | null;
  isExample: boolean;
}

export const NO_PROJECT: ProjectState = { currentProject: null, projectPath: null, isLoading: false, error: null, isExample: false };
export const $project = atom<ProjectState>(NO_PROJECT);
export const $recentProjects = atom<RecentProject[]>([]);

type Obj = { [key: string]: Json };
const asObject = (v: Json | null | undefined): Obj => (typeof v === "object" && v !== null && !Array.isArray(v) ? v : {});

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1) || path;
}

// The primary media record of the document as it will be saved at `target`.
async function primaryMedia(doc: EditorDocument, mode: MediaMode, target: string): Promise<Json> {
  const video = doc.source?.kind === "blank" ? baseVideoLayer(doc.items) : null;
  if (video && typeof video.parameters.videoPath === "string" && video.parameters.videoPath !== "") {
    const path = video.parameters.videoPath;
    // An embedded video keeps its own path: the archive writer stores the file.
    const reference =
      mode === "embedded" ? { referenceType: "embedded", path } : await invoke<Json>("create_media_path_reference", { path, projectPath: target, useRelative: mode === "relative" });
    const { referenceType, path: referenced } = asObject(reference);
    return { ...videoPrimaryMedia(video, doc.canvas), referenceType: referenceType ?? mode, path: referenced ?? path };
  }
  if (doc.source?.kind !== "image") return blankPrimaryMedia(doc.canvas.width, doc.canvas.height);
  if (mode === "embedded") return invoke<Json>("embed_media", { path: doc.source.path });
  return invoke<Json>("create_filepath_media_asset", { path: doc.source.path, projectPath: target, useRelative: mode === "relative" });
}

// The record to save: the open record with the document's name, stack, picture, background and
// animation.
export function collectCurrentState(record: Json, doc: EditorDocument, primary: Json, name: string, previewMode: PreviewMode): Json {
  // The document's own input settings replace the record's (none when it has none).
  const { controlInput: _stored, ...base } = asObject(record);
  const canvas = { ...asObject(base.canvas) };
  if (doc.canvasBackground !== null) canvas.backgroundColor = doc.canvasBackground;
  return {
    ...base,
    name,
    media: { ...asObject(base.media), primary },
    canvas,
    items: doc.items as unknown as Json,
    animation: animationRecord(doc.animation, previewMode),
    controlBindings: (doc.controlBindings ?? []) as unknown as Json,
    ...(doc.controlInput ? { controlInput: doc.controlInput as unknown as Json } : {}),
  };
}

// The open project as it stands, its media referenced by file path (what support attachments
// carry); null without a canvas. `same` tells whether it is still the open document.
export async function currentProjectWithFileMedia(): Promise<{ record: Json; path: string | null; same: () => boolean } | null> {
  const doc = services.editor.document;
  if (doc.source === null) return null;
  const state = $project.get();
  const base = state.currentProject ?? (await invoke<Json>("create_new_project", { name: currentName() }));
  const record = collectCurrentState(base, doc, await primaryMedia(doc, "filepath", state.projectPath ?? ""), currentName(), services.timeline.$previewMode.get());
  return { record, path: state.projectPath, same: () => services.editor.document === doc };
}

export interface SaveOptions {
  name?: string;
  path?: string;
  mediaReferenceType?: MediaMode;
}

// True when the archive was written. A failure keeps the document and its dirty flag.
export async function saveProject(options: SaveOptions = {}): Promise<boolean> {
  if ($missingMedia.get().isRelinking) return false;
  const state = $project.get();
  const given = options.path ?? (state.isExample ? null : state.projectPath);
  if (!given) return saveProjectAs(options);
  const path = saveTarget(given);
  const doc = services.editor.document;
  const name = (options.name ?? currentName()).trim() || "Untitled Project";
  $project.set({ ...state, isLoading: true, error: null });
  const analyticsRevision = services.analytics.configuration;
  try {
    const base = state.currentProject ?? (await invoke<Json>("create_new_project", { name }));
    const mode = saveMode(base, options.mediaReferenceType);
    const record = collectCurrentState(base, doc, await primaryMedia(doc, mode, path), name, services.timeline.$previewMode.get());
    const written = await invoke<string>("save_project", { path, project: record });
    $project.set({ currentProject: record, projectPath: written, isLoading: false, error: null, isExample: false });
    services.editor.markClean();
    services.analytics.saved(state.projectPath === null, analyticsRevision, Date.now());
    clearNotice("project-save");
    log.info("project saved", { path: written, mode });
    await addRecentProject(written);
    return true;
  } catch (error) {
    $project.set({ ...$project.get(), isLoading: false, error: errorText(error) });
    services.analytics.operationFailed("project_save", "io");
    raiseNotice({
      severity: "error",
      title: "Project save failed",
      detail: `quorvane couldn't write “${name}” to disk.`,
      remediation: "Check the destination has free space and write permission, then try again. Your unsaved stack is still in memory.",
      cause: error,
      dedupeKey: "project-save",
      target: "quorvane::ui::project",
    });
    return false;
  }
}

// Asks for the file first; false when the dialog was cancelled.
export async function saveProjectAs(options: SaveOptions = {}): Promise<boolean> {
  const name = (options.name ?? currentName()).trim() || "project";
  let path: unknown;
  try {
    path = await invoke("plugin:dialog|save", { title: "Save Project", defaultPath: `${name}.qorvex`, filters: [PROJECT_FILTER] });
  } catch (error) {
    log.warn("save dialog failed", { error: errorText(error) });
    return false;
  }
  if (typeof path !== "string") return false;
  return saveProject({ ...options, name, path });
}

export function currentName(): string {
  const record = asObject($project.get().currentProject);
  if (typeof record.name === "string" && record.name.trim() !== "") return record.name;
  const source = services.editor.document.source;
  if (source?.kind === "image") return fileName(source.path).replace(/\.[^.]+$/, "");
  return "Untitled Project";
}

// Puts the record's picture into the backend and answers the document's source.
interface RestoredPicture {
  source: EditorDocument["source"];
  width: number;
  height: number;
  lookedFor: string | null; // the file the picture was read from, or looked for
  failure: string | null; // why that file could not be loaded
}

async function restorePicture(record: Json, projectPath: string): Promise<RestoredPicture> {
  const picture = primarySource(record);
  if (picture.kind === "blank" || picture.kind === "video") {
    if (picture.width <= 0 || picture.height <= 0) throw picture.kind === "blank" ? "Blank canvas project missing dimensions" : "Video project missing dimensions";
    await invoke("create_blank_canvas", { width: picture.width, height: picture.height, colorSpace: picture.colorSpace });
    services.render.forget();
    return { source: { kind: "blank" }, width: picture.width, height: picture.height, lookedFor: null, failure: null };
  }
  let path: string;
  if (picture.kind === "embedded") {
    try {
      path = await invoke<string>("extract_embedded_media", { media: picture.media });
    } catch (error) {
      throw `Embedded project media is corrupt or unavailable: ${errorText(error)}`;
    }
  } else {
    path = picture.reference === "relative" ? await invoke<string>("resolve_media_path", { media: picture.media, projectPath }) : picture.path;
  }
  try {
    const image = parseImagePixels(await invoke("load_image", { path }), "load_image");
    services.render.showSourceImage(image);
    return { source: { kind: "image", path }, width: image.width, height: image.height, lookedFor: picture.kind === "file" ? path : null, failure: null };
  } catch (error) {
    if (picture.kind === "embedded") throw `Embedded project media is corrupt or unavailable: ${errorText(error)}`;
    const { width, height } = primaryDimensions(record);
    if (width <= 0 || height <= 0) throw error;
    // A transparent canvas of the recorded size stands in for the missing file.
    await invoke("create_blank_canvas", { width, height });
    services.render.forget();
    raiseNotice({
      severity: "warning",
      title: "Missing media file",
      detail: `Couldn't open ${fileName(path)}. The project loaded without it. Locate it with File › Missing media…, or restore the file to this location and reopen the project.`,
      dedupeKey: "missing-media",
      target: "quorvane::ui::project",
    });
    return { source: { kind: "blank" }, width, height, lookedFor: path, failure: errorText(error) };
  }
}

interface Restored extends RestoredPicture {
  clipFailures: Map<string, string>;
}

// Puts an opened record into the page's document; only the holder of the running source
// transition may. `reason`: how the opening counts (a project file or an example).
async function restoreProjectState(record: Json, path: string, end: EndTransition, reason: "project_opened" | "example_opened"): Promise<Restored> {
  services.sourceFence.assertOwner(end);
  const r = asObject(record);
  await invoke("clear_effect_cache").catch(() => undefined);
  const picture = await restorePicture(record, path);
  const canvas = asObject(r.canvas);
  const name = String(r.name);
  const animation = restoreAnimation(r.animation, normaliseItems((r.items ?? []) as unknown as Items));
  // The clips take their ids of this session before the document exists, so no history step
  // (nor undo) ever holds the saved ones.
  const clips = await registerVideoLayers(animation.items, asObject(asObject(r.media).primary).referenceType === "embedded");
  for (const clipPath of clips.failures.keys())
    raiseNotice({
      severity: "warning",
      title: "Missing video layer",
      detail: `Couldn't reopen ${clipPath}. That layer loaded without its clip.`,
      dedupeKey: `missing-video-layer:${clipPath}`,
      target: "quorvane::ui::project",
    });
  const doc: EditorDocument = {
    ...EMPTY_DOCUMENT,
    name,
    canvas: { width: picture.width, height: picture.height },
    source: picture.source,
    items: clips.items,
    canvasBackground: typeof canvas.backgroundColor === "string" ? canvas.backgroundColor : null,
    animation: animation.project,
    controlBindings: restoredBindings(r.controlBindings),
    ...restoredInputSettings(r.controlInput),
  };
  services.editor.reset(doc, `Opened project ${name}`, reason);
  services.playback.setPreviewMode(animation.previewMode);
  return { ...picture, clipFailures: clips.failures };
}

// A project's mappings, or none when the list breaks its rules (logged: the project still opens).
function restoredBindings(value: Json | undefined): readonly ControlBinding[] {
  if (value === undefined) return [];
  const problem = bindingsProblem(value);
  if (problem === null) return value as unknown as ControlBinding[];
  log.warn("control mappings not restored", { problem });
  return [];
}

// Input settings that break their rules are dropped the same way.
function restoredInputSettings(value: Json | undefined): { controlInput?: InputSettings } {
  if (value === undefined || value === null) return {};
  if (validInputSettings(value)) return { controlInput: value };
  log.warn("control input settings not restored", { problem: BAD_SETTINGS });
  return {};
}

// Renders still waiting for the picture being replaced get this long before an open fails.
const RENDER_DRAIN_MS = 30_000;

// Opens a project file; without a path the file dialog asks for one. `asked`: the caller has
// already asked about unsaved work.
export async function loadProject(path?: string, options: { asked?: boolean } = {}): Promise<boolean> {
  if (services.sourceFence.running) {
    openFailed(path ?? "the project", TRANSITION_RUNNING, TRANSITION_RUNNING);
    return false;
  }
  if ($missingMedia.get().isRelinking) return false;
  if (!options.asked && !(await services.guard.confirm())) return false;
  if (path === undefined) {
    const chosen = await invoke("plugin:dialog|open", { title: "Open Project", filters: [PROJECT_FILTER] }).catch((error) => {
      log.warn("open dialog failed", { error: errorText(error) });
      return null;
    });
    if (typeof chosen !== "string") return false;
    path = chosen;
  }
  return (await openRecord({ kind: "file", path })) === null;
}

// Opens a built-in example as a new, unsaved document: saving it asks for a place, and it joins
// no recent list. `asked`: the caller has already asked about unsaved work (a tour opens its
// example only when nothing is open). Answers the failure's text, or null once it is open.
export async function loadExampleProject(id: string, options: { asked?: boolean } = {}): Promise<string | null> {
  if (services.sourceFence.running) {
    openFailed(`the example “${id}”`, TRANSITION_RUNNING, TRANSITION_RUNNING);
    return TRANSITION_RUNNING;
  }
  if ($missingMedia.get().isRelinking) return "Media relinking is still running";
  if (!options.asked && !(await services.guard.confirm())) return "Opening the example was cancelled";
  return openRecord({ kind: "example", id });
}

type OpenTarget = { kind: "file"; path: string } | { kind: "example"; id: string };

// The open itself, run as a source transition: renders of the old picture are cancelled, and a
// second open meanwhile fails. Answers the failure's text, or null.
async function openRecord(target: OpenTarget): Promise<string | null> {
  const fence = services.sourceFence;
  const path = target.kind === "file" ? target.path : "";
  const shown = target.kind === "file" ? target.path : `the example “${target.id}”`;
  let end: EndTransition;
  try {
    end = fence.begin();
  } catch (error) {
    openFailed(shown, errorText(error), error);
    return errorText(error);
  }
  $project.set({ ...$project.get(), isLoading: true, error: null });
  resetMissingMedia();
  try {
    services.playback.stop();
    await invoke("cancel_render").catch(() => undefined);
    await services.render.idle(RENDER_DRAIN_MS);
    const record =
      target.kind === "file" ? await invoke<Json>("load_project", { path }) : await invoke<Json>("load_example_project", { id: target.id });
    const problems = projectRecordProblems(record);
    if (problems.length > 0) throw `Invalid project: ${problems.join(", ")}`;
    const isExample = target.kind === "example";
    const picture = await restoreProjectState(record, path, end, isExample ? "example_opened" : "project_opened");
    $project.set({ currentProject: record, projectPath: isExample ? null : path, isLoading: false, error: null, isExample });
    clearNotice("project-open");
    const items = asObject(record).items;
    const count = Array.isArray(items) ? items.length : 0;
    if (isExample) log.info("example project opened", { id: target.id, items: count });
    else log.info("project opened", { path, items: count });
    noteOpenedProject(record, picture.lookedFor, picture.failure, picture.clipFailures);
    if (!isExample) await addRecentProject(path);
    await refreshMissingMedia();
  } catch (error) {
    // Nothing stays half-loaded: page and backend both end up without a document.
    services.render.forget();
    services.editor.reset(EMPTY_DOCUMENT, "Initial state", "project_open_failed");
    let text = errorText(error);
    try {
      await invoke("close_current_project", {});
    } catch (cleanup) {
      text = `${text}; project cleanup failed: ${errorText(cleanup)}`;
    }
    $project.set({ ...NO_PROJECT, error: text });
    services.analytics.operationFailed("project_open", "io");
    openFailed(shown, text, error);
    return text;
  } finally {
    end();
  }
  // Renders started during the transition were cancelled: the opened document renders now.
  await services.render.request();
  if ($missingMedia.get().sources.length > 0) $missingMedia.set({ ...$missingMedia.get(), open: true });
  return null;
}

// A recent project after a restart is not granted to the backend yet: it grants the path its
// own list holds at the entry's place, and the project opens from there.
export async function openRecentProject(entry: RecentProject): Promise<boolean> {
  let path: string;
  try {
    path = await invoke<string>("grant_recent_project", { index: entry.index, path: entry.path });
  } catch (error) {
    openFailed(entry.path, errorText(error), error);
    await loadRecentProjects();
    return false;
  }
  return loadProject(path);
}

function openFailed(path: string, text: string, cause: unknown): void {
  raiseNotice({
    severity: "error",
    title: "Failed to load project",
    detail: `Couldn't open ${path}. ${text}`,
    remediation: "Check the .qorvex file isn't corrupt and was saved by a compatible quorvane build. Copy these details if you'd like to report the issue.",
    cause,
    dedupeKey: "project-open",
    target: "quorvane::ui::file-opener",
  });
}

// The open document becomes a new, unsaved project of its own record (a stock file opened without
// a canvas), instead of a media document that has none until it is saved.
export async function adoptNewProject(name: string, origin: string): Promise<void> {
  const record = await invoke<Json>("create_new_project", { name });
  $project.set({ ...NO_PROJECT, currentProject: record });
  void services.analytics.track("project_created", { origin, initiated_by: "user" });
}

// A document that is not a saved project (an opened picture, a new canvas, nothing) has no
// project record on the page.
export function forgetProject(): void {
  resetMissingMedia();
  $project.set(NO_PROJECT);
}

async function addRecentProject(path: string): Promise<void> {
  try {
    await invoke("add_recent_project", { path, thumbnail: null });
  } catch (error) {
    log.warn("add_recent_project failed", { path, error: errorText(error) });
  }
  await loadRecentProjects();
}

export async function loadRecentProjects(): Promise<void> {
  try {
    $recentProjects.set(recentProjects(await invoke("get_recent_files")));
  } catch (error) {
    log.warn("get_recent_files failed", { error: errorText(error) });
  }
}

export async function removeRecentProject(path: string): Promise<void> {
  try {
    await invoke("remove_recent_file", { path });
  } catch (error) {
    log.warn("remove_recent_file failed", { path, error: errorText(error) });
  }
  await loadRecentProjects();
}

// The "Save Project" dialog while it is open, and what its caller waits for.
export interface SaveRequest {
  as: boolean;
  done: (saved: boolean) => void;
}
export const $saveRequest = atom<SaveRequest | null>(null);

export function askToSave(as: boolean): Promise<boolean> {
  return new Promise((resolve) => {
    $saveRequest.get()?.done(false);
    $saveRequest.set({
      as,
      done: (saved) => {
        $saveRequest.set(null);
        resolve(saved);
      },
    });
  });
}

// Save: a saved project is written again in place; anything else asks for a name first.
export function saveCommand(): Promise<boolean> {
  const state = $project.get();
  return state.projectPath !== null && !state.isExample ? saveProject() : askToSave(false);
}
