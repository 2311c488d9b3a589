// Whole render or parameter patch. The backend keeps a mirror of the last stack it rendered; a
// patch sends only the changed parameter objects of at most four layers, so a slider drag never
// sends the stack again. Anything else (a new, removed, moved or switched layer, a new scale)
// needs the whole stack.
import type { Json } from "../bridge";
import { maskHostOf, walkAll, type Items, type StackItem } from "../document/tree";

export const MAX_PATCH_CHANGES = 4;

export interface LastRender {
  items: Items;
  scale: number;
  generation: number;
}

export interface ParameterChange {
  layerId: string;
  params: Json;
}

export type RenderPlan =
  | { kind: "full"; reason: "no-previous" | "scale-changed" | "shape-changed" | "no-change" | "multi-effect" | "mask-member" }
  | { kind: "patch"; changes: ParameterChange[]; expectedGeneration: number };

// Every item, mask members too, in walk order with its container: the tree's shape is the same
// when these agree.
function flat(items: Items): { item: StackItem; parent: string | null }[] {
  const out: { item: StackItem; parent: string | null }[] = [];
  walkAll(items, (item, parent) => out.push({ item, parent }));
  return out;
}

function maskShape(item: StackItem): string {
  const m = item.mask;
  return m ? JSON.stringify([m.id, m.source ?? null, m.interpretation ?? null, m.invert === true, m.disabled === true]) : "";
}

function sameShape(a: StackItem, b: StackItem): boolean {
  if (a.kind !== b.kind || a.id !== b.id || a.enabled !== b.enabled || a.blendMode !== b.blendMode || a.opacity !== b.opacity)
    return false;
  if (maskShape(a) !== maskShape(b)) return false;
  if (a.kind === "effect" && b.kind === "effect") return a.type === b.type;
  if (a.kind === "group" && b.kind === "group")
    return a.selfContained === b.selfContained && a.resolutionSource === b.resolutionSource;
  if (a.kind === "portal" && b.kind === "portal") return a.role === b.role && a.pairId === b.pairId;
  return false;
}

export function planRender(last: LastRender | null, items: Items, scale: number): RenderPlan {
  if (last === null || last.generation <= 0) return { kind: "full", reason: "no-previous" };
  if (last.scale !== scale) return { kind: "full", reason: "scale-changed" };
  const before = flat(last.items);
  const after = flat(items);
  if (before.length !== after.length || after.some((one, i) => one.parent !== before[i].parent || !sameShape(before[i].item, one.item)))
    return { kind: "full", reason: "shape-changed" };
  const changes: ParameterChange[] = [];
  for (let i = 0; i < after.length; i++) {
    const a = before[i].item;
    const b = after[i].item;
    if (a.kind !== "effect" || b.kind !== "effect") continue;
    if (a.parameters === b.parameters || JSON.stringify(a.parameters) === JSON.stringify(b.parameters)) continue;
    // The backend's patch reaches layers and group members, not mask members.
    if (maskHostOf(after[i].parent) !== null) return { kind: "full", reason: "mask-member" };
    if (changes.length === MAX_PATCH_CHANGES) return { kind: "full", reason: "multi-effect" };
    changes.push({ layerId: b.id, params: b.parameters });
  }
  if (changes.length === 0) return { kind: "full", reason: "no-change" };
  return { kind: "patch", changes, expectedGeneration: last.generation };
}

// Whether an enabled effect (in enabled groups) reads earlier frames: a temporal type, or
// parameters that ask for them. Playback renders such a stack frame by frame on one history.
export function hasTemporalEffects(items: Items): boolean {
  return items.some((item) => {
    if (!item.enabled) return false;
    if (item.kind === "group") return hasTemporalEffects(item.children);
    if (item.kind !== "effect") return false;
    return item.type.startsWith("temporal_") || item.parameters.usesTemporalFrames === true;
  });
}
