// The output window's diagnostics overlay: shown while the mode is not "off", its figures polled
// only while it is shown.
import { createLogger } from "../bridge";
import { pollOutputDiagnostics, subscribeOutputDiagnosticsMode, type OutputDiagnostics, type OutputDiagnosticsMode } from "../render/output_diagnostics";

const log = createLogger("quorvane::ui::realtime_output");
const MISSING = "—";

// The overlay's rows for a mode and the last polled figures.
export function diagnosticsRows(mode: OutputDiagnosticsMode, d: OutputDiagnostics | null): Array<[string, string]> {
  const num = (v: number | null | undefined, f: (v: number) => string) => (typeof v === "number" && Number.isFinite(v) ? f(v) : MISSING);
  const rows: Array<[string, string]> = [["Output FPS", num(d?.fps, (v) => v.toFixed(1))]];
  if (mode !== "detailed") return rows;
  const size = d?.size;
  rows.push(
    ["Frame interval", num(d?.frameIntervalMs, (v) => `${v.toFixed(1)} ms`)],
    ["Output size", size ? `${size[0]} × ${size[1]}` : MISSING],
    ["Skipped", num(d?.skippedFrames, String)],
    ["Present errors", num(d?.presentationErrors, String)],
  );
  return rows;
}

export function mountDiagnosticsOverlay(root: HTMLElement): () => void {
  const aside = document.createElement("aside");
  aside.className = "output-diagnostics";
  aside.dataset.testid = "output-diagnostics";
  aside.setAttribute("aria-label", "Output diagnostics");
  aside.hidden = true;
  root.append(aside);
  let mode: OutputDiagnosticsMode = "off";
  let last: OutputDiagnostics | null = null;
  let stopPoll: (() => void) | null = null;
  const draw = () => {
    aside.replaceChildren(
      ...diagnosticsRows(mode, last).map(([label, value]) => {
        const row = document.createElement("div");
        const name = document.createElement("span");
        const figure = document.createElement("span");
        name.textContent = label;
        figure.textContent = value;
        row.append(name, figure);
        return row;
      }),
    );
  };
  const stopMode = subscribeOutputDiagnosticsMode(
    (next) => {
      mode = next === "fps" || next === "detailed" ? next : "off";
      aside.hidden = mode === "off";
      log.info("output diagnostics mode", { mode });
      if (mode === "off") {
        stopPoll?.();
        stopPoll = null;
        last = null;
      } else {
        stopPoll ??= pollOutputDiagnostics((value) => {
          last = value;
          draw();
        });
      }
      draw();
    },
    (error) => log.warn("output diagnostics mode unavailable", { error }),
  );
  return () => {
    stopMode();
    stopPoll?.();
  };
}
