// Undo and redo through a long history of the real document editor: the time of one step, for
// histories of different lengths (capped at the history limit), should not grow with them.
import { atom } from "nanostores";
import { bench, describe } from "vitest";
import { DocumentEditor } from "../../ui/src/document/editor";
import { HISTORY_LIMIT } from "../../ui/src/document/history";
import * as ops from "../../ui/src/document/layer_ops";
import { blankDocument, type EditorDocument } from "../../ui/src/stores/document";

const quiet = { trace() {}, debug() {}, info() {}, warn() {}, error() {} };

function editorWith(steps: number): DocumentEditor {
  const $doc = atom<EditorDocument>(blankDocument(1920, 1080));
  const e = new DocumentEditor($doc, {}, quiet);
  e.reset($doc.get());
  for (let i = 0; i < 40; i++) e.dispatch(ops.addEffect(e.document, { type: "bit_plane", label: "Bit-Plane Slicer", parameters: { plane: 0 } }, `fx-${i}`));
  for (let i = 0; i < steps; i++) {
    const id = `fx-${i % 40}`;
    e.dispatch(ops.renameItem(e.document, id, `name ${i}`));
  }
  return e;
}

for (const steps of [50, 500]) {
  describe(`${steps} recorded steps`, () => {
    const e = editorWith(steps);
    bench("undo then redo one step", () => {
      e.undo();
      e.redo();
    });
    // Divide by the steps the history holds (at most the limit) for the time of one step.
    bench(`undo all ${Math.min(steps + 40, HISTORY_LIMIT)} held steps, then redo them`, () => {
      while (e.undo());
      while (e.redo());
    });
  });
}
