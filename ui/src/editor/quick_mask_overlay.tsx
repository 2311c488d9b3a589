// Over the picture: the quick mask, which tints red what the selected layer's mask hides (the
// backend draws the mask), and the chip that names the view mode with a button that clears it.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef } from "preact/hooks";
import { createLogger, errorText, invoke } from "../bridge";
import { itemLabel, selectionOf } from "../document/layer_ops";
import { findItem, maskHostOf } from "../document/tree";
import { maskOwner } from "../render/view_mode";
import { services } from "../services";
import { $document } from "../stores/document";
import { logDialogControls } from "./screen_log";

const log = createLogger("quorvane::ui::canvas");

// Width and height (u32 little-endian), then one byte a pixel; anything shorter shows nothing.
export function parseMaskBytes(bytes: Uint8Array): { width: number; height: number; mask: Uint8Array } | null {
  if (bytes.length < 8) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  if (width === 0 || height === 0 || bytes.length < 8 + width * height) return null;
  return { width, height, mask: bytes.subarray(8, 8 + width * height) };
}

// Red over what the mask removes, at half opacity where it removes everything.
export function tintPixels(mask: Uint8Array): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(mask.length * 4);
  for (let i = 0; i < mask.length; i++) {
    out[i * 4] = 255;
    out[i * 4 + 3] = Math.round((1 - mask[i] / 255) * 0.5 * 255);
  }
  return out;
}

// What a new mask request waits for: the owner and its mask's definition.
function maskKey(ownerId: string | undefined): string {
  if (ownerId === undefined) return "";
  const mask = findItem($document.get().items, ownerId)?.mask;
  if (!mask) return "";
  const children = mask.children.map((c) => [c.id, c.kind, c.kind === "effect" ? c.type : "", c.enabled, c.kind === "effect" ? c.parameters : null]);
  return JSON.stringify([ownerId, mask.id, mask.source ?? null, mask.interpretation, mask.invert, mask.disabled, children]);
}

export function QuickMaskOverlay() {
  const on = useStore(services.viewMode.$quickMask);
  const doc = useStore($document);
  const frame = useStore(services.render.$frame);
  const canvas = useRef<HTMLCanvasElement>(null);
  const owner = on ? maskOwner(doc.items, doc.selectedEffectId) : undefined;
  const key = on ? maskKey(owner?.id) : "";
  useEffect(() => {
    const element = canvas.current;
    if (!owner || key === "" || !element) return;
    let current = true;
    const timer = setTimeout(async () => {
      try {
        const answer = await invoke<Uint8Array | ArrayBuffer>("get_layer_mask_bytes", { layerId: owner.id });
        const parsed = parseMaskBytes(answer instanceof Uint8Array ? answer : new Uint8Array(answer));
        if (!current) return;
        const context = element.getContext("2d");
        if (!parsed || !context) return void context?.clearRect(0, 0, element.width, element.height);
        element.width = parsed.width;
        element.height = parsed.height;
        context.putImageData(new ImageData(tintPixels(parsed.mask), parsed.width, parsed.height), 0, 0);
        log.debug("quick mask drawn", { layerId: owner.id, width: parsed.width, height: parsed.height });
      } catch (error) {
        log.warn("get_layer_mask_bytes failed", { layerId: owner.id, error: errorText(error) });
      }
    }, 33);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [key, frame]);
  if (!owner || key === "") return null;
  return <canvas class="quick-mask" data-testid="quick-mask" ref={canvas} />;
}

// While the quick mask shows, the mask being edited is named with the button that applies it:
// the mask stays on its layer, the tint goes and the layer is selected again.
export function QuickMaskChip() {
  const on = useStore(services.viewMode.$quickMask);
  const doc = useStore($document);
  const owner = on ? maskOwner(doc.items, doc.selectedEffectId) : undefined;
  useEffect(() => {
    if (owner) logDialogControls("quick-mask-chip");
  }, [owner?.id]);
  if (!owner) return null;
  const apply = () => {
    services.viewMode.$quickMask.set(false);
    services.editor.select(selectionOf(services.editor.document, owner.id));
    log.info("quick mask applied", { layerId: owner.id });
  };
  return (
    <div class="view-mode-chip quick-mask-chip" data-testid="quick-mask-chip" role="status">
      <span>Quick mask: {itemLabel(owner)}</span>
      <button type="button" onClick={apply}>
        Apply as Layer Mask
      </button>
    </div>
  );
}

export function ViewModeChip() {
  const mode = useStore(services.viewMode.$mode);
  const doc = useStore($document);
  const selected = doc.selectedEffectId;
  if (mode === "off" || selected === null) return null;
  const item = findItem(doc.items, maskHostOf(selected) ?? selected);
  return (
    <div class="view-mode-chip" data-testid="view-mode-chip" role="status">
      <span>view: {mode === "solo" ? "SOLO" : "UP TO"}</span>
      <span class="view-mode-name">{item ? itemLabel(item) : ""}</span>
      <button type="button" onClick={() => services.viewMode.clear()}>
        Clear view mode
      </button>
    </div>
  );
}
