// The guided tours: their steps as data, and the pure rules a run follows (the example a tour
// opens, the preview mode it asks for, which step comes next when some cannot be shown, and the
// shortcut lines of a step's card).
import { shortcutLabel } from "../commands/shortcuts";

export const TOUR_ORDER = ["overview", "canvas", "layers", "masking", "keyframes", "animation", "live-performance", "audio-reactive-cymatic-sand"] as const;
export type TourId = (typeof TOUR_ORDER)[number];

export type Placement = "top" | "bottom" | "left" | "right";
export type TourShortcut = { label: string; commandId: string } | { label: string; accelerator: string };
export type TourView =
  | { kind: "layer"; name?: string; effectType?: string; subEffectType?: string }
  | { kind: "group" | "mask" | "keyframe" | "audio-driver" | "audio" | "output" };

export interface TourStep {
  targetId: string;
  title: string;
  description: string;
  placement: Placement;
  view?: TourView;
  shortcuts?: TourShortcut[];
}

const cmd = (label: string, commandId: string): TourShortcut => ({ label, commandId });
const key = (label: string, accelerator: string): TourShortcut => ({ label, accelerator });
const LAYER: TourView = { kind: "layer" };
const step = (targetId: string, title: string, description: string, more: { view?: TourView; shortcuts?: TourShortcut[]; placement?: Placement } = {}): TourStep => ({
  targetId,
  title,
  description,
  placement: more.placement ?? "bottom",
  ...(more.view ? { view: more.view } : {}),
  ...(more.shortcuts ? { shortcuts: more.shortcuts } : {}),
});
const UNDO = cmd("Undo", "edit.undo");

export const TOURS: Record<TourId, readonly TourStep[]> = {
  overview: [
    step("project-selector", "Project selector", "Start, open and save projects here.", { shortcuts: [cmd("New", "project.empty"), cmd("Open", "project.open"), cmd("Save", "project.save")] }),
    step("effect-search", "Search effects", "Type to find an effect by name or by what it does.", { shortcuts: [cmd("Search", "effects.searchFocus")] }),
    step("preview-mode", "Still, Video, Live", "Work on one image, an animation on the timeline, or a live clock.", { shortcuts: [cmd("Cycle modes", "animation.toggleMode")] }),
    step("sidebar-palette", "Add effects", "Pick an effect to add it as a new layer above the selection.", { placement: "right" }),
    step("effect-panel", "Effect controls", "The selected layer's parameters live here.", { placement: "left" }),
    step("layers-panel", "Layers", "The stack: each layer works on what lies below it.", { placement: "right" }),
    step("canvas-area", "Canvas", "The result of the whole stack, drawn as you edit.", { shortcuts: [UNDO, cmd("Redo", "edit.redo")] }),
    step("timeline-panel", "Timeline", "Keyframes and playback for Video and Live.", { placement: "top", shortcuts: [key("Play / pause", "Space")] }),
    step("assets-tool", "Assets", "Pictures and videos this project uses."),
    step("presets-tool", "Presets", "Saved looks, ready to apply.", { shortcuts: [cmd("Presets", "app.presets")] }),
    step("stock-media-tool", "Stock media", "Footage and pictures to start from."),
    step("output-tools", "Canvas output", "Show the canvas on another display or in another program."),
    step("audio-tools", "Audio track", "A soundtrack and audio inputs that can drive parameters."),
    step("project-selector", "Export", "Write a still image or an animation.", { shortcuts: [cmd("Still image", "project.export"), cmd("Animation", "animation.exportVideo")] }),
    step("settings-icon", "Settings", "Preferences, integrations and your account.", { shortcuts: [cmd("Settings", "app.settings")] }),
    step("help-icon", "Help", "The guide, the shortcuts and these tours.", { shortcuts: [cmd("Help", "app.help")] }),
  ],
  canvas: [
    step("canvas-area", "Move around the canvas", "Scroll to pan, hold Space and drag, or drag with the middle button."),
    step("canvas-zoom-in", "Zoom in", "Look closer; Ctrl and the wheel zoom about the pointer.", { shortcuts: [cmd("Zoom in", "view.zoomIn")] }),
    step("canvas-zoom-out", "Zoom out", "See more of the composition.", { shortcuts: [cmd("Zoom out", "view.zoomOut")] }),
    step("canvas-fit", "Fit the composition", "Fit the whole canvas into the view; again to fill it.", { shortcuts: [cmd("Fit", "view.fitToScreen")] }),
    step("canvas-handles", "Show the handles", "Show or hide the frames that move layers on the canvas.", { view: LAYER }),
    step("canvas-area", "Move and resize a layer", "Drag inside the frame to move, its corners to resize, the top knob to rotate."),
    step("canvas-area", "Nudge precisely", "Arrow keys move the selected layer by a pixel.", { shortcuts: [key("Nudge", "Arrow keys"), key("Larger steps", "Shift+Arrow keys")] }),
    step("effect-panel", "Enter exact transforms", "Type a position, size or angle when dragging is not precise enough.", { view: LAYER, placement: "left" }),
    step("render-quality", "Choose preview quality", "Lower quality previews faster; exports always render in full.", { placement: "top" }),
  ],
  layers: [
    step("layers-panel", "Read the stack", "Layers work from the bottom up; the top shows the result.", { view: LAYER, placement: "right" }),
    step("layer-row", "Select several layers", "Add layers to the selection or select a range.", { view: LAYER, placement: "right", shortcuts: [key("Add to selection", "CmdOrCtrl+Click"), key("Select a range", "Shift+Click")] }),
    step("layer-row", "Rename a layer", "Double-click the name to rename it.", { view: LAYER, placement: "right" }),
    step("layer-row", "Reorder the result", "Drag a row up or down to change the order of work.", { view: LAYER, placement: "right" }),
    step("layer-visibility-toggle", "Compare with the eye", "Hide a layer to see the stack without it.", { view: LAYER, placement: "right" }),
    step("layer-row", "Copy or duplicate", "Duplicate a layer or copy it to paste elsewhere.", { view: LAYER, placement: "right", shortcuts: [cmd("Duplicate", "edit.duplicate"), cmd("Copy", "edit.copy"), cmd("Paste", "edit.paste")] }),
    step("layer-row", "Group layers", "Group layers to move, hide and mask them together.", { view: LAYER, placement: "right" }),
    step("group-self-contained", "How a group processes", "A self-contained group works on its own children only.", { view: { kind: "group" }, placement: "left" }),
    step("group-resolution-source", "Group resolution", "Choose the size a group renders at.", { view: { kind: "group" }, placement: "left" }),
    step("layer-blend-mode", "Choose a blend mode", "How the layer's result mixes with what lies below.", { view: LAYER, placement: "left" }),
    step("layer-opacity-value", "Fade the layer", "Lower the opacity to let the layers below show through.", { view: LAYER, placement: "left" }),
    step("layer-channel-opacity", "Control color channels", "Let the layer act on some colour channels only.", { view: LAYER, placement: "left" }),
    step("layer-reset", "Reset the settings", "Put every parameter of the layer back to its default.", { view: LAYER, placement: "left", shortcuts: [UNDO] }),
    step("layer-delete", "Remove a layer", "Delete the layer; undo brings it back.", { view: LAYER, placement: "left", shortcuts: [cmd("Delete", "edit.delete"), UNDO] }),
  ],
  masking: [
    step("layer-row", "Add a mask", "A mask limits where a layer's effect appears.", { view: LAYER, placement: "right" }),
    step("mask-source", "Choose the starting image", "Start the mask from the layer's input, a picture or nothing.", { view: { kind: "mask" }, placement: "left" }),
    step("mask-interpretation", "Luminance or Alpha", "Read the mask from brightness or from transparency.", { view: { kind: "mask" }, placement: "left" }),
    step("mask-invert", "Invert the mask", "Swap where the effect shows and where it does not.", { view: { kind: "mask" }, placement: "left" }),
    step("sidebar-palette", "Build the mask", "Effects added to the mask shape it.", { view: { kind: "mask" }, placement: "right" }),
    step("quick-mask-toggle", "Preview the mask", "Show the mask over the canvas.", { view: { kind: "mask" }, shortcuts: [cmd("Quick mask", "mask.quickMaskToggle")] }),
    step("canvas-area", "Paint a mask", "Paint on the canvas to add to the mask or take from it.", { view: { kind: "mask" } }),
    step("mask-folder-row", "Reuse a mask", "Copy a mask to other layers.", { view: { kind: "mask" }, placement: "right" }),
  ],
  keyframes: [
    step("animation-timeline", "Choose the first time", "Move the playhead to where the change starts.", { placement: "top" }),
    step("parameter-keyframe", "Record the first value", "The key button beside a parameter records its value at the playhead.", { view: LAYER, placement: "left" }),
    step("effect-panel", "Set the next value", "Move the playhead, then change the value: a new key is recorded.", { view: LAYER, placement: "left" }),
    step("layer-visibility-keyframe", "Animate the whole layer", "Key the layer's visibility to switch it on and off.", { view: LAYER, placement: "right" }),
    step("keyframe-editor", "Read tracks and points", "Each animated parameter is a track; each point a key.", { placement: "top" }),
    step("keyframe-editor", "Select and move points", "Click or drag across points, then drag them in time.", { placement: "top" }),
    step("keyframe-method", "Choose the transition", "How the value travels from this key to the next.", { view: { kind: "keyframe" }, placement: "top" }),
    step("keyframe-time", "Enter an exact time", "Type the key's time.", { view: { kind: "keyframe" }, placement: "top" }),
    step("keyframe-value", "Edit the saved value", "Type the value the key holds.", { view: { kind: "keyframe" }, placement: "top" }),
    step("keyframe-curve", "Shape a custom curve", "Drag the curve's handles to ease in and out.", { view: { kind: "keyframe" }, placement: "top" }),
    step("automation-visibility", "Disable a point", "Keep a key but leave it out of the animation.", { view: { kind: "keyframe" }, placement: "top" }),
    step("automation-delete", "Delete selected points", "Remove the selected keys.", { view: { kind: "keyframe" }, placement: "top", shortcuts: [key("Delete", "Delete"), UNDO] }),
    step("parameter-keyframe", "Generate motion", "Let a parameter loop or drift on its own.", { view: LAYER, placement: "left" }),
  ],
  animation: [
    step("playback-start", "Check the start and end", "Jump to the first or the last frame.", { placement: "top", shortcuts: [key("Start", "CmdOrCtrl+←"), key("End", "CmdOrCtrl+→")] }),
    step("playback-previous", "Check individual frames", "Step one frame back or forward.", { placement: "top", shortcuts: [key("Previous", "←"), key("Next", "→")] }),
    step("playback-toggle", "Play and pause", "Play the animation from the playhead.", { placement: "top", shortcuts: [key("Play / pause", "Space")] }),
    step("timeline-loop", "Repeat playback", "Play the animation over and over.", { placement: "top" }),
    step("preview-frame-cache", "Cache preview frames", "Keep rendered frames so playback runs smoothly.", { placement: "top" }),
    step("frame-rate-value", "Set frames per second", "How many frames each second of the animation holds.", { placement: "top" }),
    step("frame-step", "Hold frames", "Hold each frame for several so motion steps.", { placement: "top" }),
    step("duration-value", "Set the length", "How long the animation runs.", { placement: "top" }),
    step("drop-last-frame", "Avoid a doubled loop endpoint", "Leave out the last frame when it repeats the first.", { placement: "top" }),
    step("audio-add-input", "Add a soundtrack", "Bring in audio to play along or to drive parameters.", { view: { kind: "audio" }, placement: "top" }),
  ],
  "live-performance": [
    step("preview-mode", "Run a Live clock", "Live mode runs the stack against the clock, without an end."),
    step("audio-input-menu", "Choose a live input", "Pick a microphone or line input.", { view: { kind: "audio" }, placement: "top" }),
    step("audio-input-level", "Balance the input mix", "Set each input's level.", { view: { kind: "audio" }, placement: "top" }),
    step("audio-tempo", "Sync the beat", "Set or tap the tempo so beats line up.", { view: { kind: "audio" }, placement: "top" }),
    step("parameter-keyframe", "Add an audio driver", "Let the sound move a parameter.", { view: LAYER, placement: "left" }),
    step("audio-driver-mode", "Direct or Motion", "Follow the level directly, or let it push the value along.", { view: { kind: "audio-driver" }, placement: "top" }),
    step("audio-driver-gain", "Adjust sensitivity", "How strongly the sound moves the value.", { view: { kind: "audio-driver" }, placement: "top" }),
    step("playback-toggle", "Control live capture", "Start and stop the live run.", { placement: "top", shortcuts: [key("Play / pause", "Space")] }),
    step("frame-rate-value", "Set the canvas frame rate", "How often the live canvas draws.", { placement: "top" }),
    step("output-window", "Present on another display", "Open the canvas full screen on another display.", { view: { kind: "output" }, placement: "top" }),
    step("output-hide-editor", "Hide the editor preview", "Save work by drawing the output only.", { view: { kind: "output" }, placement: "top" }),
    step("output-virtual-camera", "Send video to another app", "Offer the canvas as a camera to other programs.", { view: { kind: "output" }, placement: "top" }),
    step("output-overlay", "Check output performance", "Show the frame rate and timing over the output.", { view: { kind: "output" }, placement: "top" }),
  ],
  "audio-reactive-cymatic-sand": [
    step("layers-panel", "Explore Cymatic Sand", "This example moves sand-like particles with sound.", { view: LAYER, placement: "right" }),
    step("effect-panel", "Inspect the particle field", "The particles' count, size and response.", { view: { kind: "layer", effectType: "particle" }, placement: "left" }),
    step("keyframe-editor", "Follow the sweep", "A keyed sweep changes the pattern over time.", { placement: "top" }),
    step("effect-panel", "Inspect Heat Mirage", "A shimmer bends the sand.", { view: { kind: "layer", effectType: "distortion", subEffectType: "heat_mirage" }, placement: "left" }),
    step("effect-panel", "Inspect wax optics", "A waxy lens over the result.", { view: { kind: "layer", name: "Optics" }, placement: "left" }),
    step("effect-panel", "Inspect Spectral Smear", "Colours smear with the sound.", { view: { kind: "layer", effectType: "distortion", subEffectType: "spectral_smear" }, placement: "left" }),
    step("audio-panel", "Use the example’s input", "Play the example's soundtrack or switch to a live input.", { view: { kind: "audio" }, placement: "top" }),
  ],
};

export function nextTour(id: TourId): TourId | null {
  return TOUR_ORDER[TOUR_ORDER.indexOf(id) + 1] ?? null;
}

// The example a tour opens when no project is open.
export function tourExample(id: TourId): string {
  if (id === "masking") return "pixel-sort-bloom";
  if (id === "keyframes") return "chemical-feed";
  if (id === "live-performance" || id === "audio-reactive-cymatic-sand") return "audio-reactive-cymatic-sand";
  return "3d-impasto-drift";
}

// The preview a tour switches to before its first step; "canvas" keeps the current one.
export function tourPreviewMode(id: TourId): "live" | "animation" | null {
  if (id === "live-performance" || id === "audio-reactive-cymatic-sand") return "live";
  return id === "canvas" ? null : "animation";
}

// The card's shortcut lines: a command's current key from the registry, a fixed key as written;
// a shortcut without a key is left out.
export function shortcutLines(step: TourStep, keyOf: (commandId: string) => string | undefined): string[] {
  return (step.shortcuts ?? []).flatMap((s) => {
    const text = "commandId" in s ? keyOf(s.commandId) : s.accelerator;
    if (!text) return [];
    const shown = "commandId" in s ? shortcutLabel(text).split("+").join(" + ") : text;
    return [`${s.label}: ${shown}`];
  });
}

export interface TourPosition {
  steps: readonly TourStep[];
  index: number;
}

// Settles on a step that can be shown: steps that cannot are dropped from this run, the position
// staying where it is, or going one back when the user was moving backwards. Null: past the end.
export function settleStep(run: TourPosition, backwards: boolean, showable: (step: TourStep) => boolean): TourPosition | null {
  let steps = run.steps;
  let index = run.index;
  while (index >= 0 && index < steps.length && !showable(steps[index])) {
    steps = [...steps.slice(0, index), ...steps.slice(index + 1)];
    if (backwards) index = Math.max(0, index - 1);
    if (steps.length === 0) return null;
  }
  return index < steps.length ? { steps, index } : null;
}

export function progressText(run: TourPosition): string {
  return `${run.index + 1} / ${run.steps.length}`;
}
