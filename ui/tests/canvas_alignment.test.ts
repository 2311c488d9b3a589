// Placing layers against the canvas: alignment moves only its axis, fitting contains then fills,
// and each refusal names its reason.
import { describe, expect, it } from "vitest";
import { runPlacement, placementState, type PlacementAction } from "../src/canvas/alignment";
import { boundsOf, contentBox, corners, readTransform } from "../src/canvas/transform_geometry";
import type { EffectItem, GroupItem, StackItem } from "../src/document/tree";

const CANVAS = { width: 200, height: 100 };
const picture = (id: string, parameters: EffectItem["parameters"] = {}, extra: Partial<EffectItem> = {}): EffectItem => ({
  kind: "effect",
  id,
  name: id,
  type: "image",
  enabled: true,
  order: 0,
  parameters: { assetId: `asset-${id}`, assetWidth: 100, assetHeight: 100, ...parameters },
  blendMode: "normal",
  opacity: 1,
  ...extra,
});
const effect = (id: string, type: string, parameters: EffectItem["parameters"] = {}): EffectItem => ({ ...picture(id), type, parameters });
const doc = (items: readonly StackItem[], selected: string[]) => ({ items, selectedEffectIds: selected, selectedEffectId: selected[0] ?? null, canvas: CANVAS });

function boundsAfter(items: readonly StackItem[], action: PlacementAction, selected: string[]) {
  const r = runPlacement(doc(items, selected), action);
  if (r.result !== "aligned" && r.result !== "fitted") throw new Error(`no edit: ${JSON.stringify(r)}`);
  const placed = r.edit.items.filter((i): i is EffectItem => i.kind === "effect" && selected.includes(i.id));
  return { edit: r.edit, bounds: boundsOf(placed.flatMap((i) => corners(contentBox(i, CANVAS)!, readTransform(i.parameters.transform), CANVAS))) };
}

describe("alignment", () => {
  const turned = picture("a", { transform: { translate: { x: 0.7, y: 0.6 }, rotate: 30, scale: { x: 0.5, y: 0.5 }, anchor: { x: 0.5, y: 0.5 } } });
  it.each<[PlacementAction, "minX" | "maxX" | "minY" | "maxY" | "cx" | "cy", number]>([
    ["left", "minX", 0],
    ["right", "maxX", 200],
    ["center-x", "cx", 100],
    ["top", "minY", 0],
    ["bottom", "maxY", 100],
    ["center-y", "cy", 50],
  ])("%s puts the rotated box's edge on the canvas", (action, edge, at) => {
    const { bounds: b, edit } = boundsAfter([turned], action, ["a"]);
    const value = edge === "cx" ? (b.minX + b.maxX) / 2 : edge === "cy" ? (b.minY + b.maxY) / 2 : b[edge];
    expect(value).toBeCloseTo(at, 9);
    expect(edit.label).toMatch(/canvas$/);
    // Only the action's axis is written.
    const t = readTransform((edit.items[0] as EffectItem).parameters.transform);
    if (["left", "right", "center-x"].includes(action)) expect(t.translate.y).toBe(0.6);
    else expect(t.translate.x).toBe(0.7);
    // Aligning again changes nothing.
    expect(runPlacement(doc(edit.items, ["a"]), action).result).toBe("unchanged");
  });

  it("moves two layers together, keeping their distance", () => {
    const items = [picture("a", { transform: { translate: { x: 0.2, y: 0.5 }, rotate: 0, scale: { x: 0.2, y: 0.2 }, anchor: { x: 0.5, y: 0.5 } } }), picture("b", { transform: { translate: { x: 0.4, y: 0.3 }, rotate: 0, scale: { x: 0.2, y: 0.2 }, anchor: { x: 0.5, y: 0.5 } } })];
    const { bounds, edit } = boundsAfter(items, "center-x", ["a", "b"]);
    expect((bounds.minX + bounds.maxX) / 2).toBeCloseTo(100, 9);
    const [a, b] = edit.items.map((i) => readTransform((i as EffectItem).parameters.transform));
    expect(b.translate.x - a.translate.x).toBeCloseTo(0.2, 12);
    expect([a.translate.y, b.translate.y]).toEqual([0.5, 0.3]);
  });
});

describe("fit to canvas", () => {
  it("scales a narrow picture to the canvas height and centres it; a second fit fills", () => {
    const narrow = picture("a", { transform: { translate: { x: 0.3, y: 0.4 }, rotate: 0, scale: { x: 0.5, y: 0.5 }, anchor: { x: 0.2, y: 0.8 } } });
    const first = boundsAfter([narrow], "fit", ["a"]);
    expect(first.edit.label).toBe("Fit to canvas");
    [first.bounds.minX, first.bounds.minY, first.bounds.maxX, first.bounds.maxY].forEach((v, i) => expect(v).toBeCloseTo([50, 0, 150, 100][i], 9));
    const second = boundsAfter(first.edit.items, "fit", ["a"]);
    [second.bounds.minX, second.bounds.minY, second.bounds.maxX, second.bounds.maxY].forEach((v, i) => expect(v).toBeCloseTo([0, -50, 200, 150][i], 6));
  });

  it("fits a mirrored Free Transform by its drawn box", () => {
    const ft = effect("f", "translate", { flipHorizontal: true, transform: { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 0.5, y: 0.5 }, anchor: { x: 0, y: 0 } } });
    const { bounds } = boundsAfter([picture("base", {}, { locked: true }), ft], "fit", ["f"]);
    expect([bounds.maxX - bounds.minX, bounds.maxY - bounds.minY]).toEqual([200, 100]);
  });
});

describe("availability", () => {
  const group = (id: string, children: StackItem[], extra: Partial<GroupItem> = {}): GroupItem => ({
    kind: "group", id, name: id, enabled: true, order: 0, blendMode: "normal", opacity: 1, children, collapsed: false, selfContained: false, resolutionSource: "auto", ...extra,
  });
  it.each<[string, StackItem[], string[], PlacementAction, string | null, object?]>([
    ["nothing selected", [picture("a")], [], "left", "Select a layer to align."],
    ["a locked layer", [picture("a", {}, { locked: true })], ["a"], "left", "Unlock every selected layer to align."],
    ["a hidden layer", [picture("a", {}, { enabled: false })], ["a"], "top", "Enable every selected layer to align."],
    ["a layer in a locked group", [group("g", [picture("a")], { locked: true })], ["a"], "left", "Unlock every selected layer and its group to align."],
    ["a colour effect", [effect("c", "colour")], ["c"], "left", "Every selected layer must support canvas alignment."],
    ["Free Transform with another layer", [picture("a"), effect("f", "translate")], ["a", "f"], "left", "Select Free Transform on its own; it transforms the preceding composition."],
    ["a picture without its size", [picture("a", { assetWidth: 0 })], ["a"], "left", "Load media before aligning."],
    ["a skewed Free Transform", [effect("f", "translate", { skewX: 5 })], ["f"], "left", "Reset skew and perspective before aligning Free Transform."],
    ["a layer below a crop", [picture("a"), effect("c", "crop")], ["a"], "left", "A downstream layer changes this coordinate space."],
    ["a layer above a crop", [effect("c", "crop"), picture("a")], ["a"], "left", "Alignment requires layers in the canvas coordinate space."],
    ["a fit below a crop", [picture("a"), effect("c", "crop")], ["a"], "fit", "A downstream layer changes this coordinate space."],
    ["an open drag", [picture("a")], ["a"], "left", "Finish the current edit before aligning.", { editOpen: true }],
    ["a view mode", [picture("a")], ["a"], "left", "Exit Solo or View Up To before aligning to the canvas.", { viewMode: "solo" }],
    ["playback, overriding the rest", [picture("a", {}, { locked: true })], ["a"], "left", "Pause playback before aligning.", { playing: true }],
    ["a keyframed x position", [picture("a")], ["a"], "left", "Edit animated position in the timeline before aligning this axis.", { animatedPaths: () => ["transform.translate.x"] }],
    ["a keyframed y position still allows horizontal alignment", [picture("a")], ["a"], "right", null, { animatedPaths: () => ["transform.translate.y"] }],
    ["a keyframed whole transform stops a fit", [picture("a")], ["a"], "fit", "Edit animated position and size in the timeline before fitting.", { animatedPaths: () => ["transform"] }],
    ["a locked layer, for a fit", [picture("a", {}, { locked: true })], ["a"], "fit", "Unlock every selected layer to fit."],
  ])("%s", (_, items, selected, action, reason, context = {}) => {
    expect(placementState(doc(items, selected), action, context).reason).toBe(reason);
  });
});
