// The transform frame over the canvas: the selected layer's rotated box with its scale handles,
// rotation ring and anchor (or one frame around several layers), and the smart guides of a drag.
// Presses on the frame start drags of the page's TransformDrags; wheel turns pass through to the
// view, and a press with Space held or the middle button stays a pan.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef } from "preact/hooks";
import { createLogger } from "../bridge";
import { $textBounds } from "../canvas/text_bounds";
import { gridOverlayLines, hitPart, resizeCursor, SCALE_HANDLES, type Modifiers, type Part, type Vec } from "../canvas/transform_geometry";
import { services } from "../services";
import { $document } from "../stores/document";
import "../styles/canvas_tools.css";

const log = createLogger("quorvane::ui::canvas");

const modifiers = (e: MouseEvent | KeyboardEvent): Modifiers => ({ shift: e.shiftKey, alt: e.altKey, ctrl: e.ctrlKey || e.metaKey });

export function TransformFrame() {
  const doc = useStore($document);
  const view = useStore(services.view.$view);
  const enabled = useStore(services.transforms.$enabled);
  const guides = useStore(services.transforms.$guides);
  useStore($textBounds); // a new measurement redraws the frame
  const svg = useRef<SVGSVGElement>(null);
  const dpr = window.devicePixelRatio || 1;
  const { scale, x, y } = view.transform;
  const k = scale / dpr; // screen pixels per canvas pixel
  const frame = enabled ? services.transforms.frame(k) : null;
  const toScreen = (p: Vec) => ({ x: x + p.x * k, y: y + p.y * k });
  const toCanvas = (e: MouseEvent): Vec => {
    const r = svg.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left - x) / k, y: (e.clientY - r.top - y) / k };
  };

  // Where the frame is on screen, for the end-to-end test to aim at.
  const g = frame?.geometry;
  const summary = g ? JSON.stringify([g.corners.map(toScreen), toScreen(g.anchor), toScreen(g.rotate)]) : "";
  useEffect(() => {
    if (!g || !svg.current) return;
    const r = svg.current.getBoundingClientRect();
    const at = (p: Vec) => ({ x: Math.round(r.left + toScreen(p).x), y: Math.round(r.top + toScreen(p).y) });
    const [nw, , se] = g.corners;
    log.debug("transform frame", {
      kind: frame!.kind,
      layerIds: frame!.layers.map((l) => l.item.id),
      centre: at({ x: (nw.x + se.x) / 2, y: (nw.y + se.y) / 2 }),
      nw: at(g.corners[0]),
      se: at(g.corners[2]),
      anchor: at(g.anchor),
      rotate: at(g.rotate),
    });
  }, [summary]);

  if (!frame || !g) return null;

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || svg.current?.parentElement?.classList.contains("pan-ready")) return;
    const p = toCanvas(e);
    const part = hitPart(g, p, k, frame.kind === "single");
    if (!part) return;
    e.stopPropagation();
    e.preventDefault();
    if (!services.transforms.begin(part, p, k, modifiers(e))) return;
    const target = e.currentTarget as Element;
    target.setPointerCapture?.(e.pointerId);
    const move = (ev: PointerEvent) => services.transforms.update(toCanvas(ev), modifiers(ev));
    const key = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      ev.preventDefault();
      ev.stopPropagation();
      services.transforms.cancel();
      stop();
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("keydown", key, true);
      if (services.transforms.dragging) {
        services.transforms.end();
        log.info("transform drag ended", { part, layerIds: services.editor.document.selectedEffectIds });
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("keydown", key, true);
  };
  const doubleClick = (e: MouseEvent) => {
    const part: Part | null = hitPart(g, toCanvas(e), k, frame.kind === "single");
    if (!part || frame.kind !== "single") return;
    e.stopPropagation();
    const id = frame.layers[0].item.id;
    if (part === "anchor") services.transforms.centreAnchor(id);
    else if (part === "body") services.transforms.reset(id);
  };
  const cursorAt = (e: MouseEvent) => {
    const part = hitPart(g, toCanvas(e), k, frame.kind === "single");
    const cursor = !part ? "" : part === "body" ? "move" : part === "rotate" ? "grab" : part === "anchor" ? "crosshair" : resizeCursor(part, g.rotation);
    (e.currentTarget as SVGElement).style.cursor = cursor;
  };

  const points = g.corners.map(toScreen).map((p) => `${p.x},${p.y}`).join(" ");
  const stemFrom = toScreen(g.stemFrom);
  const ring = toScreen(g.rotate);
  const anchor = toScreen(g.anchor);
  return (
    <svg ref={svg} class="transform-frame" data-testid="transform-frame" onPointerDown={press} onDblClick={doubleClick} onPointerMove={cursorAt}>
      <Guides guides={guides} toScreen={toScreen} canvas={doc.canvas} />
      {frame.kind === "single" && frame.layers[0].item.type === "crop" && (
        <g class="crop-grid">
          {gridOverlayLines(String(frame.layers[0].item.parameters.gridOverlay ?? "off"), g.corners.map(toScreen)).map(([a, b], i) => (
            <line key={i} x1={a.x} y1={a.y} x2={b.x} y2={b.y} />
          ))}
        </g>
      )}
      <g class="transform-parts">
        <polygon class="frame-body" points={points} />
        <line class="frame-stem" x1={stemFrom.x} y1={stemFrom.y} x2={ring.x} y2={ring.y} />
        <circle class="frame-ring" cx={ring.x} cy={ring.y} r={7} />
        {SCALE_HANDLES.map((h) => {
          const p = toScreen(g.handles[h]);
          return <rect key={h} class="frame-handle" x={p.x - 4} y={p.y - 4} width={8} height={8} transform={`rotate(${g.rotation} ${p.x} ${p.y})`} />;
        })}
        {frame.kind === "single" ? (
          <g class="frame-anchor">
            <circle cx={anchor.x} cy={anchor.y} r={6} />
            <path d={`M${anchor.x - 9} ${anchor.y}H${anchor.x + 9}M${anchor.x} ${anchor.y - 9}V${anchor.y + 9}`} />
          </g>
        ) : (
          <path class="frame-anchor" d={`M${anchor.x - 4} ${anchor.y}H${anchor.x + 4}M${anchor.x} ${anchor.y - 4}V${anchor.y + 4}`} />
        )}
      </g>
    </svg>
  );
}

function Guides({ guides, toScreen, canvas }: { guides: { axis: "x" | "y"; at: number }[]; toScreen: (p: Vec) => Vec; canvas: { width: number; height: number } }) {
  return (
    <g class="smart-guides">
      {guides.map((guide) => {
        const a = toScreen(guide.axis === "x" ? { x: guide.at, y: 0 } : { x: 0, y: guide.at });
        const b = toScreen(guide.axis === "x" ? { x: guide.at, y: canvas.height } : { x: canvas.width, y: guide.at });
        return <line key={`${guide.axis}${guide.at}`} x1={a.x} y1={a.y} x2={b.x} y2={b.y} />;
      })}
    </g>
  );
}
