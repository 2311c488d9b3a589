// Entry module of the Canvas Output page: a black stage showing the live frames the editor
// publishes, full screen from its button, F11, Alt+Enter or a double click.
import "./realtime-output.css";
import { createLogger, errorText, invoke } from "../bridge";
import { StagePresenter } from "./stage_presenter";
import { activationFromLocation, OutputSession } from "./output_session";
import { mountDiagnosticsOverlay } from "./diagnostics_overlay";
import { mountFullscreenControls, type FullscreenControls } from "./fullscreen_controls";

const log = createLogger("quorvane::ui::realtime_output");

// The window's answer is the new state; a refusal keeps the one it had.
function setFullscreen(next: boolean, controls: FullscreenControls): void {
  invoke<boolean>("set_realtime_output_fullscreen", { fullscreen: next })
    .then((now) => {
      log.info("Canvas Output fullscreen", { fullscreen: now });
      if (now) document.documentElement.dataset.fullscreen = "1";
      else delete document.documentElement.dataset.fullscreen;
      controls.show(now);
    })
    .catch((error) => log.warn("Failed to change canvas output fullscreen state", { error: errorText(error) }));
}

document.addEventListener("contextmenu", (event) => event.preventDefault());
const root = document.getElementById("root");
if (root) {
  const canvas = document.createElement("canvas");
  canvas.className = "output-stage";
  canvas.dataset.testid = "output-stage";
  canvas.setAttribute("aria-label", "Realtime canvas output");
  root.append(canvas);
  mountDiagnosticsOverlay(root);
  const controls: FullscreenControls = mountFullscreenControls(root, (next) => setFullscreen(next, controls));
  const presenter = new StagePresenter(canvas);
  presenter.resize();
  presenter.clear();
  window.addEventListener("resize", () => presenter.resize());
  log.info("Canvas Output presenter", { presenter: presenter.name });
  canvas.addEventListener("dblclick", () => setFullscreen(!document.documentElement.dataset.fullscreen, controls));
  const activation = activationFromLocation(location.search);
  if (activation === null) {
    log.error("Canvas Output activation generation is missing or invalid");
  } else {
    const session = new OutputSession(activation, presenter);
    window.addEventListener("pagehide", () => session.stop(), { once: true });
    // A page that could not start shows nothing more until it is reloaded.
    session.start().catch((error) => {
      session.stop();
      log.error("Failed to subscribe to realtime output frames", { error: errorText(error) });
    });
  }
}
