// The pointer of a running effect-handle gesture: captured by the pressed element and fed to the
// gesture until it is released (the release's own place applied last) or cancelled. A gesture
// ended from elsewhere (its handles gone) only stops the listening: the overlay that measured the
// pointer may be gone too.
import type { CanvasDrag } from "../canvas/selection_tools";
import type { Vec } from "../canvas/transform_geometry";
import { services } from "../services";

export const modifiers = (e: MouseEvent) => ({ alt: e.altKey, shift: e.shiftKey });

export function followPointer(pressed: PointerEvent, toCanvas: (e: MouseEvent) => Vec): void {
  const target = pressed.currentTarget as Element | null;
  let last = { x: pressed.clientX, y: pressed.clientY };
  const move = (ev: PointerEvent) => {
    if (!services.effectHandles.active) return stop();
    last = { x: ev.clientX, y: ev.clientY };
    services.effectHandles.update(toCanvas(ev), modifiers(ev));
  };
  const release = (ev: PointerEvent) => {
    if (services.effectHandles.active && (ev.clientX !== last.x || ev.clientY !== last.y)) services.effectHandles.update(toCanvas(ev), modifiers(ev));
    stop();
  };
  const stop = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", release);
    window.removeEventListener("pointercancel", stop);
    services.effectHandles.end();
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", release);
  window.addEventListener("pointercancel", stop);
  try {
    target?.setPointerCapture?.(pressed.pointerId);
  } catch {
    // A pointer the platform no longer tracks cannot be captured; the window still follows it.
  }
}

// The window's pointer, Escape and focus fed to a canvas drag: a release keeps it; Escape, a
// cancelled pointer or the window losing the focus puts it back. Answers the drag's cancel, for
// whoever must end it from outside (its target gone).
export function followCanvasDrag(drag: CanvasDrag, toCanvas: (e: MouseEvent) => Vec): () => void {
  const move = (ev: PointerEvent) => drag.move(toCanvas(ev), ev);
  const end = (keep: boolean) => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", lost);
    window.removeEventListener("keydown", key, true);
    window.removeEventListener("blur", lost);
    if (keep) drag.release();
    else drag.abandon();
  };
  const up = () => end(true);
  const lost = () => end(false);
  const key = (ev: KeyboardEvent) => ev.key === "Escape" && (ev.stopPropagation(), end(false));
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", lost);
  window.addEventListener("keydown", key, true);
  window.addEventListener("blur", lost);
  return lost;
}
