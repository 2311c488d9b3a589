// The document model: tree operations, layer edits with their history labels, the history with
// its coalescing and limit, and the choice between a whole render and a parameter patch.
import { describe, expect, it } from "vitest";
import { atom } from "nanostores";
import { DocumentEditor } from "../src/document/editor";
import { History, HISTORY_LIMIT } from "../src/document/history";
import * as ops from "../src/document/layer_ops";
import { findItem, newId, type EffectItem, type GroupItem, type Items, type StackItem } from "../src/document/tree";
import { planRender, type LastRender } from "../src/render/plan";
import { documentFromImage, withBaseImageLayer, type EditorDocument } from "../src/stores/document";

const fx = (id: string, extra: Partial<EffectItem> = {}): EffectItem => ({
  kind: "effect",
  id,
  name: `Effect ${id}`,
  type: "data_corruption",
  enabled: true,
  order: 0,
  parameters: { effectType: "bit_plane", plane: 7 },
  blendMode: "normal",
  opacity: 1,
  ...extra,
});
const group = (id: string, children: StackItem[]): GroupItem => ({
  kind: "group",
  id,
  name: `Group ${id}`,
  enabled: true,
  order: 0,
  blendMode: "normal",
  opacity: 1,
  children,
  collapsed: false,
  selfContained: false,
  resolutionSource: "auto",
});

const ASSET = { assetId: "asset-sha256-00", filename: "a.png", mime: "image/png", width: 8, height: 8 };

// A document with a locked base image and the given items above it, orders renumbered.
function doc(items: StackItem[] = [], selected: string[] = []): EditorDocument {
  const base = withBaseImageLayer(documentFromImage("/p/a.png", 1920, 1080), ASSET, "base");
  return { ...base, items: renumbered([...base.items, ...items]), selectedEffectIds: selected, selectedEffectId: selected[0] ?? null };
}
function renumbered(items: Items): Items {
  return items.map((item, order) => ({ ...item, order, ...(item.kind === "group" ? { children: renumbered(item.children) } : {}) }) as StackItem);
}
// The tree as ids, nested lists for groups; every order equals its index.
function shape(items: Items): unknown[] {
  return items.map((item, index) => {
    expect(item.order).toBe(index);
    return item.kind === "group" ? { [item.id]: shape(item.children) } : item.id;
  });
}
let counter = 0;
const mint = (prefix: string) => `${prefix}-copy${++counter}`;

describe("layer edits", () => {
  const three = () => doc([fx("a"), fx("b"), fx("c")]);
  it.each<[string, () => ops.Edit | null, unknown[], string, string | null]>([
    ["add on top with nothing selected", () => ops.addEffect(three(), { type: "t", label: "New", parameters: {} }, "n"), ["base", "a", "b", "c", "n"], "Added New effect", null],
    ["add right above the selection", () => ops.addEffect(doc([fx("a"), fx("b")], ["a"]), { type: "t", label: "New", parameters: {} }, "n"), ["base", "a", "n", "b"], "Added New effect", null],
    ["add above the selected base layer", () => ops.addEffect(doc([fx("a")], ["base"]), { type: "t", label: "New", parameters: {} }, "n"), ["base", "n", "a"], "Added New effect", null],
    ["remove", () => ops.removeEffect(three(), "b"), ["base", "a", "c"], "Removed Effect b effect", null],
    ["remove several", () => ops.removeEffects(three(), ["a", "c", "base"]), ["base", "b"], "Removed 2 effects", null],
    ["force-remove the locked base", () => ops.removeEffect(three(), "base", true), ["a", "b", "c"], "Removed Base Image effect", null],
    ["duplicate above the original", () => ops.duplicateEffect(three(), "a", mint), ["base", "a", expect.stringMatching(/^data_corruption-copy/), "b", "c"], "Duplicated Effect a effect", null],
    ["reorder to the top", () => ops.moveItem(three(), "a", null, 3), ["base", "b", "c", "a"], 'Reordered Effect a in root', null],
    ["reorder never below the locked base", () => ops.moveItem(three(), "c", null, 0), ["base", "c", "a", "b"], "Reordered Effect c in root", null],
    ["move into a group", () => ops.moveItem(doc([fx("a"), group("g", [fx("b")])]), "a", "g", 1), ["base", { g: ["b", "a"] }], 'Moved Effect a from root to "Group g"', null],
    ["move out of a group", () => ops.moveItem(doc([group("g", [fx("b")])]), "b", null, 2), ["base", { g: [] }, "b"], 'Moved Effect b from "Group g" to root', null],
    ["hide", () => ops.toggleEffect(three(), "b"), ["base", "a", "b", "c"], "Disabled Effect b", null],
    ["hide several", () => ops.setEffectsEnabled(three(), ["a", "b"], false), ["base", "a", "b", "c"], "Disabled 2 layers", null],
    ["lock", () => ops.setLockedForItem(three(), "a", true), ["base", "a", "b", "c"], "Locked Effect a", null],
    ["unlock", () => ops.setLockedForItem(three(), "base", false), ["base", "a", "b", "c"], "Unlocked Base Image", null],
    ["rename", () => ops.renameItem(three(), "a", "  Sky  "), ["base", "a", "b", "c"], 'Renamed effect to "Sky"', "rename::a"],
    ["rename a group", () => ops.renameItem(doc([group("g", [])]), "g", "Top"), ["base", { g: [] }], 'Renamed group to "Top"', "group-field::g::name"],
    ["group where the first one was", () => ops.createGroup(three(), ["c", "a"], "g"), ["base", { g: ["a", "c"] }, "b"], "Grouped 2 effects", null],
    ["group a member with its own group only once", () => ops.createGroup(doc([group("h", [fx("a")]), fx("b")]), ["a", "h"], "g"), ["base", { g: [{ h: ["a"] }] }, "b"], "Grouped 1 effect", null],
    ["ungroup in place", () => ops.ungroup(doc([fx("a"), group("g", [fx("b"), fx("c")]), fx("d")]), "g"), ["base", "a", "b", "c", "d"], 'Ungrouped "Group g"', null],
    ["change one parameter", () => ops.setParameter(three(), "b", "plane", 3), ["base", "a", "b", "c"], "Changed Effect b: plane to 3", "param::b::plane"],
    ["change the opacity", () => ops.updateEffect(three(), "b", { opacity: 0.25 }), ["base", "a", "b", "c"], "Changed Effect b opacity to 0.25", "param::b::opacity"],
  ])("%s", (_, run, expected, label, key) => {
    const edit = run()!;
    expect(edit).not.toBeNull();
    expect(shape(edit.items)).toEqual(expected);
    expect(edit.label).toBe(label);
    expect(edit.coalesceKey).toBe(key);
  });

  it.each<[string, () => ops.Edit | null]>([
    ["removing a locked layer", () => ops.removeEffect(doc([fx("a")]), "base")],
    ["removing a missing id", () => ops.removeEffect(doc([fx("a")]), "zz")],
    ["moving to the index it has", () => ops.moveItem(doc([fx("a"), fx("b")]), "b", null, 2)],
    ["moving a locked layer", () => ops.moveItem(doc([fx("a")]), "base", null, 1)],
    ["moving a group into its own child", () => ops.moveItem(doc([group("g", [group("h", [])])]), "g", "h", 0)],
    ["hiding the locked base layer", () => ops.toggleEffect(doc([fx("a")]), "base")],
    ["an empty name", () => ops.renameItem(doc([fx("a")]), "a", "   ")],
    ["an unchanged parameter", () => ops.setParameter(doc([fx("a")]), "a", "plane", 7)],
    ["ungrouping an effect", () => ops.ungroup(doc([fx("a")]), "a")],
  ])("changes nothing for %s", (_, run) => {
    expect(run()).toBeNull();
  });

  it("leave the old stack as it was and share every untouched item", () => {
    const before = doc([fx("a"), group("g", [fx("b"), fx("c")])]);
    const frozen = JSON.stringify(before);
    const after = ops.setParameter(before, "c", "plane", 1)!;
    expect(JSON.stringify(before)).toBe(frozen);
    expect(after.items[1]).toBe(before.items[1]); // effect a
    const [g0, g1] = [before.items[2] as GroupItem, after.items[2] as GroupItem];
    expect(g1).not.toBe(g0);
    expect(g1.children[0]).toBe(g0.children[0]); // effect b
  });

  it("select what an edit makes and drop what it removes", () => {
    const d = doc([fx("a"), fx("b")], ["a", "b"]);
    expect(ops.removeEffect(d, "a")).toMatchObject({ selectedEffectIds: ["b"], selectedEffectId: "b" });
    const grouped = doc([group("g", [fx("b"), fx("c")])], ["g"]);
    expect(ops.ungroup(grouped, "g")).toMatchObject({ selectedEffectIds: ["b", "c"], selectedEffectId: "b" });
    const dup = ops.duplicateEffect(d, "b", mint)!;
    expect(dup.selectedEffectIds).toEqual([dup.items[3].id]);
  });

  it("mint fresh ids for a copied group and everything in it", () => {
    const d = doc([group("g", [fx("a"), group("h", [fx("b")])])]);
    const copy = ops.duplicateEffect(d, "g", mint)!;
    const ids: string[] = [];
    const collect = (items: Items) => items.forEach((i) => (ids.push(i.id), i.kind === "group" && collect(i.children)));
    collect(copy.items);
    expect(new Set(ids).size).toBe(ids.length);
    expect(findItem(copy.items, "a")).toBeDefined();
  });

  it("make ids of a prefix, the time and nine base-36 characters", () => {
    expect(newId("group", 1700000000000, () => 0.999)).toBe("group-1700000000000-zzzzzzzzz");
    expect(newId("data_corruption")).toMatch(/^data_corruption-\d{13}-[0-9a-z]{9}$/);
  });
});

describe("history", () => {
  it("keeps at most the last hundred steps", () => {
    const h = new History<number>();
    h.initialize(0);
    for (let i = 1; i <= HISTORY_LIMIT + 1; i++) h.capture(i, `edit ${i}`);
    expect(h.undoStack).toHaveLength(HISTORY_LIMIT);
    while (h.canUndo()) h.undo();
    expect(h.current!.snapshot).toBe(1); // the initial state is out of reach
  });

  it("coalesces a run of one key into one step, and a new edit after undo empties redo", () => {
    const h = new History<string>();
    h.initialize("start");
    h.capture("other", "other");
    for (const v of ["m1", "m2", "m3"]) h.capture(v, "move", "param::x::plane");
    expect(h.undo()!.snapshot).toBe("other");
    expect(h.redoStack).toHaveLength(1);
    h.capture("new", "new", "param::x::other");
    expect(h.redoStack).toHaveLength(0);
    expect(h.undo()!.snapshot).toBe("other");
    // An edit with the restored entry's key replaces it and keeps the redo stack.
    h.capture("other2", "again", null);
    expect(h.current!.snapshot).toBe("other2");
  });

  it("refuses undo and redo while a gesture is open", () => {
    const h = new History<number>();
    h.initialize(0);
    h.capture(1, "one");
    const close = h.openModalEdit("Move layer");
    expect(h.undo()).toBeNull();
    close();
    close(); // closes once
    expect(h.modalEditDepth).toBe(0);
    expect(h.undo()!.snapshot).toBe(0);
  });

  it("undoes 500 steps in time that does not grow with the history", () => {
    // Each step moves one entry between the two stacks: the stacks are never copied and the
    // snapshot handed back is the very object recorded, so no step touches the others.
    const h = new History<{ n: number }>();
    const snapshots = Array.from({ length: 501 }, (_, n) => ({ n }));
    h.initialize(snapshots[0]);
    for (let i = 1; i <= 500; i++) h.capture(snapshots[i], "step");
    const { undoStack, redoStack } = h;
    let at = 500;
    while (h.undo()) expect(h.current!.snapshot).toBe(snapshots[--at]);
    expect(at).toBe(500 - HISTORY_LIMIT);
    while (h.redo()) expect(h.current!.snapshot).toBe(snapshots[++at]);
    expect(at).toBe(500);
    expect(h.undoStack).toBe(undoStack);
    expect(h.redoStack).toBe(redoStack);
  });
});

describe("document editor", () => {
  function editor() {
    const $doc = atom(doc([fx("a"), fx("b")]));
    const changes: string[] = [];
    let dirtied = 0;
    const e = new DocumentEditor($doc, { changed: (_, why) => changes.push(why), becameDirty: () => dirtied++ }, {
      trace() {},
      debug() {},
      info() {},
      warn() {},
      error() {},
    });
    e.reset($doc.get());
    return { e, changes, dirtied: () => dirtied };
  }

  it.each<[string, (d: EditorDocument) => ops.Edit | null]>([
    ["add", (d) => ops.addEffect(d, { type: "t", label: "T", parameters: {} }, "n")],
    ["remove", (d) => ops.removeEffect(d, "a")],
    ["duplicate", (d) => ops.duplicateEffect(d, "a", mint)],
    ["reorder", (d) => ops.moveItem(d, "a", null, 2)],
    ["hide", (d) => ops.toggleEffect(d, "a")],
    ["lock", (d) => ops.setLockedForItem(d, "a", true)],
    ["rename", (d) => ops.renameItem(d, "a", "Renamed")],
    ["group", (d) => ops.createGroup(d, ["a", "b"], "g")],
    ["parameter", (d) => ops.setParameter(d, "a", "plane", 2)],
    ["unit", (d) => ops.changeParameterUnit(d, "a", "plane", "px", "min", "%", d.canvas)],
  ])("undoes and redoes a %s exactly", (_, change) => {
    const { e, changes } = editor();
    const before = e.document;
    expect(e.dispatch(change(before))).toBe(true);
    const after = e.document;
    expect(e.undo()).toBe(true);
    expect(e.document.items).toBe(before.items);
    expect(e.redo()).toBe(true);
    expect(e.document.items).toBe(after.items);
    expect(changes).toEqual(["edit", "undo", "redo"]);
  });

  it("makes a slider drag one step and tells the backend of the first change only", () => {
    const { e, dirtied } = editor();
    for (const plane of [6, 5, 4, 3]) e.dispatch(ops.setParameter(e.document, "a", "plane", plane));
    expect(e.history.undoStack).toHaveLength(1);
    expect(dirtied()).toBe(1);
    e.undo();
    expect((findItem(e.document.items, "a") as EffectItem).parameters.plane).toBe(7);
    expect(e.$historyState.get()).toEqual({ canUndo: false, canRedo: true, undoLabel: null, redoLabel: "Changed Effect a: plane to 3" });
  });

  it("keeps the live selection through undo where it still exists", () => {
    const { e } = editor();
    e.dispatch(ops.setParameter(e.document, "a", "plane", 1));
    e.select(ops.selectionOf(e.document, "b"));
    e.undo();
    expect(e.document.selectedEffectIds).toEqual(["b"]);
    e.dispatch(ops.addEffect(e.document, { type: "t", label: "T", parameters: {} }, "n"));
    e.undo(); // the new layer is gone with the live selection: the snapshot's selection holds
    expect(e.document.selectedEffectIds).toEqual([]);
  });
});

describe("planRender", () => {
  const base = doc([fx("l0"), fx("l1"), group("g", [fx("l2"), fx("l3")]), fx("l4")]);
  const last: LastRender = { items: base.items, scale: 1, generation: 7 };
  const edit = (count: number) => {
    let d: EditorDocument = base;
    for (let i = 0; i < count; i++) d = { ...d, ...ops.setParameter(d, `l${i}`, "plane", i)! };
    return d.items;
  };

  it.each([
    ["nothing rendered yet", null, edit(1), 1, "no-previous"],
    ["a frame without a mirror generation", { ...last, generation: 0 }, edit(1), 1, "no-previous"],
    ["another scale", last, edit(1), 0.5, "scale-changed"],
    ["an added layer", last, ops.addEffect(base, { type: "t", label: "T", parameters: {} }, "n").items, 1, "shape-changed"],
    ["a reordered layer", last, ops.moveItem(base, "l0", null, 3)!.items, 1, "shape-changed"],
    ["a layer moved into a group", last, ops.moveItem(base, "l4", "g", 0)!.items, 1, "shape-changed"],
    ["a switched-off layer", last, ops.toggleEffect(base, "l3")!.items, 1, "shape-changed"],
    ["a new opacity", last, ops.updateEffect(base, "l0", { opacity: 0.5 })!.items, 1, "shape-changed"],
    ["equal parameters in new objects", last, renumbered(base.items.map((l) => (l.kind === "effect" ? { ...l, parameters: { ...l.parameters } } : l))), 1, "no-change"],
    ["five changed layers", last, edit(5), 1, "multi-effect"],
  ] as const)("renders the whole stack for %s", (_, previous, items, scale, reason) => {
    expect(planRender(previous, items, scale)).toEqual({ kind: "full", reason });
  });

  it("patches up to four changed layers, in groups too, against the last generation", () => {
    const plan = planRender(last, edit(4), 1);
    expect(plan.kind).toBe("patch");
    if (plan.kind !== "patch") return;
    expect(plan.expectedGeneration).toBe(7);
    expect(plan.changes.map((c) => [c.layerId, (c.params as { plane: number }).plane])).toEqual([
      ["l0", 0],
      ["l1", 1],
      ["l2", 2],
      ["l3", 3],
    ]);
  });
});
