// A shape layer's tracks name each shape by its place in the list ("shapes.<index>.<field>"), so
// an edit that changes the places has to move the tracks with their shapes: a copy takes copies of
// its original's tracks (fresh ids, no preset region) right after them, a removed shape's tracks go.
import type { AnimationProject, AnimationTrack } from "../animation/records";
import { newId } from "../document/tree";

const SHAPE_PATH = /^shapes\.(\d+)((?:\..+)?)$/;

// `before` holds the layer's shape ids as they were; `after` names, for each place of the new
// list, the shape whose animation it takes (a copy names its original). The same project when no
// track moves.
export function shapeTracksMoved(
  project: AnimationProject | null,
  layerId: string,
  before: readonly string[],
  after: readonly string[],
  mint: (prefix: string) => string = newId,
): AnimationProject | null {
  if (!project) return project;
  const places = new Map<number, number[]>(); // old place -> its new places, the first one keeps the track
  after.forEach((id, j) => {
    const i = before.indexOf(id);
    if (i >= 0) places.set(i, [...(places.get(i) ?? []), j]);
  });
  let moved = false;
  const tracks = project.tracks.flatMap((t): AnimationTrack[] => {
    const m = t.effectId === layerId ? SHAPE_PATH.exec(t.parameterPath) : null;
    // A track past the list's end names no shape: it is left as it is.
    if (!m || Number(m[1]) >= before.length) return [t];
    const to = places.get(Number(m[1])) ?? [];
    const at = (j: number) => `shapes.${j}${m[2]}`;
    if (to.length !== 1 || at(to[0]) !== t.parameterPath) moved = true;
    return to.map((j, n) =>
      n === 0
        ? { ...t, parameterPath: at(j) }
        : {
            ...t,
            id: mint("track"),
            parameterPath: at(j),
            keyframes: t.keyframes.map(({ presetInstanceId: _region, ...k }) => ({ ...k, id: mint("keyframe") })),
          },
    );
  });
  return moved ? { ...project, tracks } : project;
}
