// The local preview of a running stroke: dabs painted straight into a transparent pixel buffer
// over the picture, before the backend's render arrives. Every mode paints as paint; the
// eraser paints white (its canvas is shown with difference blending).
import type { BrushDab } from "./brush";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// 1 inside the hard share k of the radius, 0 from the radius out, a smootherstep between.
export function previewCoverage(t: number, k: number): number {
  if (t <= 0 || t <= k) return 1;
  if (t >= 1) return 0;
  const u = (t - k) / (1 - k);
  return 1 - u * u * u * (u * (u * 6 - 15) + 10);
}

// Red, green, blue 0..255 and alpha 0..1; anything but six or eight digits is opaque white.
function previewColour(text: string): [number, number, number, number] {
  const digits = text.startsWith("#") ? text.slice(1) : text;
  if (!/^([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(digits)) return [255, 255, 255, 1];
  const at = (i: number) => parseInt(digits.slice(i, i + 2), 16);
  return [at(0), at(2), at(4), digits.length === 8 ? at(6) / 255 : 1];
}

// Paints one dab of on-screen radius `radius` (buffer pixels) into RGBA `pixels`; a pixel takes
// the dab only where its alpha is at least the pixel's. Answers the rectangle it touched.
export function paintPreviewDab(pixels: Uint8ClampedArray, width: number, height: number, dab: BrushDab, radius: number): Rect | null {
  const erase = dab.mode === "erase" || dab.mode === "eraser";
  const [r, g, b, colourAlpha] = erase ? [255, 255, 255, 1] : previewColour(dab.color);
  const a = erase ? dab.opacity : dab.opacity * colourAlpha;
  if (!(a > 0.000001) || !(radius > 0)) return null;
  const square = dab.shape === "square";
  const reach = square ? radius * Math.SQRT2 : radius;
  const cx = dab.x * width;
  const cy = dab.y * height;
  const x0 = Math.max(0, Math.floor(cx - reach));
  const y0 = Math.max(0, Math.floor(cy - reach));
  const x1 = Math.min(width - 1, Math.ceil(cx + reach));
  const y1 = Math.min(height - 1, Math.ceil(cy + reach));
  if (x1 < x0 || y1 < y0) return null;
  const angle = (dab.angle * Math.PI) / 180;
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  const hardness = Math.min(1, Math.max(0, dab.hardness));
  for (let y = y0; y <= y1; y++)
    for (let x = x0; x <= x1; x++) {
      const dx = x + 0.5 - cx;
      const dy = y + 0.5 - cy;
      const d = square ? Math.max(Math.abs(dx * cos + dy * sin), Math.abs(-dx * sin + dy * cos)) : Math.hypot(dx, dy);
      const alpha = Math.round(previewCoverage(d / radius, hardness) * a * 255);
      const i = (y * width + x) * 4;
      if (alpha === 0 || alpha < pixels[i + 3]) continue;
      pixels[i] = r;
      pixels[i + 1] = g;
      pixels[i + 2] = b;
      pixels[i + 3] = alpha;
    }
  return { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
}
