// The preview modes, the transport and the export dialogs as commands: the Playback and View
// menus and the keyboard reach them here. Keyboard transport works only in a video mode and not
// while a field, a select or a slider has the focus.
import type { Services } from "../services";
import { nextPreviewMode } from "../playback/pacing";
import type { Command } from "./registry";
import { isEditableTarget } from "./shortcuts";

// A clicked checkbox or button keeps the focus but not the transport keys: Space on the camera's
// checkbox switched the camera off instead of starting Live. Fields, selects, sliders and radio
// groups use Space or the arrows themselves.
export function focusTakesTransportKeys(el: Element | null): boolean {
  if (el instanceof HTMLSelectElement || isEditableTarget(el)) return true;
  return el instanceof HTMLInputElement && (el.type === "range" || el.type === "radio");
}

export function playbackCommands(s: Services, exportDialogs: { image: () => void; animation: () => void }): Command[] {
  const mode = () => s.timeline.$previewMode.get();
  const hasSource = () => s.editor.document.source !== null;
  const animating = () => mode() !== "still" && s.editor.document.animation !== null;
  // An export running blocks what would change the timeline under it.
  const transport = () => animating() && !focusTakesTransportKeys(typeof document === "undefined" ? null : document.activeElement) && !s.exporter.busy;
  const playback = (label: string) => ["Playback", label];
  const view = (label: string) => ["View", label];
  return [
    { id: "preview.still", label: "Still Mode", menuPath: view("Still Mode"), handler: () => s.playback.setPreviewMode("still") },
    { id: "preview.video", label: "Video Mode", menuPath: view("Video Mode"), handler: () => s.playback.setPreviewMode("animation") },
    { id: "preview.live", label: "Live Mode", menuPath: view("Live Mode"), handler: () => s.playback.setPreviewMode("realtime") },
    { id: "preview.cycle", label: "Cycle preview mode", shortcut: "CmdOrCtrl+T", handler: () => s.playback.setPreviewMode(nextPreviewMode(mode())) },
    { id: "playback.toggle", label: "Play / Pause", shortcut: "Space", menuPath: playback("Play / Pause"), enabled: () => transport() && hasSource(), handler: () => s.playback.toggle() },
    { id: "playback.stop", label: "Stop", menuPath: playback("Stop"), enabled: animating, handler: () => s.playback.stopAndRewind() },
    { id: "playback.previousFrame", label: "Previous Frame", shortcut: "Left", menuPath: playback("Previous Frame"), enabled: transport, handler: () => s.playback.stepFrame(-1) },
    { id: "playback.nextFrame", label: "Next Frame", shortcut: "Right", menuPath: playback("Next Frame"), enabled: transport, handler: () => s.playback.stepFrame(1) },
    { id: "playback.goToStart", label: "Go to start", shortcut: "CmdOrCtrl+Left", enabled: () => transport() && mode() === "animation", handler: () => s.playback.goToEdge(false) },
    { id: "playback.goToEnd", label: "Go to end", shortcut: "CmdOrCtrl+Right", enabled: () => transport() && mode() === "animation", handler: () => s.playback.goToEdge(true) },
    {
      id: "playback.toggleLoop",
      label: "Toggle Timeline Loop",
      menuPath: playback("Toggle Timeline Loop"),
      enabled: () => animating() && mode() === "animation",
      handler: () => s.timeline.patchTransport({ loop: !s.timeline.$transport.get().loop }),
    },
    { id: "project.export", label: "Export Still Image", shortcut: "CmdOrCtrl+E", menuPath: ["File", "Export Still Image"], enabled: hasSource, handler: exportDialogs.image },
    { id: "animation.exportVideo", label: "Export Animation", shortcut: "CmdOrCtrl+Shift+E", menuPath: ["File", "Export Animation"], enabled: hasSource, handler: exportDialogs.animation },
  ];
}
