// Turning a preset into stack items and back: the macro group a preset's items live in, the
// items a save takes from the stack, and the edit that appends an applied preset.
import { edit, type Edit } from "../document/layer_ops";
import { copyWithFreshIds, newId, type GroupItem, type Items, type Knob, type KnobTarget, type StackItem } from "../document/tree";
import type { EditorDocument } from "../stores/document";
import { breaksMediaRule, isMacroGroup, isSmartPreset, MEDIA_RULE_MESSAGE, type EffectPreset } from "./records";

const ID_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";

// "<prefix>-<milliseconds>-<seven random base-36 characters>", as groups made from presets are named.
export function presetGroupId(prefix: "macro" | "preset", now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 7; i++) tail += ID_CHARS[Math.floor(random() * 36) % 36];
  return `${prefix}-${now}-${tail}`;
}

// The stack a "save current stack" takes: everything but a leading locked picture layer.
export function savableStack(items: Items): Items {
  const first = items[0];
  return first && first.locked === true && first.kind === "effect" && first.type === "image" ? items.slice(1) : items;
}

// One group reused (its macro record set), anything else wrapped in a new, enabled group.
export function macroGroup(
  items: Items,
  presetName: string,
  knobs: readonly Knob[],
  collapsed: boolean,
  id = presetGroupId("macro"),
  provenance: { presetId?: string; builtin?: boolean } = {},
): GroupItem {
  const macro = { isMacro: true as const, provenance: { presetName, ...provenance }, surfaced: [...knobs] };
  const only = items.length === 1 ? items[0] : undefined;
  if (only?.kind === "group") return { ...only, collapsed, macro };
  return {
    kind: "group",
    id,
    name: presetName,
    enabled: true,
    order: 0,
    blendMode: "normal",
    opacity: 1,
    children: items.map((item, order) => ({ ...item, order })),
    collapsed,
    selfContained: false,
    resolutionSource: "auto",
    macro,
  };
}

// What a saved preset keeps of its macro groups: knob targets on layer parameters only (a
// region target means nothing outside this project's timeline); knobs left without one go.
export function withParamTargetsOnly(items: Items): Items {
  return items.map((item): StackItem => {
    if (item.kind !== "group") return item;
    const children = withParamTargetsOnly(item.children);
    if (!isMacroGroup(item)) return { ...item, children };
    const surfaced = item.macro.surfaced
      .map((k) => ({ ...k, targets: k.targets.filter((t) => t.kind === "param") }))
      .filter((k) => k.targets.length > 0);
    return { ...item, children, macro: { ...item.macro, surfaced } };
  });
}

// Knob targets moved to the items' new ids; targets whose layer is gone are dropped and knobs
// left empty removed.
function remapKnobs(knobs: readonly Knob[], ids: ReadonlyMap<string, string>): Knob[] {
  const target = (t: KnobTarget): KnobTarget | null => {
    if (t.kind !== "param") return t;
    const childEffectId = ids.get(t.childEffectId);
    return childEffectId ? { ...t, childEffectId } : null;
  };
  return knobs
    .map((k) => ({ ...k, targets: k.targets.map(target).filter((t): t is KnobTarget => t !== null) }))
    .filter((k) => k.targets.length > 0);
}

// A refusal the action names itself, as against a command's failure: shown, not logged as a fault.
export class PresetRefusal extends Error {}

// The edit that appends the preset to the stack as one collapsed group with fresh ids for
// everything in it (a preset applied twice must not repeat ids). A smart preset keeps its
// macro group and knobs, remapped to the new ids.
export function appliedPreset(doc: EditorDocument, preset: EffectPreset, mint: (prefix: string) => string = newId, now = Date.now()): Edit {
  if (preset.items.length === 0) throw new PresetRefusal("This preset has no layers to apply.");
  if (breaksMediaRule(preset.items)) throw new PresetRefusal(MEDIA_RULE_MESSAGE);
  if (doc.source === null) throw new PresetRefusal("Open or create a project before applying presets.");
  const smart = isSmartPreset(preset);
  const ids = new Map<string, string>();
  const copies = (structuredClone(preset.items) as StackItem[]).map((item) => copyWithFreshIds(item, mint, ids));
  const provenance = { presetId: preset.id, builtin: preset.builtin };
  let group: GroupItem;
  if (smart && copies.length === 1 && isMacroGroup(copies[0])) {
    const g = copies[0];
    group = { ...g, name: preset.name, collapsed: true, macro: { ...g.macro, provenance: { presetName: preset.name, ...provenance }, surfaced: remapKnobs(g.macro.surfaced, ids) } };
  } else if (copies.length === 1) {
    group = macroGroup(copies, preset.name, [], true, presetGroupId("macro", now), provenance);
  } else {
    group = macroGroup(copies, preset.name, [], true, presetGroupId("preset", now), provenance);
  }
  const items = [...doc.items, { ...group, order: doc.items.length }];
  const label = smart
    ? `Inserted smart preset "${preset.name}"`
    : `Applied preset "${preset.name}"` + (preset.items.length > 1 ? ` (${preset.items.length} layers)` : "");
  return edit(doc, items, label, null, [group.id]);
}
