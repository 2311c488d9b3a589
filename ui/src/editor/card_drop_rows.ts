// The layers panel's part in dropping library cards: it lends its shown rows (with their
// rectangles on screen) to the drag, and marks the row the indicator is drawn against.
import { useStore } from "@nanostores/preact";
import { useEffect } from "preact/hooks";
import { containerItems, maskContainer, type StackItem, type StackOrder } from "../document/tree";
import type { DropRow } from "../library/card_drop";
import type { EditorDocument } from "../stores/document";
import { $cardDrag, lendStackGeometry } from "./card_drag";

interface PanelRow {
  item: StackItem;
  container: string | null;
  folder?: true;
}

const rowKey = (row: PanelRow) => (row.folder ? maskContainer(row.item.id) : row.item.id);

function dropRows(doc: EditorDocument, rows: readonly PanelRow[], list: HTMLElement): DropRow[] {
  const shown = new Map([...list.querySelectorAll<HTMLElement>("[data-layer-id]")].map((el) => [el.dataset.layerId, el.getBoundingClientRect()]));
  return rows.flatMap((row) => {
    const rect = shown.get(rowKey(row));
    if (!rect) return [];
    const { item } = row;
    const position = (containerItems(doc.items, row.container) ?? []).findIndex((i) => i.id === item.id);
    const inner = row.folder
      ? { container: maskContainer(item.id), kind: "folder" as const, count: item.mask?.children.length ?? 0 }
      : item.kind === "group"
        ? { container: item.id, kind: "group" as const, count: item.children.length }
        : undefined;
    return [{ id: rowKey(row), container: row.container, position, inner, locked: !row.folder && item.locked === true, top: rect.top, height: rect.height }];
  });
}

// `panel` is the whole panel (the area a drop counts in); `rows` are listed in `order`.
export function useCardDropRows(panel: { current: HTMLElement | null }, doc: EditorDocument, rows: readonly PanelRow[], order: StackOrder): void {
  useEffect(
    () =>
      lendStackGeometry(() => {
        const el = panel.current;
        const r = el?.getBoundingClientRect() ?? { left: 0, top: 0, right: -1, bottom: -1 };
        return {
          rows: el ? dropRows(doc, rows, el) : [],
          area: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
          order,
          root: { count: doc.items.length, baseLocked: doc.items[0]?.locked === true },
        };
      }),
    [doc, rows, order],
  );
}

// The indicator's class for a row ("" when the drop is not against it), and for the list's end.
export function useCardDropEdge(): (row: PanelRow | null) => string {
  const drag = useStore($cardDrag);
  const ind = drag?.target?.kind === "stack" ? drag.target.place.indicator : null;
  return (row) => (ind && (row === null ? ind.rowId === null : ind.rowId === rowKey(row)) ? ` card-drop-${ind.edge}` : "");
}
