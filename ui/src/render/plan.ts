// Whole render or parameter patch. The backend keeps a mirror of the last stack it rendered; a
// patch sends only the changed parameter objects of at most four layers, so a slider drag never
// sends the stack again. Anything else (a new, removed, moved or switched layer, a new scale)
// needs the whole stack.
import type { Json } from "../bridge";
import type { EffectLayer } from "../stores/document";

export const MAX_PATCH_CHANGES = 4;

export interface LastRender {
  layers: readonly EffectLayer[];
  scale: number;
  generation: number;
}

export interface ParameterChange {
  layerId: string;
  params: Json;
}

export type RenderPlan =
  | { kind: "full"; reason: "no-previous" | "scale-changed" | "shape-changed" | "no-change" | "multi-effect" }
  | { kind: "patch"; changes: ParameterChange[]; expectedGeneration: number };

function sameShape(a: EffectLayer, b: EffectLayer): boolean {
  return (
    a.id === b.id &&
    a.type === b.type &&
    a.enabled === b.enabled &&
    a.blendMode === b.blendMode &&
    a.opacity === b.opacity
  );
}

export function planRender(last: LastRender | null, layers: readonly EffectLayer[], scale: number): RenderPlan {
  if (last === null || last.generation <= 0) return { kind: "full", reason: "no-previous" };
  if (last.scale !== scale) return { kind: "full", reason: "scale-changed" };
  if (last.layers.length !== layers.length || layers.some((layer, i) => !sameShape(last.layers[i], layer)))
    return { kind: "full", reason: "shape-changed" };
  const changes: ParameterChange[] = [];
  for (let i = 0; i < layers.length; i++) {
    const before = last.layers[i].parameters;
    const after = layers[i].parameters;
    if (before === after || JSON.stringify(before) === JSON.stringify(after)) continue;
    if (changes.length === MAX_PATCH_CHANGES) return { kind: "full", reason: "multi-effect" };
    changes.push({ layerId: layers[i].id, params: after });
  }
  if (changes.length === 0) return { kind: "full", reason: "no-change" };
  return { kind: "patch", changes, expectedGeneration: last.generation };
}
