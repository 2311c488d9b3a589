// A text layer's box on the canvas before its transform: the renderer's measurement when it
// holds for these settings (text_bounds.ts), else estimated from its characters, font size and
// line height (there is no shaping on the page); placed so that the point its `anchor` names
// sits at the canvas centre: the renderer puts that point at `transform.translate` and scales and
// turns the block about it.
import type { Json } from "../bridge";
import { measuredTextSize, type TextBounds } from "./text_bounds";
import type { Box, Size } from "./transform_geometry";

// The share of the font size an average character advances; enough for a frame to grab.
const ADVANCE_PER_PX = 0.6;

const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

// The anchor texts the renderer knows, as fractions of the box; any other is the centre.
export function textAnchorPoint(anchor: Json | undefined): { x: number; y: number } {
  const a = typeof anchor === "string" ? anchor.replace("-", "") : "";
  const x = a.endsWith("left") ? 0 : a.endsWith("right") ? 1 : 0.5;
  const y = a.startsWith("top") ? 0 : a.startsWith("bottom") ? 1 : 0.5;
  return { x, y };
}

export function textContentBox(p: { readonly [key: string]: Json }, canvas: Size, bounds?: TextBounds): Box {
  const at = textAnchorPoint(p.anchor);
  const measured = measuredTextSize(p, bounds, canvas);
  if (measured) return { x: canvas.width / 2 - at.x * measured.w, y: canvas.height / 2 - at.y * measured.h, ...measured };
  const unit = p.fontSizeUnit;
  const size = Math.max(1, num(p.fontSizePx, 64) * (unit === "%" || unit === "percent" ? Math.min(canvas.width, canvas.height) / 100 : 1));
  const lines = (typeof p.text === "string" ? p.text : "").split("\n");
  const longest = Math.max(...lines.map((l) => [...l].length));
  const w = Math.max(size * 0.5, longest * (size * ADVANCE_PER_PX + num(p.tracking, 0)));
  const h = size * (1 + (lines.length - 1) * Math.max(num(p.lineHeight, 1.2), 0.1));
  return { x: canvas.width / 2 - at.x * w, y: canvas.height / 2 - at.y * h, w, h };
}
