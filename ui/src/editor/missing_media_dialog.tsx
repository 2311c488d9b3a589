// "Missing media": the sources the open project cannot read, each with its kind, saved path,
// users and reason, and a "Locate…" button. It cannot close while a check or relink runs.
import { useStore } from "@nanostores/preact";
import { $missingMedia, closeMissingMediaDialog, refreshMissingMedia, relinkSource, type SourceKind } from "../project/missing_media";
import { Dialog } from "./dialog_frame";

const KIND_LABELS: Record<SourceKind, string> = { image: "Image", lut: "LUT" };

export function MissingMediaDialog() {
  const state = useStore($missingMedia);
  if (!state.open) return null;
  const busy = state.isChecking || state.isRelinking;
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
        <button type="button" disabled={busy} onClick={closeMissingMediaDialog}>
          Close
        </button>
      </div>
    </Dialog>
  );
}
