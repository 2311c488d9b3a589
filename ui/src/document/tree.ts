// The layer stack as a tree of immutable items. Every operation returns a new root list and
// copies only the objects on the path to the change, so untouched subtrees keep their identity
// (history snapshots and the render planner compare identities). An id that is not found leaves
// the tree as it was.
import type { Json } from "../bridge";

export type Parameters = Readonly<{ [key: string]: Json }>;

interface ItemBase {
  readonly id: string;
  readonly name: string;
  readonly enabled: boolean;
  readonly order: number;
  readonly locked?: true; // present only while locked
  readonly blendMode: string;
  readonly opacity: number;
}

export interface EffectItem extends ItemBase {
  readonly kind: "effect";
  readonly type: string;
  readonly parameters: Parameters;
}

export interface GroupItem extends ItemBase {
  readonly kind: "group";
  readonly children: readonly StackItem[];
  readonly collapsed: boolean;
  readonly selfContained: boolean;
  readonly resolutionSource: "auto" | "canvas" | "media";
}

export type StackItem = EffectItem | GroupItem;
export type Items = readonly StackItem[];

// Where an item lives: the root (container null) or a group's children.
export interface Location {
  container: string | null;
  index: number;
}

const ID_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";

// "<prefix>-<milliseconds>-<nine random base-36 characters>".
export function newId(prefix: string, now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 9; i++) tail += ID_CHARS[Math.floor(random() * 36) % 36];
  return `${prefix}-${now}-${tail}`;
}

export function findItem(items: Items, id: string): StackItem | undefined {
  for (const item of items) {
    if (item.id === id) return item;
    if (item.kind === "group") {
      const found = findItem(item.children, id);
      if (found) return found;
    }
  }
  return undefined;
}

export function locateItem(items: Items, id: string, container: string | null = null): Location | undefined {
  for (let index = 0; index < items.length; index++) {
    const item = items[index];
    if (item.id === id) return { container, index };
    if (item.kind === "group") {
      const found = locateItem(item.children, id, item.id);
      if (found) return found;
    }
  }
  return undefined;
}

// Pre-order: an item, then its group children.
export function walk(items: Items, visit: (item: StackItem, parent: GroupItem | null, depth: number) => void): void {
  const go = (list: Items, parent: GroupItem | null, depth: number) => {
    for (const item of list) {
      visit(item, parent, depth);
      if (item.kind === "group") go(item.children, item, depth + 1);
    }
  };
  go(items, null, 0);
}

export function containerItems(items: Items, container: string | null): Items | undefined {
  if (container === null) return items;
  const group = findItem(items, container);
  return group?.kind === "group" ? group.children : undefined;
}

// Renumbers one list; the same list back when every order already equals its index.
function renumbered(list: Items): Items {
  if (list.every((item, index) => item.order === index)) return list;
  return list.map((item, index) => (item.order === index ? item : { ...item, order: index }));
}

// Every item's `order` set to its index, recursing into groups.
export function renumber(items: Items): Items {
  const list = renumbered(items);
  let changed = list !== items;
  const out = list.map((item) => {
    if (item.kind !== "group") return item;
    const children = renumber(item.children);
    if (children === item.children) return item;
    changed = true;
    return { ...item, children };
  });
  return changed ? out : items;
}

// Replaces the list of one container through `change`.
function withContainer(items: Items, container: string | null, change: (list: Items) => Items): Items {
  if (container === null) return change(items);
  let hit = false;
  const go = (list: Items): Items => {
    let copy: StackItem[] | null = null;
    list.forEach((item, index) => {
      if (item.kind !== "group") return;
      const children = item.id === container ? ((hit = true), change(item.children)) : go(item.children);
      if (children !== item.children) (copy ??= list.slice())[index] = { ...item, children };
    });
    return copy ?? list;
  };
  const out = go(items);
  return hit ? out : items;
}

export function removeItem(items: Items, id: string): { items: Items; removed?: StackItem } {
  const at = locateItem(items, id);
  if (!at) return { items };
  let removed: StackItem | undefined;
  const out = withContainer(items, at.container, (list) => {
    removed = list[at.index];
    return renumbered([...list.slice(0, at.index), ...list.slice(at.index + 1)]);
  });
  return { items: out, removed };
}

export function insertItem(items: Items, item: StackItem, container: string | null, index: number): Items {
  if (containerItems(items, container) === undefined) return items;
  return withContainer(items, container, (list) => {
    const at = Math.max(0, Math.min(list.length, Math.floor(index)));
    return renumbered([...list.slice(0, at), item, ...list.slice(at)]);
  });
}

export function updateItem(items: Items, id: string, updater: (item: StackItem) => StackItem): Items {
  const at = locateItem(items, id);
  if (!at) return items;
  return withContainer(items, at.container, (list) => {
    const next = updater(list[at.index]);
    if (next === list[at.index]) return list;
    const copy = list.slice();
    copy[at.index] = next;
    return copy;
  });
}

// The item and everything inside it with new ids; `ids` receives old id → new id.
export function copyWithFreshIds(item: StackItem, mint: (prefix: string) => string, ids: Map<string, string>): StackItem {
  if (item.kind === "effect") {
    const id = mint(item.type);
    ids.set(item.id, id);
    return { ...item, id };
  }
  const id = mint("group");
  ids.set(item.id, id);
  return { ...item, id, children: item.children.map((child) => copyWithFreshIds(child, mint, ids)) };
}

// True when the item or a group holding it is locked, and for an id that is not found.
export function effectiveLock(items: Items, id: string): boolean {
  const chain = (list: Items): StackItem[] | undefined => {
    for (const item of list) {
      if (item.id === id) return [item];
      if (item.kind === "group") {
        const inner = chain(item.children);
        if (inner) return [item, ...inner];
      }
    }
    return undefined;
  };
  const path = chain(items);
  return path === undefined || path.some((item) => item.locked === true);
}

// Ids of the items in tree order, keeping only those of `ids`.
export function inTreeOrder(items: Items, ids: Iterable<string>): string[] {
  const wanted = new Set(ids);
  const out: string[] = [];
  walk(items, (item) => {
    if (wanted.has(item.id)) out.push(item.id);
  });
  return out;
}

// Whether `inner` lies inside the group `outer` (or is it).
export function isWithin(items: Items, inner: string, outer: string): boolean {
  const group = findItem(items, outer);
  if (!group) return false;
  if (group.id === inner) return true;
  return group.kind === "group" && findItem(group.children, inner) !== undefined;
}
