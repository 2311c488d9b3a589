// The layer stack as a tree of immutable items. Every operation returns a new root list and
// copies only the objects on the path to the change, so untouched subtrees keep their identity
// (history snapshots and the render planner compare identities). An id that is not found leaves
// the tree as it was.
import type { Json } from "../bridge";

export type Parameters = Readonly<{ [key: string]: Json }>;

interface CommonFields {
  readonly id: string;
  readonly name: string;
  readonly enabled: boolean;
  readonly order: number;
  readonly locked?: true; // present only while locked
  // A layer mask: its children draw a picture read as the layer's opacity. Absent or null: none.
  readonly mask?: MaskGroup | null;
}

interface ItemBase extends CommonFields {
  readonly blendMode: string;
  readonly opacity: number;
}

export interface MaskGroup {
  readonly id: string;
  readonly children: readonly StackItem[];
  readonly source?: "transparent" | "image"; // absent: transparent
  readonly interpretation: "luminance" | "alpha";
  readonly output: { readonly semantic: "opacity" };
  readonly invert: boolean;
  readonly disabled: boolean;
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
  // A group made from a preset: where it came from and the controls it surfaces.
  readonly macro?: MacroRecord;
}

export type KnobTarget =
  | { readonly kind: "param"; readonly childEffectId: string; readonly parameterPath: string; readonly scale: number; readonly offset: number }
  | { readonly kind: "presetParam"; readonly instanceId: string; readonly paramName: string; readonly scale: number; readonly offset: number };

export interface Knob {
  readonly id: string;
  readonly label: string;
  readonly control: { readonly kind: string; readonly min?: number; readonly max?: number; readonly step?: number; readonly unit?: string };
  readonly value: Json;
  readonly targets: readonly KnobTarget[];
}

export interface MacroRecord {
  readonly isMacro: true;
  readonly provenance: { readonly presetName: string; readonly presetId?: string; readonly builtin?: boolean };
  readonly surfaced: readonly Knob[];
}

// A 3D scene: its nodes (camera, lights, meshes, materials, fields) are not stack items.
export interface Scene3DNode {
  readonly id: string;
  readonly kind: string; // "camera", "light", "object", "material", "field", "modifier"
  readonly nodeType: string;
  readonly name: string;
  readonly enabled: boolean;
  readonly order: number;
  readonly locked?: true;
  readonly parameters: Parameters;
}

export interface Scene3DItem extends ItemBase {
  readonly kind: "scene3d";
  readonly children: readonly Scene3DNode[];
  readonly cameraId: string;
  readonly render: Parameters;
  readonly environment: Parameters;
  readonly collapsed: boolean;
}

// One end of a portal pair: the input keeps the picture at its place in the stack and the output
// puts it back at its own. Only the output composites, so only it has a blend mode and opacity.
export interface PortalItem extends CommonFields {
  readonly kind: "portal";
  readonly role: "input" | "output";
  readonly pairId: string;
  readonly colorId: string;
  readonly blendMode?: string;
  readonly opacity?: number;
}

export type StackItem = EffectItem | GroupItem | Scene3DItem | PortalItem;
export type Items = readonly StackItem[];

// A mask's members live in the container "mask:" + the host's id.
export const MASK_PREFIX = "mask:";
export const maskContainer = (hostId: string) => MASK_PREFIX + hostId;
export const maskHostOf = (container: string | null) =>
  container !== null && container.startsWith(MASK_PREFIX) ? container.slice(MASK_PREFIX.length) : null;

// How the layer panel lists a container: "bottom-to-top" shows the top of the stack first (the
// container reversed), "top-to-bottom" shows it in index order.
export type StackOrder = "bottom-to-top" | "top-to-bottom";
export const listedItems = (items: Items, order: StackOrder): Items => (order === "bottom-to-top" ? [...items].reverse() : items);

// Where an item lives: the root (container null), a group's children or a host's mask.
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

// Searches groups and masks.
export function findItem(items: Items, id: string): StackItem | undefined {
  for (const item of items) {
    if (item.id === id) return item;
    const found =
      (item.mask ? findItem(item.mask.children, id) : undefined) ??
      (item.kind === "group" ? findItem(item.children, id) : undefined);
    if (found) return found;
  }
  return undefined;
}

export function locateItem(items: Items, id: string, container: string | null = null): Location | undefined {
  for (let index = 0; index < items.length; index++) {
    const item = items[index];
    if (item.id === id) return { container, index };
    const found =
      (item.mask ? locateItem(item.mask.children, id, maskContainer(item.id)) : undefined) ??
      (item.kind === "group" ? locateItem(item.children, id, item.id) : undefined);
    if (found) return found;
  }
  return undefined;
}

// Pre-order: an item, then its group children; mask members are not visited.
export function walk(items: Items, visit: (item: StackItem, parent: GroupItem | null, depth: number) => void): void {
  const go = (list: Items, parent: GroupItem | null, depth: number) => {
    for (const item of list) {
      visit(item, parent, depth);
      if (item.kind === "group") go(item.children, item, depth + 1);
    }
  };
  go(items, null, 0);
}

// Pre-order through groups and masks: an item, its mask members, then its group children. The
// container is null, a group id or a mask container.
export function walkAll(items: Items, visit: (item: StackItem, container: string | null) => void, container: string | null = null): void {
  for (const item of items) {
    visit(item, container);
    if (item.mask) walkAll(item.mask.children, visit, maskContainer(item.id));
    if (item.kind === "group") walkAll(item.children, visit, item.id);
  }
}

export function containerItems(items: Items, container: string | null): Items | undefined {
  if (container === null) return items;
  const host = maskHostOf(container);
  if (host !== null) return findItem(items, host)?.mask?.children ?? undefined;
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
  const host = maskHostOf(container);
  let hit = false;
  const go = (list: Items): Items => {
    let copy: StackItem[] | null = null;
    list.forEach((item, index) => {
      let next: StackItem = item;
      if (item.mask) {
        const members = item.id === host ? ((hit = true), change(item.mask.children)) : go(item.mask.children);
        if (members !== item.mask.children) next = { ...next, mask: { ...item.mask, children: members } };
      }
      if (item.kind === "group") {
        const children = item.id === container ? ((hit = true), change(item.children)) : go(item.children);
        if (children !== item.children) next = { ...(next as GroupItem), children };
      }
      if (next !== item) (copy ??= list.slice())[index] = next;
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

// The mask with a new id and its members with fresh ids.
export function copyMaskWithFreshIds(mask: MaskGroup, mint: (prefix: string) => string, ids: Map<string, string>): MaskGroup {
  return { ...mask, id: mint("mask"), children: mask.children.map((child) => copyWithFreshIds(child, mint, ids)) };
}

// The item and everything inside it (group children, mask members) with new ids; `ids`
// receives old id → new id. A portal's pair id goes through the same map, so ends copied in one
// operation stay one pair and an end copied alone gets a pair of its own.
export function copyWithFreshIds(item: StackItem, mint: (prefix: string) => string, ids: Map<string, string>): StackItem {
  const id = mint(item.kind === "effect" ? item.type : item.kind === "portal" ? `portal-${item.role}` : item.kind);
  ids.set(item.id, id);
  const mask = item.mask ? { mask: copyMaskWithFreshIds(item.mask, mint, ids) } : {};
  if (item.kind === "effect") return { ...item, id, ...mask };
  if (item.kind === "scene3d") return { ...copySceneNodes(item, mint, ids), id, ...mask };
  if (item.kind === "portal") {
    let pairId = ids.get(item.pairId);
    if (pairId === undefined) ids.set(item.pairId, (pairId = mint("portal-pair")));
    return { ...item, id, pairId, ...mask };
  }
  return { ...item, id, ...mask, children: item.children.map((child) => copyWithFreshIds(child, mint, ids)) };
}

const NODE_PREFIXES: Readonly<Record<string, string>> = {
  orbitCamera: "scene3d-camera", directionalLight: "scene3d-light", imagePlane: "scene3d-plane",
  pbrMaterial: "scene3d-material", imageField: "scene3d-field", flowWarp: "scene3d-relief",
  primitiveMesh: "scene3d-primitive", textMesh: "scene3d-text", svgMesh: "scene3d-svg", importedMesh: "scene3d-imported",
};
const NODE_REFERENCES = new Set(["cameraId", "materialId", "target", "targetId", "fieldId"]);

// References to the scene's own nodes follow the copy; references elsewhere are kept.
function remapReferences(value: Json, ids: ReadonlyMap<string, string>, key = ""): Json {
  if (typeof value === "string") return NODE_REFERENCES.has(key) ? (ids.get(value) ?? value) : value;
  if (Array.isArray(value)) return value.map((entry) => remapReferences(entry, ids, key));
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, remapReferences(v, ids, k)]));
}

// The scene's nodes with new ids by node type and every node reference mapped to them.
function copySceneNodes(scene: Scene3DItem, mint: (prefix: string) => string, ids: Map<string, string>): Scene3DItem {
  const own = new Map<string, string>();
  for (const node of scene.children) own.set(node.id, mint(NODE_PREFIXES[node.nodeType] ?? `scene3d-${node.kind}`));
  own.forEach((to, from) => ids.set(from, to));
  const children = scene.children.map((node) => ({
    ...node,
    id: own.get(node.id)!,
    parameters: remapReferences(node.parameters, own) as Parameters,
  }));
  return { ...scene, children, cameraId: own.get(scene.cameraId) ?? scene.cameraId };
}

// True when the item or a group holding it is locked, and for an id that is not found. A mask
// member does not take its host's lock: a locked base layer's mask can still be painted.
export function effectiveLock(items: Items, id: string): boolean {
  const chain = (list: Items): StackItem[] | undefined => {
    for (const item of list) {
      if (item.id === id) return [item];
      const member = item.mask ? chain(item.mask.children) : undefined;
      if (member) return member;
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

// Whether `inner` lies inside `outer` (its group children or its mask), or is it.
export function isWithin(items: Items, inner: string, outer: string): boolean {
  const item = findItem(items, outer);
  if (!item) return false;
  return findItem([item], inner) !== undefined;
}

// The other end of a portal pair, when it exists.
export function portalPartner(items: Items, portal: PortalItem): PortalItem | undefined {
  let partner: PortalItem | undefined;
  walkAll(items, (item) => {
    if (item.kind === "portal" && item.pairId === portal.pairId && item.id !== portal.id) partner ??= item;
  });
  return partner;
}

// A pair is valid when both ends exist and the input comes first in pre-order through groups and
// masks.
export function portalPairValid(items: Items, pairId: string): boolean {
  const roles: string[] = [];
  walkAll(items, (item) => {
    if (item.kind === "portal" && item.pairId === pairId) roles.push(item.role);
  });
  return roles.length === 2 && roles[0] === "input" && roles[1] === "output";
}

// The ids with the partner of every portal end among them (an end goes nowhere without its pair).
export function withPortalPartners(items: Items, ids: readonly string[]): string[] {
  const out = [...ids];
  for (const id of ids) {
    const item = findItem(items, id);
    const partner = item?.kind === "portal" ? portalPartner(items, item) : undefined;
    if (partner && !out.includes(partner.id)) out.push(partner.id);
  }
  return out;
}

// Whether every pair valid in `before` is still valid in `after` (a pair removed whole counts as kept).
export function keepsPortalPairs(before: Items, after: Items): boolean {
  const pairs = new Set<string>();
  walkAll(before, (item) => {
    if (item.kind === "portal" && portalPairValid(before, item.pairId)) pairs.add(item.pairId);
  });
  const left = new Set<string>();
  walkAll(after, (item) => {
    if (item.kind === "portal") left.add(item.pairId);
  });
  return [...pairs].every((pair) => !left.has(pair) || portalPairValid(after, pair));
}
