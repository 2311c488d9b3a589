// The toolbar at the bottom of the canvas that places the selected layers against the canvas:
// six alignments and "Fit to canvas", each one undo step. A disabled button says why.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { ALIGN_ACTIONS, ALIGNABLE_TYPES, PLACEMENT_LABELS, placementState, runPlacement, type PlacementAction, type PlacementContext } from "../canvas/alignment";
import { findItem } from "../document/tree";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { $document, type EditorDocument } from "../stores/document";

const log = createLogger("quorvane::ui::canvas");
const GLYPHS: Record<PlacementAction, string> = { left: "⇤", "center-x": "↔", right: "⇥", top: "⤒", "center-y": "↕", bottom: "⤓", fit: "⛶" };

function context(doc: EditorDocument): PlacementContext {
  const animation = doc.animation;
  const animating = services.timeline.$previewMode.get() !== "still" && animation !== null;
  return {
    editOpen: services.editor.history.modalEditDepth > 0,
    exporting: services.exporter.busy,
    playing: animating && services.playback.playing,
    animatedPaths: animating ? (id) => animation!.tracks.filter((t) => t.effectId === id && t.keyframes.length > 0).map((t) => t.parameterPath) : undefined,
  };
}

export function PlacementToolbar() {
  const doc = useStore($document);
  const enabled = useStore(services.transforms.$enabled);
  useStore(services.editor.$historyState);
  const [status, setStatus] = useState("");
  useEffect(() => setStatus(""), [doc.selectedEffectIds]);
  const shown = enabled && doc.selectedEffectIds.some((id) => {
    const item = findItem(doc.items, id);
    return item?.kind === "effect" && ALIGNABLE_TYPES.has(item.type);
  });
  if (!shown) return null;
  const ctx = context(doc);
  const reasons = { x: placementState(doc, "left", ctx).reason, y: placementState(doc, "top", ctx).reason, fit: placementState(doc, "fit", ctx).reason };
  const reasonOf = (action: PlacementAction) => (action === "fit" ? reasons.fit : ["left", "center-x", "right"].includes(action) ? reasons.x : reasons.y);

  const run = (action: PlacementAction) => {
    const result = runPlacement(services.editor.document, action, context(services.editor.document));
    if (result.result === "aligned" || result.result === "fitted") services.editor.dispatch(result.edit);
    if (result.result === "failed") raiseNotice({ severity: "error", title: result.title, detail: result.detail, dedupeKey: "placement", target: "quorvane::ui::canvas" });
    log.info("placement", { action, result: result.result });
    setStatus(result.result === "disabled" || result.result === "failed" ? "Placement unavailable." : PLACEMENT_LABELS[action]);
  };
  const button = (action: PlacementAction) => {
    const reason = reasonOf(action);
    const label = PLACEMENT_LABELS[action];
    return (
      <button key={action} type="button" class="placement-button" data-testid={`place-${action}`} aria-label={label} title={reason ? `${label}: ${reason}` : label} disabled={reason !== null} onClick={() => run(action)}>
        {GLYPHS[action]}
      </button>
    );
  };
  // Presses, double clicks and wheel turns stay on the toolbar.
  const stop = (e: Event) => e.stopPropagation();
  return (
    <div class="placement-toolbar" data-testid="placement-toolbar" role="toolbar" aria-label="Place on canvas" onMouseDown={stop} onPointerDown={stop} onDblClick={stop} onWheel={stop}>
      {ALIGN_ACTIONS.map(button)}
      <span class="placement-divider" aria-hidden="true" />
      {button("fit")}
      <span class="visually-hidden" role="status" aria-live="polite">
        {status}
      </span>
    </div>
  );
}
