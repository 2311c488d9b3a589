// The outpaint layer's geometry and generation key, as pure functions: the paddings a size mode
// asks of a source, the output size and where the source sits in it, and the key that tells a
// stored result is stale.
import type { Json } from "../bridge";
import { ASPECT_PRESETS } from "../canvas/canvas_size";

type Params = { readonly [key: string]: Json };

export interface Paddings {
  top: number;
  right: number;
  bottom: number;
  left: number;
}
const NONE: Paddings = { top: 0, right: 0, bottom: 0, left: 0 };

const num = (v: Json | undefined): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: Json | undefined): string | null => (typeof v === "string" ? v : null);

export const sizeModeOf = (p: Params): "padding" | "resolution" | "aspect" => (p.sizeMode === "resolution" || p.sizeMode === "aspect" ? p.sizeMode : "padding");

// The preset's width / height ratio on this source; null for freeform or an unknown preset.
function aspectRatio(preset: string, orientation: string, w: number, h: number): number | null {
  if (preset === "original") return w / h;
  const ratio = ASPECT_PRESETS.find((x) => x.id === preset)?.ratio;
  if (ratio === undefined) return null;
  return orientation === "portrait" ? 1 / ratio : ratio;
}

function targetSize(p: Params, w: number, h: number): { width: number; height: number } {
  if (sizeModeOf(p) === "resolution") return { width: Math.max(w, Math.round(num(p.targetWidth) ?? w)), height: Math.max(h, Math.round(num(p.targetHeight) ?? h)) };
  const r = aspectRatio(text(p.targetAspectPreset) ?? "16:9", text(p.targetAspectOrientation) ?? "landscape", w, h);
  if (r === null || r === w / h) return { width: w, height: h };
  return r > w / h ? { width: Math.round(h * r), height: h } : { width: w, height: Math.round(w / r) };
}

// Paddings as fractions of the source's width (left, right) and height (top, bottom).
export function outpaintPaddings(p: Params, w: number, h: number): Paddings {
  if (sizeModeOf(p) === "padding") return { top: num(p.paddingTop) ?? 0, right: num(p.paddingRight) ?? 0, bottom: num(p.paddingBottom) ?? 0, left: num(p.paddingLeft) ?? 0 };
  if (!(w > 0) || !(h > 0)) return NONE;
  const target = targetSize(p, w, h);
  const extraW = Math.max(0, target.width - w);
  const extraH = Math.max(0, target.height - h);
  const anchor = text(p.targetAnchor) ?? "cc";
  const split = (extra: number, side: string, first: string, last: string): [number, number] => (side === first ? [0, extra] : side === last ? [extra, 0] : [extra / 2, extra / 2]);
  const [left, right] = split(extraW, anchor[1] ?? "c", "l", "r");
  const [top, bottom] = split(extraH, anchor[0] ?? "c", "t", "b");
  return { top: top / h, right: right / w, bottom: bottom / h, left: left / w };
}

export const totalGrowth = (d: Paddings) => d.top + d.right + d.bottom + d.left;

// The output size and the source's place in it.
export function outpaintGeometry(w: number, h: number, d: Paddings) {
  return {
    width: Math.max(w, Math.round(w * (1 + d.left + d.right))),
    height: Math.max(h, Math.round(h * (1 + d.top + d.bottom))),
    offsetX: Math.round(w * d.left),
    offsetY: Math.round(h * d.top),
  };
}

export function outpaintKey(p: Params, upstreamHash: string): string {
  return JSON.stringify({
    upstreamHash,
    model: text(p.model),
    prompt: (text(p.prompt) ?? "").trim(),
    paddingTop: num(p.paddingTop),
    paddingRight: num(p.paddingRight),
    paddingBottom: num(p.paddingBottom),
    paddingLeft: num(p.paddingLeft),
    seed: num(p.seed),
    sizeMode: sizeModeOf(p),
    targetWidth: num(p.targetWidth),
    targetHeight: num(p.targetHeight),
    targetAspectPreset: text(p.targetAspectPreset),
    targetAspectOrientation: text(p.targetAspectOrientation),
    targetAnchor: text(p.targetAnchor),
  });
}

export interface PixelBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The smallest box holding every pixel whose alpha is above 0 (RGBA rows); null when none is.
export function alphaBounds(pixels: ArrayLike<number>, width: number, height: number): PixelBox | null {
  let minX = width, minY = height, maxX = -1, maxY = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (pixels[(y * width + x) * 4 + 3] === 0) continue;
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      maxY = y;
    }
  }
  return maxX < 0 ? null : { x: minX, y: minY, width: maxX - minX + 1, height: maxY - minY + 1 };
}

export function cropPixels(pixels: Uint8ClampedArray, width: number, box: PixelBox): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(box.width * box.height * 4);
  for (let y = 0; y < box.height; y++) {
    const from = ((box.y + y) * width + box.x) * 4;
    out.set(pixels.subarray(from, from + box.width * 4), y * box.width * 4);
  }
  return out;
}
