// Copy, Cut and Paste of layers, with the page's layer clipboard they share.
import { atom } from "nanostores";
import { copyLayers, cutLayers, pasteLayers, type LayerClip } from "../document/layer_clipboard";
import { newId } from "../document/tree";
import type { Services } from "../services";
import type { Command } from "./registry";

export function clipboardCommands(s: Services, $clip = atom<LayerClip | null>(null)): Command[] {
  const doc = () => s.editor.document;
  const hasSelection = () => doc().source !== null && doc().selectedEffectIds.length > 0;
  return [
    {
      id: "edit.copy",
      label: "Copy",
      shortcut: "CmdOrCtrl+C",
      menuPath: ["Edit", "Copy"],
      enabled: hasSelection,
      handler: () => {
        const clip = copyLayers(doc());
        if (clip) $clip.set(clip);
      },
    },
    {
      id: "edit.cut",
      label: "Cut",
      shortcut: "CmdOrCtrl+X",
      menuPath: ["Edit", "Cut"],
      enabled: hasSelection,
      handler: () => {
        const cut = cutLayers(doc());
        if (!cut) return;
        $clip.set(cut.clip);
        s.editor.dispatch(cut.edit);
      },
    },
    {
      id: "edit.paste",
      label: "Paste",
      shortcut: "CmdOrCtrl+V",
      menuPath: ["Edit", "Paste"],
      enabled: () => doc().source !== null && ($clip.get()?.items.length ?? 0) > 0,
      handler: () => {
        const clip = $clip.get();
        const ids = doc().selectedEffectIds;
        const pasted = clip && pasteLayers(doc(), clip, ids.length > 0 ? ids[ids.length - 1] : null, (prefix) => newId(prefix));
        if (pasted) s.editor.commit(pasted.doc, pasted.label);
      },
    },
  ];
}
