// The Canvas Output stage in a plain browser: `window.qvStage` presents a frame through the
// presenter the page would choose (or one chosen for a given probe) and reads back what was drawn.
import "../../src/realtime-output/realtime-output.css";
import { probeWebgl2, type Webgl2Probe } from "../../src/render/webgl_presenter";
import { StagePresenter } from "../../src/realtime-output/stage_presenter";

const stage = document.querySelector<HTMLCanvasElement>(".output-stage")!;

// A 4 x 2 frame: its first row red, green, blue, white (in Display P3, the sRGB primaries' P3
// values); its second row transparent black.
function frame(displayP3: boolean) {
  const pixels = new Uint8ClampedArray(4 * 2 * 4);
  if (displayP3) pixels.set([234, 51, 35, 255, 117, 251, 76, 255, 0, 0, 245, 255, 255, 255, 255, 255]);
  else pixels.set([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255]);
  return { width: 4, height: 2, displayP3, sequence: 1, pixels };
}

const stagePage = {
  probe: () => probeWebgl2(),
  // The presenter's name after one frame, and for WebGL2 the frame read back from its canvas
  // (rows from the top) with where the canvas lies on the stage.
  present(displayP3: boolean, probe?: Webgl2Probe, convertDisplayP3 = false) {
    for (const old of document.querySelectorAll(".output-stage-webgl")) old.remove();
    const presenter = new StagePresenter(stage, probe ?? probeWebgl2(), convertDisplayP3);
    presenter.present(frame(displayP3));
    const canvas = document.querySelector<HTMLCanvasElement>(".output-stage-webgl");
    if (presenter.name !== "webgl" || !canvas) return { name: presenter.name, pixels: null, rect: null };
    const gl = canvas.getContext("webgl2")!;
    const read = new Uint8Array(4 * 2 * 4);
    gl.readPixels(0, 0, 4, 2, gl.RGBA, gl.UNSIGNED_BYTE, read);
    // readPixels counts rows from the bottom.
    const rows = [...read.slice(16, 32), ...read.slice(0, 16)];
    const r = canvas.getBoundingClientRect();
    return { name: presenter.name, pixels: rows, rect: [r.left, r.top, r.width, r.height], hidden: canvas.hidden };
  },
};

declare global {
  interface Window {
    qvStage: typeof stagePage;
  }
}
window.qvStage = stagePage;
