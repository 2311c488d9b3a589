// The automation methods that read and edit the open document. Each one finishes its checks and
// reads, begins the action (so a call the server has given up on changes nothing), then edits
// through the editor's own dispatch: an agent's edit is one undo step, as the user's would be.
import type { Json, LogRecord, Logger } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import * as ops from "../document/layer_ops";
import { addPortalPair } from "../document/portal_ops";
import { findItem, type EffectItem, type StackItem } from "../document/tree";
import { completeLayerParameters, effectOfLayer, findEffect, type EffectDefinition } from "../effects/catalog";
import { CATALOGUE, resolveEndpoint, type CatalogueEntry, type EffectEndpoint } from "../effects/taxonomy";
import { stillFormat } from "../export/options";
import { hexToComponents } from "../canvas/canvas_size";
import type { EditorDocument } from "../stores/document";
import { candidateDocument, validateCreativeDocument, type CreativeDocument } from "./creative_document";
import { buildParameterSchema, validateParameterPatch } from "./parameters";
import { isObject, objectArgument, optionalNumber, optionalText, requiredNumber, requiredText, requiredTextList, textList } from "./arguments";
import type { Params, RequestContext } from "./requests";
import type { AnimationExportConfig } from "../export/flow";
import { EXPORT_METHODS } from "./export_methods";
import { sha256Hex } from "./pixels";
import { openingMethods, PROJECT_METHODS } from "./project_methods";
import { STATE_METHODS } from "./state_methods";
import { TIMELINE_METHODS } from "./timeline_methods";
import { benchmarkMethods, benchmarkState } from "./benchmark_methods";
import { DEVICE_METHODS } from "./device_methods";
import { CONTROL_METHODS } from "./control_methods";
import { bindingsProblem, type ControlBinding } from "../control_input/bindings";
import { libraryMethods } from "./library_methods";
import { AUDIO_METHODS } from "./audio_methods";
import { DRIVER_METHODS } from "./driver_methods";
import { CREATIVE_METHODS } from "./creative_methods";
import { SCENE3D_METHODS } from "./scene3d_methods";
import { GENERATION_METHODS, type AiHost } from "./generation_methods";
import { LIVE_VIDEO_METHODS } from "./live_video_methods";
import type { VideoCaptures } from "../live/video_capture";
import type { TakeRecorder } from "../audio/take_recorder";
import type { AudioTrack } from "../audio/audio_track";
import type { LiveMonitor } from "../audio/live_monitor";
import type { StockMediaStore } from "../library/stock_media";
import type { StockModelStore } from "../library/stock_models";
import type { UserPalettes } from "../settings/user_palettes";
import type { PresetStore } from "../presets/preset_store";
import type { ProductAnalytics } from "../settings/analytics";
import { liveTargetRate } from "../playback/pacing";
import { runUiPerfProbe, setWindowProbeMode, statusWindow, type PageWindow } from "./window_measure";

export interface MethodHost {
  editor: DocumentEditor;
  log?: Logger;
  revision(): number;
  // Tells the server the call is about to change the document; refused once it is no longer pending.
  begin(context: RequestContext): Promise<void>;
  // A picture to work on (a blank canvas of the document's size when none is open).
  ensureCanvas(): Promise<void>;
  mint(prefix: string): string;
  maskAtStart(): boolean;
  projectPath(): string | null;
  previewMode(): string;
  playing(): boolean;
  time(): number;
  rendering(): { isRendering: boolean; renderScale: number; lastRenderTimeMs: number | null };
  // The unsaved-changes question; false when the user keeps the work (or a relink runs).
  confirmDiscard(): Promise<boolean>;
  // Opens a project file through the project store; throws its failure.
  loadProject(path: string): Promise<void>;
  // The page's last log entries, oldest first.
  logRecords(): readonly LogRecord[];
  // The stack as the canvas shows it, rendered fresh at a scale (1: full size).
  renderStill(scale: number): Promise<StillFrame>;
  // The animation's frame at a time, rendered fresh at a scale.
  renderAt(time: number, scale: number): Promise<StillFrame>;
  // The shown frame no longer matches the canvas (its size or picture changed).
  forgetRender(): void;
  setPreviewMode(mode: "still" | "animation" | "realtime"): void;
  viewMode(): string;
  setViewMode(mode: "off" | "solo" | "upTo"): void;
  // The preview frame cache's switch (a setting of the editor's).
  setPreviewCache(enabled: boolean): void;
  // The editor's animation export with this configuration; throws its failure.
  exportAnimation(config: AnimationExportConfig): Promise<void>;
  // What the editor shows now, read without rendering.
  view(): EditorView;
  transport: Transport;
  projects: ProjectHost;
  // The page's window and clock, as the measurement methods sample them.
  page: PageWindow;
  settings(): { nativePresent: boolean; canvasFpsCap: number; realtimePlaybackBehavior: string };
  setSetting(key: "canvasFpsCap" | "realtimePlaybackBehavior", value: number | string): void;
  // The preview's render quality (1: full size).
  setRenderQuality(quality: number): void;
  // Whether native presentation owns the preview now.
  nativePresentActive(): boolean;
  // Each run of playback has an id of its own; null while stopped.
  playbackSessionId(): number | null;
  // Frames shown a second while playback runs, else null.
  measuredFps(): number | null;
  // The webview's media devices (cameras and microphones), as it lists them.
  mediaDevices(): Promise<{ deviceId: string; label: string; kind: string }[]>;
  // The animation's frame rendered through the export path at full size.
  exportFrame(frameNumber: number): Promise<StillFrame>;
  // The page's preset store, audio track and live-audio monitor.
  presets: PresetStore;
  stockMedia: StockMediaStore;
  stockModels: StockModelStore;
  palettes: UserPalettes;
  // An agent's media imports count as the user's do.
  analytics: ProductAnalytics;
  audio: AudioTrack;
  liveAudio: LiveMonitor;
  takes: TakeRecorder; // the live take armed from the page or by an agent
  liveDriverValues(regionId: string): readonly number[]; // a live driver's newest values, newest last
  // The account's AI credits and the generation flow the AI panels use.
  ai: AiHost;
  // The page's live video capture sessions.
  videoCaptures: VideoCaptures;
  // Backend commands the capture and export methods call (the export path, the image writer).
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // The page's own control-input session, when there is one: connected through it, the
  // mappings act on what arrives.
  controlSession?: { connect(config: { midiPortId?: string; oscPort?: number }): Promise<void>; disconnect(): void; setEnabled(on: boolean): Promise<void> };
}

// The editor's transport as the timeline methods drive it.
export interface Transport {
  seek(time: number): void;
  setPlaying(playing: boolean): void;
  setLoop(loop: boolean): void;
  // The editor's play/pause shortcut, as a key press on the page's window.
  pressSpace(): void;
}

export interface EditorView {
  // The preview as last painted, and how many paints there have been.
  preview: { pixels: Uint8ClampedArray<ArrayBuffer>; width: number; height: number; scale: number } | null;
  paintSeq: number;
  projectName: string;
  // The transport's own time; the playhead shown can run ahead of it in Live.
  transportTime: number;
  loop: boolean;
  cache: { enabled: boolean; isCaching: boolean; cachedFrames: number; isPlaying: boolean };
  frameCacheMaxGb: number;
  errors: readonly Json[];
}

// The project store as new_project and save_project use it.
export interface ProjectHost {
  // A fresh blank document in place of the open one (no history), with its project record.
  installBlank(project: { width: number; height: number; background: string | null; name: string }): Promise<void>;
  // The open project's primary media storage mode, when it has one.
  mediaReferenceType(): string | null;
  // Saves to the path; answers the path written, or throws the store's error.
  save(path: string, mode: "embedded" | "relative" | "filepath"): Promise<string>;
  // The editor's own opens, after the caller asked about unsaved work; each throws its failure.
  openImage(path: string): Promise<void>;
  openExample(id: string): Promise<void>;
  // Refreshes the missing-media list and relinks the source; `again` is called before it changes
  // anything. Throws the list's error.
  relink(sourceId: string, path: string, again: () => Promise<void>): Promise<void>;
}

export interface StillFrame {
  width: number;
  height: number;
  colorSpace: string;
  generation: number;
  pixels: Uint8ClampedArray<ArrayBuffer>;
  renderTimeMs: number;
}

type Obj = { [key: string]: Json };
type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

// ---------------------------------------------------------------------------------------------
// Lookups

function layer(host: MethodHost, id: string): StackItem {
  const item = findItem(host.editor.document.items, id);
  if (!item) throw `LAYER_NOT_FOUND: ${id}`;
  return item;
}

// ---------------------------------------------------------------------------------------------
// Reads

function selectedItems(host: MethodHost): StackItem[] {
  const doc = host.editor.document;
  return doc.selectedEffectIds.map((id) => findItem(doc.items, id)).filter((item): item is StackItem => item !== undefined);
}

function stackCount(items: readonly StackItem[]): number {
  return items.reduce((n, item) => n + 1 + (item.kind === "group" ? stackCount(item.children) : 0), 0);
}

function rendering(host: MethodHost) {
  const r = host.rendering();
  return { renderScale: r.renderScale, isRendering: r.isRendering, currentRenderingScale: r.isRendering ? r.renderScale : null, lastRenderTimeMs: r.lastRenderTimeMs, queueLength: r.isRendering ? 1 : 0 };
}

export function projectSnapshot(host: MethodHost): Obj {
  const doc = host.editor.document;
  const metrics = rendering(host);
  return {
    revision: host.revision(),
    animation: (doc.animation ?? null) as unknown as Json,
    projectPath: host.projectPath(),
    dirty: host.editor.$dirty.get(),
    canvas: { imagePath: doc.source?.kind === "image" ? doc.source.path : null, dimensions: { ...doc.canvas }, background: doc.canvasBackground },
    rendering: metrics,
    selectedEffectIds: [...doc.selectedEffectIds],
    items: doc.items as unknown as Json,
    stackItemCount: stackCount(doc.items),
    renderQueueLength: metrics.queueLength,
  };
}

async function diagnosticsOf(host: MethodHost, command: string): Promise<Json> {
  try {
    return (await host.invoke(command, {})) as Json;
  } catch (error) {
    return { available: false, error: String(error) };
  }
}

// Null unless the audio source is live.
function liveAudioStatus(host: MethodHost): Json {
  const source = host.audio.$source.get();
  if (source?.kind !== "live") return null;
  const frame = host.liveAudio.latestFrame();
  const capturing = host.liveAudio.isMonitoring();
  return {
    sampledAtMs: Date.now(),
    sourceStatus: source.status,
    inputIds: source.inputs.map((i) => i.id),
    tempoMode: source.beatSettings.tempoMode,
    captureActive: capturing,
    frameTimeMs: capturing ? (frame?.tMs ?? null) : null,
    analysisTimeSecs: capturing ? (frame?.analysisTimeSecs ?? null) : null,
    tempo: capturing && frame?.tempo ? { ...frame.tempo } : null,
  };
}

async function status(host: MethodHost): Promise<Obj> {
  const doc = host.editor.document;
  const view = host.view();
  const r = host.rendering();
  const settings = host.settings();
  const benchmarks = benchmarkState(host);
  const requested = benchmarks.nativePresentOverride ?? settings.nativePresent;
  const outputActive = (await host.invoke("get_realtime_output_enabled", {}).catch(() => false)) === true;
  const measured = host.measuredFps();
  return {
    ok: true,
    hasProject: doc.source !== null,
    revision: host.revision(),
    animation: (doc.animation ?? null) as unknown as Json,
    audioSource: (host.audio.$source.get() ?? null) as unknown as Json,
    liveAudio: liveAudioStatus(host),
    // The page attaches no video sources yet.
    videoSource: null,
    projectPath: host.projectPath(),
    dirty: host.editor.$dirty.get(),
    hasImage: doc.source !== null,
    canvas: { ...doc.canvas },
    stackItemCount: stackCount(doc.items),
    renderScale: r.renderScale,
    isRendering: r.isRendering,
    lastRenderTimeMs: r.lastRenderTimeMs,
    previewMode: host.previewMode(),
    timelineIsPlaying: host.playing(),
    isPlaybackActive: host.playing(),
    canonicalTimelineTime: view.transportTime,
    liveDisplayTime: host.time(),
    projectFrameRate: doc.animation?.frameRate ?? null,
    projectFrameStep: doc.animation?.frameStep ?? null,
    projectDropLastFrame: doc.animation?.dropLastFrame === true,
    timelineLoop: view.loop,
    canvasFpsCap: settings.canvasFpsCap,
    realtimePlaybackBehavior: settings.realtimePlaybackBehavior,
    liveOutputTargetFps: doc.animation ? liveTargetRate(settings.canvasFpsCap, doc.animation.frameRate) : null,
    measuredCanvasFps: measured === null ? null : Math.round(measured * 10) / 10,
    window: await statusWindow(host),
    nativePresent: {
      preferenceEnabled: settings.nativePresent,
      overrideEnabled: benchmarks.nativePresentOverride,
      requestedEnabled: requested,
      active: host.nativePresentActive(),
      // The page never starts the native presenter, so it has heard no health events of it.
      healthEvents: [],
    },
    realtimeOutput: { status: outputActive ? "open" : "closed", active: outputActive },
    previewFrameCacheEnabled: view.cache.enabled,
    frameCacheMaxGb: view.frameCacheMaxGb,
    playbackPerf: { enabled: benchmarks.playbackPerf ?? false, override: benchmarks.playbackPerf },
    nativePresentDiagnostics: await diagnosticsOf(host, "get_native_present_diagnostics"),
  };
}

// Every listed endpoint with the menu labels that lead to it; hidden ones are left out.
function catalogueEndpoints(): { endpoint: EffectEndpoint; path: string[] }[] {
  const out: { endpoint: EffectEndpoint; path: string[] }[] = [];
  const visit = (entry: CatalogueEntry, path: string[]) => {
    if (entry.kind === "sub") entry.items.forEach((item) => visit(item, [...path, entry.label]));
    else if (entry.kind === "effect" && entry.visibility !== "hidden") out.push({ endpoint: entry, path });
  };
  CATALOGUE.forEach((category) => category.entries.forEach((entry) => visit(entry, [category.label])));
  return out;
}

// The page entry of an endpoint that can be added now.
function endpointEffect(id: string): { endpoint: EffectEndpoint; effect: EffectDefinition } {
  const endpoint = resolveEndpoint(id);
  if (!endpoint) throw `Unknown effect endpoint "${id}"`;
  const effect = findEffect(id);
  if (!effect || effect.rendered === false) throw `Effect endpoint "${id}" is not available in this build`;
  return { endpoint, effect };
}

// ---------------------------------------------------------------------------------------------
// Edits

async function addEffect(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const patch = params.parameters === undefined ? {} : objectArgument(params, "parameters");
  const endpointId = optionalText(params, "endpointId");
  let effect: EffectDefinition | undefined;
  let parameters: Obj;
  if (endpointId !== undefined) {
    const found = endpointEffect(endpointId);
    effect = found.effect;
    // A variant's own patch is already part of its entry's defaults.
    const defaults = effect.defaults();
    validateParameterPatch(effect, defaults, patch);
    parameters = mergeParameters(defaults, patch);
  } else {
    const type = optionalText(params, "type");
    const sub = optionalText(params, "subEffectKey");
    effect = type === undefined ? undefined : findEffect(sub ? `${type}.${sub}` : type);
    if (!effect || effect.rendered === false) throw "add_effect requires endpointId or a valid EffectType";
    const defaults = effect.defaults();
    validateParameterPatch(effect, defaults, patch);
    parameters = mergeParameters(defaults, patch);
  }
  await host.ensureCanvas();
  await host.begin(context);
  const id = host.mint(effect.type);
  host.editor.dispatch(ops.addEffect(host.editor.document, { type: effect.type, label: effect.label, parameters }, id, host.maskAtStart()));
  host.log?.info("effect layer added", { id, effect: effect.id, by: "automation" });
  return { selectedEffectIds: [...host.editor.document.selectedEffectIds], added: selectedItems(host) };
}

// Above the selection as the Layer menu adds it; the output end is selected.
async function addPortalPairMethod(host: MethodHost, _params: Params, context: RequestContext): Promise<unknown> {
  const refusal = "A portal pair cannot go inside a mask: select a layer outside it";
  if (!ops.placeAboveSelection(host.editor.document)) throw refusal;
  await host.ensureCanvas();
  await host.begin(context);
  const change = addPortalPair(host.editor.document, (prefix) => host.mint(prefix));
  if (!change) throw refusal;
  host.editor.dispatch(change);
  return { selectedIds: [...host.editor.document.selectedEffectIds] };
}

// Nested objects merge key by key; arrays and values replace.
export function mergeParameters(base: Obj, patch: Obj): Obj {
  const out: Obj = { ...base };
  for (const [key, value] of Object.entries(patch)) out[key] = isObject(value) && isObject(base[key]) ? mergeParameters(base[key] as Obj, value) : value;
  return out;
}

function effectItem(host: MethodHost, id: string): EffectItem {
  const item = findItem(host.editor.document.items, id);
  if (!item || item.kind !== "effect") throw `Effect "${id}" was not found`;
  return item;
}

async function updateEffectParams(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  const patch = objectArgument(params, "parameters");
  const item = effectItem(host, id);
  const effect = effectOfLayer(item);
  if (!effect) throw `Effect "${id}" was not found`;
  validateParameterPatch(effect, completeLayerParameters(item), patch);
  await host.begin(context);
  const next = { ...item, parameters: mergeParameters(item.parameters as Obj, patch) };
  commitItem(host, id, next, optionalText(params, "label") ?? "AI updated effect parameters");
  return { item: findItem(host.editor.document.items, id) ?? null };
}

// One step of its own (never merged with the step before).
function commitItem(host: MethodHost, id: string, next: StackItem, label: string): void {
  const doc = host.editor.document;
  const edit = ops.edit(doc, updateItemIn(doc.items, id, next), label);
  const { label: _, coalesceKey: __, ...layers } = edit;
  host.editor.commit({ ...doc, ...layers }, label, null);
}

function updateItemIn(items: readonly StackItem[], id: string, next: StackItem): StackItem[] {
  return items.map((item) => {
    if (item.id === id) return next;
    let out = item;
    if (item.mask) out = { ...out, mask: { ...item.mask, children: updateItemIn(item.mask.children, id, next) } };
    if (item.kind === "group") out = { ...out, children: updateItemIn(item.children, id, next) } as StackItem;
    return out;
  });
}

async function updateLayerComposite(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const ids = textList(params, "ids");
  const single = optionalText(params, "id");
  const targets = ids.length > 0 ? ids : single ? [single] : [];
  const opacity = optionalNumber(params, "opacity");
  const blendMode = optionalText(params, "blendMode");
  if (opacity === undefined && blendMode === undefined) throw "update_layer_composite needs opacity or blendMode";
  const items = targets.map((id) => layer(host, id));
  await host.begin(context);
  let next = host.editor.document.items;
  for (const item of items) {
    // A portal input only keeps the picture: it has no blend mode or opacity of its own.
    if (item.kind === "portal" && item.role === "input") continue;
    const changed = { ...item, ...(opacity !== undefined ? { opacity: Math.min(1, Math.max(0, opacity)) } : {}), ...(blendMode !== undefined ? { blendMode } : {}) };
    next = updateItemIn(next, item.id, changed as StackItem);
  }
  const doc = host.editor.document;
  const { label: _, coalesceKey: __, ...layers } = ops.edit(doc, next, "AI updated layer compositing");
  host.editor.commit({ ...doc, ...layers }, "AI updated layer compositing", null);
  return projectSnapshot(host);
}

async function setSelection(host: MethodHost, params: Params): Promise<unknown> {
  const ids = textList(params, "ids");
  ids.forEach((id) => layer(host, id));
  const doc = host.editor.document;
  host.editor.select(ids.length === 0 ? ops.selectionOf(doc, null) : { items: doc.items, selectedEffectId: ids[0], selectedEffectIds: [...new Set(ids)] });
  return { selectedEffectIds: [...host.editor.document.selectedEffectIds] };
}

// A stack edit of the editor's own: refused edits (a locked layer) change nothing and say so.
function dispatch(host: MethodHost, edit: ops.Edit | null, refusal: string): void {
  if (!host.editor.dispatch(edit)) throw refusal;
}

async function removeLayers(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const ids = requiredTextList(params, "ids");
  ids.forEach((id) => layer(host, id));
  await host.begin(context);
  dispatch(host, ops.removeEffects(host.editor.document, ids), "Locked layers cannot be removed");
  return { selectedEffectIds: [...host.editor.document.selectedEffectIds] };
}

async function duplicateLayers(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const ids = requiredTextList(params, "ids");
  ids.forEach((id) => layer(host, id));
  await host.begin(context);
  dispatch(host, ops.duplicateEffects(host.editor.document, ids, (prefix) => host.mint(prefix)), "These layers cannot be duplicated");
  return { selectedEffectIds: [...host.editor.document.selectedEffectIds] };
}

async function renameLayer(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  const name = requiredText(params, "name");
  layer(host, id);
  await host.begin(context);
  host.editor.dispatch(ops.renameItem(host.editor.document, id, name));
  return { id, name: layer(host, id).name };
}

async function groupLayers(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const ids = requiredTextList(params, "ids");
  ids.forEach((id) => layer(host, id));
  await host.begin(context);
  dispatch(host, ops.createGroup(host.editor.document, ids, host.mint("group"), optionalText(params, "name")), "These layers cannot be grouped");
  return { selectedEffectIds: [...host.editor.document.selectedEffectIds], items: selectedItems(host) };
}

async function ungroupLayers(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  if (layer(host, id).kind !== "group") throw "Layer is not a group";
  await host.begin(context);
  host.editor.dispatch(ops.ungroup(host.editor.document, id));
  return { ungrouped: id };
}

async function reorderLayers(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "id");
  const target = params.targetParentId === null || params.targetParentId === undefined ? null : requiredText(params, "targetParentId");
  const index = requiredNumber(params, "targetIndex");
  layer(host, id);
  if (target !== null) layer(host, target);
  await host.begin(context);
  host.editor.dispatch(ops.moveItem(host.editor.document, id, target, index));
  return projectSnapshot(host);
}

async function clearStack(host: MethodHost, _params: Params, context: RequestContext): Promise<unknown> {
  await host.begin(context);
  const doc = host.editor.document;
  if (doc.items.length > 0) host.editor.dispatch(ops.edit(doc, [], "Cleared layer stack", null, []));
  return projectSnapshot(host);
}

async function undoRedo(host: MethodHost, context: RequestContext, step: "undo" | "redo"): Promise<unknown> {
  await host.begin(context);
  host.editor[step]();
  return projectSnapshot(host);
}

async function loadProjectMethod(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const path = requiredText(params, "path");
  if (!(await host.confirmDiscard())) throw "Project load cancelled to protect unsaved changes";
  await host.begin(context);
  const seen = new Set(host.logRecords());
  await host.loadProject(path);
  const warnings = host
    .logRecords()
    .filter((r) => !seen.has(r) && r.level === "warn" && r.target === "quorvane::error")
    .map((r) => ({ title: r.message, detail: typeof r.fields?.detail === "string" ? r.fields.detail : null }));
  return { ...projectSnapshot(host), warnings };
}

// ---------------------------------------------------------------------------------------------
// Renders, captures and still exports

const RENDER_SCALES = [0.1, 0.25, 0.5, 0.75, 1];

// One of the preview scales, else the current one.
export function renderScaleArgument(host: MethodHost, params: Params): number {
  const scale = params.scale;
  return typeof scale === "number" && RENDER_SCALES.includes(scale) ? scale : host.rendering().renderScale;
}

export function qualityArgument(params: Params, fallback: number): number {
  const q = optionalNumber(params, "quality");
  return q === undefined ? fallback : Math.min(100, Math.max(1, Math.round(q)));
}


function needCanvas(host: MethodHost, text: string): void {
  if (host.editor.document.source === null) throw text;
}

// Written only where the server says, as a new file of the client's.
async function writeImage(host: MethodHost, params: Params, context: RequestContext, frame: StillFrame, basename: string, format: string, extension: string, quality: number | null): Promise<string> {
  const path = (await host.invoke("resolve_automation_export_path", {
    requestId: context.requestId,
    path: optionalText(params, "path") ?? null,
    basename: optionalText(params, "basename") ?? basename,
    extension,
  })) as string;
  await host.invoke("export_image", {
    imageData: Array.from(frame.pixels),
    width: frame.width,
    height: frame.height,
    colorSpace: frame.colorSpace,
    format,
    quality,
    path,
  });
  return path;
}

async function renderPreview(host: MethodHost, params: Params): Promise<unknown> {
  needCanvas(host, "No image is loaded; render_preview needs an active canvas");
  const scale = renderScaleArgument(host, params);
  const frame = await host.renderStill(scale);
  return { width: frame.width, height: frame.height, scale, renderTimeMs: frame.renderTimeMs, generation: frame.generation };
}

// Renders of the preview one after another; 3 when not told, never more than 20.
async function runPerfProbe(host: MethodHost, params: Params): Promise<unknown> {
  needCanvas(host, "No image is loaded; render_preview needs an active canvas");
  const scale = renderScaleArgument(host, params);
  const asked = optionalNumber(params, "iterations");
  const iterations = asked === undefined ? 3 : Math.min(20, Math.max(1, Math.floor(asked)));
  const timingsMs: number[] = [];
  for (let i = 0; i < iterations; i++) timingsMs.push((await host.renderStill(scale)).renderTimeMs);
  const meanMs = timingsMs.reduce((a, b) => a + b, 0) / iterations;
  return { scale, iterations, timingsMs, meanMs, minMs: Math.min(...timingsMs), maxMs: Math.max(...timingsMs) };
}

async function capturePreviewImage(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  needCanvas(host, "capture_preview_image needs an active canvas");
  const scale = renderScaleArgument(host, params);
  const frame = await host.renderStill(scale);
  const path = await writeImage(host, params, context, frame, "preview", "png", "png", null);
  return { path, format: "png", width: frame.width, height: frame.height, scale, renderTimeMs: frame.renderTimeMs, generation: frame.generation };
}

async function exportStillImage(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  needCanvas(host, "export_still_image needs an active canvas");
  const entry = stillFormat(typeof params.format === "string" ? params.format : "") ?? stillFormat("png")!;
  const quality = qualityArgument(params, 92);
  const frame = await host.renderStill(1);
  const path = await writeImage(host, params, context, frame, "still", entry.id, entry.extension, entry.quality ? quality : null);
  return { path, pixelSha256: await sha256Hex(frame.pixels), format: entry.id, width: frame.width, height: frame.height, scale: 1, renderTimeMs: frame.renderTimeMs, generation: frame.generation };
}

// One frame of the animation as a PNG: by frame number, else by time, else at the playhead.
async function captureAnimationFrame(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const animation = host.editor.document.animation;
  if (!animation) throw "capture_animation_frame needs an active animation project";
  needCanvas(host, "capture_animation_frame needs an active animation project");
  const scale = renderScaleArgument(host, params);
  const frameRate = Math.max(1, animation.frameRate);
  const frameNumber = optionalNumber(params, "frameNumber");
  const asked = frameNumber !== undefined ? Math.max(0, Math.floor(frameNumber)) / frameRate : (optionalNumber(params, "timeSeconds") ?? host.time());
  const timeSeconds = Number.isFinite(asked) ? Math.min(animation.duration, Math.max(0, asked)) : 0;
  const frame = await host.renderAt(timeSeconds, scale);
  if (!frame.pixels) throw "capture_animation_frame render returned no inline image";
  if (params.updatePreview !== false) host.transport.seek(timeSeconds);
  const path = await writeImage(host, params, context, frame, "animation-frame", "png", "png", null);
  return {
    path,
    pixelSha256: await sha256Hex(frame.pixels),
    format: "png",
    width: frame.width,
    height: frame.height,
    scale,
    timeSeconds,
    frameNumber: Math.max(0, Math.floor(timeSeconds * frameRate + 1e-9)),
    generation: frame.generation,
  };
}

// The canvas's size (extended or cropped around an anchor, new area transparent) and background,
// as one step.
const COLOUR_TEXT = /^#[0-9a-f]{6}([0-9a-f]{2})?$/i;

async function setCanvas(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const resize = params.width !== undefined;
  const width = resize ? requiredNumber(params, "width") : 0;
  const height = resize ? requiredNumber(params, "height") : 0;
  const background = params.background;
  const hasBackground = "background" in params;
  if (hasBackground && background !== null && (typeof background !== "string" || !COLOUR_TEXT.test(background))) throw "background must be a colour text or null";
  if (!resize && !hasBackground) return { dimensions: { ...host.editor.document.canvas } };
  await host.begin(context);
  if (resize)
    await host.invoke("resize_canvas_extend", { width, height, anchor: optionalText(params, "anchor") ?? "cc", fillMode: "transparent", fillColor: null });
  // The backend takes the colour as RGBA bytes.
  if (hasBackground) await host.invoke("set_canvas_background", { color: typeof background === "string" ? hexToComponents(background) : null });
  const doc = host.editor.document;
  host.forgetRender();
  host.editor.commit(
    { ...doc, canvas: resize ? { width, height } : doc.canvas, canvasBackground: hasBackground ? ((background as string | null) ?? null) : doc.canvasBackground },
    "AI changed canvas",
  );
  return { dimensions: { ...host.editor.document.canvas } };
}

// ---------------------------------------------------------------------------------------------
// Preview and view

const PREVIEW_MODES = ["still", "animation", "realtime"] as const;
const VIEW_MODES = ["off", "solo", "upTo"] as const;

async function setPreviewMode(host: MethodHost, params: Params): Promise<unknown> {
  const mode = PREVIEW_MODES.find((m) => m === params.mode);
  if (!mode) throw "Unknown preview mode";
  host.setPreviewMode(mode);
  return { previewMode: host.previewMode() };
}

async function setViewMode(host: MethodHost, params: Params): Promise<unknown> {
  const mode = VIEW_MODES.find((m) => m === params.mode);
  if (!mode) throw "Unknown view mode";
  if (mode !== "off") {
    const anchor = optionalText(params, "anchorId");
    if (anchor !== undefined) {
      layer(host, anchor);
      host.editor.select(ops.selectionOf(host.editor.document, anchor));
    }
    if (host.editor.document.selectedEffectId === null) throw "Select a layer before enabling a view mode";
  }
  host.setViewMode(mode);
  return { viewMode: host.viewMode() };
}

// ---------------------------------------------------------------------------------------------
// The whole creative document

function creativeDocument(host: MethodHost): CreativeDocument {
  const doc = host.editor.document;
  return { name: doc.name, items: doc.items as unknown as Json[], animation: (doc.animation ?? null) as unknown as Json, controlBindings: (doc.controlBindings ?? []) as unknown as Json[] };
}

async function updateCreativeDocument(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const before = host.revision();
  const updates = objectArgument(params, "updates");
  const candidate = candidateDocument(creativeDocument(host), updates);
  await host.invoke("validate_mcp_creative_document", { document: candidate });
  validateCreativeDocument(candidate);
  const bindings = "controlBindings" in updates ? { controlBindings: candidate.controlBindings as unknown as ControlBinding[] } : {};
  const problem = bindings.controlBindings && bindingsProblem(bindings.controlBindings);
  if (problem) throw problem;
  await host.begin(context);
  if (host.revision() !== before) throw "REVISION_CONFLICT: The composition changed during validation";
  const doc = host.editor.document;
  const items = candidate.items as unknown as StackItem[];
  const kept = doc.selectedEffectIds.filter((id) => findItem(items, id) !== undefined);
  const primary = doc.selectedEffectId !== null && kept.includes(doc.selectedEffectId) ? doc.selectedEffectId : null;
  host.editor.commit(
    { ...doc, name: candidate.name.trim(), items, animation: candidate.animation as unknown as EditorDocument["animation"], selectedEffectIds: kept, selectedEffectId: primary, ...bindings },
    "AI edited composition document",
    null,
  );
  return creativeDocument(host);
}

// ---------------------------------------------------------------------------------------------
// The table

export const AUTOMATION_METHODS: Readonly<Record<string, Method>> = {
  ...TIMELINE_METHODS,
  ...PROJECT_METHODS,
  ...STATE_METHODS,
  ...EXPORT_METHODS,
  ...benchmarkMethods(status),
  ...libraryMethods(projectSnapshot),
  ...DEVICE_METHODS,
  ...CONTROL_METHODS,
  ...DRIVER_METHODS,
  ...AUDIO_METHODS,
  ...CREATIVE_METHODS,
  ...SCENE3D_METHODS,
  ...GENERATION_METHODS,
  ...LIVE_VIDEO_METHODS,
  ...openingMethods(projectSnapshot),
  status,
  run_ui_perf_probe: (host, params) => runUiPerfProbe(host, params),
  set_window_probe_mode: setWindowProbeMode,
  get_project_snapshot: async (host) => projectSnapshot(host),
  get_selected_layers: async (host) => ({ selectedEffectIds: [...host.editor.document.selectedEffectIds], items: selectedItems(host) }),
  get_render_metrics: async (host) => rendering(host),
  load_project: loadProjectMethod,
  get_creative_document: async (host) => creativeDocument(host),
  set_canvas: setCanvas,
  set_preview_mode: setPreviewMode,
  set_view_mode: setViewMode,
  set_preview_cache: async (host, params) => {
    if (typeof params.enabled !== "boolean") throw "Expected cache enabled boolean";
    host.setPreviewCache(params.enabled);
    return { enabled: params.enabled };
  },
  update_creative_document: updateCreativeDocument,
  render_preview: renderPreview,
  run_perf_probe: runPerfProbe,
  capture_preview_image: capturePreviewImage,
  export_still_image: exportStillImage,
  capture_animation_frame: captureAnimationFrame,
  add_effect: addEffect,
  add_portal_pair: addPortalPairMethod,
  update_effect_params: updateEffectParams,
  update_layer_composite: updateLayerComposite,
  set_selection: setSelection,
  remove_layers: removeLayers,
  duplicate_layers: duplicateLayers,
  rename_layer: renameLayer,
  group_layers: groupLayers,
  ungroup_layers: ungroupLayers,
  reorder_layers: reorderLayers,
  clear_stack: clearStack,
  undo: (host, _p, context) => undoRedo(host, context, "undo"),
  redo: (host, _p, context) => undoRedo(host, context, "redo"),
  get_effect_catalog: async () => ({
    endpoints: catalogueEndpoints().map(({ endpoint: e, path }) => ({
      id: e.id,
      label: e.label,
      path,
      type: e.type,
      subEffectKey: e.subEffectKey ?? null,
      defaultParameters: findEffect(e.id)?.defaults() ?? e.parameterPatch,
    })),
  }),
  get_effect_details: async (_host, params) => {
    const { endpoint, effect } = endpointEffect(requiredText(params, "endpointId"));
    return {
      id: endpoint.id,
      label: endpoint.label,
      type: endpoint.type,
      defaultParameters: effect.defaults(),
      parameterSchema: buildParameterSchema(effect),
      constraintsSource: "Registered editor metadata; unlisted constraints are not inferred",
    };
  },
};

// The methods of the tool list whose parts of the editor this build has not got: they answer so
// rather than as an unknown method.
export function runAutomationMethod(host: MethodHost, known: ReadonlySet<string>, method: string, params: Params, context: RequestContext): Promise<unknown> {
  const run = AUTOMATION_METHODS[method];
  if (run) return run(host, params, context);
  if (known.has(method)) return Promise.reject(`UNAVAILABLE: "${method}" is not available to automation in this build yet`);
  return Promise.reject(`Unknown quorvane automation method "${method}"`);
}
