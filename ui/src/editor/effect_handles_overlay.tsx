// The selected effect's position handles over the canvas: rings to drag, the pair's connector and
// the pixel-sorting path's curve, Free Transform's perspective outline with its corner handles
// set out from the corners. Only the rings take the pointer; wheel turns and presses elsewhere
// reach the view.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef } from "preact/hooks";
import { createLogger } from "../bridge";
import { cornerHandleSpot, effectHandlesFor, handleOnCanvas, type PointHandle } from "../canvas/effect_handles";
import { handleLayer } from "../canvas/effect_handle_drag";
import type { Vec } from "../canvas/transform_geometry";
import { services } from "../services";
import { $document } from "../stores/document";
import { useCanvasMapping } from "./canvas_mapping";

const log = createLogger("quorvane::ui::canvas");
const modifiers = (e: PointerEvent) => ({ alt: e.altKey, shift: e.shiftKey });
const mounted = new Set<string>();

export function EffectHandlesOverlay() {
  const doc = useStore($document);
  const enabled = useStore(services.transforms.$enabled);
  const svg = useRef<SVGSVGElement>(null);
  const shown = handleLayer(doc, enabled);
  const { view, toScreen, toCanvas: fromScreen, local } = useCanvasMapping(svg, doc.canvas);
  const toCanvas = (e: MouseEvent): Vec => fromScreen(local(e));
  const count = shown?.points.length ?? 0;
  useEffect(() => {
    if (!shown) return;
    const seen = `${shown.layer.id}:${count}`;
    if (mounted.has(seen)) return;
    mounted.add(seen);
    log.info("canvas handles mounted", { effectId: shown.layer.id, type: shown.layer.type, handles: count });
  }, [shown?.layer.id, count]);
  if (!shown) return null;
  const params = shown.layer.parameters;
  const descriptors = effectHandlesFor(shown.layer, doc.canvas);

  const press = (key: string) => (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    if (!services.effectHandles.begin(key, toCanvas(e), modifiers(e))) return;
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
  };
  const at = (point: PointHandle) => toScreen(handleOnCanvas(shown.layer, point, point.read(params, doc.canvas), doc.canvas));
  const corners = shown.points.filter((p) => p.point.corner);
  const order = ["Tl", "Tr", "Br", "Bl"];
  const outline = corners
    .slice()
    .sort((a, b) => order.indexOf(a.point.corner!) - order.indexOf(b.point.corner!))
    .map((c) => at(c.point));
  const middle = outline.length === 4 ? toScreen(handleOnCanvas(shown.layer, corners[0].point, { x: 0.5, y: 0.5 }, doc.canvas)) : null;
  // Where each handle is drawn: a perspective corner's handle sits out from its corner.
  const spot = (point: PointHandle) => (point.corner && middle ? cornerHandleSpot(at(point), middle, view.view) : at(point));
  return (
    <svg ref={svg} class="effect-handles" data-testid="effect-handles">
      {outline.length === 4 && (
        <g class="perspective-outline">
          <title>Perspective outline</title>
          <polygon class="handle-connector dashed" points={outline.map((p) => `${p.x},${p.y}`).join(" ")} />
          {corners.map(({ point, key }) => {
            const a = at(point);
            const b = spot(point);
            return <line key={key} class="handle-connector" x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
          })}
        </g>
      )}
      {descriptors.map((d, i) => {
        if (d.kind === "pair") {
          const a = at(d.a);
          const b = at(d.b);
          return <line key={`c${i}`} class={`handle-connector${d.connector === "arrow" ? " arrow" : ""}`} x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
        }
        if (d.kind === "bezier") {
          const [p0, p1, p2, p3] = d.points.map(at);
          return <path key={`c${i}`} class="handle-connector" d={`M${p0.x} ${p0.y}C${p1.x} ${p1.y} ${p2.x} ${p2.y} ${p3.x} ${p3.y}`} />;
        }
        const ref = d.point.reference;
        if (!ref) return null;
        const a = toScreen(ref);
        const b = at(d.point);
        return <line key={`c${i}`} class="handle-connector dashed" x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
      })}
      {shown.points.map(({ point, key }) => {
        const p = spot(point);
        return (
          <g key={key} class="effect-handle" data-handle={key} onPointerDown={press(key)} onDblClick={(e) => (e.stopPropagation(), services.effectHandles.reset(key))}>
            <title>{point.label}</title>
            <circle class="handle-hit" cx={p.x} cy={p.y} r={18} />
            <circle class="handle-ring" cx={p.x} cy={p.y} r={9} />
            <circle class="handle-dot" cx={p.x} cy={p.y} r={2.75} />
            {point.badge && (
              <text class="handle-badge" x={p.x + 12} y={p.y - 12}>
                {point.badge}
              </text>
            )}
          </g>
        );
      })}
    </svg>
  );
}
