// The page's services, made once when the page starts: the document editor with its history,
// the render road, the canvas view, the command registry and the native menu. Components and
// actions reach them here; tests make their own through createServices.
import { CommandRegistry } from "./commands/registry";
import { NativeMenu } from "./commands/native_menu";
import { DiscardGuard } from "./document/discard_guard";
import { DocumentEditor } from "./document/editor";
import { displayRenderScale } from "./canvas/view";
import { canvasSupportsDisplayP3 } from "./render/draw";
import { ViewStore } from "./canvas/view_store";
import { TransformDrags } from "./canvas/transform_drag";
import { EffectHandleDrags } from "./canvas/effect_handle_drag";
import { WarpQuadDrags } from "./canvas/warp_quad_drag";
import { SettingsStore } from "./settings/settings_store";
import { shellUpdater, UpdateService } from "./settings/updater";
import { AuthStore } from "./settings/account";
import { CreditsStore } from "./settings/ai_credits";
import { createGeneration, type GenerationFlow } from "./settings/ai_generation";
import type { ConsentGate } from "./settings/ai_consent";
import { SupportStore } from "./help/support";
import { ProductAnalytics } from "./settings/analytics";
import { platformName } from "./platform";
import { openTourExample, TourRunner } from "./help/tour_runner";
import { loadExampleProject } from "./project/project_actions";
import { tourTarget } from "./help/tour_target";
import { raiseNotice } from "./notices";
import { newId } from "./document/tree";
import { RenderService, type ShownFrame } from "./render/render_service";
import { SharedFrameInbox } from "./render/shared_frames";
import { hasTemporalEffects } from "./render/plan";
import { ViewModeStore, viewModeStack } from "./render/view_mode";
import type { MaskGroup } from "./document/tree";
import { createLogger, invoke } from "./bridge";
import { $document } from "./stores/document";
import { atom } from "nanostores";
import { activeItemIds, animatedStackAt } from "./animation/sampling";
import { TimelineState } from "./animation/timeline_state";
import { SourceFence } from "./project/source_fence";
import { PresetStore } from "./presets/preset_store";
import { StockMediaStore } from "./library/stock_media";
import { StockModelStore } from "./library/stock_models";
import { UserPalettes } from "./settings/user_palettes";
import { UserAssetStore } from "./library/user_assets";
import type { LayerClip } from "./document/layer_clipboard";
import { ExportFlow } from "./export/flow";
import { AudioTrack } from "./audio/audio_track";
import { liveAudioForRun } from "./audio/live_program";
import { LiveMonitor } from "./audio/live_monitor";
import { liveLayerSettings, VideoCaptures, withCaptureIds } from "./live/video_capture";
import { captureHost } from "./live/video_capture_host";
import { $inputOverrides } from "./control_input/live_overrides";
import { $nativeLiveAudioValues, withAudioOverrides } from "./audio/live_overrides";
import { PlaybackController } from "./playback/controller";
import { renderPreviewFrames } from "./playback/preview_frames";
import { NativeOwnerBinding, revealNativeCanvas } from "./live/native_owner";
import { CanvasOutputControl, VirtualCameraControl } from "./live/outputs";
import { OutputCandidates } from "./live/output_candidates";
import { pageBridge } from "./live/page_bridge";
import { withEffectiveDuration } from "./animation/records";
import { stackItems, type EditorDocument } from "./stores/document";
import type { Json } from "./bridge";

// The one dialog or overlay shown over the editor, if any.
// "cache-settings": the settings dialog on the tab that holds the frame cache's limit.
export type Dialog = null | "help" | "settings" | "cache-settings" | "about" | "new-canvas" | "canvas-size" | "export-image" | "export-animation" | "changelog";

export interface Services {
  editor: DocumentEditor;
  render: RenderService;
  view: ViewStore;
  commands: CommandRegistry;
  menu: NativeMenu;
  guard: DiscardGuard;
  $dialog: ReturnType<typeof atom<Dialog>>;
  $renderQuality: ReturnType<typeof atom<number>>;
  timeline: TimelineState;
  // The layers last copied, with their animation; copying keyframes empties it and copying
  // layers empties the keyframe clipboard, so Paste pastes what was copied last.
  layerClipboard: ReturnType<typeof atom<LayerClip | null>>;
  // The mask last copied from a layer's context menu, pasted onto another layer.
  maskClipboard: ReturnType<typeof atom<MaskGroup | null>>;
  // The hosts whose mask folder the layer panel shows folded.
  foldedMasks: ReturnType<typeof atom<ReadonlySet<string>>>;
  // Up to the selection, solo, and the quick mask.
  viewMode: ViewModeStore;
  playback: PlaybackController;
  exporter: ExportFlow;
  transforms: TransformDrags;
  effectHandles: EffectHandleDrags;
  warpQuad: WarpQuadDrags;
  settings: SettingsStore;
  updates: UpdateService;
  auth: AuthStore;
  credits: CreditsStore;
  aiConsent: ConsentGate;
  generation: GenerationFlow;
  support: SupportStore;
  analytics: ProductAnalytics;
  tours: TourRunner;
  sourceFence: SourceFence;
  // The Live outputs: the Canvas Output window and the virtual camera.
  outputs: { canvas: CanvasOutputControl; camera: VirtualCameraControl };
  audio: AudioTrack;
  liveAudio: LiveMonitor; // the live audio capture that drives Live runs
  presets: PresetStore;
  userAssets: UserAssetStore;
  // The library panel shown beside the layers, if any.
  $sidePanel: ReturnType<typeof atom<null | "presets" | "assets" | "stock">>;
  stockMedia: StockMediaStore;
  stockModels: StockModelStore;
  palettes: UserPalettes;
  // The capture sessions of live video layers.
  videoCaptures: VideoCaptures;
}

// The stack the canvas shows: in a video or live mode the timeline's sample at its time.
export function shownStack(doc: EditorDocument, timeline: TimelineState) {
  if (timeline.$previewMode.get() === "still" || doc.animation === null) return doc.items;
  const live = timeline.$previewMode.get() === "realtime" ? withAudioOverrides($inputOverrides.get()) : null;
  return animatedStackAt(timeline.time, doc.animation, doc.items, live ?? undefined);
}

export function createServices(): Services {
  const view = new ViewStore();
  const settings = new SettingsStore();
  // A session starts at the default quality of the settings.
  const $renderQuality = atom(settings.$settings.get().defaultRenderQuality);
  const previewScale = () => {
    const dpr = window.devicePixelRatio || 1;
    const { width, height } = $document.get().canvas;
    const shown = view.scaleFor({ width: width / dpr, height: height / dpr }, { width: window.innerWidth, height: window.innerHeight });
    return displayRenderScale(shown, $renderQuality.get());
  };
  const timeline = new TimelineState();
  const sourceFence = new SourceFence();
  const viewMode = new ViewModeStore();
  const foldedMasks = atom<ReadonlySet<string>>(new Set());
  let lastScale = previewScale();
  const videoCaptures = new VideoCaptures(captureHost);
  // Live layers name their capture sessions in every stack a render reads.
  const withSessions = (items: EditorDocument["items"]) => withCaptureIds(items, videoCaptures.$sessions.get());
  let canvasOutput: CanvasOutputControl | null = null;
  const candidates = new OutputCandidates(pageBridge);
  const render = new RenderService({
    document: () => $document.get(),
    // The scale each render asks for, so that a zoom renders again only when it needs another.
    scale: () => (lastScale = previewScale()),
    stack: (doc) => withSessions(viewModeStack(shownStack(doc, timeline), viewMode.$mode.get(), doc.selectedEffectId)),
    fence: sourceFence,
    displayColorSpace: () => (canvasSupportsDisplayP3() ? "display-p3" : "srgb"),
    sharedFrames: SharedFrameInbox.fromBridge(),
    // The Live pump offers its own frames; every other render in Live mode goes to an open window.
    realtimeOutput: {
      candidate: () => (canvasOutput?.accepting && !playback?.pumpRunning ? candidates.next() : null),
      resolve: (candidate, accepted) => candidates.resolve(candidate, accepted),
    },
    timelineTime: () =>
      timeline.$previewMode.get() === "still" || $document.get().animation === null ? null : timeline.$transport.get().currentTime,
  });
  let playback: PlaybackController | null = null;
  let analytics: ProductAnalytics | undefined;
  const $dialog = atom<Dialog>(null);
  const editor = new DocumentEditor($document, {
    changed: (_doc, reason) => {
      if (reason === "edit") analytics?.edited(Date.now());
      // A running Live pump takes the edit itself (or starts a new run for it).
      if (playback?.liveEdited()) return;
      playback?.clearCache();
      void render.request();
    },
    replaced: (_doc, reason) => {
      analytics?.projectReplaced(reason);
      foldedMasks.set(new Set());
      viewMode.clear();
      viewMode.$quickMask.set(false);
      playback?.documentReplaced();
    },
    becameDirty: () => void invoke("mark_project_dirty").catch(() => undefined),
  });
  const commands = new CommandRegistry();
  const menu = new NativeMenu(commands);
  // "Save" in the prompt runs the Save command, whoever provides it; it passes only when the
  // document is clean afterwards.
  const guard = new DiscardGuard({
    isDirty: () => editor.$dirty.get(),
    name: () => ($document.get().source ? $document.get().name : null),
    save: async () => (await commands.run("project.save")) && !editor.$dirty.get(),
  });
  // A zoom that needs another preview scale renders again at that scale.
  const rescale = () => {
    const scale = previewScale();
    if (scale === lastScale) return;
    lastScale = scale;
    void render.request();
  };
  view.$view.listen(rescale);
  const viewLog = createLogger("quorvane::ui::canvas");
  view.$view.listen((state) =>
    viewLog.debug("view changed", { scale: Math.round(state.transform.scale * 1000) / 1000, fitted: state.fitted, renderScale: previewScale(), view: state.view }),
  );
  $renderQuality.listen(rescale);
  const liveLog = createLogger("quorvane::ui::live");
  const audio = new AudioTrack();
  // The live audio capture that drives Live runs; its status shows on the page's audio source.
  const liveAudio = new LiveMonitor({
    setStatus: (status) => audio.setStatus(status),
    notify: (notice) => raiseNotice({ severity: "error", title: notice.title, detail: notice.detail, target: "quorvane::ui::audio", dedupeKey: notice.title }),
  });
  const editorCanvas = () => document.querySelector<HTMLCanvasElement>('[data-testid="editor-canvas"]');
  const native = new NativeOwnerBinding(
    pageBridge,
    () => {
      const canvas = editorCanvas();
      const r = canvas?.getBoundingClientRect();
      return {
        window: { width: window.innerWidth, height: window.innerHeight },
        canvas: r ? { left: r.left, top: r.top, width: r.width, height: r.height } : null,
        canvasPixelWidth: canvas?.width ?? 0,
        devicePixelRatio: window.devicePixelRatio,
      };
    },
    (title, detail) => raiseNotice({ severity: "warning", title, detail, target: "quorvane::ui::live", dedupeKey: title }),
  );
  view.$view.listen(() => native.syncViewport());
  if (typeof window !== "undefined") window.addEventListener("resize", () => native.syncViewport());
  playback = new PlaybackController({
    timeline,
    live: {
      bridge: pageBridge,
      native,
      enabled: () => settings.$settings.get().nativePresent,
      request: (startTimeSeconds, targetFps) => {
        const doc = editor.document;
        const { refused, liveAudioProgram, ...liveAudioRun } = liveAudioForRun(doc.animation, activeItemIds(doc.items), liveAudio.sessionToken());
        if (refused) liveLog.warn("Live runs without its audio drivers", { reason: refused });
        return {
          project: withEffectiveDuration(doc.animation!) as unknown as Json,
          effects: stackItems(withSessions(doc.items)) as unknown as Json,
          scale: previewScale(),
          startTimeSeconds,
          targetFps,
          ...liveAudioRun,
          ...(liveAudioProgram ? { liveAudioProgram: liveAudioProgram as unknown as Json } : {}),
        };
      },
      items: () => editor.document.items,
      controlValues: $inputOverrides,
      audioValues: (values) => $nativeLiveAudioValues.set(values),
      reveal: () => {
        const canvas = editorCanvas();
        return canvas ? revealNativeCanvas(canvas) : null;
      },
      log: (message, fields) => liveLog.info(message, fields),
    },
    document: () => editor.document,
    installProject: (project) => editor.amend({ ...editor.document, animation: project }),
    renderFrame: (options) => render.request(undefined, options),
    temporalStack: () => hasTemporalEffects(editor.document.items),
    settings: () => settings.$settings.get(),
    shownFrame: () => render.$frame.get(),
    showFrame: (frame) => render.showKeptFrame(frame as ShownFrame),
    renderScale: previewScale,
    openSettings: () => $dialog.set("cache-settings"),
    renderFrames: (frames, scale) => {
      const doc = editor.document;
      if (doc.animation === null) return Promise.resolve([]);
      return renderPreviewFrames(withEffectiveDuration(doc.animation) as unknown as Json, stackItems(withSessions(doc.items)), frames, scale);
    },
  });
  // Turning the cache off empties it and stops replay.
  settings.$settings.listen((s) => {
    if (!s.previewFrameCacheEnabled && playback!.cachedFrames > 0) playback!.clearCache();
  });
  // The view mode renders again when it changes, and for a new selection while it is on.
  viewMode.$mode.listen(() => void render.request());
  let viewAnchor = $document.get().selectedEffectId;
  $document.listen((doc) => {
    if (doc.selectedEffectId === viewAnchor) return;
    viewAnchor = doc.selectedEffectId;
    if (viewMode.$mode.get() !== "off") void render.request();
  });
  // A seek shows the frame at the new time.
  timeline.$seekRevision.listen(() => void render.request());
  const transforms = new TransformDrags(editor, (prefix) => newId(prefix));
  // The frames and handles follow the setting.
  const follow = () => transforms.$enabled.set(settings.$settings.get().showPositionHandles);
  follow();
  settings.$settings.listen(follow);
  const tours = new TourRunner({
    hasDocument: () => $document.get().source !== null,
    openExample: (exampleId) => analytics!.openingAutomatically(() => openTourExample(exampleId, loadExampleProject)),
    stopPlayback: () => playback?.stop(),
    setPreviewMode: (mode) => playback?.setPreviewMode(mode === "live" ? "realtime" : "animation"),
    items: () => editor.document.items,
    selectedId: () => editor.document.selectedEffectId,
    select: (id) => editor.select({ items: editor.document.items, selectedEffectId: id, selectedEffectIds: [id] }),
    settle: () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))),
    targetVisible: (targetId) => tourTarget(targetId) !== null,
    warn: (title, detail) => raiseNotice({ severity: "warning", title, detail, target: "quorvane::ui::tours" }),
  });
  const auth = new AuthStore();
  const credits = new CreditsStore(auth);
  const ai = createGeneration(auth, credits);
  let appVersion = "";
  invoke<string>("plugin:app|version").then((v) => (appVersion = v), () => undefined);
  analytics = new ProductAnalytics(invoke, () => tours.$tour.get() !== null, (message, error) => createLogger("quorvane::ui::analytics").warn(message, { error }));
  const support = new SupportStore({
    call: invoke,
    uuid: () => crypto.randomUUID(),
    version: () => appVersion,
    platform: platformName,
    accountEmail: () => (auth.$state.get().session.status === "signed_in" ? (auth.$state.get().session as { account: { email: string } }).account.email : null),
    project: () => import("./project/project_actions").then((m) => m.currentProjectWithFileMedia()),
    askPath: (o) => invoke<unknown>("plugin:dialog|save", o).then((p) => (typeof p === "string" && p !== "" ? p : null)),
  });
  canvasOutput = new CanvasOutputControl(pageBridge, {
    live: () => timeline.$previewMode.get() === "realtime",
    playing: () => playback!.playing || playback!.pumpRunning,
    renderAtPlayhead: () => render.request(),
  });
  const camera = new VirtualCameraControl(pageBridge, canvasOutput);
  // The outputs belong to Live mode: leaving it switches the camera off and closes the window.
  timeline.$previewMode.listen((mode) => {
    if (mode === "realtime") return;
    if (camera.$status.get()?.running) void camera.setEnabled(false).catch(() => undefined);
    if (canvasOutput!.open) void canvasOutput!.setEnabled(false).catch(() => undefined);
  });
  // Stopped playback leaves the window the frame at the playhead.
  let wasPlaying = false;
  timeline.$transport.listen(({ isCachedPlaybackActive }) => {
    if (wasPlaying && !isCachedPlaybackActive && canvasOutput!.accepting) void canvasOutput!.refresh();
    wasPlaying = isCachedPlaybackActive;
  });
  // A live layer removed, or its capture settings changed, ends its session.
  $document.listen((doc) => videoCaptures.reconcileCaptures(liveLayerSettings(doc.items)));
  // A session that starts, ends or delivers a frame draws again, unless playback draws anyway.
  const liveFrame = () => !playback?.playing && !playback?.pumpRunning && void render.request();
  videoCaptures.$sessions.listen(liveFrame);
  videoCaptures.$frames.listen(liveFrame);
  return { videoCaptures, outputs: { canvas: canvasOutput, camera }, editor, render, view, commands, menu, guard, $dialog, $renderQuality, timeline, layerClipboard: atom<LayerClip | null>(null), maskClipboard: atom<MaskGroup | null>(null), foldedMasks, viewMode, playback, exporter: new ExportFlow(), transforms, effectHandles: new EffectHandleDrags(editor), warpQuad: new WarpQuadDrags(editor), settings, updates: new UpdateService(shellUpdater, undefined, () => guard.confirm("closing")), auth, credits, aiConsent: ai.gate, generation: ai.flow, support, analytics, tours, sourceFence, audio, liveAudio, presets: new PresetStore(editor, () => timeline.time), userAssets: new UserAssetStore(), $sidePanel: atom<null | "presets" | "assets" | "stock">(null), stockMedia: new StockMediaStore(), stockModels: new StockModelStore(), palettes: new UserPalettes() };
}

export const services: Services = createServices();
