// Entry module of the Canvas Output page: a black stage showing the live frames the editor
// publishes, full screen on a double click or F.
import "./realtime-output.css";
import { createLogger, errorText, invoke } from "../bridge";
import { StagePresenter } from "./stage_presenter";
import { activationFromLocation, OutputSession } from "./output_session";
import { mountDiagnosticsOverlay } from "./diagnostics_overlay";

const log = createLogger("quorvane::ui::realtime_output");

function toggleFullscreen(): void {
  const next = !document.documentElement.dataset.fullscreen;
  invoke<boolean>("set_realtime_output_fullscreen", { fullscreen: next })
    .then((now) => {
      log.info("Canvas Output fullscreen", { fullscreen: now });
      if (now) document.documentElement.dataset.fullscreen = "1";
      else delete document.documentElement.dataset.fullscreen;
    })
    .catch((error) => log.warn("could not change fullscreen", { error: errorText(error) }));
}

document.addEventListener("contextmenu", (event) => event.preventDefault());
const root = document.getElementById("root");
if (root) {
  const canvas = document.createElement("canvas");
  canvas.className = "output-stage";
  canvas.dataset.testid = "output-stage";
  canvas.setAttribute("aria-label", "Canvas Output");
  root.append(canvas);
  mountDiagnosticsOverlay(root);
  const presenter = new StagePresenter(canvas);
  presenter.resize();
  presenter.clear();
  window.addEventListener("resize", () => presenter.resize());
  log.info("Canvas Output presenter", { presenter: presenter.name });
  canvas.addEventListener("dblclick", toggleFullscreen);
  document.addEventListener("keydown", (event) => {
    if (event.key === "f" || event.key === "F") toggleFullscreen();
  });
  const activation = activationFromLocation(location.search);
  if (activation === null) {
    log.warn("Canvas Output opened without an activation generation");
  } else {
    new OutputSession(activation, presenter)
      .start()
      .catch((error) => log.error("Canvas Output could not start", { error: errorText(error) }));
  }
}
