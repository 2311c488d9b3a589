// The pointer of a running effect-handle gesture: fed to the gesture until it is released or
// cancelled.
import type { Vec } from "../canvas/transform_geometry";
import { services } from "../services";

export const modifiers = (e: MouseEvent) => ({ alt: e.altKey, shift: e.shiftKey });

export function followPointer(toCanvas: (e: MouseEvent) => Vec): void {
  const move = (ev: PointerEvent) => services.effectHandles.update(toCanvas(ev), modifiers(ev));
  const stop = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", stop);
    window.removeEventListener("pointercancel", stop);
    services.effectHandles.end();
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", stop);
  window.addEventListener("pointercancel", stop);
}
