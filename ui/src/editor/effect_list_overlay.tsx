// The entries of a list parameter over the canvas (liquify's anchors, reaction diffusion's seeds,
// puppet warp's pins): each a handle with its number, its radius ring, its glyph and its arrow;
// a selected pin's rotation handle; the puppet's editing mesh; and the empty picture, where a
// click adds an entry or a drag draws a shape.
import { useStore } from "@nanostores/preact";
import { useEffect } from "preact/hooks";
import { createLogger } from "../bridge";
import type { HandleTarget } from "../canvas/effect_handle_drag";
import { shownEntries, type ListGlyph, type ListHandle } from "../canvas/effect_list_handles";
import { meshEdges, rotationHandleSpot } from "../canvas/puppet_pins";
import type { Size, Vec } from "../canvas/transform_geometry";
import type { EffectItem } from "../document/tree";
import { drawShapeEdit, layerShapes } from "../canvas/shape_edits";
import { atom } from "nanostores";
import { shapeOutlinePoints } from "../canvas/shape_frame";
import { hitShape, type ShapeRecord } from "../canvas/shape_layer";
import { $shapeSelection, clearShapes, selectShape, toggleShape } from "../canvas/shape_selection";
import { edit } from "../document_actions";
import { services } from "../services";
import { followPointer, modifiers } from "./handle_pointer";

const log = createLogger("quorvane::ui::canvas");

const TIP_MIN_PX = 18;
const RING_BAND_PX = 12;

// Keys typed into these are theirs, not a pin's.
function editingFocus(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return el?.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], [role='slider'], [role='spinbutton'], [role='dialog'], dialog") != null;
}

// Short marks around an entry: a twirl's open arc, a pucker's ticks pointing in, a bloat's out.
function Glyph({ kind, at }: { kind: ListGlyph; at: Vec }) {
  if (kind === "twirl") {
    const r = 14;
    return <path class="list-glyph" d={`M${at.x + r} ${at.y}A${r} ${r} 0 1 1 ${at.x} ${at.y - r}`} />;
  }
  // Chevrons whose points face the centre (pucker) or away from it (bloat).
  const [base, apex] = kind === "pucker" ? [18, 12] : [12, 18];
  const ticks = [0, 1, 2, 3].map((q) => {
    const a = (q * Math.PI) / 2 + Math.PI / 4;
    const c = Math.cos(a);
    const s = Math.sin(a);
    const w = 3;
    const tip = { x: at.x + c * apex, y: at.y + s * apex };
    const root = { x: at.x + c * base, y: at.y + s * base };
    return `M${root.x - s * w} ${root.y + c * w}L${tip.x} ${tip.y}L${root.x + s * w} ${root.y - c * w}`;
  });
  return <path class="list-glyph" d={ticks.join("")} />;
}

interface ListProps {
  layer: EffectItem;
  list: ListHandle;
  canvas: Size;
  overlay: Size;
  toScreen: (p: Vec) => Vec;
  toCanvas: (e: MouseEvent) => Vec;
  pxPerCanvasPx: number;
}

export function ListEntries({ layer, list, canvas, overlay, toScreen, toCanvas, pxPerCanvasPx }: ListProps) {
  const drags = services.effectHandles;
  const hover = useStore(drags.$hoverLink);
  useStore(drags.$pinSelection);
  const loaded = useStore(drags.meshes.$mesh);
  const framedShapes = useStore($shapeSelection)[layer.id] ?? [];
  const pins = list.arrayKey === "pins";
  const p = layer.parameters;
  const selectedPin = pins ? drags.selectedPin() : null;

  useEffect(() => {
    if (!pins) return;
    drags.meshes.refresh(layer, canvas);
  }, [pins, layer.id, p, canvas.width, canvas.height]);
  useEffect(() => (pins ? () => drags.meshes.refresh(null, canvas) : undefined), [pins, layer.id]);
  useEffect(() => {
    if (selectedPin === null) return;
    const key = (e: KeyboardEvent) => {
      if ((e.key !== "Delete" && e.key !== "Backspace") || editingFocus(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
      drags.removeSelectedPin();
    };
    window.addEventListener("keydown", key, true);
    // From here Delete takes the pin (end-to-end tests press it after this line).
    log.debug("pin selection", { effectId: layer.id, index: selectedPin });
    return () => {
      window.removeEventListener("keydown", key, true);
      log.debug("pin selection", { effectId: layer.id, index: null });
    };
  }, [selectedPin, layer.id]);

  const press = (target: HandleTarget) => (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    if (e.altKey && target.kind === "entry") return void drags.removeEntry(list.arrayKey, target.index);
    if (drags.begin(target, toCanvas(e), modifiers(e))) followPointer(e, toCanvas);
  };
  const edges = pins && loaded?.effectId === layer.id && p.showMesh !== false ? meshEdges(loaded.mesh) : [];
  const gridPoint = ([x, y]: readonly [number, number]) => toScreen({ x: x / Math.max(1, canvas.width - 1), y: y / Math.max(1, canvas.height - 1) });
  const indices = shownEntries(list, p, framedShapes);
  return (
    <g class={`list-handles list-${list.arrayKey}`}>
      {edges.length > 0 && (
        <g class="puppet-mesh">
          {edges.map(([a, b], i) => {
            const s = gridPoint(a);
            const t = gridPoint(b);
            return (
              <g key={i}>
                <line class="mesh-halo" x1={s.x} y1={s.y} x2={t.x} y2={t.y} />
                <line class="mesh-edge" x1={s.x} y1={s.y} x2={t.x} y2={t.y} />
              </g>
            );
          })}
        </g>
      )}
      {indices.map((i) => {
        const c = toScreen(list.read(p, i));
        const r = list.radius ? list.radius(p, i, canvas) * pxPerCanvasPx : null;
        const arrow = list.arrow?.(p, i, canvas);
        const tip = arrow && { x: c.x + arrow.x * pxPerCanvasPx, y: c.y + arrow.y * pxPerCanvasPx };
        const glyph = list.glyph?.(p, i);
        const linked = hover?.effectId === layer.id && hover.arrayKey === list.arrayKey && hover.index === i;
        const selected = selectedPin === i;
        const link = {
          onPointerEnter: () => drags.$hoverLink.set({ effectId: layer.id, arrayKey: list.arrayKey, index: i }),
          onPointerLeave: () => drags.$hoverLink.set(null),
        };
        return (
          <g key={i} class={`list-entry${linked ? " hovered" : ""}${selected ? " selected" : ""}`}>
            {r !== null && (
              <g class="radius-ring" data-handle={`radius::${list.arrayKey}::${i}::radius`} onPointerDown={press({ kind: "entryRing", arrayKey: list.arrayKey, index: i })}>
                <circle class="ring-band" cx={c.x} cy={c.y} r={r} stroke-width={RING_BAND_PX} />
                <circle class="ring-line" cx={c.x} cy={c.y} r={r} />
              </g>
            )}
            {tip && <line class="handle-connector arrow" x1={c.x} y1={c.y} x2={tip.x} y2={tip.y} />}
            {tip && Math.hypot(tip.x - c.x, tip.y - c.y) > TIP_MIN_PX && (
              <g class="effect-handle arrow-tip" data-handle={`list-arrow::${list.arrayKey}::${i}`} onPointerDown={press({ kind: "arrow", arrayKey: list.arrayKey, index: i })}>
                <circle class="handle-hit" cx={tip.x} cy={tip.y} r={12} />
                <circle class="handle-ring small" cx={tip.x} cy={tip.y} r={5} />
              </g>
            )}
            {glyph && <Glyph kind={glyph} at={c} />}
            <g class="effect-handle" data-handle={`list::${list.arrayKey}::${i}::point`} onPointerDown={press({ kind: "entry", arrayKey: list.arrayKey, index: i })} {...link}>
              <title>{`${list.label} ${i + 1}`}</title>
              <circle class="handle-hit" cx={c.x} cy={c.y} r={18} />
              <circle class="handle-ring" cx={c.x} cy={c.y} r={linked || selected ? 11 : 9} />
              <circle class="handle-dot" cx={c.x} cy={c.y} r={linked || selected ? 3.5 : 2.75} />
              <circle class="index-badge" cx={c.x + 12} cy={c.y - 12} r={7} />
              <text class="index-badge-text" x={c.x + 12} y={c.y - 12}>
                {i + 1}
              </text>
            </g>
          </g>
        );
      })}
      {selectedPin !== null && <RotateHandle index={selectedPin} at={toScreen(list.read(p, selectedPin))} rotationDeg={pinRotation(p, selectedPin)} overlay={overlay} press={press} />}
    </g>
  );
}

const pinRotation = (p: EffectItem["parameters"], i: number) => {
  const pin = Array.isArray(p.pins) ? (p.pins[i] as { rotationDeg?: unknown } | null) : null;
  return typeof pin?.rotationDeg === "number" ? pin.rotationDeg : 0;
};

function RotateHandle({ index, at, rotationDeg, overlay, press }: { index: number; at: Vec; rotationDeg: number; overlay: Size; press: (t: HandleTarget) => (e: PointerEvent) => void }) {
  const h = rotationHandleSpot(at, rotationDeg, overlay);
  return (
    <g class="effect-handle pin-rotate" data-handle={`puppet-rotate::${index}`} aria-label={`Rotate pin ${index + 1}`} onPointerDown={press({ kind: "rotate", index })}>
      <title>Drag to rotate pin</title>
      <line class="handle-connector" x1={at.x} y1={at.y} x2={h.x} y2={h.y} />
      <circle class="handle-hit" cx={h.x} cy={h.y} r={14} />
      <circle class="handle-ring small" cx={h.x} cy={h.y} r={6} />
    </g>
  );
}

// A press on a shape layer's picture: on a shape it selects that shape (Ctrl or Cmd toggles it);
// elsewhere, or with Shift anywhere, it clears the selection and the drag draws a new shape of
// the layer's default kind, added on release as one step and selected.
export function pressShapeLayer(layer: EffectItem, e: PointerEvent, toCanvas: (e: MouseEvent) => Vec): void {
  const source = services.editor.document.canvas;
  const inSource = (ev: MouseEvent) => {
    const f = toCanvas(ev);
    return { x: f.x * source.width, y: f.y * source.height };
  };
  const from = inSource(e);
  const toggle = e.ctrlKey || e.metaKey;
  if (!e.shiftKey) {
    const hit = hitShape(layerShapes(layer), from.x, from.y, source, source);
    if (hit) return toggle ? toggleShape(layer.id, hit.id) : selectShape(layer.id, hit.id);
    if (toggle) return;
  }
  clearShapes(layer.id);
  const drawn = (ev: MouseEvent) => drawShapeEdit(services.editor.document, layer.id, source, from, inSource(ev), { shift: ev.shiftKey, alt: ev.altKey }, "draft");
  const preview = (ev: PointerEvent) => $shapeDraft.set(drawn(ev)?.shape ?? null);
  const release = (ev: PointerEvent) => {
    window.removeEventListener("pointerup", release);
    window.removeEventListener("pointermove", preview);
    $shapeDraft.set(null);
    const made = drawShapeEdit(services.editor.document, layer.id, source, from, inSource(ev), { shift: ev.shiftKey, alt: ev.altKey });
    if (made && edit(() => made.edit)) {
      selectShape(layer.id, made.shape.id);
      log.info("shape drawn", { effectId: layer.id, shapeId: made.shape.id, kind: made.shape.kind });
    }
  };
  window.addEventListener("pointermove", preview);
  window.addEventListener("pointerup", release);
}

// The shape a drawing drag would add, while it is drawn.
export const $shapeDraft = atom<ShapeRecord | null>(null);

// Its outline dashed, filled at half its opacity when it is filled.
export function ShapeDraft({ canvas, toScreen }: { canvas: Size; toScreen: (p: Vec) => Vec }) {
  const draft = useStore($shapeDraft);
  if (!draft) return null;
  const pts = shapeOutlinePoints(draft, canvas).map((p) => toScreen({ x: p.x / canvas.width, y: p.y / canvas.height }));
  const d = `M${pts.map((p) => `${p.x} ${p.y}`).join("L")}${draft.kind === "line" ? "" : "Z"}`;
  const fill = draft.fill && draft.kind !== "line";
  return <path class="shape-draft handle-connector dashed" data-testid="shape-draft" d={d} style={{ fill: fill ? draft.color : "none", fillOpacity: fill ? draft.opacity / 2 : 0 }} />;
}

// The picture under the handles: a click adds an entry there, a press on a puppet adds a pin and
// goes on dragging it, a drag on a shape layer draws a shape. Space-drag and other buttons stay
// the view's.
export function EmptyCanvasTarget({ layer, toScreen, toCanvas }: { layer: EffectItem; toScreen: (p: Vec) => Vec; toCanvas: (e: MouseEvent) => Vec }) {
  const a = toScreen({ x: 0, y: 0 });
  const b = toScreen({ x: 1, y: 1 });
  const pins = layer.type === "distortion" && layer.parameters.effectType === "puppet_warp";
  const panning = (e: MouseEvent) => (e.currentTarget as Element).closest(".pan-ready") !== null;
  const down = (e: PointerEvent) => {
    if (layer.type === "shape" && e.button === 0 && !panning(e)) {
      e.stopPropagation();
      e.preventDefault();
      return pressShapeLayer(layer, e, toCanvas);
    }
    if (!pins || e.button !== 0 || e.altKey || panning(e)) return;
    e.stopPropagation();
    e.preventDefault();
    if (services.effectHandles.clickEmpty(toCanvas(e))) followPointer(e, toCanvas);
  };
  // The second click of a double click would add a twin on the same spot.
  const click = (e: MouseEvent) => {
    if (pins || e.button !== 0 || e.altKey || e.detail > 1 || panning(e)) return;
    services.effectHandles.clickEmpty(toCanvas(e));
  };
  // A shape layer's picture draws: a crosshair, or the adding cursor while Shift starts a drag anywhere.
  const cursor = (e: PointerEvent) => {
    if (layer.type === "shape") (e.currentTarget as SVGElement).style.cursor = e.shiftKey ? "copy" : "crosshair";
  };
  return (
    <rect
      class={`list-add-target${layer.type === "shape" ? " shape-draw-target" : ""}`}
      data-testid="list-add-target"
      x={a.x}
      y={a.y}
      width={b.x - a.x}
      height={b.y - a.y}
      onPointerDown={down}
      onPointerMove={cursor}
      onClick={click}
    />
  );
}
