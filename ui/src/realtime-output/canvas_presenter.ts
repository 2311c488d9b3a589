// Draws Canvas Output frames with the 2D canvas: the frame goes into a canvas of its own size,
// which is then drawn scaled onto the stage over black. Display P3 frames are tagged as such so
// the engine converts them for the sRGB stage.
import { fitFrame, type OutputFrame } from "./frame_wire";

export const CANVAS2D_PRESENTER = "canvas2d";

export class CanvasPresenter {
  readonly name = CANVAS2D_PRESENTER;
  private readonly stage: CanvasRenderingContext2D;
  private readonly frameCanvas = document.createElement("canvas");
  private readonly frameContext: CanvasRenderingContext2D;

  constructor(private readonly canvas: HTMLCanvasElement) {
    const stage = canvas.getContext("2d", { alpha: false });
    const frame = this.frameCanvas.getContext("2d");
    if (!stage || !frame) throw new Error("realtime output canvas is unavailable");
    this.stage = stage;
    this.frameContext = frame;
  }

  // Matches the stage's backing store to its size on screen, in device pixels.
  resize(): void {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(this.canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(this.canvas.clientHeight * ratio));
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
  }

  present(frame: OutputFrame): void {
    this.resize();
    if (this.frameCanvas.width !== frame.width || this.frameCanvas.height !== frame.height) {
      this.frameCanvas.width = frame.width;
      this.frameCanvas.height = frame.height;
    }
    const settings: ImageDataSettings = { colorSpace: frame.displayP3 ? "display-p3" : "srgb" };
    this.frameContext.putImageData(new ImageData(frame.pixels, frame.width, frame.height, settings), 0, 0);
    this.clear();
    const at = fitFrame(frame.width, frame.height, this.canvas.width, this.canvas.height);
    this.stage.imageSmoothingQuality = "high";
    this.stage.drawImage(this.frameCanvas, at.x, at.y, at.width, at.height);
  }

  clear(): void {
    this.stage.fillStyle = "#000";
    this.stage.fillRect(0, 0, this.canvas.width, this.canvas.height);
  }
}
