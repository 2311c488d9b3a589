// The entries of a layer row's context menu: effect, base layer, group and mask folder rows, with
// the "Mask" submenu. Each entry runs one stack operation; the menu acts on the selection when
// the row is part of it, else on the row's item alone.
import * as ops from "../document/layer_ops";
import * as masks from "../document/mask_ops";
import { findItem, newId, walk, withPortalPartners, type PortalItem, type StackItem } from "../document/tree";
import { effectOfLayer } from "../effects/catalog";
import { linkClipVisibilityAnew } from "../animation_actions";
import type { Services } from "../services";

export interface MenuEntry {
  label: string;
  run?: () => unknown;
  checked?: boolean;
  children?: MenuEntry[];
}

export const SEPARATOR: MenuEntry = { label: "" };

// What the menus ask outside the stack operations: the Delete Layer 0 confirmation.
export interface RowMenuActions {
  confirmDeleteBase: (item: StackItem) => void;
}

function editWith(s: Services, change: (doc: Services["editor"]["document"]) => ops.Edit | null): boolean {
  return s.editor.dispatch(change(s.editor.document));
}

const catalogueDefaults = (item: StackItem & { kind: "effect" }) => effectOfLayer(item)?.defaults() ?? null;

// The "Mask" submenu of a host that has a mask.
export function maskEntries(s: Services, host: StackItem): MenuEntry[] {
  const mask = host.mask;
  if (!mask) return [];
  const now = masks.effectiveMask(mask);
  const change = (patch: Partial<masks.MaskSettings>) => () => editWith(s, (d) => masks.updateMaskGroup(d, host.id, patch));
  return [
    { label: "Disabled", checked: now.disabled, run: () => editWith(s, (d) => masks.toggleMaskSetting(d, host.id, "disabled")) },
    { label: "Invert", checked: now.invert, run: () => editWith(s, (d) => masks.toggleMaskSetting(d, host.id, "invert")) },
    {
      label: `Interpretation: ${now.interpretation === "alpha" ? "Alpha" : "Luminance"}`,
      children: [
        { label: "Luminance", checked: now.interpretation === "luminance", run: change({ interpretation: "luminance" }) },
        { label: "Alpha", checked: now.interpretation === "alpha", run: change({ interpretation: "alpha" }) },
      ],
    },
    {
      label: `Source: ${now.source === "image" ? "Image" : "Transparent"}`,
      children: [
        { label: "Transparent", checked: now.source === "transparent", run: change({ source: "transparent" }) },
        { label: "Image", checked: now.source === "image", run: change({ source: "image" }) },
      ],
    },
    SEPARATOR,
    { label: "Copy Mask", run: () => s.maskClipboard.set(masks.copyMaskGroup(s.editor.document, host.id)) },
    { label: "Convert mask to layer", run: () => editWith(s, (d) => masks.convertMaskToLayer(d, host.id, newId("group"))) },
    { label: "Delete mask", run: () => editWith(s, (d) => masks.detachMaskGroup(d, host.id)) },
  ];
}

// The new mask's folder shows unfolded, selected.
function addMask(s: Services, id: string): void {
  if (!editWith(s, (d) => masks.attachMaskGroup(d, id, newId("mask")))) return;
  const folded = new Set(s.foldedMasks.get());
  if (folded.delete(id)) s.foldedMasks.set(folded);
}

// "Add Mask", or the submenu of the mask the item has; "Paste Mask" while a copied mask waits
// and the item has none.
function maskItems(s: Services, item: StackItem): MenuEntry[] {
  const out: MenuEntry[] = item.mask
    ? [{ label: "Mask", children: maskEntries(s, item) }]
    : [{ label: "Add Mask", run: () => addMask(s, item.id) }];
  const clip = s.maskClipboard.get();
  if (clip && !item.mask) out.push({ label: "Paste Mask", run: () => editWith(s, (d) => masks.pasteMaskGroup(d, item.id, clip, (p) => newId(p))) });
  return out;
}

// The ids an entry acts on: the selection when the row is in it, else the row alone.
function targets(s: Services, item: StackItem): string[] {
  const selection = s.editor.document.selectedEffectIds;
  return selection.includes(item.id) ? selection.filter((id) => findItem(s.editor.document.items, id)) : [item.id];
}

function enableEntry(s: Services, item: StackItem): MenuEntry {
  const ids = targets(s, item);
  const enable = !item.enabled;
  const word = enable ? "Enable" : "Disable";
  return { label: ids.length > 1 ? `${word} ${ids.length} Effects` : word, run: () => editWith(s, (d) => ops.setEffectsEnabled(d, ids, enable)) };
}

// A video layer on a timeline: "Link Visibility to Clip" links anew.
function clipEntries(s: Services, item: StackItem): MenuEntry[] {
  if (s.editor.document.animation === null || item.kind !== "effect" || item.parameters.sourceKind !== "video") return [];
  return [{ label: "Link Visibility to Clip", run: () => linkClipVisibilityAnew(item.id) }];
}

function clipboardEntries(s: Services): MenuEntry[] {
  return [
    { label: "Cut", run: () => s.commands.run("edit.cut") },
    { label: "Copy", run: () => s.commands.run("edit.copy") },
    { label: "Paste", run: () => s.commands.run("edit.paste") },
  ];
}

function effectsInside(item: StackItem): number {
  if (item.kind !== "group") return 1;
  let n = 0;
  walk(item.children, (one) => void (one.kind === "effect" && n++));
  return n;
}

function childrenInside(item: StackItem): number {
  if (item.kind !== "group") return 0;
  let n = 0;
  walk(item.children, () => void n++);
  return n;
}

export function rowMenu(s: Services, item: StackItem, a: RowMenuActions): MenuEntry[] {
  const doc = s.editor.document;
  const reset: MenuEntry = {
    label: item.kind === "group" ? `Reset ${effectsInside(item)} Effects` : "Reset",
    run: () => editWith(s, (d) => ops.resetItemToDefaults(d, item.id, catalogueDefaults)),
  };
  if (item.kind === "group") {
    const children = childrenInside(item);
    return [
      enableEntry(s, item),
      { label: "Ungroup", run: () => editWith(s, (d) => ops.ungroup(d, item.id)) },
      { label: "Duplicate Group", run: () => editWith(s, (d) => ops.duplicateEffect(d, item.id, (p) => newId(p))) },
      reset,
      ...maskItems(s, item),
      { label: "Self-contained", checked: item.selfContained, run: () => editWith(s, (d) => ops.setGroupSelfContained(d, item.id, !item.selfContained)) },
      SEPARATOR,
      { label: children > 0 ? `Delete Group + ${children} Children…` : "Delete Group", run: () => editWith(s, (d) => ops.removeEffect(d, item.id)) },
    ];
  }
  if (item.kind === "portal") return portalMenu(s, item);
  if (item.locked && doc.items[0]?.id === item.id) {
    return [
      { label: "Convert to regular layer", run: () => editWith(s, (d) => ops.setLockedForItem(d, item.id, false)) },
      reset,
      ...clipEntries(s, item),
      ...maskItems(s, item),
      SEPARATOR,
      { label: "Delete Layer 0…", run: () => a.confirmDeleteBase(item) },
    ];
  }
  const ids = targets(s, item);
  const out: MenuEntry[] = [];
  if (doc.items[0]?.id === item.id && item.kind === "effect" && item.type === "image" && !item.locked && item.parameters.sourceKind !== "live")
    out.push({ label: "Make base layer", run: () => editWith(s, (d) => ops.makeBaseLayer(d, item.id)) });
  out.push(
    enableEntry(s, item),
    { label: ids.length > 1 ? `Group ${ids.length} Effects` : "Group This Effect", run: () => editWith(s, (d) => ops.createGroup(d, ids, newId("group"))) },
    { label: "Duplicate", run: () => editWith(s, (d) => ops.duplicateEffects(d, ids, (p) => newId(p))) },
    reset,
    ...clipEntries(s, item),
    ...maskItems(s, item),
    SEPARATOR,
    ...clipboardEntries(s),
    SEPARATOR,
    { label: "Delete", run: () => editWith(s, (d) => ops.removeEffects(d, ids)) },
  );
  return out;
}

// Every entry acts on both ends; cut and copy take the pair through the selection.
function portalMenu(s: Services, item: PortalItem): MenuEntry[] {
  const ids = withPortalPartners(s.editor.document.items, targets(s, item));
  const enable = !item.enabled;
  const throughSelection = (command: string) => () => {
    const doc = s.editor.document;
    s.editor.select({ items: doc.items, selectedEffectIds: ids, selectedEffectId: item.id });
    void s.commands.run(command);
  };
  return [
    { label: "Cut Portal Pair", run: throughSelection("edit.cut") },
    { label: "Copy Portal Pair", run: throughSelection("edit.copy") },
    { label: "Paste", run: () => s.commands.run("edit.paste") },
    { label: enable ? "Enable" : "Disable", run: () => editWith(s, (d) => ops.setEffectsEnabled(d, ids, enable)) },
    { label: "Group This Effect", run: () => editWith(s, (d) => ops.createGroup(d, ids, newId("group"))) },
    { label: "Duplicate Portal Pair", run: () => editWith(s, (d) => ops.duplicateEffects(d, ids, (p) => newId(p))) },
    ...maskItems(s, item),
    SEPARATOR,
    { label: "Delete Portal Pair", run: () => editWith(s, (d) => ops.removeEffects(d, ids)) },
  ];
}
