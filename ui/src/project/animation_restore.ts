// The animation an opened record carries, in the form the timeline keeps, and the animation part
// of the record a save writes. Parameters that no longer exist take their tracks along: the
// regions on those tracks and the macro knobs' targets that pointed at them go too, so nothing
// is left driving a value the layer no longer has.
import type { AnimationProject } from "../animation/records";
import type { Json } from "../bridge";
import type { Items, StackItem } from "../document/tree";
import type { PreviewMode } from "../playback/pacing";
import { RETIRED_REACTION_DIFFUSION_KEYS } from "./rules";

type Obj = { [key: string]: Json };
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const RETIRED = new Set<string>(RETIRED_REACTION_DIFFUSION_KEYS);

export interface RestoredAnimation {
  items: Items;
  project: AnimationProject | null;
  previewMode: PreviewMode;
}

export function animationRecord(project: AnimationProject | null, previewMode: PreviewMode): Json {
  return { enabled: previewMode !== "still", previewMode, project: project as unknown as Json };
}

function reactionDiffusionIds(items: Items, out = new Set<string>()): Set<string> {
  for (const item of items) {
    if (item.kind === "group") reactionDiffusionIds(item.children, out);
    else if (item.kind === "effect" && item.type === "reaction_diffusion") out.add(item.id);
  }
  return out;
}

// Keyframes in time order; keyframes of equal times keep their stored order.
function sortedKeyframes(keyframes: Json | undefined): Json[] {
  if (!Array.isArray(keyframes)) return [];
  const time = (k: Json) => (isObject(k) && typeof k.timestamp === "number" ? k.timestamp : 0);
  return [...keyframes].sort((a, b) => time(a) - time(b));
}

export function restoreAnimation(animation: Json | undefined, items: Items): RestoredAnimation {
  const record = isObject(animation) ? animation : {};
  const mode = record.previewMode;
  const previewMode: PreviewMode = mode === "still" || mode === "animation" || mode === "realtime" ? mode : record.enabled === true ? "animation" : "still";
  const layers = reactionDiffusionIds(items);
  const retired = (effectId: Json | undefined, path: Json | undefined) =>
    typeof effectId === "string" && layers.has(effectId) && typeof path === "string" && RETIRED.has(path.split(".")[0]);

  const stored = isObject(record.project) ? record.project : null;
  const tracks = stored && Array.isArray(stored.tracks) ? stored.tracks.filter(isObject) : [];
  const droppedTracks = new Set(tracks.filter((t) => retired(t.effectId, t.parameterPath)).map((t) => t.id));
  const regions = stored && Array.isArray(stored.presetInstances) ? stored.presetInstances : [];
  const droppedRegions = new Set(regions.filter((r) => isObject(r) && droppedTracks.has(r.trackId)).map((r) => (r as Obj).id));

  const pointsAtDropped = (target: Json) =>
    isObject(target) && ((target.kind === "param" && retired(target.childEffectId, target.parameterPath)) || (target.kind === "presetParam" && droppedRegions.has(target.instanceId)));
  const withoutDroppedTargets = (list: Items): Items =>
    list.map((item) => {
      if (item.kind !== "group") return item;
      const children = withoutDroppedTargets(item.children);
      const macro = (item as { macro?: Json }).macro;
      if (!isObject(macro) || !Array.isArray(macro.surfaced)) return { ...item, children };
      const surfaced = macro.surfaced.map((knob) => (isObject(knob) && Array.isArray(knob.targets) ? { ...knob, targets: knob.targets.filter((t) => !pointsAtDropped(t)) } : knob));
      return { ...item, children, macro: { ...macro, surfaced } } as unknown as StackItem;
    });

  const project = stored
    ? ({
        ...stored,
        tracks: tracks.filter((t) => !droppedTracks.has(t.id)).map((t) => ({ ...t, keyframes: sortedKeyframes(t.keyframes) })),
        presetInstances: regions.filter((r) => !(isObject(r) && droppedRegions.has(r.id))),
      } as unknown as AnimationProject)
    : null;
  return { items: withoutDroppedTargets(items), project, previewMode };
}
