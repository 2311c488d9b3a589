// Which edits of a running stack the Live pump can take as they come: the same items in the same
// structure with only effect parameters changed. Anything else (a layer added, removed, moved or
// switched; a temporal, source or size-changing effect edited) restarts the run.
import type { Json } from "../bridge";
import { walkAll, type Items, type StackItem } from "../document/tree";

export const MAX_LIVE_PARAMETER_CHANGES = 512;

const REBUILD_TYPES = new Set(["image", "ai_image", "ai_video", "ai_edit", "ai_outpaint", "crop", "resolution", "three_d_augment", "select", "brush"]);

function flat(items: Items): Array<{ item: StackItem; container: string | null }> {
  const out: Array<{ item: StackItem; container: string | null }> = [];
  walkAll(items, (item, container) => out.push({ item, container }));
  return out;
}

// Everything of an item but its effect parameters.
function frame(item: StackItem): string {
  const { parameters: _, children: __, mask, ...rest } = item as StackItem & { parameters?: unknown; children?: unknown };
  void _;
  void __;
  const m = mask ? { ...mask, children: undefined } : mask;
  return JSON.stringify({ ...rest, mask: m ?? null });
}

// The changes to stream, or null when the edit needs a new run.
export function liveParameterChanges(before: Items, after: Items): Array<{ id: string; parameters: Json }> | null {
  const a = flat(before);
  const b = flat(after);
  if (a.length !== b.length) return null;
  const changes: Array<{ id: string; parameters: Json }> = [];
  for (let i = 0; i < a.length; i++) {
    const x = a[i].item;
    const y = b[i].item;
    if (a[i].container !== b[i].container || x.kind !== y.kind || frame(x) !== frame(y)) return null;
    if (x.kind !== "effect" || y.kind !== "effect" || x.parameters === y.parameters) continue;
    if (JSON.stringify(x.parameters) === JSON.stringify(y.parameters)) continue;
    if (y.type.startsWith("temporal_") || REBUILD_TYPES.has(y.type)) return null;
    changes.push({ id: y.id, parameters: y.parameters as Json });
  }
  return changes.length > MAX_LIVE_PARAMETER_CHANGES ? null : changes;
}
