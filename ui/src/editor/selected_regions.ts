// Which region of each select layer the Select panel and the canvas work on. Not part of the
// document: it follows it, losing a layer's entry when its region goes (removed, cleared, undone).
import { atom, type ReadableAtom, type WritableAtom } from "nanostores";
import { prunedSelectedRegions, withSelectedRegion, type SelectedRegions } from "../canvas/selection_tools";
import { $document, type EditorDocument } from "../stores/document";

export const $selectedRegions = atom<SelectedRegions>({});

export function followDocument(selected: WritableAtom<SelectedRegions>, doc: ReadableAtom<EditorDocument>): () => void {
  return doc.subscribe((d) => selected.set(prunedSelectedRegions(selected.get(), d.items)));
}

followDocument($selectedRegions, $document);

export const selectRegion = (layerId: string, regionId: string) => $selectedRegions.set(withSelectedRegion($selectedRegions.get(), layerId, regionId));
