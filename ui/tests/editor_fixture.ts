// A document editor over a picture of the given size holding one selected layer, with a silent log.
import { atom } from "nanostores";
import { DocumentEditor } from "../src/document/editor";
import type { EffectItem } from "../src/document/tree";
import { documentFromImage } from "../src/stores/document";

export function editorWithLayer(item: EffectItem, size: { width: number; height: number }): DocumentEditor {
  const base = documentFromImage("/p.png", size.width, size.height);
  const $doc = atom({ ...base, items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  const editor = new DocumentEditor($doc, {}, { trace() {}, debug() {}, info() {}, warn() {}, error() {} });
  editor.reset($doc.get());
  return editor;
}
