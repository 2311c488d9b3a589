// What the canvas is asked to show of the stack: all of it, the stack up to the selected item, or
// the selected item alone; and whether the quick mask tints what the selected layer's mask hides.
import { atom } from "nanostores";
import { findItem, maskHostOf, type GroupItem, type Items, type StackItem } from "../document/tree";

export type ViewMode = "off" | "upTo" | "solo";

export class ViewModeStore {
  readonly $mode = atom<ViewMode>("off");
  readonly $quickMask = atom(false);

  // The mode again turns it off; another mode needs an item to anchor it.
  toggle(mode: Exclude<ViewMode, "off">, itemId: string | null): void {
    if (this.$mode.get() === mode) this.$mode.set("off");
    else if (itemId !== null) this.$mode.set(mode);
  }

  clear(): void {
    this.$mode.set("off");
  }
}

// The layer whose mask the quick mask shows: the host of a selected mask folder, the host of the
// mask that holds the selected item, or the selected item itself when it has a mask.
export function maskOwner(items: Items, selected: string | null): StackItem | undefined {
  if (selected === null) return undefined;
  const folderHost = maskHostOf(selected);
  if (folderHost !== null) return findItem(items, folderHost);
  const holder = (list: Items): StackItem | undefined => {
    for (const item of list) {
      if (item.mask && findItem(item.mask.children, selected)) return item;
      const inner = item.kind === "group" ? holder(item.children) : undefined;
      if (inner) return inner;
    }
    return undefined;
  };
  const own = findItem(items, selected);
  return holder(items) ?? (own?.mask ? own : undefined);
}

// Indices from the root to the anchor through groups; a layer whose mask holds the anchor counts
// as the anchor.
function pathTo(items: Items, anchor: string): number[] | null {
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (item.id === anchor || (item.mask && findItem(item.mask.children, anchor))) return [i];
    if (item.kind === "group") {
      const inner = pathTo(item.children, anchor);
      if (inner) return [i, ...inner];
    }
  }
  return null;
}

// At each level of the path: "upTo" keeps the items before the path element and disables those
// after it, "solo" disables every other item; the path's groups and the anchor are enabled.
function cut(list: Items, path: number[], mode: Exclude<ViewMode, "off">): Items {
  const [at, ...rest] = path;
  return list.map((item, i) => {
    if (i === at) {
      const on = item.enabled ? item : { ...item, enabled: true };
      return rest.length > 0 && on.kind === "group" ? { ...on, children: cut(on.children, rest, mode) } : on;
    }
    if (mode === "upTo" && i < at) return item;
    return item.enabled ? { ...item, enabled: false } : item;
  });
}

// The stack the render is asked for. Without a path to the anchor the stack stays as it is. The
// innermost self-contained group on the path renders alone, as its own output.
export function viewModeStack(items: Items, mode: ViewMode, selected: string | null): Items {
  if (mode === "off" || selected === null) return items;
  const path = pathTo(items, maskHostOf(selected) ?? selected);
  if (!path) return items;
  let list = items;
  let inner: { group: GroupItem; rest: number[] } | null = null;
  path.forEach((at, depth) => {
    const item = list[at];
    if (item?.kind !== "group") return;
    if (item.selfContained) inner = { group: item, rest: path.slice(depth + 1) };
    list = item.children;
  });
  if (inner === null) return cut(items, path, mode);
  const { group, rest } = inner as { group: GroupItem; rest: number[] };
  const children = rest.length > 0 ? cut(group.children, rest, mode) : group.children;
  return [{ ...group, enabled: true, order: 0, renderLocalOutput: true, children } as GroupItem];
}
