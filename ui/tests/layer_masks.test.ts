// Layer masks on the page: the tree reaches mask members like group members, the mask operations
// with their labels, a mask copied onto another layer with fresh ids, adding into a selected
// mask, a mask member's edit rendering whole, the stack the view modes ask for, and the quick
// mask's tint.
import { describe, expect, it } from "vitest";
import * as ops from "../src/document/layer_ops";
import * as masks from "../src/document/mask_ops";
import { copyWithFreshIds, effectiveLock, findItem, locateItem, removeItem, type EffectItem, type GroupItem, type MaskGroup, type StackItem } from "../src/document/tree";
import { planRender } from "../src/render/plan";
import { maskOwner, viewModeStack } from "../src/render/view_mode";
import { parseMaskBytes, tintPixels } from "../src/editor/quick_mask_overlay";

const fx = (id: string, extra: Partial<EffectItem> = {}): EffectItem => ({
  kind: "effect", id, name: id, type: "invert", enabled: true, order: 0, parameters: {}, blendMode: "normal", opacity: 1, ...extra,
});
const group = (id: string, children: StackItem[], extra: Partial<GroupItem> = {}): GroupItem => ({
  kind: "group", id, name: id, enabled: true, order: 0, blendMode: "normal", opacity: 1, children, collapsed: false, selfContained: false, resolutionSource: "auto", ...extra,
});
const mask = (id: string, children: StackItem[], extra: Partial<MaskGroup> = {}): MaskGroup => ({ ...masks.newMaskGroup(id), children, ...extra });
const state = (items: StackItem[], selected: string[] = []) => ({ items, selectedEffectIds: selected, selectedEffectId: selected[0] ?? null });
let n = 0;
const mint = (prefix: string) => `${prefix}-new${++n}`;

describe("the tree through masks", () => {
  // a (mask: m1, m2) inside group g, b at the root.
  const items = [group("g", [fx("a", { mask: mask("ma", [fx("m1"), fx("m2", { order: 1 })]) })]), fx("b", { order: 1 })];

  it("finds, locates, updates and removes a mask member in the host's mask container", () => {
    expect(findItem(items, "m2")?.id).toBe("m2");
    expect(locateItem(items, "m2")).toEqual({ container: "mask:a", index: 1 });
    const renamed = ops.renameItem(state(items), "m2", "Paint")!;
    expect(findItem(renamed.items, "m2")?.name).toBe("Paint");
    // Only the path to the change is copied.
    expect(renamed.items[1]).toBe(items[1]);
    const { items: left, removed } = removeItem(items, "m1");
    expect(removed?.id).toBe("m1");
    expect(findItem(left, "a")?.mask?.children.map((c) => [c.id, c.order])).toEqual([["m2", 0]]);
  });

  it("copies a masked layer with fresh ids for the mask and its members", () => {
    const ids = new Map<string, string>();
    const copy = copyWithFreshIds(items[0], mint, ids);
    const inner = (copy as GroupItem).children[0];
    expect(inner.mask?.id).not.toBe("ma");
    expect(inner.mask?.children.map((c) => c.id)).toEqual([ids.get("m1"), ids.get("m2")]);
    expect(ids.size).toBe(4);
  });

  it("lets a locked base layer's mask be painted, but not a member inside a locked group", () => {
    const base = fx("base", { locked: true, mask: mask("mb", [fx("paint")]) });
    expect(effectiveLock([base], "paint")).toBe(false);
    expect(effectiveLock([group("g", [base], { locked: true })], "paint")).toBe(true);
  });
});

describe("mask operations", () => {
  const host = () => fx("a", { mask: mask("ma", [fx("m1")]) });

  it("attaches an empty mask once and selects its folder; detaching removes it with its members", () => {
    const added = masks.attachMaskGroup(state([fx("a")], ["a"]), "a", "mask-1")!;
    expect(added.label).toBe("Added mask");
    expect(added.items[0].mask).toEqual({ id: "mask-1", children: [], interpretation: "luminance", output: { semantic: "opacity" }, invert: false, disabled: false });
    expect(added.selectedEffectIds).toEqual(["mask:a"]);
    expect(masks.attachMaskGroup(added, "a", "mask-2")).toBeNull();
    const removed = masks.detachMaskGroup(state([host()], ["m1"]), "a")!;
    expect(removed.label).toBe("Removed mask");
    expect(removed.items[0].mask).toBeUndefined();
    expect(removed.selectedEffectIds).toEqual([]);
    expect(masks.detachMaskGroup(removed, "a")).toBeNull();
  });

  it.each<[string, Partial<masks.MaskSettings>, string | null]>([
    ["invert", { invert: true }, "Inverted mask"],
    ["disable", { disabled: true }, "Disabled mask"],
    ["alpha", { interpretation: "alpha" }, "Mask interpretation → Alpha"],
    ["image source", { source: "image" }, "Mask source → Image"],
    ["two keys", { invert: true, source: "image" }, "Reset mask settings"],
    // The absent source is already transparent: nothing changes, nothing is recorded.
    ["the effective value", { source: "transparent", invert: false }, null],
  ])("updates the mask: %s", (_, patch, label) => {
    const out = masks.updateMaskGroup(state([host()]), "a", patch);
    expect(out?.label ?? null).toBe(label);
    if (out) expect(out.items[0].mask).toMatchObject(patch);
  });

  it("toggles back and forth with the opposite labels", () => {
    const once = masks.toggleMaskSetting(state([host()]), "a", "invert")!;
    const twice = masks.toggleMaskSetting(once, "a", "invert")!;
    expect([once.label, twice.label]).toEqual(["Inverted mask", "Un-inverted mask"]);
    expect(twice.items[0].mask?.invert).toBe(false);
  });

  it("copies a mask onto another layer with new ids, only onto one without a mask", () => {
    const s = state([host(), fx("b")]);
    const clip = masks.copyMaskGroup(s, "a");
    const pasted = masks.pasteMaskGroup(s, "b", clip, mint)!;
    expect(pasted.label).toBe("Pasted mask");
    const copy = pasted.items[1].mask!;
    expect(copy.id).not.toBe("ma");
    expect(copy.children).toHaveLength(1);
    expect(copy.children[0].id).not.toBe("m1");
    expect(pasted.items[0]).toBe(s.items[0]);
    expect(masks.pasteMaskGroup(pasted, "b", clip, mint)).toBeNull();
    expect(masks.pasteMaskGroup(s, "b", null, mint)).toBeNull();
  });

  it("converts a mask to a self-contained group directly below its host", () => {
    const out = masks.convertMaskToLayer(state([fx("x"), host()]), "a", "g1")!;
    expect(out.label).toBe("Converted mask to layer");
    expect(out.items.map((i) => i.id)).toEqual(["x", "g1", "a"]);
    expect(out.items[1]).toMatchObject({ name: "a — was mask", selfContained: true });
    expect(out.items[2].mask).toBeUndefined();
  });

  it("adds a new effect into the selected mask folder, at its end or its start, labelled for the mask", () => {
    const effect = { type: "brush", label: "Brush", parameters: {} };
    const end = ops.addEffect(state([host()], ["mask:a"]), effect, "new");
    expect(end.items[0].mask?.children.map((c) => c.id)).toEqual(["m1", "new"]);
    expect(end.label).toBe("Added Brush to mask");
    expect(end.selectedEffectIds).toEqual(["new"]);
    const start = ops.addEffect(state([host()], ["mask:a"]), effect, "new", true);
    expect(start.items[0].mask?.children.map((c) => c.id)).toEqual(["new", "m1"]);
    // Beside a selected member, in the same mask.
    const beside = ops.addEffect(state([host()], ["m1"]), effect, "new");
    expect(beside.items[0].mask?.children.map((c) => c.id)).toEqual(["m1", "new"]);
  });

  it("keeps a mask folder selected while its host has a mask", () => {
    expect(ops.selectionOf(state([host()]), "mask:a").selectedEffectIds).toEqual(["mask:a"]);
    expect(ops.selectionOf(state([fx("a")]), "mask:a").selectedEffectIds).toEqual([]);
  });

  it("turns a selection layer into the mask of the layer below it, its output a mask", () => {
    const picked = fx("sm", { type: "smart_mask", order: 1, parameters: { mode: "cutout", assetId: "matte" } });
    const moved = masks.selectionToMask(state([fx("base", { locked: true }), picked, fx("top", { order: 2 })], ["sm"]), "sm", "mask-sel")!;
    expect(moved.label).toBe("Selection to quick mask");
    expect(moved.items.map((i) => [i.id, i.order])).toEqual([["base", 0], ["top", 1]]);
    expect(moved.items[0].mask).toMatchObject({ id: "mask-sel", invert: false, disabled: false, interpretation: "luminance" });
    expect(moved.items[0].mask?.children).toMatchObject([{ id: "sm", order: 0, parameters: { mode: "mask", assetId: "matte" } }]);
    expect(moved.selectedEffectIds).toEqual(["mask:base"]);
    // Nothing below it, a layer below that already has a mask, or a layer that selects nothing.
    expect(masks.selectionToMask(state([picked]), "sm", "m")).toBeNull();
    expect(masks.selectionToMask(state([host(), picked]), "sm", "m")).toBeNull();
    expect(masks.selectionToMask(state([fx("base"), fx("inv", { order: 1 })]), "inv", "m")).toBeNull();
  });
});

describe("rendering a masked stack", () => {
  const paint = (strokes: number) => [fx("a", { mask: mask("ma", [fx("m1", { type: "brush", parameters: { strokes } })]) })];
  const last = (items: StackItem[]) => ({ items, scale: 0.5, generation: 3 });

  it("renders whole when a mask member changes or the mask's settings do, as the backend patches no mask member", () => {
    expect(planRender(last(paint(1)), paint(2), 0.5)).toEqual({ kind: "full", reason: "mask-member" });
    const inverted = masks.toggleMaskSetting(state(paint(1)), "a", "invert")!.items;
    expect(planRender(last(paint(1)), inverted, 0.5)).toMatchObject({ kind: "full", reason: "shape-changed" });
    expect(planRender(last([fx("a")]), paint(1), 0.5)).toMatchObject({ kind: "full", reason: "shape-changed" });
  });
});

describe("view modes", () => {
  // Root: a, group g (b, c), d.
  const items = () => [fx("a"), group("g", [fx("b"), fx("c", { order: 1 })], { order: 1 }), fx("d", { order: 2 })];
  const enabled = (list: readonly StackItem[]): string[] =>
    list.flatMap((i) => [...(i.enabled ? [i.id] : []), ...(i.kind === "group" ? enabled(i.children) : [])]);

  it.each<[string, "upTo" | "solo", string | null, string[]]>([
    ["up to a group member keeps what lies before it", "upTo", "b", ["a", "g", "b"]],
    ["up to the top keeps everything", "upTo", "d", ["a", "g", "b", "c", "d"]],
    ["solo keeps the anchor and the groups on its path", "solo", "c", ["g", "c"]],
    ["solo of a group keeps its own children", "solo", "g", ["g", "b", "c"]],
    ["without a selection the stack stays", "solo", null, ["a", "g", "b", "c", "d"]],
    ["an id that is gone leaves the stack", "upTo", "zz", ["a", "g", "b", "c", "d"]],
  ])("%s", (_, mode, selected, shown) => {
    expect(enabled(viewModeStack(items(), mode, selected))).toEqual(shown);
  });

  it("enables the anchor even when it is hidden, and anchors a mask selection on its host", () => {
    const list = [fx("a"), fx("b", { enabled: false, order: 1, mask: mask("mb", [fx("m")]) }), fx("c", { order: 2 })];
    expect(enabled(viewModeStack(list, "solo", "b"))).toEqual(["b"]);
    expect(enabled(viewModeStack(list, "upTo", "mask:b"))).toEqual(["a", "b"]);
    expect(enabled(viewModeStack(list, "upTo", "m"))).toEqual(["a", "b"]);
  });

  it("renders the innermost self-contained group on the path alone, as its own output", () => {
    const list = [fx("a"), group("g", [fx("b"), fx("c", { order: 1 })], { selfContained: true, enabled: false, order: 3 })];
    const out = viewModeStack(list, "upTo", "b");
    expect(out).toHaveLength(1);
    expect(out[0]).toMatchObject({ id: "g", enabled: true, order: 0, renderLocalOutput: true });
    expect(enabled(out)).toEqual(["g", "b"]);
  });

  it("finds the layer whose mask the quick mask shows", () => {
    const list = [fx("a", { mask: mask("ma", [fx("m")]) }), fx("b")];
    expect(["mask:a", "m", "a", "b", null].map((id) => maskOwner(list, id)?.id ?? null)).toEqual(["a", "a", "a", null, null]);
  });
});

describe("the quick mask's tint", () => {
  it("reads the mask's size from its header and shows nothing for a short answer", () => {
    const bytes = new Uint8Array([2, 0, 0, 0, 1, 0, 0, 0, 255, 0]);
    expect(parseMaskBytes(bytes)).toEqual({ width: 2, height: 1, mask: new Uint8Array([255, 0]) });
    expect(parseMaskBytes(bytes.subarray(0, 9))).toBeNull();
    expect(parseMaskBytes(new Uint8Array(8))).toBeNull();
  });

  it("leaves a kept pixel clear and tints a removed one red at half opacity", () => {
    expect([...tintPixels(new Uint8Array([255, 0, 128]))]).toEqual([255, 0, 0, 0, 255, 0, 0, 128, 255, 0, 0, 64]);
  });
});
