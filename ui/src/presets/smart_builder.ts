// The smart preset builder's logic: which numeric parameters of the chosen layers can become
// knobs, and the knobs a filled-in form makes, checked in the order the dialog reports them.
import type { AnimationProject } from "../animation/records";
import { effectOfLayer } from "../effects/catalog";
import { walk, type Items, type Knob, type StackItem } from "../document/tree";
import { isMacroGroup } from "./records";

export interface OfferedParameter {
  layerId: string;
  layerName: string;
  path: string;
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  unit?: string;
}

export type KnobMode = "direct" | "multiplier";

export interface KnobTargetDraft {
  layerId: string;
  path: string;
}

export interface KnobDraft {
  name: string;
  mode: KnobMode;
  targets: KnobTargetDraft[];
  multiplierMax?: number;
}

const keyOf = (t: KnobTargetDraft) => `${t.layerId}\u0000${t.path}`;

// The sliders of every effect layer in the chosen items, at their saved values, less those an
// animation track or a macro group inside the selection already drives.
export function offeredParameters(chosen: readonly StackItem[], animation: AnimationProject | null): OfferedParameter[] {
  const animated = new Set((animation?.tracks ?? []).filter((t) => t.keyframes.length > 0).map((t) => keyOf({ layerId: t.effectId, path: t.parameterPath })));
  const surfaced = new Set<string>();
  walk(chosen as Items, (item) => {
    if (isMacroGroup(item)) for (const k of item.macro.surfaced) for (const t of k.targets) if (t.kind === "param") surfaced.add(keyOf({ layerId: t.childEffectId, path: t.parameterPath }));
  });
  const out: OfferedParameter[] = [];
  walk(chosen as Items, (item) => {
    if (item.kind !== "effect") return;
    for (const c of effectOfLayer(item)?.controls ?? []) {
      const value = item.parameters[c.key];
      if (c.control !== "slider" || typeof value !== "number") continue;
      const key = keyOf({ layerId: item.id, path: c.key });
      if (animated.has(key) || surfaced.has(key)) continue;
      const unit = c.unit ? String(item.parameters[c.unit.key ?? `${c.key}Unit`] ?? c.unit.defaultUnit) : undefined;
      out.push({ layerId: item.id, layerName: item.name, path: c.key, label: c.label, value, min: c.min, max: c.max, step: c.step, ...(unit ? { unit } : {}) });
    }
  });
  return out;
}

// The first parameter no knob uses yet, preferring one with a non-zero value when asked.
export function freeParameter(offered: readonly OfferedParameter[], drafts: readonly KnobDraft[], nonZero = false): OfferedParameter | undefined {
  const used = new Set(drafts.flatMap((d) => d.targets.map(keyOf)));
  const free = offered.filter((p) => !used.has(keyOf(p)));
  return (nonZero ? free.find((p) => p.value !== 0) : undefined) ?? free[0];
}

let knobCounter = 0;
const knobId = () => `knob-${++knobCounter}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;

// The knobs, or the first fault in the dialog's words.
export function buildKnobs(drafts: readonly KnobDraft[], offered: readonly OfferedParameter[], items: Items): Knob[] | string {
  const byKey = new Map(offered.map((p) => [keyOf(p), p]));
  const layers = new Set<string>();
  walk(items, (item) => layers.add(item.id));
  if (drafts.some((d) => d.targets.some((t) => !layers.has(t.layerId)))) return "A selected layer is no longer available. Close this dialog and select the layers again.";
  if (drafts.some((d) => d.name.trim() === "")) return "Give every knob a name.";
  if (drafts.some((d) => d.targets.length === 0 || d.targets.some((t) => t.path === ""))) return "Choose a parameter for every knob.";
  if (drafts.some((d) => d.mode === "direct" && d.targets.length > 1)) return "Direct knobs can control only one parameter.";
  const seen = new Set<string>();
  const knobs: Knob[] = [];
  for (const d of drafts) {
    const params: OfferedParameter[] = [];
    for (const t of d.targets) {
      const p = byKey.get(keyOf(t));
      if (!p) return "A selected parameter is no longer available.";
      if (seen.has(keyOf(t))) return "Each parameter can be assigned to only one knob.";
      seen.add(keyOf(t));
      if (![p.value, p.min, p.max].every(Number.isFinite) || !(p.min < p.max) || !(p.step > 0)) return "Choose a parameter with a valid numeric range.";
      params.push(p);
    }
    if (d.mode === "direct") {
      const p = params[0];
      knobs.push({
        id: knobId(),
        label: d.name.trim(),
        control: { kind: "float", min: Math.min(p.min, p.value), max: Math.max(p.max, p.value), step: p.step, ...(p.unit ? { unit: p.unit } : {}) },
        value: p.value,
        targets: [{ kind: "param", childEffectId: p.layerId, parameterPath: p.path, scale: 1, offset: 0 }],
      });
      continue;
    }
    if (params.every((p) => p.value === 0)) return "Multiplier knobs need a non-zero source value.";
    const max = d.multiplierMax ?? 3;
    if (!(max >= 1)) return "The multiplier maximum must be at least 1.";
    knobs.push({
      id: knobId(),
      label: d.name.trim(),
      control: { kind: "float", min: 0, max, step: 0.05 },
      value: 1,
      targets: params.map((p) => ({ kind: "param", childEffectId: p.layerId, parameterPath: p.path, scale: p.value, offset: 0 })),
    });
  }
  return knobs;
}
