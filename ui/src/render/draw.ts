// Drawing a rendered frame into a <canvas>. A canvas's colour space is fixed when its context is
// first made, so the view gives each colour space a canvas element of its own.
import { displayP3ToSrgb } from "./color";
import type { ShownPart } from "../canvas/view";
import type { FrameColorSpace } from "./frame";

export interface DrawableFrame {
  width: number;
  height: number;
  colorSpace: FrameColorSpace;
  pixels: Uint8ClampedArray<ArrayBuffer>;
}

let p3Support: boolean | undefined;

// Whether this engine's 2D canvas keeps Display P3 pixels (WebKitGTK builds differ).
export function canvasSupportsDisplayP3(): boolean {
  if (p3Support !== undefined) return p3Support;
  try {
    const context = document.createElement("canvas").getContext("2d", { colorSpace: "display-p3" });
    p3Support = context?.getContextAttributes?.().colorSpace === "display-p3";
  } catch {
    p3Support = false;
  }
  return p3Support;
}

// The colour space a canvas gets for a frame: the frame's own where the engine has it.
export function canvasColorSpace(frame: { colorSpace: FrameColorSpace }): PredefinedColorSpace {
  return frame.colorSpace === "display-p3" && canvasSupportsDisplayP3() ? "display-p3" : "srgb";
}

// The frame's texel under the centre of each of `count` device pixels from `start`, of `whole`
// device pixels showing `texels`: the nearest filter, in integers so that no rounding of a
// product decides a column. As byte offsets: of a texel in its row (`step` 4), or of a row's
// start (`step` a row's bytes).
function nearest(start: number, count: number, whole: number, texels: number, step: number): Int32Array {
  const out = new Int32Array(count);
  for (let i = 0; i < count; i++) out[i] = Math.min(texels - 1, Math.floor(((2 * (start + i) + 1) * texels) / (2 * whole))) * step;
  return out;
}

// The shown part of the frame at its size on screen. Nobody scales the canvas after this: it is
// shown pixel for pixel, so the same frame gives the same screen wherever and however often it
// is drawn (the engine's own scalers chose columns differently from one paint to the next).
export function framePart(frame: DrawableFrame, part: ShownPart): Uint8ClampedArray<ArrayBuffer> {
  const { width, height, pixels } = frame;
  const { partWidth: w, partHeight: h } = part;
  if (part.width === width && part.height === height && w === width && h === height) return pixels;
  const out = new Uint8ClampedArray(w * h * 4);
  const rows = nearest(part.y, h, part.height, height, width * 4);
  const sameColumns = part.width === width;
  const columns = nearest(part.x, w, part.width, width, 4);
  for (let j = 0, o = 0; j < h; j++) {
    const row = rows[j];
    if (j > 0 && row === rows[j - 1]) out.copyWithin(o, o - w * 4, o);
    else if (sameColumns) out.set(pixels.subarray(row + part.x * 4, row + (part.x + w) * 4), o);
    else
      for (let i = 0, p = o; i < w; i++, p += 4) {
        const s = row + columns[i];
        out[p] = pixels[s];
        out[p + 1] = pixels[s + 1];
        out[p + 2] = pixels[s + 2];
        out[p + 3] = pixels[s + 3];
      }
    o += w * 4;
  }
  return out;
}

// Draws the shown part of the frame into a canvas of exactly that many device pixels, in main
// memory: putImageData into a GPU-backed canvas took 5–30 ms of a 960 × 540 frame on software
// GL, against about 1 ms. Only a canvas's first context chooses its backing store, so no other
// code may ask this canvas for one first. A Display P3 frame on a canvas without P3 is
// converted to sRGB, so its colours read on screen as they were meant.
export function drawFrame(canvas: HTMLCanvasElement, frame: DrawableFrame, part: ShownPart): void {
  const colorSpace = canvasColorSpace(frame);
  if (canvas.width !== part.partWidth) canvas.width = part.partWidth;
  if (canvas.height !== part.partHeight) canvas.height = part.partHeight;
  const context = canvas.getContext("2d", { colorSpace, willReadFrequently: true });
  if (!context) throw "the canvas has no 2D drawing context";
  if (part.partWidth === 0 || part.partHeight === 0) return; // nothing of the picture is in the view
  const shown = framePart(frame, part);
  const pixels = frame.colorSpace === "display-p3" && colorSpace === "srgb" ? displayP3ToSrgb(shown) : shown;
  context.putImageData(new ImageData(pixels, part.partWidth, part.partHeight, { colorSpace }), 0, 0);
}
