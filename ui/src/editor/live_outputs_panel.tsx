// The Properties panel's Live outputs: the Canvas Output window for a projector or a second
// screen, and the virtual camera that video apps read. Both work in Live mode only.
import { useStore } from "@nanostores/preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { createLogger } from "../bridge";
import { cameraView } from "../live/outputs";
import { setOutputDiagnosticsMode, useOutputDiagnosticsMode, type OutputDiagnosticsMode } from "../render/output_diagnostics";
import { raiseNotice } from "../notices";
import { services } from "../services";

const TARGET = "quorvane::ui::live-outputs";
const log = createLogger(TARGET);

function report(error: unknown, title: string): void {
  raiseNotice({ severity: "error", title, detail: error instanceof Error ? error.message : String(error), target: TARGET });
}

export function LiveOutputsSection() {
  const { canvas, camera } = services.outputs;
  const live = useStore(services.timeline.$previewMode) === "realtime";
  const state = useStore(canvas.$state);
  const status = useStore(camera.$status);
  const cameraError = useStore(camera.$error);
  const hidden = useStore(canvas.$hideEditorCanvas);
  const diagnostics = useOutputDiagnosticsMode();
  useEffect(() => {
    camera.watch(true);
    return () => camera.watch(false);
  }, [camera]);
  const view = cameraView(status, live);
  const open = state === "open" || state === "opening";
  const root = useRef<HTMLDivElement>(null);
  // Where the buttons are and what the window's state is, for the logs that end-to-end tests read.
  useLayoutEffect(() => {
    const controls = [...(root.current?.querySelectorAll("button, input") ?? [])].map((el) => {
      const r = el.getBoundingClientRect();
      const label = ((el instanceof HTMLInputElement ? el.closest("label") : el)?.textContent ?? "").trim();
      return { label, x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    });
    log.debug("live outputs shown", { state, running: status?.running ?? false, controls, innerHeight: window.innerHeight });
  }, [state, status?.running, live]);
  return (
    <div ref={root}>
      <section class="property-group" data-testid="canvas-output-section">
        <h3>Canvas Output</h3>
        <dl class="property-rows">
          <dt>Window</dt>
          <dd data-testid="canvas-output-state">{state === "open" ? "Open" : state === "opening" ? "Opening…" : state === "closing" ? "Closing…" : "Closed"}</dd>
        </dl>
        <button
          type="button"
          data-testid="canvas-output-toggle"
          disabled={!live || state === "opening" || state === "closing"}
          title={live ? "Show the Live canvas in a window of its own" : "Canvas Output works in Live mode"}
          onClick={() => void canvas.setEnabled(!open).catch((e) => report(e, "Couldn't change canvas output window"))}
        >
          {open ? "Close Canvas Output" : "Open Canvas Output"}
        </button>
        {live && (
          <label class="property-check">
            <input
              type="checkbox"
              data-testid="hide-editor-canvas"
              checked={hidden}
              disabled={state !== "open"}
              onChange={(e) => canvas.$hideEditorCanvas.set((e.currentTarget as HTMLInputElement).checked)}
            />
            Hide editor canvas
          </label>
        )}
        <label class="property-row">
          Diagnostics
          <select
            data-testid="output-diagnostics-mode"
            value={diagnostics.mode}
            disabled={!diagnostics.ready}
            title={diagnostics.error ?? "Figures shown over the Canvas Output picture"}
            onChange={(e) =>
              void setOutputDiagnosticsMode((e.currentTarget as HTMLSelectElement).value as OutputDiagnosticsMode).catch((error) =>
                report(error, "Couldn't change output diagnostics"),
              )
            }
          >
            <option value="off">Off</option>
            <option value="fps">FPS</option>
            <option value="detailed">Detailed</option>
          </select>
        </label>
      </section>
      <section class="property-group" data-testid="virtual-camera-section">
        <h3>Virtual camera</h3>
        <label class="property-check">
          <input
            type="checkbox"
            data-testid="camera-output"
            checked={status?.running ?? false}
            disabled={!view.switchEnabled}
            onChange={(e) => void camera.setEnabled((e.currentTarget as HTMLInputElement).checked).catch(() => undefined)}
          />
          Camera output
        </label>
        <p class="property-hint" data-testid="camera-message">{cameraError ?? view.message}</p>
        <button type="button" data-testid="camera-install" disabled={!view.buttonEnabled} onClick={() => void camera.install(view.button === "Uninstall camera")}>
          {view.button}
        </button>
      </section>
    </div>
  );
}
