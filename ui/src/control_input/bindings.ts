// Control bindings: a MIDI control or an OSC address tied to a parameter or a transport action,
// saved with the document. Every list is checked whole, on each change and when a document
// loads; the first problem is reported with the binding's number.
export const TRANSPORT_ACTIONS = [
  { value: "playPause", label: "Play / Pause" },
  { value: "play", label: "Play" },
  { value: "pause", label: "Pause" },
  { value: "stop", label: "Stop" },
  { value: "previousFrame", label: "Previous frame" },
  { value: "nextFrame", label: "Next frame" },
  { value: "start", label: "Jump to start" },
  { value: "end", label: "Jump to end" },
  { value: "loop", label: "Loop" },
] as const;
export type TransportAction = (typeof TRANSPORT_ACTIONS)[number]["value"];

export type MidiMode = "absolute" | "relative" | "button" | "switch";

export interface MidiSource {
  channel: number;
  message: "cc" | "note";
  number: number;
  mode: MidiMode;
  sensitivity?: number;
}

export interface BindingRange {
  min: number;
  max: number;
  invert: boolean;
  discrete: boolean;
}

export type BindingTarget =
  | { kind: "parameter"; effectId: string; parameterPath: string; valueOptions?: (number | string)[] }
  | { kind: "transport"; action: TransportAction };

export interface ControlBinding {
  id: string;
  enabled: boolean;
  target: BindingTarget;
  range?: BindingRange;
  midi?: MidiSource;
  osc?: { address: string };
}

export const MAX_BINDINGS = 256;

const CONTROL = /[\u0000-\u001f\u007f]/;
const IDENTIFIER = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const FORBIDDEN_SEGMENTS = new Set(["__proto__", "constructor", "prototype"]);

export const validId = (v: unknown): v is string => typeof v === "string" && v.length > 0 && v.length <= 128 && v.trim() === v && !CONTROL.test(v);

export function validPath(path: unknown): path is string {
  if (typeof path !== "string" || path.length === 0 || path.length > 512) return false;
  const segments = path.split(".");
  if (segments.length > 16) return false;
  return segments.every((s, i) => !FORBIDDEN_SEGMENTS.has(s) && (IDENTIFIER.test(s) || (i > 0 && /^(0|[1-9][0-9]*)$/.test(s))));
}

function validOptions(options: unknown): boolean {
  if (!Array.isArray(options) || options.length < 2 || options.length > 4096) return false;
  const ok = options.every((o) => (typeof o === "number" && Number.isFinite(o)) || (typeof o === "string" && o.length <= 512 && !CONTROL.test(o)));
  return ok && new Set(options.map((o) => `${typeof o}:${o}`)).size === options.length;
}

function validRange(r: BindingRange): boolean {
  if (typeof r !== "object" || r === null || typeof r.invert !== "boolean" || typeof r.discrete !== "boolean") return false;
  if (!Number.isFinite(r.min) || !Number.isFinite(r.max) || !(r.min < r.max)) return false;
  return !r.discrete || (Number.isSafeInteger(r.min) && Number.isSafeInteger(r.max));
}

const isInt = (v: unknown, lo: number, hi: number) => Number.isInteger(v) && (v as number) >= lo && (v as number) <= hi;

// Ranged parameters take a fader or an encoder; visibility and transport take buttons.
function validMidi(m: MidiSource, switched: boolean): boolean {
  if (typeof m !== "object" || m === null || !isInt(m.channel, 1, 16) || !isInt(m.number, 0, 127)) return false;
  if (m.message !== "cc" && m.message !== "note") return false;
  if (switched) return m.mode === "button" || m.mode === "switch";
  if (m.message !== "cc") return false;
  if (m.mode === "absolute") return true;
  return m.mode === "relative" && typeof m.sensitivity === "number" && m.sensitivity > 0 && m.sensitivity <= 1;
}

export function validOscAddress(a: unknown): boolean {
  return typeof a === "string" && a.startsWith("/") && a.length >= 2 && a.length <= 256 && !/[\s#*,?[\]{}]/.test(a) && !CONTROL.test(a);
}

const targetKey = (t: BindingTarget) => (t.kind === "transport" ? `transport:${t.action}` : `parameter:${t.effectId}\n${t.parameterPath}`);

function problemOf(b: ControlBinding): string | null {
  if (typeof b !== "object" || b === null || !validId(b.id) || typeof b.enabled !== "boolean") return "invalid identity or enabled state.";
  const t = b.target;
  const transport = t?.kind === "transport";
  if (transport ? !TRANSPORT_ACTIONS.some((a) => a.value === t.action) : t?.kind !== "parameter" || !validId(t.effectId) || !validPath(t.parameterPath))
    return "invalid fixed target or parameter path.";
  if (t.kind === "parameter" && t.valueOptions !== undefined && !validOptions(t.valueOptions)) return "invalid keyframeable picker choices.";
  if (transport) {
    if (b.range !== undefined) return "transport actions do not accept numeric ranges.";
  } else {
    if (!b.range || !validRange(b.range)) return "invalid finite range or discrete bounds.";
    if (t.kind === "parameter" && t.parameterPath === "enabled" && (b.range.min !== 0 || b.range.max !== 1 || !b.range.discrete)) return "visibility requires a binary 0–1 range.";
  }
  const switched = transport || (t.kind === "parameter" && t.parameterPath === "enabled");
  if (b.midi !== undefined && !validMidi(b.midi, switched)) return "invalid MIDI source, mode or sensitivity.";
  if (b.osc !== undefined && !validOscAddress(b.osc?.address)) return "OSC requires an exact address without patterns.";
  return null;
}

// The first problem of the list, or null when it is sound.
export function bindingsProblem(list: unknown): string | null {
  if (!Array.isArray(list)) return "Expected at most 256 bindings.";
  if (list.length > MAX_BINDINGS) return "Expected at most 256 bindings.";
  const ids = new Set<string>();
  const targets = new Set<string>();
  for (let i = 0; i < list.length; i++) {
    const b = list[i] as ControlBinding;
    const problem = problemOf(b) ?? (ids.has(b.id) ? "duplicate binding ID." : targets.has(targetKey(b.target)) ? "target is already assigned." : null);
    if (problem) return `Binding ${i + 1}: ${problem}`;
    ids.add(b.id);
    targets.add(targetKey(b.target));
  }
  return null;
}

export class BindingRefusal extends Error {}

export interface BindingEdit {
  bindings: ControlBinding[];
  label: string;
}

function checked(bindings: ControlBinding[], label: string): BindingEdit {
  const problem = bindingsProblem(bindings);
  if (problem) throw new BindingRefusal(problem);
  return { bindings, label };
}

export const addBinding = (list: readonly ControlBinding[], b: ControlBinding) => checked([...list, b], "Added control mapping");

export function updateBinding(list: readonly ControlBinding[], id: string, next: ControlBinding): BindingEdit | null {
  const at = list.findIndex((b) => b.id === id);
  if (at < 0) throw new BindingRefusal("Control mapping is unavailable.");
  if (next.id !== id) throw new BindingRefusal("A control mapping's identity cannot be changed.");
  if (JSON.stringify(list[at]) === JSON.stringify(next)) return null;
  return checked(list.map((b, i) => (i === at ? next : b)), "Updated control mapping");
}

export function removeBinding(list: readonly ControlBinding[], id: string): BindingEdit | null {
  if (!list.some((b) => b.id === id)) return null;
  return { bindings: list.filter((b) => b.id !== id), label: "Removed control mapping" };
}

// The address a new mapping made in the panel listens on.
export const defaultOscAddress = (b: Pick<ControlBinding, "id" | "target">) => (b.target.kind === "transport" ? `/quorvane/transport/${b.target.action}` : `/quorvane/controls/${b.id}`);
