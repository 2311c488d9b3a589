// The select layer's tools over the canvas, and the colour-replace filter's seed picker: a magic wand click adds a wand region, a lasso or
// magnetic lasso drag adds its outline, a polygonal lasso adds a vertex per click and closes on
// its first vertex or a double click (Escape drops it). Alt makes the region subtract.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import * as sel from "../canvas/selection_tools";
import type { Vec } from "../canvas/transform_geometry";
import { edit } from "../document_actions";
import { effectiveLock, findItem, type EffectItem } from "../document/tree";
import { services } from "../services";
import { $document, type EditorDocument } from "../stores/document";
import { useCanvasMapping } from "./canvas_mapping";

// A select layer, or a colour-replace filter (whose seed a click picks), selected alone.
function toolLayer(doc: EditorDocument): EffectItem | null {
  if (doc.selectedEffectIds.length !== 1) return null;
  const layer = findItem(doc.items, doc.selectedEffectIds[0]);
  if (layer?.kind !== "effect" || effectiveLock(doc.items, layer.id)) return null;
  return layer.type === "select" || (layer.type === "filter" && layer.parameters.effectType === "color_replace") ? layer : null;
}

const SEED_HIT_PX = 8;

const add = (layer: EffectItem, region: sel.Region | null) => region !== null && edit((d) => sel.addRegion(d, layer.id, region));

export function SelectionToolsOverlay() {
  const doc = useStore($document);
  const svg = useRef<SVGSVGElement>(null);
  const [path, setPath] = useState<{ points: Vec[]; alt: boolean } | null>(null);
  const [pointer, setPointer] = useState<Vec | null>(null);
  const [keys, setKeys] = useState({ alt: false, shift: false });
  const layer = toolLayer(doc);
  const { toScreen, toCanvas, local } = useCanvasMapping(svg, doc.canvas);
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

  const seeds = sel.regionsOf(layer.parameters).filter((r) => r.regionType === "wand");
  // A wand's seed dragged: shown live as one modal edit, one step on release, put back by Escape
  // or by the window losing the focus.
  const dragSeed = (region: sel.Region) => {
    const before = services.editor.document;
    const close = services.editor.openModalEdit("Move selection seed");
    let last: EditorDocument | null = null;
    const move = (ev: PointerEvent) => {
      const moved = sel.movedSeed(before, layer.id, region.id, toCanvas(local(ev)));
      if (moved) services.editor.showLive((last = { ...before, ...moved }));
    };
    const end = (keep: boolean) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", lost);
      close();
      if (keep && last) services.editor.commit(last, "Moved selection seed");
      else if (last) services.editor.showLive(before);
    };
    const up = () => end(true);
    const lost = () => end(false);
    const key = (ev: KeyboardEvent) => ev.key === "Escape" && (ev.stopPropagation(), end(false));
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", lost);
  };

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || svg.current?.parentElement?.classList.contains("pan-ready")) return;
    e.stopPropagation();
    e.preventDefault();
    const at = toCanvas(local(e));
    const screen = local(e);
    const seed = path ? undefined : seeds.find((r) => Math.hypot(toScreen({ x: r.seedX, y: r.seedY }).x - screen.x, toScreen({ x: r.seedX, y: r.seedY }).y - screen.y) <= SEED_HIT_PX);
    if (seed) return dragSeed(seed);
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
      {seeds.map((r) => {
        const p = toScreen({ x: r.seedX, y: r.seedY });
        return <circle key={r.id} class={`selection-seed ${r.op}`} cx={p.x} cy={p.y} r={5} />;
      })}
      {shown.length > 1 && <polygon class="selection-path" points={shown.map((p) => `${p.x},${p.y}`).join(" ")} />}
      {tool === "polygonal" && path?.points.map(toScreen).map((p, i) => <circle key={i} class="selection-vertex" cx={p.x} cy={p.y} r={i === 0 ? 5 : 3} />)}
    </svg>
  );
}
