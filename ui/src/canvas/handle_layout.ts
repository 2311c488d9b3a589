// Where handles are drawn on the overlay (screen pixels): a handle that would cover one placed
// before it is set out in steps of 40 pixels in the first free direction, and handles that are
// set out, or drawn with a reference or an outline, stay inside the overlay's margin. The
// parameters keep the true place; the overlay joins the two with a dashed line.
import type { Size, Vec } from "./transform_geometry";

export const OVERLAP_PX = 38;
export const STEP_PX = 40;
export const MARGIN_PX = 18;

const D = Math.SQRT1_2;
// Right, down, left, up, then the diagonals.
const DIRECTIONS: readonly Vec[] = [
  { x: 1, y: 0 },
  { x: 0, y: 1 },
  { x: -1, y: 0 },
  { x: 0, y: -1 },
  { x: D, y: D },
  { x: -D, y: D },
  { x: -D, y: -D },
  { x: D, y: -D },
];

export interface HandleSpot {
  at: Vec; // the true place
  displaceable: boolean; // false for perspective corners, which are set out by their own rule
  keepInside: boolean; // drawn with a reference or an outline
}

export interface PlacedSpot {
  at: Vec; // where it is drawn
  displaced: boolean;
}

export function placeHandles(spots: readonly HandleSpot[], overlay: Size): PlacedSpot[] {
  // An overlay not measured yet (or too small for the margin) holds nothing in.
  const keep = (v: number, size: number) => (size > 2 * MARGIN_PX ? Math.min(size - MARGIN_PX, Math.max(MARGIN_PX, v)) : v);
  const inside = (p: Vec): Vec => ({ x: keep(p.x, overlay.width), y: keep(p.y, overlay.height) });
  const placed: Vec[] = [];
  const free = (p: Vec) => placed.every((q) => Math.hypot(p.x - q.x, p.y - q.y) >= OVERLAP_PX);
  return spots.map((spot) => {
    const own = spot.keepInside ? inside(spot.at) : spot.at;
    if (!spot.displaceable) return { at: own, displaced: false };
    let chosen = own;
    if (!free(own)) {
      search: for (let s = 1; s <= placed.length + 1; s++)
        for (const d of DIRECTIONS) {
          const c = inside({ x: spot.at.x + d.x * STEP_PX * s, y: spot.at.y + d.y * STEP_PX * s });
          if (free(c)) {
            chosen = c;
            break search;
          }
        }
    }
    placed.push(chosen);
    return { at: chosen, displaced: chosen !== own };
  });
}
