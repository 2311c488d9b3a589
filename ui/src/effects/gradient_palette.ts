// The gradient palette control's choices and edits: a built-in palette by name, a palette the
// user saved ("user:<id>", its stops copied into the layer) or "custom" (the layer's own stops).
// Each edit is the parameters it sets and the history label it records.
import type { Json } from "../bridge";
import { checkedStops, type PaletteStop, type UserPalette } from "../settings/user_palettes";

export const USER_PALETTE = "user:";
export const MAX_STOPS = 8;
const BLACK_TO_WHITE: PaletteStop[] = [
  { position: 0, color: "#000000", alpha: 1 },
  { position: 1, color: "#ffffff", alpha: 1 },
];

export interface PaletteChoice {
  value: string;
  label: string;
  group: "Built-in" | "Saved" | "Custom";
}

export interface PaletteEdit {
  parameters: Record<string, Json>;
  label: string;
}

export function paletteChoices(builtIns: readonly { value: string; label: string }[], saved: readonly UserPalette[]): PaletteChoice[] {
  return [
    ...builtIns.filter((b) => b.value !== "custom").map((b) => ({ ...b, group: "Built-in" as const })),
    ...saved.map((p) => ({ value: USER_PALETTE + p.id, label: p.extracted ? `${p.name} (extracted)` : p.name, group: "Saved" as const })),
    { value: "custom", label: "Custom", group: "Custom" as const },
  ];
}

// The layer's own stops as the renderer reads them: at least two and sorted, else black to white.
export function ownStops(stops: Json | undefined): PaletteStop[] {
  try {
    return checkedStops(stops);
  } catch {
    return BLACK_TO_WHITE.map((s) => ({ ...s }));
  }
}

const stopsJson = (stops: readonly PaletteStop[]) => stops as unknown as Json;

export function choosePalette(value: string, builtIns: readonly { value: string; label: string }[], saved: readonly UserPalette[], stops: Json | undefined): PaletteEdit {
  if (value === "custom") return { parameters: { palette: "custom", stops: stopsJson(ownStops(stops)) }, label: "Forked gradient palette to custom" };
  if (value.startsWith(USER_PALETTE)) {
    const palette = saved.find((p) => USER_PALETTE + p.id === value);
    if (!palette) throw "This saved palette no longer exists.";
    return { parameters: { palette: value, stops: stopsJson(palette.stops) }, label: "Applied saved palette" };
  }
  const builtIn = builtIns.find((b) => b.value === value);
  if (!builtIn) throw `Unknown gradient palette: ${value}`;
  return { parameters: { palette: value }, label: `Picked gradient palette: ${builtIn.label}` };
}

// The stops mirrored end for end; the layer then keeps them as its own.
export function invertedGradient(stops: Json | undefined): PaletteEdit {
  const inverted = ownStops(stops)
    .map((s) => ({ ...s, position: 1 - s.position }))
    .reverse();
  return { parameters: { palette: "custom", stops: stopsJson(inverted) }, label: "Inverted gradient" };
}

// One stop's colour changed, a stop added midway along the widest gap, or one removed (the
// gradient keeps 2 to 8 stops); the stops then are the layer's own.
export type StopChange = { kind: "color"; index: number; color: string } | { kind: "add" } | { kind: "remove"; index: number };

export function editedStops(stops: Json | undefined, change: StopChange): PaletteEdit | null {
  const list = ownStops(stops);
  let next: PaletteStop[];
  if (change.kind === "color") {
    if (!list[change.index] || list[change.index].color === change.color.toLowerCase()) return null;
    next = list.map((s, i) => (i === change.index ? { ...s, color: change.color.toLowerCase() } : s));
  } else if (change.kind === "add") {
    if (list.length >= MAX_STOPS) return null;
    let gap = 0;
    for (let i = 1; i < list.length; i++) if (list[i].position - list[i - 1].position > list[gap + 1].position - list[gap].position) gap = i - 1;
    const [a, b] = [list[gap], list[gap + 1]];
    next = [...list.slice(0, gap + 1), { ...a, position: (a.position + b.position) / 2 }, ...list.slice(gap + 1)];
  } else {
    if (list.length <= 2 || !list[change.index]) return null;
    next = list.filter((_, i) => i !== change.index);
  }
  return { parameters: { palette: "custom", stops: stopsJson(checkedStops(next)) }, label: "Edited gradient stops" };
}

// Saving the shown stops as a new palette; the layer then names it.
export function savedPaletteEdit(palette: UserPalette): PaletteEdit {
  return { parameters: { palette: USER_PALETTE + palette.id, stops: stopsJson(palette.stops) }, label: "Applied saved palette" };
}
