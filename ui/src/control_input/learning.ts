// Learning: the next event of the session that suits the target becomes the binding's source.
// The binding keeps its id and its other source; a mode the user chose is kept where it suits.
import type { ControlBinding, MidiMode } from "./bindings";
import type { ControlEvent } from "./mapping";

// Ranged parameters follow a fader or knob (cc only); visibility and transport a button, where a
// note-on counts too.
function accepts(b: ControlBinding, e: ControlEvent): boolean {
  if (e.kind === "osc") return true;
  const ranged = b.target.kind === "parameter" && b.target.parameterPath !== "enabled";
  return e.message === "cc" || (!ranged && e.value > 0);
}

function learnedMode(b: ControlBinding): MidiMode {
  const kept = b.midi?.mode;
  if (b.target.kind === "transport") return kept ?? (b.target.action === "playPause" ? "switch" : "button");
  if (b.target.parameterPath === "enabled") return kept === "button" ? "button" : "switch";
  return kept === "relative" ? "relative" : "absolute";
}

// The binding with the event as its source, or null when the event does not suit it.
export function learnedBinding(b: ControlBinding, e: ControlEvent): ControlBinding | null {
  if (!accepts(b, e)) return null;
  if (e.kind === "osc") return { ...b, osc: { address: e.address } };
  const { sensitivity } = b.midi ?? {};
  const mode = learnedMode(b);
  const midi = { channel: e.channel, message: e.message, number: e.number, mode, ...(mode === "relative" && sensitivity !== undefined ? { sensitivity } : {}) };
  return { ...b, midi };
}

export const learnedText = (e: ControlEvent) => (e.kind === "midi" ? "MIDI assigned." : "OSC assigned.");
export const learnedLabel = (e: ControlEvent) => (e.kind === "midi" ? "Assigned MIDI input" : "Assigned OSC input");
