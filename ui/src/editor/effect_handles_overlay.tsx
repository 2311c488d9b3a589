// The selected effect's position handles over the canvas: rings to drag, the pair's connector,
// the pixel-sorting path's curve with its ribbon and width handles, radius rings, area outlines,
// Free Transform's perspective outline with its corner handles set out from the corners, and the
// entries of list parameters. Handles that would cover each other are set out with a dashed line
// to their true place. Only handles (and, for lists, the empty picture) take the pointer; wheel
// turns and other presses reach the view.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef } from "preact/hooks";
import { createLogger } from "../bridge";
import type { HandleTarget } from "../canvas/effect_handle_drag";
import { handleLayer } from "../canvas/effect_handle_drag";
import { cornerHandleSpot, handleOnCanvas, ribbonFrame, ribbonWidthPx, type PointHandle } from "../canvas/effect_handles";
import { shownEntries } from "../canvas/effect_list_handles";
import { placeHandles } from "../canvas/handle_layout";
import { $shapeSelection } from "../canvas/shape_selection";
import type { Vec } from "../canvas/transform_geometry";
import { services } from "../services";
import { $document } from "../stores/document";
import { useCanvasMapping } from "./canvas_mapping";
import { EmptyCanvasTarget, ListEntries, ShapeDraft } from "./effect_list_overlay";
import { followPointer, modifiers } from "./handle_pointer";
import { ShapeAnchorMark, ShapeFrames } from "./shape_frame_overlay";

const log = createLogger("quorvane::ui::canvas");
const RING_BAND_PX = 12;

interface Spot {
  key: string;
  x: number;
  y: number;
  r?: number;
}

// Where the handles and rings are in the page, logged when they move, for the end-to-end test to
// aim at.
function HandlesLog({ effectId, spots, overlay }: { effectId: string; spots: Spot[]; overlay: { current: SVGSVGElement | null } }) {
  const summary = JSON.stringify(spots.map((s) => [s.key, Math.round(s.x), Math.round(s.y), Math.round(s.r ?? 0)]));
  useEffect(() => {
    const box = overlay.current?.getBoundingClientRect();
    if (!box) return;
    const page = (s: Spot) => ({ key: s.key, x: Math.round(box.left + s.x), y: Math.round(box.top + s.y), ...(s.r === undefined ? {} : { r: Math.round(s.r) }) });
    log.debug("effect handles", { effectId, handles: spots.filter((s) => s.r === undefined).map(page), rings: spots.filter((s) => s.r !== undefined).map(page) });
  }, [effectId, summary]);
  return null;
}

export function EffectHandlesOverlay() {
  const doc = useStore($document);
  const enabled = useStore(services.transforms.$enabled);
  const svg = useRef<SVGSVGElement>(null);
  const shown = handleLayer(doc, enabled);
  const shapeSelection = useStore($shapeSelection);
  const { view, toScreen, toCanvas: fromScreen, local, pxPerCanvasPx } = useCanvasMapping(svg, doc.canvas);
  const toCanvas = (e: MouseEvent): Vec => fromScreen(local(e));
  const params = shown?.layer.parameters;
  const count = shown ? shown.points.length + shown.handles.reduce((n, h) => n + (h.kind === "list" ? h.count(shown.layer.parameters) : 0), 0) : 0;
  useEffect(() => {
    if (shown && services.effectHandles.firstShown(shown.layer.id, count)) log.info("canvas handles mounted", { effectId: shown.layer.id, type: shown.layer.type, handles: count });
  }, [shown?.layer.id, count]);
  // A gesture and a picked pin end with the handles they began on.
  useEffect(() => () => services.effectHandles.leave(), [shown?.layer.id]);
  if (!shown || !params) return null;
  const { layer, handles, points } = shown;
  const canvas = doc.canvas;

  const press = (target: HandleTarget) => (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    if (services.effectHandles.begin(target, toCanvas(e), modifiers(e))) followPointer(e, toCanvas);
  };
  const at = (point: PointHandle) => toScreen(handleOnCanvas(layer, point, point.read(params, canvas), canvas));
  const corners = points.filter((p) => p.point.corner);
  const order = ["Tl", "Tr", "Br", "Bl"];
  const outline = corners
    .slice()
    .sort((a, b) => order.indexOf(a.point.corner!) - order.indexOf(b.point.corner!))
    .map((c) => at(c.point));
  const middle = outline.length === 4 ? toScreen(handleOnCanvas(layer, corners[0].point, { x: 0.5, y: 0.5 }, canvas)) : null;
  const truePlace = points.map(({ point }) => at(point));
  // Where each handle is drawn: a perspective corner's handle sits out from its corner; the
  // others are set out from handles they would cover.
  const drawn = placeHandles(
    points.map(({ point }, i) => ({
      at: point.corner && middle ? cornerHandleSpot(truePlace[i], middle, view.view) : truePlace[i],
      displaceable: !point.corner,
      keepInside: point.reference !== undefined || point.outline !== undefined,
    })),
    view.view,
  );
  const spots: Spot[] = [
    ...points.map(({ key }, i) => ({ key, ...drawn[i].at })),
    ...points.flatMap(({ point }, i) => (point.ring ? [{ key: point.ring.key, ...truePlace[i], r: point.ring.read(params, canvas) * pxPerCanvasPx }] : [])),
    ...handles.flatMap((d) => {
      if (d.kind !== "list") return [];
      return shownEntries(d, params, shapeSelection[layer.id] ?? []).map((i) => {
        const c = toScreen(d.read(params, i));
        const entry = { key: `list::${d.arrayKey}::${i}::point`, ...c };
        return d.radius ? [entry, { key: `radius::${d.arrayKey}::${i}::radius`, ...c, r: d.radius(params, i, canvas) * pxPerCanvasPx }] : [entry];
      }).flat();
    }),
  ];
  return (
    <svg ref={svg} class="effect-handles" data-testid="effect-handles">
      <HandlesLog effectId={layer.id} spots={spots} overlay={svg} />
      {handles.some((d) => d.kind === "list") && <EmptyCanvasTarget layer={layer} toScreen={toScreen} toCanvas={toCanvas} />}
      {layer.type === "shape" && <ShapeDraft canvas={canvas} toScreen={toScreen} />}
      {layer.type === "shape" && <ShapeFrames layer={layer} canvas={canvas} toScreen={toScreen} toCanvas={toCanvas} pxPerCanvasPx={pxPerCanvasPx} />}
      {layer.type === "shape" && <ShapeAnchorMark layer={layer} canvas={canvas} toScreen={toScreen} toCanvas={toCanvas} pxPerCanvasPx={pxPerCanvasPx} />}
      {outline.length === 4 && (
        <g class="perspective-outline">
          <title>Perspective outline</title>
          <polygon class="handle-connector dashed" points={outline.map((p) => `${p.x},${p.y}`).join(" ")} />
          {corners.map(({ point, key }) => {
            const a = at(point);
            const b = drawn[points.findIndex((p) => p.key === key)].at;
            return <line key={key} class="handle-connector" x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
          })}
        </g>
      )}
      {handles.map((d, i) => {
        if (d.kind === "pair") {
          const a = at(d.a);
          const b = at(d.b);
          return <line key={`c${i}`} class={`handle-connector${d.connector === "arrow" ? " arrow" : ""}`} x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
        }
        if (d.kind === "bezier") {
          const [p0, p1, p2, p3] = d.points.map(at);
          const curve = `M${p0.x} ${p0.y}C${p1.x} ${p1.y} ${p2.x} ${p2.y} ${p3.x} ${p3.y}`;
          const half = (ribbonWidthPx(d.ribbon, params, canvas) * pxPerCanvasPx) / 2;
          const { mid, normal } = ribbonFrame(p0, p1, p2, p3);
          return (
            <g key={`c${i}`}>
              <path class="handle-ribbon" d={curve} stroke-width={half * 2} />
              <path class="handle-connector" d={curve} />
              {[1, -1].map((side) => {
                const w = { x: mid.x + normal.x * half * side, y: mid.y + normal.y * half * side };
                return (
                  <g key={side} class="effect-handle ribbon-width" data-handle={`ribbon-width::${d.ribbon.widthParam}`} onPointerDown={press({ kind: "ribbon", index: i })}>
                    <title>Path width</title>
                    <circle class="handle-hit" cx={w.x} cy={w.y} r={18} />
                    <circle class="handle-ring small" cx={w.x} cy={w.y} r={5} />
                  </g>
                );
              })}
            </g>
          );
        }
        if (d.kind === "list") return null;
        const ref = d.point.reference;
        if (!ref) return null;
        const a = toScreen(ref);
        const b = at(d.point);
        return <line key={`c${i}`} class="handle-connector dashed" x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
      })}
      {points.map(({ point, key }) => {
        const o = point.outline;
        if (!o) return null;
        const c = toScreen(o.centre);
        const rx = o.rx * canvas.width * pxPerCanvasPx;
        const ry = o.ry * canvas.height * pxPerCanvasPx;
        return o.shape === "ellipse" ? (
          <ellipse key={`o-${key}`} class="handle-connector dashed" cx={c.x} cy={c.y} rx={rx} ry={ry} />
        ) : (
          <rect key={`o-${key}`} class="handle-connector dashed" x={c.x - rx} y={c.y - ry} width={rx * 2} height={ry * 2} />
        );
      })}
      {points.map(({ point, key }, i) => {
        const ring = point.ring;
        if (!ring) return null;
        const c = truePlace[i];
        const r = ring.read(params, canvas) * pxPerCanvasPx;
        return (
          <g key={`r-${key}`} class="radius-ring" data-handle={ring.key} onPointerDown={press({ kind: "ring", key })}>
            <title>{`${point.label} radius`}</title>
            <circle class="ring-band" cx={c.x} cy={c.y} r={r} stroke-width={RING_BAND_PX} />
            <circle class="ring-line" cx={c.x} cy={c.y} r={r} />
          </g>
        );
      })}
      {handles.map((d, i) =>
        d.kind === "list" ? <ListEntries key={`l${i}`} layer={layer} list={d} canvas={canvas} overlay={view.view} toScreen={toScreen} toCanvas={toCanvas} pxPerCanvasPx={pxPerCanvasPx} /> : null,
      )}
      {points.map(({ point, key }, i) => {
        const p = drawn[i].at;
        const t = truePlace[i];
        return (
          <g key={key} class="effect-handle" data-handle={key} onPointerDown={press({ kind: "point", key })} onDblClick={(e) => (e.stopPropagation(), services.effectHandles.reset(key))}>
            <title>{point.label}</title>
            {drawn[i].displaced && <line class="handle-connector dashed" x1={t.x} y1={t.y} x2={p.x} y2={p.y} />}
            <circle class="handle-hit" cx={p.x} cy={p.y} r={18} />
            <circle class="handle-ring" cx={p.x} cy={p.y} r={9} />
            <circle class="handle-dot" cx={p.x} cy={p.y} r={2.75} />
            {point.badge && (
              <g class="label-badge">
                <rect x={p.x + 12} y={p.y - 24} width={6 * point.badge.length + 8} height={16} rx={3} />
                <text x={p.x + 16} y={p.y - 16}>
                  {point.badge}
                </text>
              </g>
            )}
          </g>
        );
      })}
    </svg>
  );
}
