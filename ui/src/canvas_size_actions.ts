// Applying the canvas size dialog: the backend extends or crops the canvas image and sets its
// background, then the whole change becomes one history step "Canvas Size".
import { createLogger, errorText, invoke } from "./bridge";
import { canvasSizeChange, type CanvasSizeState } from "./canvas/canvas_size";
import { clearNotice, raiseNotice } from "./notices";
import type { Services } from "./services";

const log = createLogger("quorvane::ui::canvas");

// Resolves to the error text shown in the dialog, or null when it may close.
export async function applyCanvasSize(s: Services, state: CanvasSizeState): Promise<string | null> {
  const before = s.editor.document;
  const change = canvasSizeChange(state, before.canvasBackground);
  if (change === null) return null;
  try {
    if (change.resize) await invoke("resize_canvas_extend", { ...change.resize });
    if (change.background) await invoke("set_canvas_background", { color: change.background.color });
  } catch (error) {
    const text = errorText(error);
    log.error("canvas size failed", { error: text });
    raiseNotice({ severity: "error", title: "Couldn't resize canvas: " + text, dedupeKey: "canvas-size", target: "quorvane::ui::canvas" });
    return text;
  }
  clearNotice("canvas-size");
  const canvas = change.resize ? { ...before.canvas, width: change.resize.width, height: change.resize.height } : before.canvas;
  const background = change.background ? (state.background === "solid" ? state.backgroundColor : null) : before.canvasBackground;
  s.render.forget();
  s.editor.commit({ ...before, canvas, canvasBackground: background }, "Canvas Size");
  return null;
}
