// The select layer's tools over the canvas, and the colour-replace filter's seed picker: a magic wand click adds a wand region, a lasso or
// magnetic lasso drag adds its outline, a polygonal lasso adds a vertex per click and closes on
// its first vertex or a double click (Escape drops it). Alt makes the region subtract. With the
// handles shown, wand seeds are handles: a drag moves one (Escape or a lost focus puts it back),
// except an animated one, which the timeline edits.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import * as sel from "../canvas/selection_tools";
import type { Vec } from "../canvas/transform_geometry";
import { edit } from "../document_actions";
import { effectiveLock, findItem, type EffectItem } from "../document/tree";
import { services } from "../services";
import { $document, type EditorDocument } from "../stores/document";
import { useCanvasMapping } from "./canvas_mapping";
import { followCanvasDrag } from "./handle_pointer";
import { $selectedRegions, selectRegion } from "./selected_regions";

// A select layer, or a colour-replace filter (whose seed a click picks), selected alone.
function toolLayer(doc: EditorDocument): EffectItem | null {
  if (doc.selectedEffectIds.length !== 1) return null;
  const layer = findItem(doc.items, doc.selectedEffectIds[0]);
  if (layer?.kind !== "effect" || effectiveLock(doc.items, layer.id)) return null;
  return layer.type === "select" || (layer.type === "filter" && layer.parameters.effectType === "color_replace") ? layer : null;
}

// An added region becomes the layer's selected one.
function add(layer: EffectItem, region: sel.Region | null) {
  if (region !== null && edit((d) => sel.addRegion(d, layer.id, region))) selectRegion(layer.id, region.id);
}

export function SelectionToolsOverlay() {
  const doc = useStore($document);
  const svg = useRef<SVGSVGElement>(null);
  const [path, setPath] = useState<{ points: Vec[]; alt: boolean } | null>(null);
  const [pointer, setPointer] = useState<Vec | null>(null);
  const [keys, setKeys] = useState({ alt: false, shift: false });
  const layer = toolLayer(doc);
  const selected = useStore($selectedRegions);
  const handlesShown = useStore(services.transforms.$enabled);
  const { view, toScreen, toCanvas, local } = useCanvasMapping(svg, doc.canvas);
  const picker = layer?.type === "filter";
  const tool = layer && !picker ? sel.toolOf(layer.parameters) : null;
  useEffect(() => {
    const track = (e: KeyboardEvent) => {
      setKeys({ alt: e.altKey, shift: e.shiftKey });
      if (e.type === "keydown" && e.key === "Escape") setPath(null);
    };
    window.addEventListener("keydown", track);
    window.addEventListener("keyup", track);
    return () => {
      window.removeEventListener("keydown", track);
      window.removeEventListener("keyup", track);
    };
  }, []);
  useEffect(() => setPath(null), [layer?.id, tool]);
  if (layer && picker) {
    const pick = (e: PointerEvent) => {
      const at = toCanvas(local(e));
      if (e.button !== 0 || at.x < 0 || at.x > 1 || at.y < 0 || at.y > 1) return;
      e.stopPropagation();
      edit((d) => sel.pickReplaceSeed(d, layer.id, at));
    };
    return <svg ref={svg} class="selection-tools" data-testid="replace-seed-picker" onPointerDown={pick} />;
  }
  if (!layer || !tool) return null;

  const trackPaths = doc.animation?.tracks.filter((t) => t.effectId === layer.id && t.keyframes.length > 0).map((t) => t.parameterPath) ?? [];
  // Seeds are handles, shown and pressed only while the canvas shows its handles.
  const seeds = handlesShown ? sel.seedHandles(sel.regionsOf(layer.parameters), toScreen, view.view, trackPaths) : [];
  const selectedRegion = selected[layer.id] ?? null;

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || svg.current?.parentElement?.classList.contains("pan-ready")) return;
    const at = toCanvas(local(e));
    const screen = local(e);
    const seed = path ? null : sel.seedHandleAt(seeds, screen);
    // The tools take the pointer over the picture; off it a press is the canvas's, unless it is
    // on a seed or continues a polygon being drawn.
    if (!seed && !path && !sel.onPicture(at)) return;
    e.stopPropagation();
    e.preventDefault();
    // An animated seed is left to the timeline: the press takes nothing and adds nothing.
    if (seed?.animated) return;
    if (seed) {
      selectRegion(layer.id, seed.region.id);
      return followCanvasDrag(sel.beginSeedDrag(services.editor, layer.id, seed.region.id), (ev) => toCanvas(local(ev)));
    }
    if (tool === "magic_wand") return void add(layer, sel.wandRegion(layer.parameters, at, e.altKey, sel.newRegionId()));
    if (tool === "polygonal") {
      const click = sel.polygonClick(path?.points ?? [], at, toScreen, e.detail >= 2);
      if (click.kind === "close") {
        add(layer, sel.polygonRegion(click.vertices, "polygon", path?.alt ?? e.altKey, sel.newRegionId()));
        setPath(null);
      } else setPath({ points: click.vertices, alt: path?.alt ?? e.altKey });
      return;
    }
    const stroke = { points: [at], alt: e.altKey };
    setPath(stroke);
    const move = (ev: PointerEvent) => {
      stroke.points = [...stroke.points, toCanvas(local(ev))];
      setPath({ ...stroke });
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
      add(layer, sel.polygonRegion(stroke.points, tool === "magnetic" ? "magnetic_polygon" : "polygon", stroke.alt, sel.newRegionId()));
      setPath(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
  };

  const shown = path ? [...path.points, ...(tool === "polygonal" && pointer ? [pointer] : [])].map(toScreen) : [];
  return (
    <svg
      ref={svg}
      class={`selection-tools cursor-${sel.cursorFor(keys.alt, keys.shift)}`}
      data-testid="selection-tools"
      onPointerDown={press}
      // The polygonal lasso's double click closes the polygon, not the view's fit.
      onDblClick={(e) => tool === "polygonal" && e.stopPropagation()}
      onPointerMove={(e) => tool === "polygonal" && path && setPointer(toCanvas(local(e)))}
    >
      {seeds.map((h) => (
        <g key={h.region.id}>
          {h.displaced && <line class="handle-connector dashed" x1={h.at.x} y1={h.at.y} x2={h.drawn.x} y2={h.drawn.y} />}
          <circle class={`selection-seed ${h.region.op}${h.region.id === selectedRegion ? " selected" : ""}${h.animated ? " animated" : ""}`} cx={h.drawn.x} cy={h.drawn.y} r={5} />
        </g>
      ))}
      {shown.length > 1 && <polygon class="selection-path" points={shown.map((p) => `${p.x},${p.y}`).join(" ")} />}
      {tool === "polygonal" && path?.points.map(toScreen).map((p, i) => <circle key={i} class="selection-vertex" cx={p.x} cy={p.y} r={i === 0 ? 5 : 3} />)}
    </svg>
  );
}
