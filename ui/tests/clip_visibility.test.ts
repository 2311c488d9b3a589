// Clip visibility of video layers: the "Clip" region on a layer's "enabled" track follows the
// clip's span of the timeline, and the sampled stack shows the layer only there.
import { describe, expect, it } from "vitest";
import type { Json } from "../src/bridge";
import { createProject, type AnimationProject } from "../src/animation/records";
import { clipSpan, syncClipVisibility } from "../src/animation/clip_visibility";
import { regenerateRegion, regionsOf } from "../src/animation/preset_regions";
import { animatedStackAt } from "../src/animation/sampling";
import type { StackItem } from "../src/document/tree";
import { freshPanelPage } from "./ai_panel_fixture";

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

describe("the Video layer's clip controls", () => {
  const mount = async () => {
    freshPanelPage();
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { PropertiesPanel } = await import("../src/editor/panels");
    const still = { ...layer({ sourceKind: "image", assetId: "a" }), id: "still", order: 1 };
    const video = { ...layer(clip), name: "clip.mp4" };
    services.editor.reset({ ...documentFromImage("/p.png", 64, 36), items: [video, still], selectedEffectIds: ["clip"], selectedEffectId: "clip", animation: linkClipVisibility(createProject("P", 6, 10), "clip", clip) });
    services.editor.$document.subscribe(() => render(h(PropertiesPanel, { document: services.editor.document }), document.getElementById("root")!));
    const control = (key: string) => document.querySelector<HTMLInputElement & HTMLSelectElement>(`[data-testid="clip-${key}"]`);
    const params = () => (services.editor.document.items[0] as { parameters: Record<string, Json> }).parameters;
    const span = () => regionsOf(services.editor.document.animation!).map((r) => [r.startTime, r.endTime]);
    return { services, control, params, span };
  };

  it.each([
    ["Start", "timelineStartSec", "1.5", { timelineStartSec: 1.5 }, [[1.5, 3.5]]],
    ["Trim in", "trimInFrame", "5", { trimInFrame: 5 }, [[0, 1.5]]],
    ["Loop", "videoLoop", true, { videoLoop: true }, [[0, 6]]],
    ["Show only while the clip plays", "clipVisibilityLinked", false, { clipVisibilityLinked: false }, []],
  ] as const)("%s changes the layer and its region in one undo step", async (_, key, value, changed, after) => {
    const { services, control, params, span } = await mount();
    const input = control(key)!;
    if (typeof value === "boolean") input.checked = value;
    else input.value = value;
    input.dispatchEvent(new Event("change"));
    expect(params()).toMatchObject(changed);
    expect(span()).toEqual(after);
    services.editor.undo();
    expect([params(), span()]).toEqual([clip, [[0, 2]]]);
  });

  it("offers a fixed position within the trimmed clip, and no clip controls for a still picture", async () => {
    const { services, control, params } = await mount();
    control("videoTimeMode")!.value = "position";
    control("videoTimeMode")!.dispatchEvent(new Event("change"));
    expect(params().videoTimeMode).toBe("position");
    expect([control("timelineStartSec"), control("videoPositionSec")?.max]).toEqual([null, "2"]);
    services.editor.select({ items: services.editor.document.items, selectedEffectIds: ["still"], selectedEffectId: "still" });
    expect(control("trimInFrame")).toBeNull();
  });
});
