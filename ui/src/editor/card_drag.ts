// Dragging a library card onto the canvas or the layer stack. The pointer is followed on the
// window (the shell owns the webview's native drops, which bring files from other programs); the
// layers panel lends its rows while it is shown, so the drop place and its indicator come from
// what the user sees.
import { atom } from "nanostores";
import { stackDropPlace, type DropArea, type DropPlace, type DropRow, type StackOrder } from "../library/card_drop";

export interface StackGeometry {
  rows: DropRow[];
  area: DropArea;
  order: StackOrder;
  root: { count: number; baseLocked: boolean };
}

// Where the dragged card would go: a place in the stack, the canvas (on top of the root), or
// nowhere.
export type CardTarget = { kind: "stack"; place: DropPlace } | { kind: "canvas" } | null;

export interface CardDrag {
  label: string;
  // Stock media cards may go onto the stack; the other cards onto the canvas only.
  toStack: boolean;
  drop(target: { container: string | null; index: number } | null): void;
}

export const $cardDrag = atom<{ x: number; y: number; label: string; target: CardTarget } | null>(null);

let stackGeometry: (() => StackGeometry) | null = null;

export function lendStackGeometry(read: () => StackGeometry): () => void {
  stackGeometry = read;
  return () => {
    if (stackGeometry === read) stackGeometry = null;
  };
}

const THRESHOLD = 6;

function targetAt(card: CardDrag, x: number, y: number): CardTarget {
  const el = document.elementFromPoint(x, y) as HTMLElement | null;
  if (card.toStack && el?.closest('[data-testid="layers-panel"]') && stackGeometry) {
    const g = stackGeometry();
    const place = stackDropPlace(g.rows, { x, y }, g.area, g.order, g.root);
    return place ? { kind: "stack", place } : null;
  }
  return el?.closest('[data-testid="canvas-area"]') ? { kind: "canvas" } : null;
}

// Starts following a press on a card; a move past a few pixels makes it a drag, and releasing
// over a target drops it there. Escape abandons it.
export function startCardDrag(event: MouseEvent, card: CardDrag): void {
  if (event.button !== 0) return;
  const origin = { x: event.clientX, y: event.clientY };
  let moving = false;
  const end = () => {
    window.removeEventListener("mousemove", move);
    window.removeEventListener("mouseup", up);
    window.removeEventListener("keydown", key, true);
    $cardDrag.set(null);
  };
  const move = (e: MouseEvent) => {
    if (!moving && Math.hypot(e.clientX - origin.x, e.clientY - origin.y) < THRESHOLD) return;
    moving = true;
    $cardDrag.set({ x: e.clientX, y: e.clientY, label: card.label, target: targetAt(card, e.clientX, e.clientY) });
  };
  const up = (e: MouseEvent) => {
    const target = moving ? targetAt(card, e.clientX, e.clientY) : null;
    end();
    if (target?.kind === "canvas") card.drop(null);
    else if (target?.kind === "stack") card.drop({ container: target.place.container, index: target.place.index });
  };
  const key = (e: KeyboardEvent) => {
    if (e.key === "Escape") end();
  };
  window.addEventListener("mousemove", move);
  window.addEventListener("mouseup", up);
  window.addEventListener("keydown", key, true);
}
