// The built-in workflow tips and the tip of the day: the same tip all day, changing at midnight
// UTC, picked by a hash of the date so every start on one day shows the same one.
export interface WorkflowTip {
  id: string;
  title: string;
  body: string;
  keywords: string[];
  shortcutAccelerators?: string[];
}

const tip = (id: string, title: string, body: string, keywords: string[], shortcutAccelerators?: string[]): WorkflowTip =>
  shortcutAccelerators ? { id, title, body, keywords, shortcutAccelerators } : { id, title, body, keywords };

export const WORKFLOW_TIPS: readonly WorkflowTip[] = [
  tip("scrub-numeric-values", "Drag the number itself", "Drag a parameter's value sideways to scrub it without aiming at the slider.", ["scrub", "drag", "number"]),
  tip("precision-ladder", "Choose precision before you scrub", "Pick the step size first, then scrub: coarse steps for big moves, fine steps to settle.", ["precision", "step", "scrub"]),
  tip("scrub-sensitivity", "Change speed while scrubbing", "Hold a modifier while scrubbing to move faster or slower without letting go.", ["scrub", "speed", "modifier"]),
  tip("cancel-number-scrub", "Try a value, then cancel the drag", "Press Escape during a scrub to go back to the value you started from.", ["scrub", "cancel", "escape"], ["Escape"]),
  tip("double-click-reset", "Double-click resets controls", "Double-click a slider or knob to put it back to its default.", ["reset", "default", "double-click"]),
  tip("overflow-wrap", "Overflow keyframe deltas can wrap or mirror", "Keyframe moves past a parameter's range can wrap around or bounce back instead of stopping.", ["keyframe", "wrap", "mirror"]),
  tip("horizontal-wheel", "Horizontal scrolling adjusts any parameter", "Scroll sideways over a control to nudge its value.", ["wheel", "scroll", "parameter"]),
  tip("layer-visibility-keyframes", "Visibility is a keyframe target", "Key a layer's visibility to switch it on and off over time.", ["visibility", "keyframe", "layer"]),
  tip("mask-copy", "Masks can be copied between layers", "Copy a mask from one layer and paste it onto another to reuse a selection.", ["mask", "copy", "paste"]),
  tip("name-layers", "Name layers before the stack gets busy", "Double-click a layer's name to rename it; named layers are easier to find later.", ["rename", "layer", "organise"]),
  tip("quick-mask-preview", "Quick mask preview is one key away", "Press Q to see the selected layer's mask over the canvas.", ["mask", "preview", "quick"], ["Q"]),
  tip("view-up-to", "View Up To isolates a stack checkpoint", "Show the stack only up to the selected layer to check an intermediate result.", ["view", "checkpoint", "isolate"], ["\\"]),
  tip("solo-layer", "Solo Layer isolates one layer", "Press I to see the selected layer on its own.", ["solo", "isolate", "layer"], ["I"]),
  tip("on-canvas-handles", "Handles edit spatial parameters on the canvas", "Drag the handles on the canvas to place centres, angles and regions directly.", ["handles", "canvas", "position"]),
  tip("group-before-branching", "Group before a branch gets wide", "Group related layers early so a branch of the stack stays easy to move, hide and mask.", ["group", "organise", "branch"]),
  tip("save-presets", "Save repeatable looks as presets", "Save a layer's settings as a preset to bring the same look back in one click.", ["preset", "save", "look"]),
  tip("examples-are-safe-copies", "Example projects open as safe copies", "Change an example as much as you like: it opens as a copy and the original stays as it was.", ["example", "copy", "project"]),
  tip("base-video-timeline", "Base video sets the timeline", "A base video gives the project its length and frame rate.", ["video", "timeline", "length"]),
  tip("keyframe-menu", "The keyframe button has a menu", "Open the keyframe button's menu for more ways to add and generate keyframes.", ["keyframe", "menu", "animation"]),
  tip("frame-step", "Frame Step creates held-frame motion", "Raise Frame Step to hold each rendered frame for several frames, for a stop-motion feel.", ["frame step", "hold", "motion"]),
  tip("preview-quality", "Preview quality follows the canvas scale", "Zoomed-out previews render at a smaller scale; at 100 % and above they render in full.", ["preview", "quality", "zoom"]),
  tip("canvas-size", "Canvas Size changes the frame", "Open Canvas Size to extend or crop the canvas around an anchor.", ["canvas", "size", "resize"], ["CmdOrCtrl+Alt+C"]),
  tip("audio-driver-bake", "Audio drivers can become editable keyframes", "Bake an audio driver into keyframes to fine-tune the motion it made.", ["audio", "driver", "bake"]),
];

const TIP_KEY = "quorvane-tip-of-day-v1";

// 32-bit FNV-1a over the UTF-16 code units.
function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
  return hash;
}

// One step of a 32-bit mixer, as a fraction in [0, 1).
function mix(seed: number): number {
  let t = (seed + 0x6d2b79f5) >>> 0;
  t = Math.imul(t ^ (t >>> 15), t | 1) >>> 0;
  t = (t ^ (t + Math.imul(t ^ (t >>> 7), t | 61))) >>> 0;
  return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
}

export function tipOfTheDay(now: Date, tips: readonly WorkflowTip[] = WORKFLOW_TIPS): WorkflowTip {
  const pad = (n: number) => String(n).padStart(2, "0");
  const day = `${now.getUTCFullYear()}-${pad(now.getUTCMonth() + 1)}-${pad(now.getUTCDate())}`;
  return tips[Math.floor(mix(fnv1a(`${TIP_KEY}:${day}`)) * tips.length)];
}
