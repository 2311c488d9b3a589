// Turning control input events into parameter values and transport actions through the
// document's bindings: faders pick up the current value before they take over, encoders step,
// buttons press or switch, OSC values span the range. One state per binding remembers the
// controller's last position and what the parameter held, so an outside change restarts pickup.
import type { BindingRange, ControlBinding, TransportAction } from "./bindings";

export const MAX_BATCH = 2048;
export const BAD_BATCH = "Invalid or oversized control input batch.";

export type ControlEvent =
  | { kind: "midi"; channel: number; message: "cc" | "note"; number: number; value: number }
  | { kind: "osc"; address: string; value: number };

// What the target holds now and what it accepts; null when it cannot take the binding.
export interface TargetState {
  min: number;
  max: number;
  discrete: boolean;
  value: number;
  tracked?: boolean; // a track animates it
  kind?: "boolean" | "option" | "number"; // an option's value is its position among `options`
  options?: readonly (number | string)[];
  revision?: string; // changes with the label, bounds or choices
}

export type BindingStatus = "disabled" | "blocked" | "waiting-for-pickup" | "active";

export interface ParameterUpdate {
  bindingId: string;
  effectId: string;
  parameterPath: string;
  value: number;
}

export interface TransportRequest {
  action: TransportAction;
  active?: boolean;
}

export interface MappedBatch {
  updates: ParameterUpdate[];
  transport: TransportRequest[];
}

export type EditorMode = "still" | "video" | "live";

interface BindingState {
  expected?: number; // the parameter's value as last seen or set here
  position?: number; // the fader's previous position, 0..1
  picked: boolean;
  pressed: boolean;
  eligible: boolean;
  revision?: string; // the target's when last seen
}

const isInt = (v: unknown, lo: number, hi: number) => Number.isInteger(v) && (v as number) >= lo && (v as number) <= hi;

function wellFormed(e: ControlEvent): boolean {
  if (typeof e !== "object" || e === null) return false;
  if (e.kind === "midi") return isInt(e.channel, 1, 16) && (e.message === "cc" || e.message === "note") && isInt(e.number, 0, 127) && isInt(e.value, 0, 127);
  return e.kind === "osc" && typeof e.address === "string" && typeof e.value === "number" && Number.isFinite(e.value);
}

const matches = (b: ControlBinding, e: ControlEvent) =>
  e.kind === "midi" ? !!b.midi && b.midi.channel === e.channel && b.midi.message === e.message && b.midi.number === e.number : !!b.osc && b.osc.address === e.address;

const span = (r: BindingRange) => r.max - r.min;
const settle = (v: number, r: BindingRange) => {
  const c = Math.min(r.max, Math.max(r.min, v));
  return r.discrete ? Math.round(c) : c;
};

// The descriptor must hold the binding's whole range, with the same discreteness; a mapping
// with its own picker choices needs the picker to offer the same ones.
const sameChoices = (b: ControlBinding, t: TargetState) => {
  const own = b.target.kind === "parameter" ? b.target.valueOptions : undefined;
  return own === undefined || (t.options !== undefined && own.length === t.options.length && own.every((v, i) => v === t.options![i]));
};
const fits = (b: ControlBinding, t: TargetState | null) => {
  const r = b.range;
  return !!r && !!t && t.discrete === r.discrete && t.min <= r.min && t.max >= r.max && sameChoices(b, t);
};

export class ControlMapper {
  private bindings: ControlBinding[] = [];
  private readonly states = new Map<string, BindingState>();

  setBindings(list: readonly ControlBinding[]): void {
    this.bindings = [...list];
    const ids = new Set(list.map((b) => b.id));
    for (const id of this.states.keys()) if (!ids.has(id)) this.states.delete(id);
  }

  private state(id: string): BindingState {
    let s = this.states.get(id);
    if (!s) this.states.set(id, (s = { picked: false, pressed: false, eligible: false }));
    return s;
  }

  // Before each batch: who may act now, and what each parameter holds. A value changed from
  // outside restarts pickup.
  refresh(mode: EditorMode, hasProject: boolean, target: (b: ControlBinding) => TargetState | null): void {
    for (const b of this.bindings) {
      const s = this.state(b.id);
      if (b.target.kind === "transport") {
        s.eligible = hasProject && mode !== "still";
        continue;
      }
      const t = mode === "video" ? null : target(b);
      // A track's sampled value wins over the document's in live mode: the controller would move nothing.
      s.eligible = fits(b, t) && !(mode === "live" && t?.tracked === true);
      if (!t) continue;
      if (s.expected === undefined || Math.abs(t.value - s.expected) > 1e-9 || s.revision !== t.revision) s.picked = false;
      s.expected = t.value;
      s.revision = t.revision;
    }
  }

  status(id: string): BindingStatus {
    const b = this.bindings.find((x) => x.id === id);
    if (!b || !b.enabled) return "disabled";
    const s = this.state(id);
    if (!s.eligible) return "blocked";
    const fader = b.target.kind === "parameter" && b.midi?.mode === "absolute" && !b.osc;
    return fader && !s.picked ? "waiting-for-pickup" : "active";
  }

  map(events: readonly ControlEvent[]): MappedBatch {
    if (!Array.isArray(events) || events.length > MAX_BATCH || !events.every(wellFormed)) throw new Error(BAD_BATCH);
    const out: MappedBatch = { updates: [], transport: [] };
    for (const e of events)
      for (const b of this.bindings) {
        if (!b.enabled || !matches(b, e)) continue;
        const s = this.state(b.id);
        if (!s.eligible) continue;
        if (b.target.kind === "transport") {
          const fired = this.transport(b, s, e);
          if (fired) out.transport.push({ action: b.target.action, ...fired });
          continue;
        }
        const value = b.target.parameterPath === "enabled" ? this.visibility(b, s, e) : this.parameter(b, s, e);
        if (value === null || value === s.expected) continue;
        s.expected = value;
        out.updates.push({ bindingId: b.id, effectId: b.target.effectId, parameterPath: b.target.parameterPath, value });
      }
    return out;
  }

  // The pressed state moves with every MIDI event; the result says whether a press or a change fired.
  private press(s: BindingState, value: number): { pressed: boolean; rose: boolean; changed: boolean } {
    const pressed = value > 0;
    const was = s.pressed;
    s.pressed = pressed;
    return { pressed, rose: pressed && !was, changed: pressed !== was };
  }

  private transport(b: ControlBinding, s: BindingState, e: ControlEvent): { active?: boolean } | null {
    if (e.kind === "osc") return e.value === 1 ? {} : null;
    const p = this.press(s, e.value);
    if (b.midi?.mode === "switch") return p.changed ? { active: p.pressed } : null;
    return p.rose ? {} : null;
  }

  private visibility(b: ControlBinding, s: BindingState, e: ControlEvent): number | null {
    const invert = b.range?.invert === true;
    if (e.kind === "osc") return e.value > 0 !== invert ? 1 : 0;
    const p = this.press(s, e.value);
    if (b.midi?.mode === "switch") return p.changed ? (p.pressed !== invert ? 1 : 0) : null;
    return p.rose ? ((s.expected ?? 0) >= 0.5 ? 0 : 1) : null;
  }

  private parameter(b: ControlBinding, s: BindingState, e: ControlEvent): number | null {
    const r = b.range as BindingRange;
    const current = s.expected ?? r.min;
    if (e.kind === "osc") {
      const v = Math.min(1, Math.max(0, e.value));
      return settle(r.min + (r.invert ? 1 - v : v) * span(r), r);
    }
    if (b.midi?.mode === "relative") {
      const d = e.value - 64;
      if (d === 0) return null;
      return settle(current + d * (b.midi.sensitivity ?? 1) * span(r) * (r.invert ? -1 : 1), r);
    }
    const p = e.value / 127;
    const at = (current - r.min) / span(r);
    const i = r.invert ? 1 - at : at;
    const previous = s.position;
    s.position = p;
    if (!s.picked) {
      const crossed = previous !== undefined && (previous - i) * (p - i) <= 0;
      if (Math.abs(p - i) > 1 / 127 && !crossed) return null;
      s.picked = true;
    }
    return settle(r.min + (r.invert ? 1 - p : p) * span(r), r);
  }
}
