// Portal pairs on the page: where a new pair goes, its colour and letter, and the rules that keep
// a pair whole and in order through removal, moves, grouping, duplication, copy and paste; the
// form the render commands read; the automation method.
import { describe, expect, it } from "vitest";
import { copyLayers, pasteLayers } from "../src/document/layer_clipboard";
import * as ops from "../src/document/layer_ops";
import { addPortalPair, portalLetter, updatePortal, PORTAL_COLORS } from "../src/document/portal_ops";
import { copyWithFreshIds, findItem, maskContainer, portalPairValid, walkAll, type EffectItem, type GroupItem, type Items, type PortalItem, type StackItem } from "../src/document/tree";
import { planRender } from "../src/render/plan";
import { upstreamHash } from "../src/render/upstream_hash";
import { documentFromImage, stackItems, type EditorDocument } from "../src/stores/document";
import { pageMethodHost } from "./page_method_host";

const fx = (id: string, extra: Partial<EffectItem> = {}): EffectItem => ({
  kind: "effect", id, name: id, type: "data_corruption", enabled: true, order: 0, parameters: {}, blendMode: "normal", opacity: 1, ...extra,
});
const group = (id: string, children: StackItem[]): GroupItem => ({
  kind: "group", id, name: id, enabled: true, order: 0, blendMode: "normal", opacity: 1, children, collapsed: false, selfContained: false, resolutionSource: "auto",
});
const end = (id: string, role: "input" | "output", pairId = "pair"): PortalItem => ({
  kind: "portal", id, name: id, enabled: true, order: 0, role, pairId, colorId: "sage", ...(role === "output" ? { blendMode: "normal", opacity: 1 } : {}),
});
function renumbered(items: readonly StackItem[]): Items {
  return items.map((item, order) => ({ ...item, order, ...(item.kind === "group" ? { children: renumbered(item.children) } : {}) }) as StackItem);
}
function doc(items: StackItem[], selected: string[] = []): EditorDocument {
  return { ...documentFromImage("/p.png", 64, 48), items: renumbered(items), selectedEffectIds: selected, selectedEffectId: selected[0] ?? null };
}
// The tree as ids, nested lists for groups.
const shape = (items: Items): unknown[] => items.map((i) => (i.kind === "group" ? { [i.id]: shape(i.children) } : i.id));
let n = 0;
const mint = (prefix: string) => `${prefix}-n${++n}`;
const portals = (items: Items) => {
  const out: PortalItem[] = [];
  walkAll(items, (item) => item.kind === "portal" && out.push(item));
  return out;
};
// a, then the pair's input and output, then b.
const paired = (selected: string[] = []) => doc([fx("a"), end("in", "input"), fx("mid"), end("out", "output"), fx("b")], selected);

describe("adding a portal pair", () => {
  it.each<[string, EditorDocument, unknown[]]>([
    ["above the selected item", doc([fx("a"), fx("b")], ["a"]), ["a", "IN", "OUT", "b"]],
    ["inside the selected item's group", doc([group("g", [fx("a")]), fx("b")], ["a"]), [{ g: ["a", "IN", "OUT"] }, "b"]],
    ["on top without a selection", doc([fx("a")]), ["a", "IN", "OUT"]],
  ])("goes %s, the output selected, as one step", (_, state, expected) => {
    const change = addPortalPair(state, mint)!;
    const [input, output] = portals(change.items);
    const named = (items: Items): unknown[] =>
      items.map((i) => (i.kind === "group" ? { [i.id]: named(i.children) } : i.id === input.id ? "IN" : i.id === output.id ? "OUT" : i.id));
    expect(named(change.items)).toEqual(expected);
    expect([change.label, change.selectedEffectIds, change.selectedEffectId]).toEqual(["Added portal split", [output.id], output.id]);
    expect(input).toEqual({ kind: "portal", id: input.id, name: "Portal A Input", enabled: true, order: input.order, role: "input", pairId: input.pairId, colorId: "sage" });
    expect(output).toMatchObject({ name: "Portal A Output", role: "output", pairId: input.pairId, colorId: "sage", blendMode: "normal", opacity: 1 });
    expect([input.id, output.id, input.pairId].map((id) => id.split("-n")[0])).toEqual(["portal-input", "portal-output", "portal-pair"]);
  });

  it("is not added into a mask folder or next to a mask member", () => {
    const host = fx("h", { mask: { id: "m", children: [fx("inside")], interpretation: "luminance", output: { semantic: "opacity" }, invert: false, disabled: false } });
    expect(addPortalPair(doc([host], [maskContainer("h")]), mint)).toBeNull();
    expect(addPortalPair(doc([host], ["inside"]), mint)).toBeNull();
  });

  it.each<[number, string, string]>([
    [0, "sage", "A"],
    [1, "slate", "B"],
    [11, "mauve", "L"],
    [12, "sage", "M"],
    [25, "slate", "Z"],
    [26, "amber", "27"],
  ])("with %i pairs already the next is %s, letter %s", (count, color, letter) => {
    const items = Array.from({ length: count }, (_, i) => end(`o${i}`, "output", `p${i}`));
    const output = portals(addPortalPair(doc(items), mint)!.items).at(-1)!;
    expect([output.colorId, output.name]).toEqual([color, `Portal ${letter} Output`]);
    expect(portalLetter(count)).toBe(letter);
    expect(PORTAL_COLORS).toHaveLength(12);
  });
});

describe("keeping a pair whole", () => {
  it.each<[string, (s: EditorDocument) => ops.Edit | null, unknown[], string]>([
    ["removing the input", (s) => ops.removeEffect(s, "in"), ["a", "mid", "b"], "Removed in pair"],
    ["removing the output", (s) => ops.removeEffect(s, "out"), ["a", "mid", "b"], "Removed out pair"],
    ["removing an end among others", (s) => ops.removeEffects(s, ["b", "out"]), ["a", "mid"], "Removed 3 effects"],
  ])("%s takes its partner", (_, change, expected, label) => {
    const e = change(paired(["in", "out"]))!;
    expect([shape(e.items), e.label, e.selectedEffectIds]).toEqual([expected, label, []]);
  });

  it.each<[string, (s: EditorDocument) => ops.Edit | null, unknown[] | null]>([
    ["the input below the output is refused", (s) => ops.moveItem(s, "in", null, 3), null],
    ["the output below the input is refused", (s) => ops.moveItem(s, "out", null, 0), null],
    ["the input further down stays allowed", (s) => ops.moveItem(s, "in", null, 0), ["in", "a", "mid", "out", "b"]],
    ["the output to the top stays allowed", (s) => ops.moveItem(s, "out", null, 4), ["a", "in", "mid", "b", "out"]],
    ["a group holding the output below the input is refused", (s) => ops.moveItem({ ...s, items: ops.createGroup(s, ["out"], "g")!.items }, "g", null, 0), null],
  ])("moving %s", (_, change, expected) => {
    const e = change(paired());
    expect(e === null ? null : shape(e.items)).toEqual(expected);
  });

  it("refuses an end moved into a group inside a mask, or one without its partner", () => {
    const mask = { id: "m", children: [group("mg", [])], interpretation: "luminance" as const, output: { semantic: "opacity" as const }, invert: false, disabled: false };
    const state = doc([fx("h", { mask }), end("in", "input"), end("out", "output")]);
    expect(ops.moveItem(state, "out", "mg", 0)).toBeNull();
    expect(ops.moveItem(doc([fx("a"), end("lone", "output"), fx("b")]), "lone", null, 2)).toBeNull();
  });

  it("refuses a group that would put the output before its input", () => {
    expect(ops.createGroup(paired(), ["a", "out"], "g")).toBeNull();
    expect(shape(ops.createGroup(paired(), ["in", "out"], "g")!.items)).toEqual(["a", { g: ["in", "out"] }, "mid", "b"]);
  });

  it("duplicating the output duplicates both ends into one new valid pair, selected", () => {
    const e = ops.duplicateEffect(paired(), "out", mint)!;
    const ends = portals(e.items);
    const copies = ends.filter((p) => p.pairId !== "pair");
    expect(copies.map((p) => p.role)).toEqual(["input", "output"]);
    expect(new Set(copies.map((p) => p.pairId)).size).toBe(1);
    expect([portalPairValid(e.items, "pair"), portalPairValid(e.items, copies[0].pairId)]).toEqual([true, true]);
    expect([e.selectedEffectIds, e.label]).toEqual([copies.map((p) => p.id), "Duplicated 2 effects"]);
  });

  it("copies a group holding both ends as one new pair, and an end alone as a pair of its own", () => {
    const both = copyWithFreshIds(group("g", [end("in", "input"), end("out", "output")]), mint, new Map()) as GroupItem;
    const [i, o] = both.children as PortalItem[];
    expect([i.pairId === o.pairId, i.pairId !== "pair"]).toEqual([true, true]);
    const ids = new Map<string, string>();
    const alone = copyWithFreshIds(end("out", "output"), mint, ids) as PortalItem;
    expect([alone.pairId !== "pair", ids.get("pair")]).toEqual([true, alone.pairId]);
  });

  it("copies the partner with a copied end, so the pasted pair is whole", () => {
    const clip = copyLayers(paired(["out"]))!;
    expect(clip.items.map((i) => i.id)).toEqual(["in", "out"]);
    const pasted = pasteLayers(paired(), clip, "b", mint)!;
    const copies = portals(pasted.doc.items).filter((p) => p.pairId !== "pair");
    expect(copies.length === 2 && portalPairValid(pasted.doc.items, copies[0].pairId)).toBe(true);
  });
});

describe("changing one end", () => {
  it.each<[string, string, Parameters<typeof updatePortal>[2], string | null, string | null]>([
    ["renaming", "in", { name: "Keep" }, 'Renamed portal to "Keep"', "rename::in"],
    ["hiding", "in", { enabled: false }, "Disabled in", null],
    ["the output's blend", "out", { blendMode: "screen" }, "Set out blend mode to screen", null],
    ["the output's opacity", "out", { opacity: 0.5 }, "Changed out opacity to 0.50", "param::out::opacity"],
    ["an input's blend (it has none)", "in", { blendMode: "screen" }, null, null],
  ])("%s", (_, id, patch, label, key) => {
    const e = updatePortal(paired(), id, patch);
    expect(e && [e.label, e.coalesceKey]).toEqual(label === null ? null : [label, key]);
  });

  it("renames and toggles through the layer panel's own edits", () => {
    expect(ops.renameItem(paired(), "out", "Back")!.label).toBe('Renamed portal to "Back"');
    expect(ops.toggleEffect(paired(), "out")!.label).toBe("Disabled out");
  });
});

describe("portals in the render request", () => {
  it("sends each end as the backend reads it, the input without composite fields", () => {
    const [input, output] = stackItems(paired().items).filter((i) => (i as { kind: string }).kind === "portal");
    expect(input).toEqual({ kind: "portal", id: "in", name: "in", enabled: true, order: 1, role: "input", pairId: "pair", colorId: "sage" });
    expect(output).toMatchObject({ kind: "portal", role: "output", blendMode: "normal", opacity: 1 });
  });

  it("patches an effect's parameters across a pair, and renders whole when a pair changes", () => {
    const last = { items: paired().items, scale: 1, generation: 3 };
    const tuned = ops.setParameter(paired(), "mid", "plane", 2)!.items;
    expect(planRender(last, tuned, 1)).toMatchObject({ kind: "patch", changes: [{ layerId: "mid" }] });
    const moved = ops.moveItem(paired(), "in", null, 0)!.items;
    expect(planRender(last, moved, 1)).toEqual({ kind: "full", reason: "shape-changed" });
    expect(planRender(last, ops.toggleEffect(paired(), "out")!.items, 1)).toEqual({ kind: "full", reason: "shape-changed" });
  });

  it("gives the layer above a pair another upstream hash when the pair changes", () => {
    const before = upstreamHash(paired().items, "b", null);
    const hidden = ops.toggleEffect(paired(), "in")!.items;
    expect(before).not.toBeNull();
    expect(upstreamHash(hidden, "b", null)).not.toBe(before);
  });
});

describe("add_portal_pair", () => {
  it("adds a pair above the selection as one undo step and answers the selection", async () => {
    const f = pageMethodHost({ width: 64, height: 48, animated: false });
    f.editor.dispatch({ ...ops.addEffect(f.editor.document, { type: "data_corruption", label: "Glitch", parameters: {} }, "fx"), coalesceKey: null });
    const { selectedIds } = (await f.call("add_portal_pair", {})) as { selectedIds: string[] };
    const items = f.editor.document.items;
    expect(items.map((i) => (i.kind === "portal" ? i.role : i.id))).toEqual(["fx", "input", "output"]);
    expect([selectedIds, f.editor.$historyState.get().undoLabel]).toEqual([[items[2].id], "Added portal split"]);
    f.editor.undo();
    expect(findItem(f.editor.document.items, selectedIds[0])).toBeUndefined();
  });

  it("gives a composite change to the output of a pair and none to its input", async () => {
    const f = pageMethodHost({ width: 64, height: 48, animated: false });
    const { selectedIds } = (await f.call("add_portal_pair", {})) as { selectedIds: string[] };
    const input = f.editor.document.items[0];
    await f.call("update_layer_composite", { ids: [input.id, selectedIds[0]], opacity: 0.25, blendMode: "screen" });
    const [i, o] = f.editor.document.items;
    expect([i.blendMode, i.opacity, o.blendMode, o.opacity]).toEqual([undefined, undefined, "screen", 0.25]);
  });

  it("refuses a selection inside a mask before changing anything", async () => {
    const f = pageMethodHost({ width: 64, height: 48, animated: false });
    const host = fx("h", { mask: { id: "m", children: [], interpretation: "luminance", output: { semantic: "opacity" }, invert: false, disabled: false } });
    f.editor.dispatch({ ...ops.edit(f.editor.document, [host], "set up", null, [maskContainer("h")]), coalesceKey: null });
    await expect(f.call("add_portal_pair", {})).rejects.toMatch(/inside a mask/);
    expect(f.editor.document.items).toHaveLength(1);
  });
});
