// Canvas fractions (0..1 over the picture) to overlay pixels and back, under the view's zoom and
// pan, for the overlays drawn over the canvas.
import { useStore } from "@nanostores/preact";
import type { RefObject } from "preact";
import type { Size, Vec } from "../canvas/transform_geometry";
import { services } from "../services";

export function useCanvasMapping(overlay: RefObject<SVGSVGElement>, canvas: Size) {
  const view = useStore(services.view.$view);
  const { scale, x, y } = view.transform;
  const k = scale / (window.devicePixelRatio || 1); // overlay pixels per canvas pixel
  const toScreen = (p: Vec): Vec => ({ x: x + p.x * canvas.width * k, y: y + p.y * canvas.height * k });
  const toCanvas = (s: Vec): Vec => ({ x: (s.x - x) / k / canvas.width, y: (s.y - y) / k / canvas.height });
  // A pointer's place in the overlay.
  const local = (e: MouseEvent): Vec => {
    const r = overlay.current!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  return { view, toScreen, toCanvas, local, pxPerCanvasPx: k };
}
