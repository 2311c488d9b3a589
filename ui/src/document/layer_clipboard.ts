// Copy, cut and paste of layers. The clipboard lives in the page (the system clipboard is not
// used) and holds deep copies of the copied items in tree order with the animation tracks that
// belong to them. Pasting makes fresh ids throughout, so the same clipboard pastes any number of
// times.
import type { PasteTiming } from "../animation/keyframe_clipboard";
import type { AnimationTrack } from "../animation/records";
import type { Json } from "../bridge";
import type { EditorDocument } from "../stores/document";
import { removeEffects, type Edit, type Mint } from "./layer_ops";
import { copyWithFreshIds, findItem, inTreeOrder, insertItem, isWithin, locateItem, walk, withPortalPartners, type StackItem } from "./tree";

export interface LayerClip {
  items: readonly StackItem[];
  tracks: readonly AnimationTrack[];
  sourceDuration: number | null;
}

const PLACED_TYPES = new Set(["image", "ai_image", "ai_video", "text"]);
const ID_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";

function idsWithin(items: readonly StackItem[]): Set<string> {
  const ids = new Set<string>();
  walk(items, (item) => ids.add(item.id));
  return ids;
}

// The selected items in tree order, leaving out those inside another selected item (they come
// along with it), with their animation; null for an empty selection. A portal end brings its
// partner, so a pasted pair is whole.
export function copyLayers(doc: EditorDocument): LayerClip | null {
  const ordered = inTreeOrder(doc.items, withPortalPartners(doc.items, doc.selectedEffectIds));
  if (ordered.length === 0) return null;
  const top = ordered.filter((id) => !ordered.some((other) => other !== id && isWithin(doc.items, id, other)));
  const items = top.map((id) => structuredClone(findItem(doc.items, id)!) as StackItem);
  const ids = idsWithin(items);
  const tracks = (doc.animation?.tracks ?? []).filter((t) => ids.has(t.effectId)).map((t) => structuredClone(t) as AnimationTrack);
  return { items, tracks, sourceDuration: doc.animation?.duration ?? null };
}

// Cut: a copy, then the selection removed (locked items stay).
export function cutLayers(doc: EditorDocument): { clip: LayerClip; edit: Edit | null } | null {
  const clip = copyLayers(doc);
  return clip && { clip, edit: removeEffects(doc, doc.selectedEffectIds) };
}

// A copy of a placed layer that is pasted beside its still-present original moves 10 pixels
// right and down; groups pass the move on to the layers inside them.
function offsetCopy(item: StackItem, canvas: { width: number; height: number }): StackItem {
  if (item.kind === "group") return { ...item, children: item.children.map((child) => offsetCopy(child, canvas)) };
  if (item.kind !== "effect" || !PLACED_TYPES.has(item.type)) return item;
  const t = item.parameters.transform;
  const o = t !== null && typeof t === "object" && !Array.isArray(t) ? t : {};
  const tr = o.translate !== null && typeof o.translate === "object" && !Array.isArray(o.translate) ? o.translate : {};
  const x = (typeof tr.x === "number" ? tr.x : 0.5) + 10 / canvas.width;
  const y = (typeof tr.y === "number" ? tr.y : 0.5) + 10 / canvas.height;
  const transform = { translate: { x, y }, rotate: o.rotate ?? 0, scale: o.scale ?? { x: 1, y: 1 }, anchor: o.anchor ?? { x: 0.5, y: 0.5 } } as Json;
  return { ...item, parameters: { ...item.parameters, transform } };
}

export interface PasteResult {
  doc: EditorDocument;
  label: string;
}

// The source timeline's length when the copied tracks come from a timeline of another length
// than the document's: the paste then asks how to time them.
export function layerPasteNeedsTiming(doc: EditorDocument, clip: LayerClip): number | null {
  const source = clip.sourceDuration;
  if (!doc.animation || clip.tracks.length === 0 || source === null || source <= 0) return null;
  return Math.abs(source - doc.animation.duration) > 1e-9 ? source : null;
}

// Pastes the clipboard after the anchor in its container (else on top of the root); the copies
// become the selection and their tracks come along with fresh "paste" ids. A timed paste from a
// timeline of another length resizes the project to it, fits the copied times to this one, or
// keeps them; it is recorded as "Pasted animation".
export function pasteLayers(
  doc: EditorDocument,
  clip: LayerClip,
  anchor: string | null,
  mint: Mint,
  random: () => number = Math.random,
  timing: PasteTiming = "keep",
): PasteResult | null {
  if (clip.items.length === 0) return null;
  const ids = new Map<string, string>();
  const copies = clip.items.map((item) => {
    const copy = copyWithFreshIds(item, mint, ids);
    return findItem(doc.items, item.id) ? offsetCopy(copy, doc.canvas) : copy;
  });
  const at = anchor === null ? undefined : locateItem(doc.items, anchor);
  let items = doc.items;
  copies.forEach((copy, i) => {
    items = at ? insertItem(items, copy, at.container, at.index + 1 + i) : insertItem(items, copy, null, items.length);
  });
  let animation = doc.animation;
  const source = layerPasteNeedsTiming(doc, clip);
  const scale = source !== null && timing === "fit" ? animation!.duration / source : 1;
  if (animation && source !== null && timing === "resize") animation = { ...animation, duration: source };
  if (animation && clip.tracks.length > 0) {
    let n = 0;
    const tail = () => Array.from({ length: 7 }, () => ID_CHARS[Math.floor(random() * 36) % 36]).join("");
    const tracks = clip.tracks.map((t) => ({
      ...t,
      id: `track-paste-${n++}-${tail()}`,
      effectId: ids.get(t.effectId) ?? t.effectId,
      keyframes: t.keyframes
        .map((k, i) => {
          const { presetInstanceId: _region, ...rest } = k;
          return { ...rest, id: `keyframe-paste-${i}-${tail()}`, timestamp: Math.max(0, k.timestamp * scale) };
        })
        .sort((a, b) => a.timestamp - b.timestamp),
    }));
    animation = { ...animation, tracks: [...animation.tracks, ...tracks] };
  }
  const selection = copies.map((c) => c.id);
  const label = source !== null ? "Pasted animation" : copies.length === 1 ? "Pasted effect" : `Pasted ${copies.length} effects`;
  return { doc: { ...doc, items, animation, selectedEffectIds: selection, selectedEffectId: selection[0] }, label };
}
