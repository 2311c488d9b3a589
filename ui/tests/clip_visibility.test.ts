// Clip visibility of video layers: the "Clip" region on a layer's "enabled" track follows the
// clip's span of the timeline, and the sampled stack shows the layer only there.
import { describe, expect, it } from "vitest";
import type { Json } from "../src/bridge";
import { createProject, type AnimationProject } from "../src/animation/records";
import { clipSpan, syncClipVisibility } from "../src/animation/clip_visibility";
import { regenerateRegion, regionsOf } from "../src/animation/preset_regions";
import { animatedStackAt } from "../src/animation/sampling";
import type { StackItem } from "../src/document/tree";

const clip = { sourceKind: "video", videoId: "v", mediaFps: 10, frameCount: 20, clipVisibilityLinked: true };
const linkClipVisibility = (p: AnimationProject, id: string, params: Record<string, Json>) => syncClipVisibility(p, id, params, true);
const followClipTiming = (p: AnimationProject, id: string, params: Record<string, Json>) => syncClipVisibility(p, id, params, false);
const layer = (parameters: Record<string, unknown>): StackItem =>
  ({ kind: "effect", id: "clip", name: "clip", type: "image", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters }) as StackItem;

describe("clip visibility", () => {
  it.each([
    ["the whole clip", {}, [0, 2]],
    ["starting later", { timelineStartSec: 1.5 }, [1.5, 3.5]],
    ["trimmed", { trimInFrame: 5, trimOutFrame: 15 }, [0, 1]],
    ["looping: to the timeline's end", { videoLoop: true, timelineStartSec: 1 }, [1, 6]],
    ["an unknown rate: to the timeline's end", { mediaFps: 0 }, [0, 6]],
  ])("spans %s", (_, extra, [start, end]) => {
    expect(clipSpan({ ...clip, ...extra }, 6)).toEqual({ start, end });
  });

  it("hides a later clip before and after its span, and a new link replaces the old one", () => {
    const project = createProject("P", 6, 10);
    const parameters = { ...clip, timelineStartSec: 1.5 };
    const linked = linkClipVisibility(project, "clip", parameters);
    const [region] = regionsOf(linked);
    expect(region).toMatchObject({ presetType: "visibility-window", source: "clip-visibility", startTime: 1.5, endTime: 3.5 });
    const visibility = (p: typeof linked) => p.tracks.find((t) => t.effectId === "clip" && t.parameterPath === "enabled")!;
    expect(visibility(linked).keyframes.map((k) => [k.timestamp, k.value, k.interpolation])).toEqual([
      [0, false, "step"],
      [1.5, true, "step"],
      [3.5, false, "step"],
    ]);
    const shown = (t: number) => animatedStackAt(t, linked, [layer(parameters)])[0].enabled;
    expect([0, 1.4, 1.5, 3.4, 3.5, 5].map(shown)).toEqual([false, false, true, true, false, false]);

    const relinked = linkClipVisibility(linked, "clip", { ...clip, timelineStartSec: 0 });
    expect(regionsOf(relinked)).toHaveLength(1);
    expect(visibility(relinked).keyframes.map((k) => [k.timestamp, k.value])).toEqual([
      [0, true],
      [2, false],
    ]);
  });

  it("follows the clip's new timing unless the user changed the region", () => {
    const project = createProject("P", 6, 10);
    const linked = linkClipVisibility(project, "clip", clip);
    const moved = followClipTiming(linked, "clip", { ...clip, timelineStartSec: 1, trimInFrame: 10 });
    expect(regionsOf(moved)[0]).toMatchObject({ startTime: 1, endTime: 2 });
    expect(regionsOf(moved)[0].userModified).toBeUndefined();
    const keyframes = moved.tracks.find((t) => t.parameterPath === "enabled")!.keyframes;
    expect(keyframes.map((k) => [k.timestamp, k.value])).toEqual([[0, false], [1, true], [2, false]]);
    expect(followClipTiming(moved, "clip", { ...clip, timelineStartSec: 1, trimInFrame: 10 })).toBe(moved);

    const edited = regenerateRegion(linked, regionsOf(linked)[0].id, { endTime: 5 })!.project;
    expect(followClipTiming(edited, "clip", { ...clip, timelineStartSec: 1 })).toBe(edited);
  });
});
