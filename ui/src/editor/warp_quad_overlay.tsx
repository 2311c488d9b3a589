// Pixel stretch's warp quad over the canvas: the patch outline with its base side, isolines,
// tethers, corner squares, edge handles and the base chip. Presses on the quad start its gestures;
// presses outside it pan the view; wheel turns and double clicks outside pass on to the view.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef } from "preact/hooks";
import { createLogger } from "../bridge";
import type { Vec } from "../canvas/transform_geometry";
import { baseChip, CHIP_PX, drawable, hitWarpQuad, isolines, readWarpQuad, sideCurve, sidePoints } from "../canvas/warp_quad";
import { warpQuadLayer } from "../canvas/warp_quad_drag";
import { services } from "../services";
import { $document } from "../stores/document";
import { useCanvasMapping } from "./canvas_mapping";

const log = createLogger("quorvane::ui::canvas");
const path = (points: readonly Vec[]) => points.map((p, i) => `${i === 0 ? "M" : "L"}${p.x} ${p.y}`).join("");

export function WarpQuadOverlay() {
  const doc = useStore($document);
  const enabled = useStore(services.transforms.$enabled);
  const svg = useRef<SVGSVGElement>(null);
  const layer = warpQuadLayer(doc, enabled);
  const { toScreen, toCanvas, local } = useCanvasMapping(svg, doc.canvas);
  const quad = layer ? readWarpQuad(layer.parameters) : null;
  const shown = quad !== null && drawable(quad, toScreen);

  // Where the quad is on screen, for the end-to-end test to aim at.
  const screenCorners = shown ? quad.corners.map(toScreen).map((p) => ({ x: Math.round(p.x), y: Math.round(p.y) })) : null;
  const summary = JSON.stringify(screenCorners);
  useEffect(() => {
    if (!screenCorners || !svg.current || !layer) return;
    const r = svg.current.getBoundingClientRect();
    log.debug("warp quad", { effectId: layer.id, corners: screenCorners.map((p) => ({ x: Math.round(r.left + p.x), y: Math.round(r.top + p.y) })), baseEdge: quad!.baseEdge });
  }, [summary, quad?.baseEdge]);
  if (!layer || !quad || !shown) return null;

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || svg.current?.parentElement?.classList.contains("pan-ready")) return;
    const at = local(e);
    const part = hitWarpQuad(quad, at, toScreen);
    e.stopPropagation();
    e.preventDefault();
    let last = at;
    const panning = part === null;
    if (!panning && !services.warpQuad.begin(part, toCanvas(at))) return;
    const move = (ev: PointerEvent) => {
      const now = local(ev);
      if (panning) services.view.pan(now.x - last.x, now.y - last.y);
      else services.warpQuad.update(toCanvas(now));
      last = now;
    };
    const key = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape" || panning) return;
      ev.preventDefault();
      ev.stopPropagation();
      services.warpQuad.cancel();
      stop();
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
      window.removeEventListener("keydown", key, true);
      if (!panning) services.warpQuad.end();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
    window.addEventListener("keydown", key, true);
  };
  const doubleClick = (e: MouseEvent) => {
    // Outside the patch the view's own double click (fit) runs.
    if (hitWarpQuad(quad, local(e), toScreen)?.kind !== "body") return;
    e.stopPropagation();
    services.warpQuad.reset();
  };

  const sides = [0, 1, 2, 3].map((i) => sidePoints(quad, i).map(toScreen));
  const chip = toScreen(baseChip(quad));
  return (
    <svg ref={svg} class="warp-quad" data-testid="warp-quad" onPointerDown={press} onDblClick={doubleClick}>
      <path class="warp-fill" d={`${sides.map((s, i) => (i === 0 ? path(s) : path(s).replace(/^M/, "L"))).join("")}Z`} />
      {sides.map((s, i) => (
        <path key={`s${i}`} class={i === quad.baseEdge ? "warp-side base" : "warp-side"} d={path(s)} />
      ))}
      {isolines(quad).map((line, i) => (
        <path key={`i${i}`} class="warp-isoline" d={path(line.map(toScreen))} />
      ))}
      {[0, 1, 2, 3].map((i) => {
        const [c, h1, h2, next] = sideCurve(quad, i).map(toScreen);
        return <path key={`t${i}`} class="warp-tether" d={`M${c.x} ${c.y}L${h1.x} ${h1.y}M${next.x} ${next.y}L${h2.x} ${h2.y}`} />;
      })}
      {quad.edgeHandles.map(toScreen).map((p, i) => (
        <circle key={`e${i}`} class="warp-edge-handle" cx={p.x} cy={p.y} r={4.5} />
      ))}
      {quad.corners.map(toScreen).map((p, i) => (
        <rect key={`c${i}`} class="warp-corner" x={p.x - 6} y={p.y - 6} width={12} height={12} />
      ))}
      <circle class="warp-base-chip" cx={chip.x} cy={chip.y} r={CHIP_PX}>
        <title>Base edge</title>
      </circle>
    </svg>
  );
}
