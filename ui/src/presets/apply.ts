// Turning a preset into stack items and back: the macro group a preset's items live in, the
// items a save takes from the stack, and the edit that appends an applied preset.
import { clampSpan, type PresetInstance } from "../animation/preset_regions";
import { createProject, type AnimationProject, type AnimationTrack } from "../animation/records";
import type { Json } from "../bridge";
import { copyWithFreshIds, findItem, newId, type GroupItem, type Items, type Knob, type KnobTarget, type StackItem } from "../document/tree";
import type { EditorDocument } from "../stores/document";
import { breaksMediaRule, hasAnimationTracks, isMacroGroup, isSmartPreset, MEDIA_RULE_MESSAGE, type EffectPreset } from "./records";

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

// The preset's tracks and regions placed at `at` on the document's timeline (made, or lengthened
// to the preset's duration, when needed), moved to the new item ids; tracks whose layer did not
// come along are dropped. Ids get the "-sp-" prefixes with a running counter.
function placedAnimation(doc: EditorDocument, preset: EffectPreset, ids: ReadonlyMap<string, string>, at: number, now: number): { project: AnimationProject; regions: PresetInstance[]; dropped: number } {
  const source = preset.animation!;
  const base = doc.animation ?? createProject(doc.name, Math.max(3, source.duration), 60, new Date(now));
  const project = base.duration < source.duration ? { ...base, duration: source.duration } : base;
  const shift = Math.max(0, Math.min(at, project.duration - source.duration));
  let counter = 0;
  const spId = (prefix: string) => `${prefix}-sp-${++counter}-${presetGroupId("macro", now).slice(-7)}`;
  const trackIds = new Map<string, string>();
  const regionIds = new Map<string, string>();
  for (const raw of source.presetInstances) {
    const r = raw as unknown as PresetInstance;
    if (typeof r?.id === "string") regionIds.set(r.id, spId("preset"));
  }
  const tracks: AnimationTrack[] = [];
  let dropped = 0;
  for (const raw of source.tracks) {
    const t = raw as unknown as AnimationTrack;
    const effectId = ids.get(t?.effectId);
    if (!effectId || !Array.isArray(t.keyframes)) {
      dropped++;
      continue;
    }
    const id = spId("track");
    trackIds.set(t.id, id);
    const keyframes = t.keyframes.map((k) => {
      const owner = k.presetInstanceId ? regionIds.get(k.presetInstanceId) : undefined;
      const { presetInstanceId: _old, ...rest } = k;
      return { ...rest, id: spId("keyframe"), timestamp: Math.min(project.duration, k.timestamp + shift), ...(owner ? { presetInstanceId: owner } : {}) };
    });
    tracks.push({ ...t, id, effectId, keyframes });
  }
  const regions: PresetInstance[] = [];
  for (const raw of source.presetInstances) {
    const r = raw as unknown as PresetInstance;
    const trackId = trackIds.get(r?.trackId);
    if (!trackId) continue;
    const [startTime, endTime] = clampSpan(r.startTime + shift, r.endTime + shift, project.duration);
    regions.push({ ...r, id: regionIds.get(r.id)!, trackId, startTime, endTime });
  }
  return {
    project: { ...project, tracks: [...project.tracks, ...tracks], presetInstances: [...project.presetInstances, ...(regions as unknown as Json[])] },
    regions,
    dropped,
  };
}

// Strength, Speed and Seed over the regions placed on the group's layers, each only when some
// region has that numeric parameter.
export function regionKnobs(regions: readonly PresetInstance[], tracks: readonly AnimationTrack[], group: GroupItem): Knob[] {
  const onGroup = regions.filter((r) => {
    const track = tracks.find((t) => t.id === r.trackId);
    return track !== undefined && findItem([group], track.effectId) !== undefined;
  });
  const having = (name: string) => onGroup.filter((r) => typeof r.parameters?.[name] === "number");
  const knob = (id: string, label: string, control: Knob["control"], value: number, name: string, target: (v: number) => { scale: number; offset: number }): Knob[] => {
    const list = having(name);
    return list.length === 0
      ? []
      : [{ id, label, control, value, targets: list.map((r) => ({ kind: "presetParam" as const, instanceId: r.id, paramName: name, ...target(r.parameters[name] as number) })) }];
  };
  return [
    ...knob("strength", "Strength", { kind: "float", min: -3, max: 3, step: 0.05 }, 1, "amplitude", (v) => ({ scale: v, offset: 0 })),
    ...knob("speed", "Speed", { kind: "float", min: 0.25, max: 4, step: 0.05 }, 1, "frequency", (v) => ({ scale: v, offset: 0 })),
    ...knob("seed", "Seed", { kind: "int", min: 0, max: 50, step: 1 }, 0, "seed", (v) => ({ scale: 1, offset: v })),
  ];
}

export interface AppliedPreset {
  document: EditorDocument;
  label: string;
  selection: string;
  droppedTracks: number;
}

// The document with the preset appended as one collapsed group, fresh ids for everything in it
// (a preset applied twice must not repeat ids). A smart preset keeps its macro group and knobs,
// remapped to the new ids, and brings its animation placed at `at`.
export function appliedPreset(doc: EditorDocument, preset: EffectPreset, at = 0, mint: (prefix: string) => string = newId, now = Date.now()): AppliedPreset {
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
  } else {
    group = macroGroup(copies, preset.name, [], true, presetGroupId(copies.length === 1 ? "macro" : "preset", now), provenance);
  }
  let animation = doc.animation;
  let droppedTracks = 0;
  if (smart && hasAnimationTracks(preset)) {
    const placed = placedAnimation(doc, preset, ids, at, now);
    animation = placed.project;
    droppedTracks = placed.dropped;
    const auto = regionKnobs(placed.regions, placed.project.tracks, group);
    if (auto.length > 0 && group.macro) group = { ...group, macro: { ...group.macro, surfaced: [...auto, ...group.macro.surfaced] } };
  }
  const label = smart
    ? `Inserted smart preset "${preset.name}"`
    : `Applied preset "${preset.name}"` + (preset.items.length > 1 ? ` (${preset.items.length} layers)` : "");
  const items = [...doc.items, { ...group, order: doc.items.length }];
  return { document: { ...doc, items, animation, selectedEffectIds: [group.id], selectedEffectId: group.id }, label, selection: group.id, droppedTracks };
}
