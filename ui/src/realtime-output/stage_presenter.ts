// The output stage's presenter: WebGL2 where the probe passes, drawing the frame into a canvas
// of the frame's size laid over the letterboxed rectangle, and the 2D canvas otherwise, or for
// a Display P3 frame where the WebGL2 drawing buffer cannot be tagged Display P3. On Linux the
// engine shows a buffer's bytes as sRGB whatever its tag, so Display P3 frames are converted.
import { choosePresenterKind, createWebglPresenter, probeWebgl2, type Webgl2Probe, type WebglPresenter } from "../render/webgl_presenter";
import { CANVAS2D_PRESENTER, CanvasPresenter } from "./canvas_presenter";
import { fitFrame, type OutputFrame } from "./frame_wire";
import { isLinux } from "../platform";
import type { Presenter } from "./output_session";

export const WEBGL_PRESENTER = "webgl";

export class StagePresenter implements Presenter {
  private readonly flat: CanvasPresenter;
  private readonly webgl: WebglPresenter | null;
  private kind: string;

  constructor(
    private readonly stage: HTMLCanvasElement,
    private readonly probe: Webgl2Probe = probeWebgl2(),
    private readonly convertDisplayP3: boolean = isLinux(),
  ) {
    this.flat = new CanvasPresenter(stage);
    let webgl: WebglPresenter | null = null;
    if (probe.available) {
      const canvas = document.createElement("canvas");
      canvas.className = "output-stage-webgl";
      canvas.dataset.testid = "output-stage-webgl";
      canvas.hidden = true;
      stage.after(canvas);
      webgl = createWebglPresenter(canvas, { convertDisplayP3 });
      if (!webgl) canvas.remove();
    }
    this.webgl = webgl;
    this.kind = webgl ? WEBGL_PRESENTER : CANVAS2D_PRESENTER;
  }

  // The presenter the last frame went through ("webgl" before any frame where it can be used).
  get name(): string {
    return this.kind;
  }

  resize(): void {
    this.flat.resize();
  }

  present(frame: OutputFrame): void {
    const space = frame.displayP3 ? "display-p3" : "srgb";
    const kind = this.webgl ? choosePresenterKind(this.probe.available, space, this.probe.colorSpaceConfigurable || this.convertDisplayP3) : "2d";
    if (kind === "2d" || !this.webgl) {
      this.kind = CANVAS2D_PRESENTER;
      if (this.webgl) this.webgl.canvas.hidden = true;
      this.flat.present(frame);
      return;
    }
    const canvas = this.webgl.canvas;
    // Assigning a canvas's size, even the same one, reallocates its drawing buffer, and a
    // repainted stage is composited again: each frame touches only what changed.
    if (canvas.width !== frame.width) canvas.width = frame.width;
    if (canvas.height !== frame.height) canvas.height = frame.height;
    const at = fitFrame(frame.width, frame.height, this.stage.clientWidth, this.stage.clientHeight);
    const place = { left: `${at.x}px`, top: `${at.y}px`, width: `${at.width}px`, height: `${at.height}px` };
    for (const [key, value] of Object.entries(place))
      if (canvas.style.getPropertyValue(key) !== value) canvas.style.setProperty(key, value);
    if (this.kind !== WEBGL_PRESENTER || canvas.hidden) {
      this.kind = WEBGL_PRESENTER;
      canvas.hidden = false;
      this.flat.clear();
    }
    if (!this.webgl.paintBorrowed({ width: frame.width, height: frame.height, data: frame.pixels, colorSpace: space }))
      throw new Error("the WebGL2 context is lost");
  }

  clear(): void {
    this.webgl?.clear();
    if (this.webgl) this.webgl.canvas.hidden = true;
    this.flat.clear();
  }
}
