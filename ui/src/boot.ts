// Start-up of the editor page, in order: error handlers, no webview context menu, the boot log
// line, the screen's log lines, the editor's commands (keyboard, native menu bar and its Effects
// submenu), the first render; then the first liveness answer. The page is marked ready once both
// the render and that answer are done (end-to-end tests wait for the mark).
import { openMissingMediaDialog } from "./project/missing_media";
import { h, render } from "preact";
import { createLogger, errorText, invoke, listen, startLiveness } from "./bridge";
import { editorCommands } from "./commands/editor_commands";
import { clipboardCommands } from "./commands/clipboard_commands";
import { gateShown } from "./settings/consent";
import { configOf, type ActivityView } from "./settings/analytics";
import { SAMPLE_EVERY_MS } from "./settings/activity_sampler";
import { playbackCommands } from "./commands/playback_commands";
import { effectsMenuTree } from "./commands/native_menu";
import { CLIPBOARD_EVENTS, dispatchClipboardEvent, dispatchShortcut } from "./commands/shortcuts";
import * as actions from "./document_actions";
import { listenForOpenedDocuments } from "./document_open";
import { listenForDroppedFiles } from "./dropped_files";
import { bakeDriversOnAnalysis, followLiveDrivers, followLiveInput, playTimelineAudio } from "./audio_actions";
import { pruneShapeSelectionWith } from "./canvas/shape_selection";
import { listenForTextBounds } from "./canvas/text_bounds";
import { listenForAuthCallbacks } from "./settings/auth_callbacks";
import * as project from "./project/project_actions";
import type { Items } from "./document/tree";
import { App } from "./editor/app";
import { installScreenLog } from "./editor/screen_log";
import { canAddEffect } from "./effects/catalog";
import { CATALOGUE } from "./effects/taxonomy";
import { services, type Services } from "./services";

// What the user was looking at, attached to every uncaught failure.
function context(): Record<string, unknown> {
  const doc = services.editor.document;
  const selected = doc.selectedEffectId === null ? undefined : doc.items.find((item) => item.id === doc.selectedEffectId);
  return {
    selectedEffectId: doc.selectedEffectId,
    selectedKind: selected?.kind ?? null,
    selectedType: selected?.kind === "effect" ? selected.type : null,
    previewMode: "still",
    viewMode: "editor",
  };
}

function installErrorHandlers(target: Window): void {
  const log = createLogger("quorvane::ui::uncaught");
  target.addEventListener("error", (event: ErrorEvent) => {
    const error = event.error;
    const described =
      error instanceof Error
        ? { name: error.name, message: error.message, stack: error.stack ?? null }
        : { message: event.message || errorText(error) };
    log.error("uncaught frontend exception", {
      ...described,
      source: event.filename || null,
      line: event.lineno || null,
      column: event.colno || null,
      ...context(),
    });
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason = event.reason;
    log.error("unhandled frontend rejection", {
      reason: reason instanceof Error ? `${reason.name}: ${reason.message}` : errorText(reason),
      stack: reason instanceof Error ? (reason.stack ?? null) : null,
      ...context(),
    });
  });
}

// The editor's commands and the Effects submenu's, the native bar kept in step with them.
// `drawn` settles once the first screen is painted: the native Effects menu (two hundred items
// the shell builds on its main thread, which also puts the page on screen) waits for it.
function installCommands(s: Services, drawn: Promise<void>): void {
  s.commands.registerAll(
    editorCommands(s, {
      newCanvas: () => s.$dialog.set("new-canvas"),
      openProject: () => project.loadProject(),
      save: project.saveCommand,
      saveAs: () => project.askToSave(true),
      relinkMedia: openMissingMediaDialog,
      openImage: actions.chooseImageDocument,
      closeDocument: actions.closeDocument,
      removeSelected: actions.removeSelected,
      duplicateSelected: actions.duplicateSelected,
      groupSelected: actions.groupSelected,
      addEffect: actions.addEffect,
      addScene3DModel: actions.addScene3DModel,
      addPlainScene3D: actions.addPlainScene3D,
      addPortal: actions.addPortal,
      addTextScene3D: actions.addTextScene3D,
      importModel: actions.chooseModelFile,
      addSvgScene3D: actions.chooseSvgFile,
      edit: actions.edit,
      renderFullQuality: () => s.render.request(1),
    }),
  );
  s.commands.registerAll(clipboardCommands(s));
  s.commands.registerAll(
    playbackCommands(s, { image: () => s.$dialog.set("export-image"), animation: () => s.$dialog.set("export-animation") }),
  );
  const effects = effectsMenuTree(CATALOGUE, false);
  s.commands.registerAll(
    effects.leaves
      .filter((leaf) => leaf.commandId === undefined)
      .map((leaf) => ({
        id: leaf.id,
        label: leaf.menuPath[leaf.menuPath.length - 1],
        menuPath: leaf.menuPath,
        // An effect without a page entry or a render yet shows in the menu, unavailable.
        enabled: () => s.editor.document.source !== null && canAddEffect(leaf.endpointId),
        handler: () => actions.addEffect(leaf.endpointId),
      })),
  );
  const sync = () => s.menu.scheduleSync();
  s.commands.$version.listen(sync);
  s.editor.$document.listen(sync);
  s.editor.$historyState.listen(sync);
  s.timeline.$previewMode.listen(sync);
  s.viewMode.$mode.listen(sync);
  s.menu.listen();
  void drawn.then(() => s.menu.installEffects(effects.tree)).then(() => s.menu.sync());
  // Nothing runs while the legal-consent gate is shown.
  s.commands.blocked = () => gateShown(s.settings.$settings.get());
  window.addEventListener("keydown", (event) => dispatchShortcut(s.commands, event));
  for (const type of CLIPBOARD_EVENTS) document.addEventListener(type, (event) => dispatchClipboardEvent(s.commands, event));
}

// The application asks before it ends; unsaved work is offered for saving first.
async function installExitGuard(s: Services): Promise<void> {
  const log = createLogger("quorvane::lifecycle::exit");
  let answering: Promise<void> | null = null;
  listen("quorvane:request-app-exit", () => {
    answering ??= (async () => {
      try {
        if (await s.guard.confirm("closing")) await invoke("approve_app_exit");
      } catch (error) {
        log.error("Couldn't close project: " + errorText(error));
      } finally {
        answering = null;
      }
    })();
  });
  try {
    await invoke("set_app_exit_guard_ready", { ready: true });
  } catch (error) {
    log.warn("exit guard not armed", { error: errorText(error) });
  }
}

const ACTIVITY_MODES = { still: "still", animation: "video", realtime: "live" } as const;

function activityView(): ActivityView {
  return {
    now: Date.now(),
    visible: document.visibilityState === "visible" && document.hasFocus(),
    hasCanvas: services.editor.document.source !== null,
    mode: ACTIVITY_MODES[services.timeline.$previewMode.get()],
    playing: services.playback.playing,
    canvasOutputActive: services.outputs.canvas.$state.get() === "open",
  };
}

export async function boot(root: HTMLElement): Promise<void> {
  installErrorHandlers(window);
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  // The page's own content (a field's selected text, a picture) starts no drag of the system's
  // unless an element asks for one with draggable="true": nothing here takes such a drop, and
  // one let fall on another field moved its text there.
  document.addEventListener("dragstart", (event) => {
    const from = event.target instanceof Element ? event.target : null;
    if (!from?.closest('[draggable="true"]')) event.preventDefault();
  });
  const log = createLogger("quorvane::ui::boot");
  // Times since the page's navigation began, beside the backend's time of arrival.
  log.info("frontend boot", { userAgent: navigator.userAgent, pageMs: Math.round(performance.now()) });
  installScreenLog();
  services.editor.reset(services.editor.document);
  render(h(App, {}), root);
  // The frame callback runs before the paint; a task queued from it runs after.
  const drawn = new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  void drawn.then(() => log.info("first screen drawn", { pageMs: Math.round(performance.now()) }));
  installCommands(services, drawn);
  listenForOpenedDocuments(actions.openByPath);
  listenForDroppedFiles(actions.dropHost);
  bakeDriversOnAnalysis();
  playTimelineAudio();
  followLiveInput();
  followLiveDrivers();
  listenForAuthCallbacks(services.auth);
  services.auth.initializeAuthRefresh();
  // From here on analytics follow the consent and the signed-in account.
  const configureAnalytics = () => void services.analytics.configure(configOf(services.settings.$settings.get(), services.credits.account()));
  services.settings.$settings.subscribe(configureAnalytics);
  services.auth.$state.listen(configureAnalytics);
  services.tours.$tour.listen(() => services.analytics.reportEligibility());
  setInterval(() => services.analytics.sampleActivity(activityView()), SAMPLE_EVERY_MS);
  const stack = (cb: (items: Items) => void) => services.editor.$document.subscribe((doc) => cb(doc.items));
  listenForTextBounds(stack);
  pruneShapeSelectionWith(stack);
  void project.loadRecentProjects();
  await Promise.all([installExitGuard(services), startLiveness()]);
  document.documentElement.dataset.qvReady = "1";
}
