// Drawing a rendered frame into a <canvas>. A canvas's colour space is fixed when its context is
// first made, so the view gives each colour space a canvas element of its own.
import { displayP3ToSrgb } from "./color";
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

// Draws the frame's pixels; a Display P3 frame on a canvas without P3 is converted to sRGB first,
// so its colours read on screen as they were meant.
export function drawFrame(canvas: HTMLCanvasElement, frame: DrawableFrame): void {
  const colorSpace = canvasColorSpace(frame);
  const pixels = frame.colorSpace === "display-p3" && colorSpace === "srgb" ? displayP3ToSrgb(frame.pixels) : frame.pixels;
  if (canvas.width !== frame.width) canvas.width = frame.width;
  if (canvas.height !== frame.height) canvas.height = frame.height;
  const context = canvas.getContext("2d", { colorSpace });
  if (!context) throw "the canvas has no 2D drawing context";
  context.putImageData(new ImageData(pixels, frame.width, frame.height, { colorSpace }), 0, 0);
}
