// The edits of the layer stack as pure functions: each takes the stack with its selection and
// answers the new stack with the history label and coalescing key it is recorded under, or null
// when nothing changes (a missing id, a locked item, a refused move). The editor dispatches the
// answer; nothing here touches a store.
import type { Json } from "../bridge";
import { convertUnitValue, type LengthUnit, type UnitBasis } from "../effects/parameters";
import {
  containerItems,
  copyWithFreshIds,
  effectiveLock,
  findItem,
  inTreeOrder,
  insertItem,
  isWithin,
  keepsPortalPairs,
  locateItem,
  maskContainer,
  maskHostOf,
  removeItem,
  renumber,
  updateItem,
  walk,
  withPortalPartners,
  type EffectItem,
  type GroupItem,
  type Items,
  type Location,
  type Parameters,
  type StackItem,
  portalPartner,
} from "./tree";
import { sceneLabel } from "./scene3d";

export interface LayerState {
  readonly items: Items;
  readonly selectedEffectId: string | null;
  readonly selectedEffectIds: readonly string[];
}

export interface Edit extends LayerState {
  readonly label: string;
  readonly coalesceKey: string | null;
}

export type Mint = (prefix: string) => string;

// A value as history labels write it.
export function labelValue(value: Json | undefined): string {
  if (typeof value === "number") return Number.isInteger(value) ? String(value) : value.toFixed(2);
  if (typeof value === "boolean") return value ? "on" : "off";
  if (typeof value === "string") return value;
  return JSON.stringify(value ?? null);
}

export function itemLabel(item: StackItem): string {
  if (item.kind === "group") return item.name || "Group";
  if (item.kind === "scene3d") return sceneLabel(item);
  if (item.kind === "portal") return item.name || "Portal";
  return item.name || item.type.replace(/_/g, " ");
}

// "group "Name"" for groups, the item label otherwise.
function what(item: StackItem): string {
  return item.kind === "group" ? `group "${itemLabel(item)}"` : itemLabel(item);
}

// Whether a selected id still names something: an item, or the mask folder of a host that has one.
export function selectable(items: Items, id: string): boolean {
  const host = maskHostOf(id);
  if (host !== null) return findItem(items, host)?.mask != null;
  return findItem(items, id) !== undefined;
}

// The new stack with its selection: the given one (its first id the anchor), else the old one
// without the ids that are gone.
export function edit(state: LayerState, items: Items, label: string, coalesceKey: string | null = null, selection?: string[]): Edit {
  if (selection) return { items, selectedEffectIds: selection, selectedEffectId: selection[0] ?? null, label, coalesceKey };
  const selectedEffectIds = state.selectedEffectIds.filter((id) => selectable(items, id));
  const anchor =
    state.selectedEffectId !== null && selectedEffectIds.includes(state.selectedEffectId)
      ? state.selectedEffectId
      : (selectedEffectIds[0] ?? null);
  return { items, selectedEffectIds, selectedEffectId: anchor, label, coalesceKey };
}

function baseLocked(items: Items): boolean {
  return items[0]?.locked === true;
}

export interface NewEffect {
  type: string;
  label: string;
  parameters: Parameters;
}

// A new effect: into the selected mask folder (at its end, or its start when `maskAtStart`),
// right above the selected item in its container (a mask too), else on top of the root. It
// becomes the only selection.
export function addEffect(state: LayerState, effect: NewEffect, id: string, maskAtStart = false): Edit {
  const item: EffectItem = {
    kind: "effect",
    id,
    name: effect.label,
    type: effect.type,
    enabled: true,
    order: 0,
    parameters: effect.parameters,
    blendMode: "normal",
    opacity: 1,
  };
  const selected = state.selectedEffectId;
  const host = maskHostOf(selected);
  const members = host === null ? undefined : findItem(state.items, host)?.mask?.children;
  const at = selected === null ? undefined : locateItem(state.items, selected);
  let items: Items;
  if (host !== null && members) items = insertItem(state.items, item, maskContainer(host), maskAtStart ? 0 : members.length);
  else if (at) items = insertItem(state.items, item, at.container, at.index + 1);
  else items = insertItem(state.items, item, null, state.items.length);
  const intoMask = maskHostOf(locateItem(items, id)?.container ?? null) !== null;
  return edit(state, items, intoMask ? `Added ${effect.label} to mask` : `Added ${effect.label} effect`, null, [id]);
}

function removedLabel(item: StackItem): string {
  if (item.kind === "portal") return `Removed ${item.name || "portal"} pair`;
  return item.kind === "group" ? `Removed group "${itemLabel(item)}"` : `Removed ${itemLabel(item)} effect`;
}

// A portal end takes its partner with it.
export function removeEffect(state: LayerState, id: string, force = false): Edit | null {
  const item = findItem(state.items, id);
  if (!item || (!force && item.locked)) return null;
  let items = state.items;
  for (const one of withPortalPartners(state.items, [id])) items = removeItem(items, one).items;
  return edit(state, items, removedLabel(item));
}

export function removeEffects(state: LayerState, ids: readonly string[]): Edit | null {
  const unlocked = (list: readonly string[]) =>
    list.filter((id) => {
      const item = findItem(state.items, id);
      return item !== undefined && !item.locked;
    });
  const keep = unlocked(withPortalPartners(state.items, unlocked(ids)));
  if (keep.length === 0) return null;
  if (keep.length === 1) return removeEffect(state, keep[0]);
  let items = state.items;
  for (const id of keep) items = removeItem(items, id).items;
  return edit(state, items, `Removed ${keep.length} effects`);
}

// A copy with fresh ids right above the item, selected; a portal end duplicates its whole pair.
export function duplicateEffect(state: LayerState, id: string, mint: Mint): Edit | null {
  const item = findItem(state.items, id);
  const at = locateItem(state.items, id);
  if (!item || !at) return null;
  if (item.kind === "portal") return duplicateEffects(state, [id], mint);
  const copy = copyWithFreshIds(item, mint, new Map());
  const items = insertItem(state.items, copy, at.container, at.index + 1);
  const label = item.kind === "group" ? `Duplicated group "${itemLabel(item)}"` : `Duplicated ${itemLabel(item)} effect`;
  return edit(state, items, label, null, [copy.id]);
}

// One id map for all the copies, so a duplicated portal pair stays one new pair.
export function duplicateEffects(state: LayerState, ids: readonly string[], mint: Mint): Edit | null {
  const ordered = inTreeOrder(state.items, withPortalPartners(state.items, ids));
  if (ordered.length === 0) return null;
  if (ordered.length === 1) return duplicateEffect(state, ordered[0], mint);
  let items = state.items;
  const copies: string[] = [];
  const map = new Map<string, string>();
  for (const id of ordered) {
    const at = locateItem(items, id)!;
    const copy = copyWithFreshIds(findItem(items, id)!, mint, map);
    items = insertItem(items, copy, at.container, at.index + 1);
    copies.push(copy.id);
  }
  return edit(state, items, `Duplicated ${ordered.length} effects`, null, copies);
}

function containerName(items: Items, container: string | null): string {
  if (container === null) return "root";
  const group = findItem(items, container);
  return group ? `"${itemLabel(group)}"` : "root";
}

// Moves an item into `target` (null: the root; else a group id) at `index`, counted without the
// moved item. Refused for a missing or locked item, for a group moved into itself, for a portal
// end without its partner or into a group inside a mask, and for a move that puts a portal's
// output before its input.
export function moveItem(state: LayerState, id: string, target: string | null, index: number): Edit | null {
  const item = findItem(state.items, id);
  const from = locateItem(state.items, id);
  if (!item || !from || item.locked) return null;
  if (target !== null && (isWithin(state.items, target, id) || findItem(state.items, target)?.kind !== "group")) return null;
  const rest = removeItem(state.items, id).items;
  const list = containerItems(rest, target)!;
  let at = Math.max(0, Math.min(list.length, Math.floor(index)));
  if (target === null && baseLocked(rest)) at = Math.max(1, at);
  if (target === from.container && at === from.index) return null;
  // Groups inside masks are the ones a walk outside masks never reaches.
  if (item.kind === "portal" && (!portalPartner(state.items, item) || (target !== null && inTreeOrder(state.items, [target]).length === 0)))
    return null;
  const items = insertItem(rest, item, target, at);
  if (!keepsPortalPairs(state.items, items)) return null;
  const label =
    target === from.container
      ? `Reordered ${what(item)} in ${containerName(items, target)}`
      : `Moved ${what(item)} from ${containerName(state.items, from.container)} to ${containerName(items, target)}`;
  return edit(state, items, label);
}

// A locked item can be enabled but not disabled.
export function toggleEffect(state: LayerState, id: string): Edit | null {
  const item = findItem(state.items, id);
  if (!item || (item.locked && item.enabled)) return null;
  const enabled = !item.enabled;
  const items = updateItem(state.items, id, (it) => ({ ...it, enabled }));
  return edit(state, items, `${enabled ? "Enabled" : "Disabled"} ${what(item)}`);
}

export function setEffectsEnabled(state: LayerState, ids: readonly string[], enabled: boolean): Edit | null {
  const change = ids.filter((id) => {
    const item = findItem(state.items, id);
    return item !== undefined && item.enabled !== enabled && !(item.locked && !enabled);
  });
  if (change.length === 0) return null;
  if (change.length === 1) return toggleEffect(state, change[0]);
  let items = state.items;
  for (const id of change) items = updateItem(items, id, (it) => ({ ...it, enabled }));
  return edit(state, items, `${enabled ? "Enabled" : "Disabled"} ${change.length} layers`);
}

export function setLockedForItem(state: LayerState, id: string, locked: boolean): Edit | null {
  const item = findItem(state.items, id);
  if (!item || (item.locked === true) === locked) return null;
  const items = updateItem(state.items, id, (it) => {
    if (locked) return { ...it, locked: true };
    const { locked: _locked, ...rest } = it;
    return rest as StackItem;
  });
  return edit(state, items, `${locked ? "Locked" : "Unlocked"} ${itemLabel(item)}`);
}

export type EffectPatch = {
  name?: string;
  enabled?: boolean;
  blendMode?: string;
  opacity?: number;
  parameters?: Parameters;
};

// Merges a patch into an effect; `parameters` replaces the whole object. The label and key follow
// from what changed, so a slider drag on one key is one history step.
export function updateEffect(state: LayerState, id: string, patch: EffectPatch): Edit | null {
  const item = findItem(state.items, id);
  if (!item || item.kind !== "effect") return null;
  const clean: EffectPatch = { ...patch };
  if (item.locked && clean.enabled === false) delete clean.enabled;
  const keys = Object.keys(clean) as (keyof EffectPatch)[];
  if (keys.length === 0 || keys.every((key) => clean[key] === item[key])) return null;
  const next: EffectItem = { ...item, ...clean };
  const items = updateItem(state.items, id, () => next);
  const L = itemLabel(item);
  if (clean.parameters !== undefined && clean.parameters !== item.parameters) {
    const changed = differingKeys(item.parameters, clean.parameters);
    if (changed.length === 0) return null;
    if (changed.length === 1) {
      const key = changed[0];
      return edit(state, items, `Changed ${L}: ${key} to ${labelValue(clean.parameters[key])}`, `param::${id}::${key}`);
    }
    return edit(state, items, `Changed ${L} parameters`);
  }
  if (clean.name !== undefined && clean.name !== item.name) return edit(state, items, `Renamed effect to "${clean.name}"`, `rename::${id}`);
  if (clean.enabled !== undefined) return edit(state, items, `${clean.enabled ? "Enabled" : "Disabled"} ${L}`);
  if (clean.blendMode !== undefined) return edit(state, items, `Set ${L} blend mode to ${clean.blendMode}`);
  if (clean.opacity !== undefined)
    return edit(state, items, `Changed ${L} opacity to ${labelValue(clean.opacity)}`, `param::${id}::opacity`);
  return edit(state, items, `Updated ${L}`);
}

function differingKeys(a: Parameters, b: Parameters): string[] {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].filter((key) => JSON.stringify(a[key]) !== JSON.stringify(b[key]));
}

export function setParameter(state: LayerState, id: string, key: string, value: Json): Edit | null {
  const item = findItem(state.items, id);
  if (!item || item.kind !== "effect" || JSON.stringify(item.parameters[key]) === JSON.stringify(value)) return null;
  return updateEffect(state, id, { parameters: { ...item.parameters, [key]: value } });
}

// Renames an effect or a group; an empty or unchanged name changes nothing.
export function renameItem(state: LayerState, id: string, name: string): Edit | null {
  const item = findItem(state.items, id);
  const trimmed = name.trim();
  if (!item || trimmed === "" || trimmed === item.name) return null;
  if (item.kind === "effect") return updateEffect(state, id, { name: trimmed });
  const items = updateItem(state.items, id, (it) => ({ ...it, name: trimmed }));
  if (item.kind === "portal") return edit(state, items, `Renamed portal to "${trimmed}"`, `rename::${id}`);
  return edit(state, items, `Renamed group to "${trimmed}"`, `group-field::${id}::name`);
}

function groupCount(items: Items): number {
  let count = 0;
  walk(items, (item) => {
    if (item.kind === "group") count += 1;
  });
  return count;
}

// The named items, in tree order, become the children of a new group placed where the first of
// them was. An item inside another named item moves only with it.
export function createGroup(state: LayerState, ids: readonly string[], id: string, name?: string): Edit | null {
  const ordered = inTreeOrder(state.items, ids).filter(
    (one, _, all) => !all.some((other) => other !== one && isWithin(state.items, one, other)),
  );
  if (ordered.length === 0) return null;
  const first = locateItem(state.items, ordered[0])!;
  const children: StackItem[] = [];
  let items = state.items;
  for (const one of ordered) {
    const out = removeItem(items, one);
    items = out.items;
    children.push(out.removed!);
  }
  const group: GroupItem = {
    kind: "group",
    id,
    name: name ?? `Group ${groupCount(state.items) + 1}`,
    enabled: true,
    order: 0,
    blendMode: "normal",
    opacity: 1,
    children: renumber(children),
    collapsed: false,
    selfContained: false,
    resolutionSource: "auto",
  };
  const container = containerItems(items, first.container) === undefined ? null : first.container;
  const index = container === first.container ? first.index : items.length;
  items = insertItem(items, group, container, index);
  if (!keepsPortalPairs(state.items, items)) return null;
  const label = ordered.length === 1 ? "Grouped 1 effect" : `Grouped ${ordered.length} effects`;
  return edit(state, items, label, null, [id]);
}

// The group's children take its place, in order; a selected group hands its selection to them.
export function ungroup(state: LayerState, id: string): Edit | null {
  const group = findItem(state.items, id);
  const at = locateItem(state.items, id);
  if (!group || group.kind !== "group" || !at) return null;
  let items = removeItem(state.items, id).items;
  group.children.forEach((child, offset) => {
    items = insertItem(items, child, at.container, at.index + offset);
  });
  const label = `Ungrouped "${itemLabel(group)}"`;
  if (state.selectedEffectIds.includes(id)) return edit(state, items, label, null, group.children.map((c) => c.id));
  return edit(state, items, label);
}

export function selectionOf(state: LayerState, id: string | null, mode: "replace" | "toggle" = "replace"): LayerState {
  if (id === null || !selectable(state.items, id)) return { ...state, selectedEffectId: null, selectedEffectIds: [] };
  if (mode === "toggle") {
    const has = state.selectedEffectIds.includes(id);
    const ids = has ? state.selectedEffectIds.filter((one) => one !== id) : [...state.selectedEffectIds, id];
    return { ...state, selectedEffectIds: ids, selectedEffectId: ids[ids.length - 1] ?? null };
  }
  return { ...state, selectedEffectIds: [id], selectedEffectId: id };
}

export { effectiveLock };

// The unit selector of a length: the value is converted for the canvas (when its size is known
// and the units differ) and `<name>Unit` set, as one step.
export function changeParameterUnit(
  state: LayerState,
  id: string,
  name: string,
  unit: LengthUnit,
  basis: UnitBasis,
  defaultUnit: LengthUnit,
  canvas: { width: number; height: number } | null,
  unitKey = `${name}Unit`,
): Edit | null {
  const item = findItem(state.items, id);
  if (!item || item.kind !== "effect") return null;
  const from = (item.parameters[unitKey] as LengthUnit | undefined) ?? defaultUnit;
  if (from === unit && item.parameters[unitKey] === unit) return null;
  const value = item.parameters[name];
  const converted = canvas && typeof value === "number" && from !== unit ? convertUnitValue(value, from, unit, basis, canvas) : value;
  const parameters = { ...item.parameters, [name]: converted ?? null, [unitKey]: unit };
  const items = updateItem(state.items, id, (it) => ({ ...it, parameters }));
  return edit(state, items, `Changed ${name} unit to ${unit}`, `spatial-unit::${name}::${id}`);
}

// The first root item becomes the locked base layer when it is an image layer of a file, not a
// live source, and not locked already.
export function makeBaseLayer(state: LayerState, id: string): Edit | null {
  const first = state.items[0];
  if (!first || first.id !== id || first.kind !== "effect" || first.type !== "image" || first.locked) return null;
  if (first.parameters.sourceKind === "live") return null;
  const video = first.parameters.sourceKind === "video";
  const items = updateItem(state.items, id, (it) => ({ ...it, enabled: true, locked: true, name: video ? "Base Video" : "Base Image" }));
  return edit(state, items, video ? "Made base video" : "Made base image");
}

// Every unlocked effect inside gets the defaults its entry gives (none: it stays); locked
// items are skipped, and a locked item itself changes nothing.
export function resetItemToDefaults(state: LayerState, id: string, defaultsOf: (item: EffectItem) => Parameters | null): Edit | null {
  const item = findItem(state.items, id);
  if (!item || effectiveLock(state.items, id)) return null;
  let count = 0;
  const reset = (one: StackItem): StackItem => {
    if (one.locked) return one;
    if (one.kind === "group") return { ...one, children: one.children.map(reset) };
    if (one.kind !== "effect") return one;
    count += 1;
    const parameters = defaultsOf(one);
    return parameters ? { ...one, parameters } : one;
  };
  const items = updateItem(state.items, id, reset);
  if (item.kind === "group") return edit(state, items, `Reset group "${itemLabel(item)}" (${count} ${count === 1 ? "item" : "items"})`);
  return edit(state, items, `Reset ${itemLabel(item)}`);
}

export function setGroupSelfContained(state: LayerState, id: string, selfContained: boolean): Edit | null {
  const group = findItem(state.items, id);
  if (group?.kind !== "group" || group.selfContained === selfContained) return null;
  const items = updateItem(state.items, id, (it) => ({ ...it, selfContained }));
  return edit(state, items, `Made group "${itemLabel(group)}" ${selfContained ? "self-contained" : "pass-through"}`);
}

// Where a new 3D scene or portal pair goes: right above the selected item in its container, else
// on top of the root; never into a mask (null then: a mask folder or a member is selected).
export function placeAboveSelection(state: LayerState): Location | null {
  const selected = state.selectedEffectId;
  const at = selected === null ? undefined : locateItem(state.items, selected);
  if (maskHostOf(selected) !== null || (at && maskHostOf(at.container) !== null)) return null;
  return at ? { container: at.container, index: at.index + 1 } : { container: null, index: state.items.length };
}
