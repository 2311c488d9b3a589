// The frames of a shape layer's selected shapes over the canvas. One shape: its turned box (the
// move area), eight size handles, the rotation knob on its stem and the anchor mark (dragged, or
// double-clicked back to the centre); a line has its two end squares instead of size handles.
// Several: the box around them with each one's box dashed inside, corner handles (edge handles
// too where every shape is square to the canvas) and the knob. Snap guides show while a move snaps.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { centredAnchorEdit, layerShapes } from "../canvas/shape_edits";
import { lineEnds, multiShapeFrame, singleShapeFrame, shapesBounds, type Pt } from "../canvas/shape_frame";
import { beginShapeFrameDrag, type ShapeFrameTarget } from "../canvas/shape_frame_drag";
import { hitShape, shapeBox, type ShapeRecord } from "../canvas/shape_layer";
import { $shapeSelection, selectShape } from "../canvas/shape_selection";
import type { SnapGuide } from "../canvas/shape_snap";
import { HANDLE_AT, resizeCursor, SNAP_PX, type Size, type Vec } from "../canvas/transform_geometry";
import { edit } from "../document_actions";
import type { EffectItem } from "../document/tree";
import { services } from "../services";
import { pressShapeLayer } from "./effect_list_overlay";
import { followCanvasDrag } from "./handle_pointer";

const log = createLogger("quorvane::ui::canvas");

interface FrameProps {
  layer: EffectItem;
  canvas: Size;
  toScreen: (p: Vec) => Vec;
  toCanvas: (e: MouseEvent) => Vec;
  pxPerCanvasPx: number;
}

const HANDLE = 8;
const points = (ps: readonly Vec[]) => ps.map((p) => `${p.x},${p.y}`).join(" ");
const EDGES = ["n", "e", "s", "w"];

// A press that starts one of the frame's gestures, followed until release.
function startFrameDrag({ layer, canvas, toCanvas, pxPerCanvasPx }: Omit<FrameProps, "toScreen">, target: ShapeFrameTarget, onGuides: (g: readonly SnapGuide[]) => void) {
  return (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const f = toCanvas(e);
    const drag = beginShapeFrameDrag(services.editor, layer.id, target, { x: f.x * canvas.width, y: f.y * canvas.height }, SNAP_PX / pxPerCanvasPx, onGuides);
    if (!drag) return;
    followCanvasDrag(
      {
        move: (at, ev) => drag.move({ x: at.x * canvas.width, y: at.y * canvas.height }, { shift: !!ev?.shiftKey, alt: !!ev?.altKey, free: !!(ev?.ctrlKey || ev?.metaKey) }),
        release: drag.release,
        abandon: drag.abandon,
      },
      toCanvas,
    );
  };
}

// One selected shape's anchor mark, drawn above the frame's move area. A framed shape has no
// point handle over it.
export function ShapeAnchorMark(props: FrameProps) {
  const { layer, canvas, toScreen } = props;
  const selection = useStore($shapeSelection)[layer.id] ?? [];
  const mark = useRef<SVGGElement>(null);
  const chosen = layerShapes(layer).filter((s) => selection.includes(s.id));
  const s = chosen.length === 1 ? chosen[0] : null;
  const f = s && singleShapeFrame(s, canvas, props.pxPerCanvasPx);
  const scr = (p: Pt) => toScreen({ x: p.x / canvas.width, y: p.y / canvas.height });
  const anchor = f && scr(f.anchor);
  const corners = f ? f.corners.map(scr) : [];
  // Where the mark and the frame are in the page, for the end-to-end test to aim at.
  const summary = JSON.stringify([anchor, corners].flat().map((p) => p && [Math.round(p.x), Math.round(p.y)]));
  useEffect(() => {
    const box = mark.current?.ownerSVGElement?.getBoundingClientRect();
    if (!box || !s || !anchor) return;
    const page = (p: Vec) => ({ x: Math.round(box.left + p.x), y: Math.round(box.top + p.y) });
    log.debug("shape frame", { layerId: layer.id, shapeId: s.id, anchor: page(anchor), corners: corners.map(page) });
  }, [layer.id, s?.id, summary]);
  if (!s || !anchor) return null;
  const centre = (e: MouseEvent) => {
    e.stopPropagation();
    edit((doc) => centredAnchorEdit(doc, layer.id, s.id, canvas));
  };
  return (
    <g ref={mark} class="effect-handle shape-frame-handle shape-anchor-mark" data-handle="shape-frame::anchor" style={{ cursor: "move" }} onPointerDown={startFrameDrag(props, { kind: "anchor" }, () => {})} onDblClick={centre}>
      <title>Drag to move the anchor point; double-click to center it</title>
      <circle class="handle-hit" cx={anchor.x} cy={anchor.y} r={14} />
      <circle cx={anchor.x} cy={anchor.y} r={6} />
      <path d={`M${anchor.x - 4} ${anchor.y}H${anchor.x + 4}M${anchor.x} ${anchor.y - 4}V${anchor.y + 4}`} />
    </g>
  );
}

export function ShapeFrames({ layer, canvas, toScreen, toCanvas, pxPerCanvasPx }: FrameProps) {
  const selection = useStore($shapeSelection)[layer.id] ?? [];
  const [guides, setGuides] = useState<readonly SnapGuide[]>([]);
  const shapes = layerShapes(layer);
  const chosen = shapes.filter((s) => selection.includes(s.id));
  if (chosen.length === 0) return null;
  const scr = (p: Pt) => toScreen({ x: p.x / canvas.width, y: p.y / canvas.height });
  const inSource = (e: MouseEvent): Pt => {
    const f = toCanvas(e);
    return { x: f.x * canvas.width, y: f.y * canvas.height };
  };
  const begin = (target: ShapeFrameTarget) => startFrameDrag({ layer, canvas, toCanvas, pxPerCanvasPx }, target, setGuides);
  // Shift draws and Ctrl or Cmd toggles, as on the picture; in several shapes' box a press on one
  // that is not selected picks it alone.
  const pressBody = (e: PointerEvent) => {
    if (e.button !== 0) return;
    if (e.shiftKey || e.ctrlKey || e.metaKey) {
      e.stopPropagation();
      e.preventDefault();
      return pressShapeLayer(layer, e, toCanvas);
    }
    const at = inSource(e);
    const hit = hitShape(shapes, at.x, at.y, canvas, canvas);
    if (chosen.length > 1 && hit && !selection.includes(hit.id)) {
      e.stopPropagation();
      e.preventDefault();
      return selectShape(layer.id, hit.id);
    }
    begin({ kind: "move" })(e);
  };
  const square = (key: string, at: Pt, cursor: string, target: ShapeFrameTarget, title: string) => {
    const c = scr(at);
    return (
      <g key={key} class="effect-handle shape-frame-handle" data-handle={`shape-frame::${key}`} style={{ cursor }} onPointerDown={begin(target)}>
        <title>{title}</title>
        <circle class="handle-hit" cx={c.x} cy={c.y} r={18} />
        <rect class="frame-square" x={c.x - HANDLE / 2} y={c.y - HANDLE / 2} width={HANDLE} height={HANDLE} />
      </g>
    );
  };
  const knob = (top: Pt, at: Pt) => {
    const [a, b] = [scr(top), scr(at)];
    return (
      <g class="effect-handle shape-frame-handle" data-handle="shape-frame::rotate" style={{ cursor: "grab" }} onPointerDown={begin({ kind: "rotate" })}>
        <title>Drag to rotate</title>
        <line class="handle-connector" x1={a.x} y1={a.y} x2={b.x} y2={b.y} />
        <circle class="handle-hit" cx={b.x} cy={b.y} r={14} />
        <circle class="frame-knob" cx={b.x} cy={b.y} r={7} />
      </g>
    );
  };
  const guideLines = guides.map((g, i) => {
    const [a, b] = g.axis === "x" ? [scr({ x: g.at, y: 0 }), scr({ x: g.at, y: canvas.height })] : [scr({ x: 0, y: g.at }), scr({ x: canvas.width, y: g.at })];
    return (
      <g key={`g${i}`}>
        <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} />
        {g.label && (
          <text class="snap-label" x={(a.x + b.x) / 2 + 4} y={(a.y + b.y) / 2 - 4}>
            {g.label}
          </text>
        )}
      </g>
    );
  });

  if (chosen.length === 1) {
    const s = chosen[0];
    const f = singleShapeFrame(s, canvas, pxPerCanvasPx);
    const deg = (shapeBox(s, canvas, canvas).angle * 180) / Math.PI;
    const top = f.corners.length === 4 ? { x: (f.corners[0].x + f.corners[1].x) / 2, y: (f.corners[0].y + f.corners[1].y) / 2 } : f.rotate;
    return (
      <g class="shape-frames" data-testid="shape-frame">
        <polygon class="shape-frame-body" points={points(f.corners.map(scr))} style={{ cursor: "move" }} onPointerDown={pressBody} />
        {f.handles.map((h) => square(h.key, h.at, resizeCursor(h.key, deg), { kind: "resize", handle: h.key }, "Drag to resize"))}
        {s.kind === "line" && lineEnds(s, canvas).map((p, i) => square(`end-${i}`, p, "crosshair", { kind: "end", end: i as 0 | 1 }, i === 0 ? "Line start" : "Line end"))}
        {knob(top, f.rotate)}
        <g class="smart-guides">{guideLines}</g>
      </g>
    );
  }

  const frame = multiShapeFrame(chosen, canvas, pxPerCanvasPx)!;
  const { box } = frame;
  const corner = (h: { x: number; y: number }) => ({ x: box.x0 + h.x * (box.x1 - box.x0), y: box.y0 + h.y * (box.y1 - box.y0) });
  const keys = (Object.keys(HANDLE_AT) as (keyof typeof HANDLE_AT)[]).filter((k) => frame.edgeHandles || !EDGES.includes(k));
  const inner = (s: ShapeRecord) => {
    const b = shapeBox(s, canvas, canvas);
    const c = scr({ x: b.cx, y: b.cy });
    const one = singleShapeFrame(s, canvas, pxPerCanvasPx);
    return (
      <g key={s.id}>
        <polygon class="handle-connector dashed" points={points(one.corners.map(scr))} />
        <circle class="shape-centre-mark" cx={c.x} cy={c.y} r={4} />
        <path class="shape-centre-mark" d={`M${c.x - 3} ${c.y}H${c.x + 3}M${c.x} ${c.y - 3}V${c.y + 3}`} />
      </g>
    );
  };
  const all = shapesBounds(chosen, canvas);
  return (
    <g class="shape-frames" data-testid="shape-frame">
      <polygon
        class="shape-frame-body"
        points={points([{ x: all.x0, y: all.y0 }, { x: all.x1, y: all.y0 }, { x: all.x1, y: all.y1 }, { x: all.x0, y: all.y1 }].map(scr))}
        style={{ cursor: "move" }}
        onPointerDown={pressBody}
      />
      {chosen.map(inner)}
      {keys.map((k) => square(k, corner(HANDLE_AT[k]), resizeCursor(k, 0), { kind: "resize", handle: k }, "Drag to resize"))}
      {knob(corner(HANDLE_AT.n), frame.rotate)}
      <g class="smart-guides">{guideLines}</g>
    </g>
  );
}
