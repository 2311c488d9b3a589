// Start-up of the editor page, in order: error handlers, no webview context menu, the boot log
// line, the first render; then the first liveness answer. The page is marked ready once both the
// render and that answer are done (end-to-end tests wait for the mark).
import { h, render } from "preact";
import { createLogger, errorText, startLiveness } from "./bridge";
import { openImageDocument } from "./document_actions";
import { listenForOpenedDocuments } from "./document_open";
import { App } from "./editor/app";

// What the user was looking at, attached to every uncaught failure. Nothing can be selected
// yet and the editor previews stills only.
function context(): Record<string, unknown> {
  return { selectedEffectId: null, selectedKind: null, selectedType: null, previewMode: "still", viewMode: "editor" };
}

function installErrorHandlers(target: Window): void {
  const log = createLogger("quorvane::ui::uncaught");
  target.addEventListener("error", (event: ErrorEvent) => {
    const error = event.error;
    const described =
      error instanceof Error
        ? { name: error.name, message: error.message, stack: error.stack ?? null }
        : { message: event.message || errorText(error) };
    log.error("uncaught frontend exception", {
      ...described,
      source: event.filename || null,
      line: event.lineno || null,
      column: event.colno || null,
      ...context(),
    });
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason = event.reason;
    log.error("unhandled frontend rejection", {
      reason: reason instanceof Error ? `${reason.name}: ${reason.message}` : errorText(reason),
      stack: reason instanceof Error ? (reason.stack ?? null) : null,
      ...context(),
    });
  });
}

export async function boot(root: HTMLElement): Promise<void> {
  installErrorHandlers(window);
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  createLogger("quorvane::ui::boot").info("frontend boot", { userAgent: navigator.userAgent });
  render(h(App, {}), root);
  listenForOpenedDocuments(openImageDocument);
  await startLiveness();
  document.documentElement.dataset.qvReady = "1";
}
