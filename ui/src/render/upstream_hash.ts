// What an effect sees: its input is the stack with it and everything after it on its path turned
// off, and the upstream hash names that input, so a generated result (a smart selection) can tell
// it is stale. Groups and masks on the path stay on; a self-contained group on the path starts
// the collection again, since nothing outside it reaches its contents.
import type { Json } from "../bridge";
import type { GroupItem, Items, MaskGroup, StackItem } from "../document/tree";

type Record_ = { [key: string]: Json };

// One step of the way from the root to an item: the list it sits in, its index there, and the
// item holding that list (null at the root); `inMask` when the list is the holder's mask.
interface Step {
  list: Items;
  index: number;
  holder: StackItem | null;
  inMask: boolean;
}

function pathTo(items: Items, id: string, holder: StackItem | null = null, inMask = false): Step[] | null {
  for (let index = 0; index < items.length; index++) {
    const item = items[index];
    const here: Step = { list: items, index, holder, inMask };
    if (item.id === id) return [here];
    const below =
      (item.mask ? pathTo(item.mask.children, id, item, true) : null) ??
      (item.kind === "group" ? pathTo(item.children, id, item, false) : null);
    if (below) return [here, ...below];
  }
  return null;
}

function maskRecord(mask: MaskGroup | null | undefined): Json {
  if (!mask) return null;
  return {
    id: mask.id,
    interpretation: mask.interpretation ?? "luminance",
    invert: mask.invert === true,
    disabled: mask.disabled === true,
    children: mask.children.map(itemRecord),
  };
}

function itemRecord(item: StackItem): Json {
  const channelOpacity = ((item as unknown as Record_).channelOpacity ?? null) as Json;
  const common = { id: item.id, enabled: item.enabled, opacity: item.opacity ?? 1, blendMode: item.blendMode ?? null, channelOpacity, mask: maskRecord(item.mask) };
  if (item.kind === "effect") return { kind: "effect", type: item.type, parameters: item.parameters as Json, ...common };
  if (item.kind === "scene3d") {
    const { cameraId, render, environment, children } = item;
    return { kind: "scene3d", ...common, cameraId, render, environment, children: children as unknown as Json };
  }
  if (item.kind === "portal") {
    const { channelOpacity: _none, ...portal } = common;
    return { kind: "portal", ...portal, role: item.role, pairId: item.pairId };
  }
  return {
    kind: "group",
    ...common,
    selfContained: item.selfContained === true,
    resolutionSource: item.selfContained ? (item.resolutionSource ?? "auto") : null,
    children: item.children.map(itemRecord),
  };
}

// Keys sorted at every level, so two equal stacks always give one text.
export function canonicalJson(value: Json): string {
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  const keys = Object.keys(value).sort();
  return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson(value[k])}`).join(",")}}`;
}

// 32-bit FNV-1a over the UTF-16 code units, low byte first, as 8 hexadecimal digits.
export function fnv1aHex(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    h = Math.imul(h ^ (unit & 0xff), 16777619) >>> 0;
    h = Math.imul(h ^ (unit >>> 8), 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

export function upstreamHash(items: Items, effectId: string, sourceImageId: string | null): string | null {
  const path = pathTo(items, effectId);
  if (!path) return null;
  let upstream: Json[] = [];
  const overrides: Json[] = [];
  for (const step of path) {
    const holder = step.holder;
    if (holder?.kind === "group" && holder.selfContained && !step.inMask) {
      upstream = [];
      if ((holder.resolutionSource ?? "auto") !== "auto") overrides.unshift({ groupId: holder.id, source: holder.resolutionSource });
    }
    upstream.push(...step.list.slice(0, step.index).map(itemRecord));
  }
  const identity: Record_ = { sourceImageId, upstream };
  if (overrides.length > 0) identity.selfContainedResolutionSources = overrides;
  return fnv1aHex(canonicalJson(identity));
}

// The stack as the effect's input: the effect and what follows it on its path disabled.
export function effectInputStack(items: Items, effectId: string): Items {
  const path = pathTo(items, effectId);
  if (!path) return items;
  const rewrite = (list: Items, depth: number): Items =>
    list.map((item, index) => {
      const step = path[depth];
      if (index > step.index) return item.enabled ? { ...item, enabled: false } : item;
      if (index < step.index) return item;
      if (depth === path.length - 1) return { ...item, enabled: false };
      const next = path[depth + 1];
      if (next.inMask && item.mask) return { ...item, enabled: true, mask: { ...item.mask, children: rewrite(item.mask.children, depth + 1) } };
      if (item.kind === "group") return { ...item, enabled: true, children: rewrite(item.children, depth + 1) };
      return item;
    });
  return rewrite(items, 0);
}

// What reaches an effect inside a self-contained group from that group alone: the innermost such
// group holding the effect, cut like `effectInputStack`, drawn as the canvas shows it (at its own
// resolution and placement) over a transparent canvas, without its own blend, opacity or mask.
// Null when no self-contained group holds the effect.
export function groupInputStack(items: Items, effectId: string): Items | null {
  const path = pathTo(effectInputStack(items, effectId), effectId);
  const group = path && [...path].reverse().find((s) => !s.inMask && s.holder?.kind === "group" && s.holder.selfContained)?.holder;
  if (group?.kind !== "group") return null;
  const { mask: _mask, ...bare } = group;
  const inner: GroupItem = { ...bare, enabled: true, order: 0, blendMode: "normal", opacity: 1 };
  const base: GroupItem = { kind: "group", id: `${group.id}-source`, name: group.name, enabled: true, order: 0, blendMode: "normal", opacity: 1, collapsed: false, selfContained: true, resolutionSource: "canvas", children: [inner] };
  return [{ ...base, renderLocalOutput: true } as GroupItem];
}
