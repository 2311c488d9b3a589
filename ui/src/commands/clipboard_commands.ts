// Copy, Cut and Paste: the timeline's selected keyframes first, else the selected layers through
// the page's layer clipboard. Copying into one clipboard empties the other.
import { copySelectedKeyframes, cutSelectedKeyframes, pasteKeyframes } from "../animation_actions";
import { timingExplanations, timingQuestion, type PasteTiming } from "../animation/keyframe_clipboard";
import { copyLayers, cutLayers, layerPasteNeedsTiming, pasteLayers, type LayerClip } from "../document/layer_clipboard";
import { newId } from "../document/tree";
import type { Services } from "../services";
import type { Command } from "./registry";

export interface KeyframeClipboardActions {
  copy(): void;
  cut(): void;
  paste(): void;
}

const TIMELINE: KeyframeClipboardActions = { copy: copySelectedKeyframes, cut: cutSelectedKeyframes, paste: pasteKeyframes };

export function clipboardCommands(s: Services, keyframes: KeyframeClipboardActions = TIMELINE): Command[] {
  const doc = () => s.editor.document;
  const $clip = s.layerClipboard;
  const hasSelection = () => doc().source !== null && doc().selectedEffectIds.length > 0;
  const animating = () => s.timeline.$previewMode.get() !== "still" && doc().animation !== null;
  const keyframesSelected = () => animating() && s.timeline.$selection.get().length > 0;
  const keyframesPastable = () => animating() && s.timeline.$keyframeClipboard.get().length > 0;
  const holdLayers = (clip: LayerClip) => {
    $clip.set(clip);
    s.timeline.$keyframeClipboard.set([]);
  };
  return [
    {
      id: "edit.copy",
      label: "Copy",
      shortcut: "CmdOrCtrl+C",
      menuPath: ["Edit", "Copy"],
      enabled: () => keyframesSelected() || hasSelection(),
      handler: () => {
        if (keyframesSelected()) return keyframes.copy();
        const clip = copyLayers(doc());
        if (clip) holdLayers(clip);
      },
    },
    {
      id: "edit.cut",
      label: "Cut",
      shortcut: "CmdOrCtrl+X",
      menuPath: ["Edit", "Cut"],
      enabled: () => keyframesSelected() || hasSelection(),
      handler: () => {
        if (keyframesSelected()) return keyframes.cut();
        const cut = cutLayers(doc());
        if (!cut) return;
        holdLayers(cut.clip);
        s.editor.dispatch(cut.edit);
      },
    },
    {
      id: "edit.paste",
      label: "Paste",
      shortcut: "CmdOrCtrl+V",
      menuPath: ["Edit", "Paste"],
      enabled: () => keyframesPastable() || (doc().source !== null && ($clip.get()?.items.length ?? 0) > 0),
      handler: () => {
        if (keyframesPastable()) return keyframes.paste();
        const clip = $clip.get();
        if (!clip) return;
        const paste = (timing: PasteTiming) => {
          const ids = doc().selectedEffectIds;
          const pasted = pasteLayers(doc(), clip, ids.length > 0 ? ids[ids.length - 1] : null, (prefix) => newId(prefix), Math.random, timing);
          if (pasted) s.editor.commit(pasted.doc, pasted.label);
        };
        const source = layerPasteNeedsTiming(doc(), clip);
        if (source === null) return paste("keep");
        if (s.timeline.$pasteTiming.get()) return;
        const { items, animation } = doc();
        const duration = animation!.duration;
        s.timeline.$pasteTiming.set({
          title: "Paste animation",
          text: timingQuestion(source, duration, false),
          explanations: timingExplanations(source, duration),
          canResize: true,
          answer: (timing) => {
            s.timeline.$pasteTiming.set(null);
            // A stack or animation changed while the question was open pastes nothing.
            if (timing && doc().items === items && doc().animation === animation) paste(timing);
          },
        });
      },
    },
  ];
}
