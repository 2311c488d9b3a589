// The automation host of the running page: the methods over the page's services, the request
// handling and the AI control switch, started when the editor view mounts.
import { chooseControl, connectControlInput, stopControlInput } from "../control_actions";
import { createLogger, invoke, listen, recentLogRecords, type Json } from "../bridge";
import { renderProject } from "../animation_actions";
import { liveDriverValues, takeRecorder } from "../audio_actions";
import { animatedStackAt } from "../animation/sampling";
import { exportConfig } from "../export/flow";

import { newId } from "../document/tree";
import { ensureSource, openImageDocument } from "../document_actions";
import { $errors, raiseNotice } from "../notices";
import { $missingMedia, refreshMissingMedia, relinkSource } from "../project/missing_media";
import { $project, currentName, forgetProject, loadExampleProject, loadProject, NO_PROJECT, saveProject } from "../project/project_actions";
import { services, shownStack } from "../services";
import { $document, blankDocument, stackItems } from "../stores/document";
import { AutomationControl } from "./control";
import { browserWindow } from "./browser_window";
import { parsePreviewImage } from "../playback/preview_frames";
import { runAutomationMethod, type MethodHost } from "./methods";
import { AutomationRequests } from "./requests";
import { releaseLiveVideo } from "./live_video_methods";
import { AutomationRevision, watched } from "./revision";
import { PAGE_TOOL_METHODS } from "./tool_methods";

const log = createLogger("quorvane::ui::automation");

// Each start of playback is a session of its own.
let playbackSession = 0;
services.timeline.$transport.listen((t, before) => {
  if (t.isCachedPlaybackActive && !before?.isCachedPlaybackActive) playbackSession++;
});
const known = new Set(PAGE_TOOL_METHODS);
const revision = new AutomationRevision();
let paintSeq = 0;
services.render.$frame.listen(() => void paintSeq++);

// The monitor an agent starts, the one that drives Live runs.
const liveAudio = services.liveAudio;

const methodHost: MethodHost = {
  editor: services.editor,
  presets: services.presets,
  stockMedia: services.stockMedia,
  stockModels: services.stockModels,
  palettes: services.palettes,
  analytics: services.analytics,
  audio: services.audio,
  liveAudio,
  takes: takeRecorder(),
  liveDriverValues,
  ai: { credits: services.credits, flow: services.generation },
  videoCaptures: services.videoCaptures,
  log,
  revision: () => revision.value,
  begin: async (context) => void (await invoke("begin_automation_request", { requestId: context.requestId })),
  ensureCanvas: async () => {
    if (!(await ensureSource())) throw "Could not create a blank canvas";
  },
  mint: (prefix) => newId(prefix),
  maskAtStart: () => services.settings.$settings.get().layerStackOrder === "top-to-bottom",
  projectPath: () => $project.get().projectPath,
  previewMode: () => services.timeline.$previewMode.get(),
  playing: () => services.playback.playing,
  time: () => services.timeline.time,
  confirmDiscard: async () => !$missingMedia.get().isRelinking && (await services.guard.confirm()),
  loadProject: async (path) => {
    if (!(await loadProject(path, { asked: true }))) throw $project.get().error ?? "Project load failed";
  },
  logRecords: () => recentLogRecords(500),
  renderStill: async (scale) => {
    const started = performance.now();
    const frame = await services.render.renderFrameFor(shownStack(services.editor.document, services.timeline), scale);
    return { ...frame, renderTimeMs: Math.round(performance.now() - started) };
  },
  renderAt: async (time, scale) => {
    const started = performance.now();
    const doc = services.editor.document;
    const items = doc.animation ? animatedStackAt(time, doc.animation, doc.items) : doc.items;
    const frame = await services.render.renderFrameFor(items, scale);
    return { ...frame, renderTimeMs: Math.round(performance.now() - started) };
  },
  invoke: (command, args) => invoke(command, args),
  controlSession: {
    connect: (config) => connectControlInput(config),
    disconnect: () => stopControlInput(),
    setEnabled: (on) => chooseControl(on),
  },
  forgetRender: () => services.render.forget(),
  setPreviewMode: (mode) => services.playback.setPreviewMode(mode),
  viewMode: () => services.viewMode.$mode.get(),
  setViewMode: (mode) => services.viewMode.$mode.set(mode),
  setPreviewCache: (enabled) => services.settings.set("previewFrameCacheEnabled", enabled),
  exportAnimation: async (config) => {
    const project = renderProject();
    if (!project) throw "export_animation_file needs an active animation project";
    const outcome = await services.exporter.export(project as unknown as Json, stackItems(services.editor.document.items), exportConfig(config));
    if (!outcome.ok) throw outcome.cancelled ? "CANCELLED: the export was cancelled" : (outcome.error?.message ?? "Animation export failed");
  },
  view: () => {
    const frame = services.render.$frame.get();
    const transport = services.timeline.$transport.get();
    return {
      preview: frame ? { pixels: frame.pixels, width: frame.width, height: frame.height, scale: frame.scale } : null,
      paintSeq,
      projectName: currentName(),
      transportTime: transport.currentTime,
      loop: transport.loop,
      cache: { enabled: services.settings.$settings.get().previewFrameCacheEnabled, ...services.playback.getCacheStatus() },
      frameCacheMaxGb: services.settings.$settings.get().frameCacheMaxGb,
      errors: $errors.get().map((e) => ({ title: e.title, detail: e.detail ?? null, severity: e.severity })),
    };
  },
  page: browserWindow,
  settings: () => services.settings.$settings.get(),
  setSetting: (key, value) => services.settings.set(key, value as never),
  setRenderQuality: (quality) => services.$renderQuality.set(quality),
  nativePresentActive: () => false, // the page does not hand its preview to the native presenter yet
  // A number, as the tools that finish a measured epoch take it.
  playbackSessionId: () => (services.playback.playing ? playbackSession : null),
  measuredFps: () => (services.playback.playing ? (services.playback.$meter.get()?.fps ?? null) : null),
  mediaDevices: async () => (navigator.mediaDevices ? await navigator.mediaDevices.enumerateDevices() : []),
  exportFrame: async (frameNumber) => {
    const project = renderProject();
    if (!project) throw "render correctness probe requires an animation project";
    const started = performance.now();
    const items = stackItems(services.editor.document.items);
    const reply = await invoke("render_animation_preview_frame", { project: project as unknown as Json, frameNumber, items, previewScale: 1 });
    return { ...parsePreviewImage(reply, "render_animation_preview_frame"), generation: 0, renderTimeMs: Math.round(performance.now() - started) };
  },
  projects: {
    installBlank: async ({ width, height, background, name }) => {
      services.render.forget();
      forgetProject();
      services.editor.reset({ ...blankDocument(width, height, name), canvasBackground: background }, "New project", "project_created");
      $project.set({ ...NO_PROJECT, currentProject: await invoke<Json>("create_new_project", { name }) });
      await services.render.request();
    },
    mediaReferenceType: () => {
      const media = ($project.get().currentProject as { media?: { primary?: { referenceType?: unknown } } } | null)?.media;
      return typeof media?.primary?.referenceType === "string" ? media.primary.referenceType : null;
    },
    openImage: async (path) => {
      const failure = await openImageDocument(path, { asked: true });
      if (failure !== null) throw failure;
    },
    openExample: async (id) => {
      const failure = await loadExampleProject(id, { asked: true });
      if (failure !== null) throw failure;
    },
    relink: async (sourceId, path, again) => {
      await refreshMissingMedia();
      if (!(await relinkSource(sourceId, path, again))) throw $missingMedia.get().error ?? "Media relink failed; refresh the missing-source inventory and try again";
    },
    save: async (path, mode) => {
      if (!(await saveProject({ path, mediaReferenceType: mode }))) throw $project.get().error ?? "Project save failed";
      return $project.get().projectPath ?? path;
    },
  },
  transport: {
    seek: (time) => services.playback.seek(time),
    setPlaying: (playing) => (playing ? void services.playback.start() : services.playback.stop({ parkLivePlayhead: true })),
    setLoop: (loop) => services.timeline.patchTransport({ loop }),
    pressSpace: () => window.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true, cancelable: true })),
  },
  rendering: () => {
    const frame = services.render.$frame.get();
    const timing = frame?.timing;
    return { isRendering: services.render.$busy.get(), renderScale: frame?.scale ?? 1, lastRenderTimeMs: timing ? Math.round(timing.answeredAt - timing.requestedAt) : null };
  },
};

export const automationRequests = new AutomationRequests({
  invoke: (command, args) => invoke(command, args),
  run: (method, params, context) => runAutomationMethod(methodHost, known, method, params, context),
  revision: () => revision.value,
  log,
  release: async (clientId) => releaseLiveVideo(services.videoCaptures, clientId),
});

const control = new AutomationControl({
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, handler),
  requests: automationRequests,
  beforeFirstRequest: () =>
    revision.install([
      watched($document, (d) => d.items, (d) => d.animation, (d) => d.source, (d) => d.canvasBackground),
      watched($project, (p) => p.projectPath, (p) => p.currentProject),
    ]),
  log,
  warn: (title) => raiseNotice({ severity: "warning", title, dedupeKey: "ai-control-start", target: "quorvane::ui::automation" }),
});

// While the editor view is mounted: the server hears it is ready, and control follows the setting.
export function startAutomation(): () => void {
  void invoke("set_mcp_editor_ready", { ready: true }).catch((error) => log.warn("MCP editor readiness failed", { error: String(error) }));
  void control.set(services.settings.$settings.get().aiToolControlEnabled);
  let last = services.settings.$settings.get().aiToolControlEnabled;
  const off = services.settings.$settings.listen((s) => {
    if (s.aiToolControlEnabled === last) return;
    last = s.aiToolControlEnabled;
    void control.set(last);
  });
  return () => {
    off();
    void control.set(false);
    void invoke("set_mcp_editor_ready", { ready: false }).catch(() => undefined);
  };
}
