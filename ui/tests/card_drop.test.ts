// Where a card dropped on the layer stack goes, from the rows shown, the pointer and the display
// order: a table of pointer positions over one small stack.
import { describe, expect, it } from "vitest";
import { stackDropPlace, type DropRow, type StackOrder } from "../src/library/card_drop";
import { freshPanelPage } from "./ai_panel_fixture";

// Shown top first (bottom-to-top order lists the root reversed): a group "g" at root index 2
// holding two layers, a layer at 1 with its mask folder, and the locked base at 0. Rows are 20 px.
const row = (id: string, top: number, container: string | null, position: number, extra: Partial<DropRow> = {}): DropRow => ({ id, container, position, locked: false, top, height: 20, ...extra });
const rows: DropRow[] = [
  row("g", 0, null, 2, { inner: { container: "g", kind: "group", count: 2 } }),
  row("g2", 20, "g", 1),
  row("g1", 40, "g", 0),
  row("fx", 60, null, 1),
  row("mask:fx", 80, null, 1, { inner: { container: "mask:fx", kind: "folder", count: 1 } }),
  row("base", 100, null, 0, { locked: true }),
];
const area = { left: 0, top: 0, right: 200, bottom: 300 };
const root = { count: 3, baseLocked: true };

describe("a card dropped on the layer stack", () => {
  it.each<[string, number, number, StackOrder, unknown]>([
    ["outside the panel: nothing", 250, 10, "bottom-to-top", null],
    ["upper half of a layer, shown reversed: above it", 10, 62, "bottom-to-top", { container: null, index: 2, indicator: { rowId: "fx", edge: "top" } }],
    ["lower half of a layer, shown reversed: below it", 10, 75, "bottom-to-top", { container: null, index: 1, indicator: { rowId: "fx", edge: "bottom" } }],
    ["upper half in top-to-bottom order: before it", 10, 62, "top-to-bottom", { container: null, index: 1, indicator: { rowId: "fx", edge: "top" } }],
    ["the middle of a group: inside, at its start", 10, 10, "bottom-to-top", { container: "g", index: 0, indicator: { rowId: "g", edge: "inside" } }],
    ["the middle of a group, top-to-bottom: inside, at its end", 10, 10, "top-to-bottom", { container: "g", index: 2, indicator: { rowId: "g", edge: "inside" } }],
    ["the top edge of a group: next to it", 10, 2, "bottom-to-top", { container: null, index: 3, indicator: { rowId: "g", edge: "top" } }],
    ["a mask folder, anywhere: inside", 10, 98, "bottom-to-top", { container: "mask:fx", index: 0, indicator: { rowId: "mask:fx", edge: "inside" } }],
    ["a locked row: after it, whatever the half", 10, 118, "bottom-to-top", { container: null, index: 1, indicator: { rowId: "base", edge: "top" } }],
    ["a layer inside a group", 10, 42, "bottom-to-top", { container: "g", index: 1, indicator: { rowId: "g1", edge: "top" } }],
    ["within 4 px below the last row: the nearest row", 10, 123, "bottom-to-top", { container: null, index: 1, indicator: { rowId: "base", edge: "top" } }],
    ["further below: the root's bottom, over the locked base", 10, 200, "bottom-to-top", { container: null, index: 1, indicator: { rowId: null, edge: "bottom" } }],
    ["further below, top-to-bottom: after the last", 10, 200, "top-to-bottom", { container: null, index: 3, indicator: { rowId: null, edge: "bottom" } }],
  ])("%s", (_, x, y, order, expected) => {
    expect(stackDropPlace(rows, { x, y }, area, order, root)).toEqual(expected);
  });

  it("goes to the bottom of an empty stack, or of one without a locked base", () => {
    expect(stackDropPlace([], { x: 5, y: 5 }, area, "bottom-to-top", { count: 0, baseLocked: false })).toMatchObject({ container: null, index: 0 });
    expect(stackDropPlace(rows, { x: 5, y: 200 }, area, "bottom-to-top", { count: 3, baseLocked: false })).toMatchObject({ container: null, index: 0 });
  });
});

describe("a row dragged in the layers panel", () => {
  const fx = (id: string, order: number) => ({ kind: "effect", id, name: id, type: "blur", enabled: true, order, blendMode: "normal", opacity: 1, parameters: {} });
  it.each([
    // Rows in the order shown; the result in the root's own order (index 0 the bottom).
    ["bottom-to-top", "a", "c", ["b", "c", "a"]],
    ["bottom-to-top", "c", "a", ["c", "a", "b"]],
    ["top-to-bottom", "c", "a", ["c", "a", "b"]],
    ["top-to-bottom", "a", "c", ["b", "c", "a"]],
  ] as const)("in %s order: %s dropped on %s lands where it was let go", async (order: StackOrder, dragged, onto, after) => {
    const { dropTarget, panelRows } = await import("../src/editor/panels");
    const { moveItem } = await import("../src/document/layer_ops");
    const { documentFromImage } = await import("../src/stores/document");
    const doc = { ...documentFromImage("/p.png", 8, 8), items: [fx("a", 0), fx("b", 1), fx("c", 2)] as never };
    const shown = panelRows(doc.items, order);
    expect(shown.map((r) => r.item.id)).toEqual(order === "bottom-to-top" ? ["c", "b", "a"] : ["a", "b", "c"]);
    const at = (id: string) => shown.findIndex((r) => r.item.id === id);
    const target = dropTarget(doc, shown, at(dragged), at(onto), order)!;
    expect(moveItem(doc, dragged, target.container, target.index)!.items.map((i) => i.id)).toEqual(after);
  });
});

describe("Select Layer Above and Below", () => {
  it.each([
    ["bottom-to-top", "b", ["c", "a"]],
    ["top-to-bottom", "b", ["a", "c"]],
  ] as const)("walk the rows as the panel shows them %s", async (order, from, [above, below]) => {
    freshPanelPage();
    const { services } = await import("../src/services");
    const { editorCommands } = await import("../src/commands/editor_commands");
    const { documentFromImage } = await import("../src/stores/document");
    const fx = (id: string, i: number) => ({ kind: "effect", id, name: id, type: "blur", enabled: true, order: i, blendMode: "normal", opacity: 1, parameters: {} });
    services.settings.set("layerStackOrder", order);
    const run = (id: string) => editorCommands(services, {} as never).find((c) => c.id === id)!.handler();
    const start = { ...documentFromImage("/p.png", 8, 8), items: [fx("a", 0), fx("b", 1), fx("c", 2)] as never, selectedEffectIds: [from], selectedEffectId: from };
    const selectedAfter = (id: string) => {
      services.editor.reset(start);
      run(id);
      return services.editor.document.selectedEffectId;
    };
    expect([selectedAfter("layers.selectAbove"), selectedAfter("layers.selectBelow")]).toEqual([above, below]);
  });
});
