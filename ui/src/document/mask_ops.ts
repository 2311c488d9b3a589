// Layer masks: attaching, switching and removing a layer's mask group, its members, and copying a
// mask onto another layer. Pure functions in the manner of layer_ops: each answers the new stack
// with its history label, or null when nothing changes.
import { edit, itemLabel, type Edit, type LayerState, type Mint } from "./layer_ops";
import {
  containerItems,
  copyMaskWithFreshIds,
  findItem,
  insertItem,
  locateItem,
  maskContainer,
  removeItem,
  renumber,
  updateItem,
  type GroupItem,
  type Items,
  type MaskGroup,
  type StackItem,
} from "./tree";

export type MaskSettings = Pick<MaskGroup, "invert" | "disabled" | "interpretation"> & { source: "transparent" | "image" };

export function newMaskGroup(id: string): MaskGroup {
  return { id, children: [], interpretation: "luminance", output: { semantic: "opacity" }, invert: false, disabled: false };
}

// The values a mask acts with, absent keys at their defaults.
export function effectiveMask(mask: MaskGroup): MaskSettings {
  return {
    source: mask.source ?? "transparent",
    interpretation: mask.interpretation ?? "luminance",
    invert: mask.invert === true,
    disabled: mask.disabled === true,
  };
}

function withMask(items: Items, id: string, mask: MaskGroup | null): Items {
  return updateItem(items, id, (item) => {
    if (mask) return { ...item, mask };
    const { mask: _gone, ...rest } = item;
    return rest as StackItem;
  });
}

// A new empty mask on an item that has none; its folder becomes the selection, where the next
// effect added goes.
export function attachMaskGroup(state: LayerState, id: string, maskId: string): Edit | null {
  const item = findItem(state.items, id);
  if (!item || item.mask) return null;
  return edit(state, withMask(state.items, id, newMaskGroup(maskId)), "Added mask", null, [maskContainer(id)]);
}

export function detachMaskGroup(state: LayerState, id: string): Edit | null {
  const item = findItem(state.items, id);
  if (!item?.mask) return null;
  return edit(state, withMask(state.items, id, null), "Removed mask");
}

function settingLabel(key: keyof MaskSettings, value: MaskSettings): string {
  switch (key) {
    case "source":
      return `Mask source → ${value.source === "image" ? "Image" : "Transparent"}`;
    case "interpretation":
      return `Mask interpretation → ${value.interpretation === "alpha" ? "Alpha" : "Luminance"}`;
    case "invert":
      return value.invert ? "Inverted mask" : "Un-inverted mask";
    case "disabled":
      return value.disabled ? "Disabled mask" : "Enabled mask";
  }
}

// Compared with the effective values: a patch that changes nothing records nothing.
export function updateMaskGroup(state: LayerState, id: string, patch: Partial<MaskSettings>): Edit | null {
  const item = findItem(state.items, id);
  if (!item?.mask) return null;
  const now = effectiveMask(item.mask);
  const changed = (Object.keys(patch) as (keyof MaskSettings)[]).filter((key) => patch[key] !== undefined && patch[key] !== now[key]);
  if (changed.length === 0) return null;
  const next = { ...now, ...patch } as MaskSettings;
  const mask: MaskGroup = { ...item.mask, ...Object.fromEntries(changed.map((key) => [key, next[key]])) };
  const label = changed.length > 1 ? "Reset mask settings" : settingLabel(changed[0], next);
  return edit(state, withMask(state.items, id, mask), label);
}

export function toggleMaskSetting(state: LayerState, id: string, key: "invert" | "disabled" | "interpretation" | "source"): Edit | null {
  const mask = findItem(state.items, id)?.mask;
  if (!mask) return null;
  const now = effectiveMask(mask);
  const flipped: Partial<MaskSettings> =
    key === "interpretation"
      ? { interpretation: now.interpretation === "alpha" ? "luminance" : "alpha" }
      : key === "source"
        ? { source: now.source === "image" ? "transparent" : "image" }
        : { [key]: !now[key] };
  return updateMaskGroup(state, id, flipped);
}

export function removeMaskChild(state: LayerState, host: string, child: string): Edit | null {
  const at = locateItem(state.items, child);
  if (!at || at.container !== maskContainer(host)) return null;
  return edit(state, removeItem(state.items, child).items, "Removed mask layer");
}

// A deep copy for the mask clipboard (not an edit).
export function copyMaskGroup(state: LayerState, id: string): MaskGroup | null {
  const mask = findItem(state.items, id)?.mask;
  return mask ? structuredClone(mask) : null;
}

// The copied mask onto an item without one, with a new mask id and fresh ids for its members.
export function pasteMaskGroup(state: LayerState, id: string, clip: MaskGroup | null, mint: Mint): Edit | null {
  const item = findItem(state.items, id);
  if (!item || item.mask || !clip) return null;
  return edit(state, withMask(state.items, id, copyMaskWithFreshIds(clip, mint, new Map())), "Pasted mask");
}

// The members become a self-contained group directly below the host; the host loses its mask.
export function convertMaskToLayer(state: LayerState, id: string, groupId: string): Edit | null {
  const item = findItem(state.items, id);
  const at = locateItem(state.items, id);
  if (!item?.mask || !at) return null;
  const group: GroupItem = {
    kind: "group",
    id: groupId,
    name: `${itemLabel(item)} — was mask`,
    enabled: true,
    order: 0,
    blendMode: "normal",
    opacity: 1,
    children: renumber(item.mask.children),
    collapsed: false,
    selfContained: true,
    resolutionSource: "auto",
  };
  const items = insertItem(withMask(state.items, id, null), group, at.container, at.index);
  return edit(state, items, "Converted mask to layer");
}

// A selection layer (Smart Select or select) becomes the mask of the layer below it: it moves
// into a new mask with its output as a mask, so the layer shows where the selection is. The mask
// folder is selected, where a Brush added next paints on it.
export function selectionToMask(state: LayerState, id: string, maskId: string): Edit | null {
  const selection = findItem(state.items, id);
  const at = locateItem(state.items, id);
  if (selection?.kind !== "effect" || (selection.type !== "smart_mask" && selection.type !== "select") || !at || at.index === 0) return null;
  const target = containerItems(state.items, at.container)?.[at.index - 1];
  if (!target || target.mask) return null;
  const member: StackItem = { ...selection, order: 0, parameters: { ...selection.parameters, mode: "mask" } };
  const mask: MaskGroup = { ...newMaskGroup(maskId), children: [member] };
  const items = withMask(removeItem(state.items, id).items, target.id, mask);
  return edit(state, items, "Selection to quick mask", null, [maskContainer(target.id)]);
}
