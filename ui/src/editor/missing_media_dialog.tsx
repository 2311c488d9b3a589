// "Missing media": the sources the open project cannot read, each with its kind, saved path,
// users and reason, and a "Locate…" button. It cannot close while a check or relink runs.
import { useStore } from "@nanostores/preact";
import { useLayoutEffect } from "preact/hooks";
import { createLogger } from "../bridge";
import { $missingMedia, closeMissingMediaDialog, refreshMissingMedia, relinkSource, type SourceKind } from "../project/missing_media";
import { Dialog } from "./dialog_frame";

const log = createLogger("quorvane::ui::project");

// Where the dialog's buttons are on screen, for the logs that end-to-end tests read.
function useButtonGeometry(key: string) {
  useLayoutEffect(() => {
    const dialog = document.querySelector('[data-testid="missing-media-dialog"]');
    if (!dialog) return;
    const rect = (el: Element | null | undefined) => {
      const r = el?.getBoundingClientRect();
      return r ? { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } : null;
    };
    const sources = [...dialog.querySelectorAll('[data-testid="missing-media-source"]')].map((el) => ({ filename: el.querySelector("strong")?.textContent ?? "", ...rect(el.querySelector("button")) }));
    log.debug("missing media dialog", { sources, close: rect(dialog.querySelector("[data-action=close]")) });
  }, [key]);
}

const KIND_LABELS: Record<SourceKind, string> = { image: "Image", video: "Video", lut: "LUT", model: "3D model" };

export function MissingMediaDialog() {
  const state = useStore($missingMedia);
  const busy = state.isChecking || state.isRelinking;
  useButtonGeometry(state.open ? `${busy}:${state.sources.map((s) => s.id).join("|")}` : "");
  if (!state.open) return null;
  return (
    <Dialog title="Missing media" testid="missing-media-dialog" wide onClose={closeMissingMediaDialog}>
      {state.sources.length === 0 ? (
        <p>{busy ? "Checking media…" : "No external media needs relinking."}</p>
      ) : (
        <ul class="missing-media-list">
          {state.sources.map((source) => (
            <li key={source.id} data-testid="missing-media-source">
              <strong>{source.filename}</strong>{" "}
              <button type="button" disabled={busy} onClick={() => void relinkSource(source.id)}>
                Locate…
              </button>
              <dl>
                <dt>Type</dt>
                <dd>{KIND_LABELS[source.kind]}</dd>
                <dt>Saved path</dt>
                <dd>{source.path}</dd>
                <dt>Used by</dt>
                <dd>{source.owners.join(", ")}</dd>
              </dl>
              {source.error && <p class="missing-media-error">{source.error}</p>}
            </li>
          ))}
        </ul>
      )}
      {state.error && (
        <div role="alert">
          <h3>Media recovery failed</h3>
          <p>{state.error}</p>
        </div>
      )}
      <div class="dialog-actions">
        <button type="button" disabled={busy} onClick={() => void refreshMissingMedia()}>
          Refresh
        </button>
        <button type="button" data-action="close" disabled={busy} onClick={closeMissingMediaDialog}>
          Close
        </button>
      </div>
    </Dialog>
  );
}
