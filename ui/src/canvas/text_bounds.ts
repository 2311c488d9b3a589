// The text blocks' sizes as the renderer measured them: the backend sends "quorvane:text-bounds"
// after each render of a text layer, with the settings it laid out as a fingerprint. A layer's
// frame uses the measurement while the fingerprint still matches its settings (scaled when only
// the font size changed); otherwise the estimate of text_box.ts.
import { atom } from "nanostores";
import { listen, type Json } from "../bridge";
import { walkAll, type Items } from "../document/tree";

export interface TextBounds {
  widthNorm: number;
  heightNorm: number;
  baselineNorm: number;
  hasMeasurement: boolean;
  paramsFingerprint: string;
}

export type TextBoundsMap = { readonly [effectId: string]: TextBounds };

export const $textBounds = atom<TextBoundsMap>({});

const finite = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

// One event's record, or null when it names no layer.
export function readTextBounds(payload: unknown): [string, TextBounds] | null {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return null;
  const p = payload as { [key: string]: unknown };
  if (typeof p.effectId !== "string" || p.effectId === "") return null;
  return [
    p.effectId,
    {
      widthNorm: Math.max(0, finite(p.contentWidthNorm)),
      heightNorm: Math.max(0, finite(p.contentHeightNorm)),
      baselineNorm: Math.min(1, Math.max(0, finite(p.baselineNorm))),
      hasMeasurement: p.hasMeasurement === true,
      paramsFingerprint: typeof p.paramsFingerprint === "string" ? p.paramsFingerprint : "",
    },
  ];
}

// The bounds of layers still somewhere in the stack (masks included); the same map when none went.
export function keepTextBounds(bounds: TextBoundsMap, items: Items): TextBoundsMap {
  const ids = new Set<string>();
  walkAll(items, (item) => ids.add(item.id));
  const kept = Object.entries(bounds).filter(([id]) => ids.has(id));
  return kept.length === Object.keys(bounds).length ? bounds : Object.fromEntries(kept);
}

// Starts storing the events; the stack's changes drop the bounds of layers that left it.
export function listenForTextBounds(subscribeStack: (cb: (items: Items) => void) => () => void): () => void {
  const stopEvents = listen<unknown>("quorvane:text-bounds", (payload) => {
    const read = readTextBounds(payload);
    if (read) $textBounds.set({ ...$textBounds.get(), [read[0]]: read[1] });
  });
  const stopStack = subscribeStack((items) => {
    const kept = keepTextBounds($textBounds.get(), items);
    if (kept !== $textBounds.get()) $textBounds.set(kept);
  });
  return () => {
    stopEvents();
    stopStack();
  };
}

type Params = { readonly [key: string]: Json };
const text = (v: Json | undefined, fallback: string) => (typeof v === "string" ? v : fallback);
const flag = (v: Json | undefined) => (v === true ? "1" : "0");
// The renderer reads these as 32-bit floats and prints four decimals.
const f32 = (v: Json | undefined, fallback: number) => Math.fround(finite(v, fallback)).toFixed(4);
const u32 = (v: Json | undefined, fallback: number) => String(typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.trunc(v) : fallback);

// The renderer's fingerprint of the settings that shape the block, with its defaults, in three
// pieces: what comes before the font size, the size, and what follows it (the text may hold tabs
// itself, so the joined text cannot be split back).
function fingerprintParts(p: Params): [string, string, string] {
  const before = [text(p.text, ""), text(p.fontFamily, "")].join("\t");
  const after = [
    text(p.fontSizeUnit, "px"),
    f32(p.tracking, 0),
    flag(p.italic),
    u32(p.weight, 400),
    f32(p.lineHeight, 1.2),
    text(p.letterCase, "none"),
    text(p.textAlign, "left"),
    flag(p.underline),
    flag(p.strikethrough),
    f32(p.baselineShift, 0),
  ].join("\t");
  return [before, f32(p.fontSizePx, 64), after];
}

export const textFingerprint = (p: Params): string => fingerprintParts(p).join("\t");

// The measured block in canvas pixels for these settings: as measured when the fingerprint is
// theirs, scaled by the size ratio when only the font size differs, else null.
export function measuredTextSize(p: Params, bounds: TextBounds | undefined, canvas: { width: number; height: number }): { w: number; h: number } | null {
  if (!bounds?.hasMeasurement || bounds.widthNorm <= 0 || bounds.heightNorm <= 0) return null;
  const w = bounds.widthNorm * canvas.width;
  const h = bounds.heightNorm * canvas.height;
  const [before, size, after] = fingerprintParts(p);
  const then = bounds.paramsFingerprint;
  if (!then.startsWith(before + "\t") || !then.endsWith("\t" + after)) return null;
  const thenSize = Number(then.slice(before.length + 1, then.length - after.length - 1));
  const k = Number(size) / thenSize;
  return Number.isFinite(k) && k > 0 ? { w: w * k, h: h * k } : null;
}
