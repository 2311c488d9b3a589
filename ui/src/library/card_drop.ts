// Where a library card dropped on the layer stack goes: from the rows the panel shows (each with
// its rectangle), the pointer and the panel's display order. "Before" and "after" are in the
// container's own order (index 0 is the bottom of the stack).
import type { StackOrder } from "../document/tree";
export type { StackOrder };

export interface DropRow {
  id: string;
  // The row's item lives here, at `position`.
  container: string | null;
  position: number;
  // Groups and mask folders take a drop inside them: their own container and its length.
  inner?: { container: string; kind: "group" | "folder"; count: number };
  locked: boolean;
  top: number;
  height: number;
}

export interface DropArea {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface DropPlace {
  container: string | null;
  index: number;
  // What the indicator is drawn against: a row's upper or lower edge, inside a row, or the
  // bottom of the list.
  indicator: { rowId: string | null; edge: "top" | "bottom" | "inside" };
}

// How far below the lowest row a drop still counts as next to it.
const BELOW_SLACK = 4;

export function stackDropPlace(
  rows: readonly DropRow[],
  pointer: { x: number; y: number },
  area: DropArea,
  order: StackOrder,
  root: { count: number; baseLocked: boolean },
): DropPlace | null {
  const { x, y } = pointer;
  if (x < area.left || x > area.right || y < area.top || y > area.bottom) return null;
  const lowest = Math.max(-Infinity, ...rows.map((r) => r.top + r.height));
  const reversed = order === "bottom-to-top";
  if (rows.length === 0 || y > lowest + BELOW_SLACK) {
    const index = reversed ? (root.baseLocked && root.count > 0 ? 1 : 0) : root.count;
    return { container: null, index, indicator: { rowId: null, edge: "bottom" } };
  }
  let row = rows[0];
  let best = Infinity;
  for (const r of rows) {
    const d = y < r.top ? r.top - y : y > r.top + r.height ? y - r.top - r.height : 0;
    if (d < best) [row, best] = [r, d];
  }
  const rel = (y - row.top) / Math.max(1, row.height);
  if (row.inner && (row.inner.kind === "folder" || (rel >= 0.25 && rel <= 0.75))) {
    return { container: row.inner.container, index: reversed ? 0 : row.inner.count, indicator: { rowId: row.id, edge: "inside" } };
  }
  // The panel lists a container reversed for bottom-to-top, so "after" is drawn above the row.
  const after = row.locked || (reversed ? rel < 0.5 : rel >= 0.5);
  const edge = after === reversed ? "top" : "bottom";
  return { container: row.container, index: row.position + (after ? 1 : 0), indicator: { rowId: row.id, edge } };
}
