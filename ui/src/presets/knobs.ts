// A macro group's knobs at work: a knob's value, scaled and offset per target, set on the
// group's layers and on the regions it drives, as one history step per knob that merges while
// the same knob is adjusted again.
import { regenerateRegion } from "../animation/preset_regions";
import { createLogger, type Json } from "../bridge";
import type { DocumentEditor } from "../document/editor";
import { findItem, updateItem, type GroupItem, type StackItem } from "../document/tree";
import type { EditorDocument } from "../stores/document";
import { isMacroGroup } from "./records";

export interface KnobChange {
  document: EditorDocument;
  label: string;
  coalesceKey: string;
}

// Sets a dotted path inside a parameter object, copying on the way.
function withPath(params: Readonly<Record<string, Json>>, path: string, value: number): Record<string, Json> {
  const [head, ...rest] = path.split(".");
  if (rest.length === 0) return { ...params, [head]: value };
  const inner = params[head];
  if (Array.isArray(inner)) {
    const copy = inner.slice();
    const index = Number(rest[0]);
    if (!Number.isInteger(index) || index < 0 || index >= copy.length) return { ...params };
    copy[index] = rest.length === 1 ? value : withPath((copy[index] ?? {}) as Record<string, Json>, rest.slice(1).join("."), value);
    return { ...params, [head]: copy };
  }
  return { ...params, [head]: withPath((inner && typeof inner === "object" ? inner : {}) as Record<string, Json>, rest.join("."), value) };
}

// Null when the group or the knob is gone. A boolean counts as 1 or 0; targets whose layer or
// region no longer exists are skipped.
export function applyKnobValue(doc: EditorDocument, groupId: string, knobId: string, value: number | boolean, now?: () => Date): KnobChange | null {
  const group = findItem(doc.items, groupId);
  if (!group || !isMacroGroup(group)) return null;
  const knob = group.macro.surfaced.find((k) => k.id === knobId);
  if (!knob) return null;
  const v = typeof value === "boolean" ? (value ? 1 : 0) : value;
  let items = updateItem(doc.items, groupId, (g) => {
    const m = (g as GroupItem).macro!;
    return { ...g, macro: { ...m, surfaced: m.surfaced.map((k) => (k.id === knobId ? { ...k, value } : k)) } } as StackItem;
  });
  let animation = doc.animation;
  for (const t of knob.targets) {
    const u = v * (t.scale ?? 1) + (t.offset ?? 0);
    if (t.kind === "param") {
      items = updateItem(items, t.childEffectId, (item) => (item.kind === "effect" ? { ...item, parameters: withPath(item.parameters, t.parameterPath, u) } : item));
    } else if (animation) {
      const region = animation.presetInstances.find((r) => (r as { id?: string })?.id === t.instanceId) as { parameters?: Record<string, unknown> } | undefined;
      const edit = region ? regenerateRegion(animation, t.instanceId, { parameters: { ...(region.parameters ?? {}), [t.paramName]: u } }, now) : null;
      if (edit) animation = edit.project;
    }
  }
  return { document: { ...doc, items, animation }, label: `Adjusted ${knob.label}`, coalesceKey: `macro-${groupId}-${knobId}` };
}

const macroLog = createLogger("quorvane::ui::macro");

// The group panel's slider or switch let go: one step, merged with the same knob's last one.
export function adjustKnob(editor: DocumentEditor, groupId: string, knobId: string, value: number | boolean): boolean {
  const change = applyKnobValue(editor.document, groupId, knobId, value);
  if (!change) return false;
  editor.commit(change.document, change.label, change.coalesceKey);
  macroLog.info("macro surfaced applied", { groupId, knobId, value });
  return true;
}

// "Fit to timeline": every region the group's knobs drive spans the whole timeline, as one step.
export function fitKnobRegions(editor: DocumentEditor, groupId: string): boolean {
  const doc = editor.document;
  const group = findItem(doc.items, groupId);
  if (!group || !isMacroGroup(group) || !doc.animation) return false;
  const ids = new Set(group.macro.surfaced.flatMap((k) => k.targets.flatMap((t) => (t.kind === "presetParam" ? [t.instanceId] : []))));
  let animation = doc.animation;
  for (const id of ids) animation = regenerateRegion(animation, id, { startTime: 0, endTime: animation.duration })?.project ?? animation;
  if (animation === doc.animation) return false;
  editor.commit({ ...doc, animation }, "Fit smart preset to timeline");
  return true;
}
