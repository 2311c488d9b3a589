// The paint overlay of a selected brush layer: it takes presses on the canvas area, turns the
// pointer path into dabs through the painter and shows the brush's outline under the pointer; a
// right-click opens the brush's quick controls.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { BrushPainter, brushLayer, brushRadius, brushShortcut } from "../canvas/brush";
import { devicePixelPlacement } from "../canvas/view";
import * as ops from "../document/layer_ops";
import { paintPreviewDab, type Rect } from "../canvas/brush_preview";
import { BrushQuickMenu } from "./brush_quick_menu";
import type { Vec } from "../canvas/transform_geometry";
import { services } from "../services";
import { $document } from "../stores/document";

const log = createLogger("quorvane::ui::canvas");

// The content's size and scale: the last preview's, else the document's canvas.
const content = () => {
  const frame = services.render.$frame.get();
  const canvas = services.editor.document.canvas;
  return frame ? { width: frame.width, height: frame.height, scale: frame.scale } : { ...canvas, scale: 1 };
};

const painter = new BrushPainter(services.editor, { content, renderScale: () => content().scale });

// The preview's pixels and the dabs already in them; new dabs are painted once a display frame
// and only their rectangle is copied out. It is cleared by the next rendered frame or after 4 s.
class Preview {
  private element: HTMLCanvasElement | null = null;
  private pixels: Uint8ClampedArray | null = null;
  private painted = 0;
  private frame = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  attach(element: HTMLCanvasElement | null): void {
    this.element = element;
  }

  clear(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.painted = 0;
    const el = this.element;
    if (!el) return;
    this.pixels = new Uint8ClampedArray(el.width * el.height * 4);
    context(el)?.clearRect(0, 0, el.width, el.height);
  }

  schedule(radiusShare: number): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint(radiusShare);
    });
  }

  // After the stroke: the render replaces the preview, or the time limit does.
  expire(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.clear(), 4000);
  }

  private paint(radiusShare: number): void {
    const el = this.element;
    const dabs = painter.pending;
    if (!el || !this.pixels || this.pixels.length !== el.width * el.height * 4) return;
    const radius = radiusShare * Math.min(el.width, el.height);
    let box: Rect | null = null;
    for (; this.painted < dabs.length; this.painted++) {
      const r = paintPreviewDab(this.pixels, el.width, el.height, dabs[this.painted], radius);
      if (!r) continue;
      box = box ? union(box, r) : r;
    }
    if (!box) return;
    const image = new ImageData(this.pixels.slice(), el.width, el.height);
    context(el)?.putImageData(image, 0, 0, box.x, box.y, box.width, box.height);
  }
}

// In main memory, as the frame's canvas: putImageData into a GPU-backed canvas is slow on
// software GL. Only the first context chooses, so both of the preview's calls ask the same.
function context(el: HTMLCanvasElement): CanvasRenderingContext2D | null {
  return el.getContext("2d", { willReadFrequently: true });
}

function union(a: Rect, b: Rect): Rect {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

const preview = new Preview();

// Keys typed into a field are the field's.
function editingText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) || target.getAttribute("role") === "combobox";
}
services.render.$frame.listen(() => {
  if (!painter.active) preview.clear();
});

export function BrushOverlay() {
  const doc = useStore($document);
  const view = useStore(services.view.$view);
  const area = useRef<HTMLDivElement>(null);
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const layer = brushLayer(doc);
  const dpr = window.devicePixelRatio || 1;
  const { scale, x, y } = view.transform;
  const k = scale / dpr;
  const { width: W, height: H } = doc.canvas;
  // On the frame's device pixels and one canvas pixel to each, so nothing scales the preview.
  const placed = devicePixelPlacement(view.transform, { width: W / dpr, height: H / dpr }, dpr);
  // A stroke ends, unappended, when the layer stops being the one selected brush.
  // The quick menu closes with it.
  useEffect(() => {
    setMenu(null);
    if (!layer) painter.cancel();
    else log.info("brush overlay shown", { layerId: layer.id });
  }, [layer?.id]);
  useEffect(() => {
    if (!layer) return;
    const keydown = (e: KeyboardEvent) => {
      if (e.defaultPrevented || editingText(e.target) || services.editor.history.modalEditDepth > 0) return;
      const current = brushLayer(services.editor.document);
      if (!current) return;
      const change = brushShortcut(current.parameters, { key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey }, current.id);
      if (!change) return;
      e.preventDefault();
      const edit = ops.updateEffect(services.editor.document, current.id, { parameters: { ...current.parameters, ...change.patch } });
      services.editor.dispatch(edit && { ...edit, label: change.label, coalesceKey: change.coalesceKey });
    };
    window.addEventListener("keydown", keydown);
    return () => window.removeEventListener("keydown", keydown);
  }, [layer?.id]);
  if (!layer || W <= 0 || H <= 0) return null;
  const toCanvas = (e: PointerEvent): Vec => {
    const r = area.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left - x) / k / W, y: (e.clientY - r.top - y) / k / H };
  };
  const local = (e: PointerEvent) => {
    const r = area.current!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  // The outline and the preview: the radius as a share of the shorter side of the picture.
  const share = brushRadius(layer.parameters, content(), content().scale).normalised;
  const press = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    preview.clear();
    if (!painter.begin(toCanvas(e), e.shiftKey)) return;
    preview.schedule(share);
    const move = (ev: PointerEvent) => {
      setPointer(local(ev));
      painter.move(toCanvas(ev), ev.shiftKey);
      preview.schedule(share);
    };
    const stop = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
      if (ev.type === "pointercancel") return painter.cancel();
      preview.schedule(share);
      preview.expire();
      const dabs = painter.end();
      const strokes = brushLayer(services.editor.document)?.parameters.strokes;
      log.info("brush stroke committed", { layerId: layer.id, dabs, total: Array.isArray(strokes) ? strokes.length : 0 });
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
  };
  // Not while a stroke runs, an edit is open or a field takes typing; the menu takes the focus.
  const openMenu = (e: MouseEvent) => {
    e.preventDefault();
    if (painter.active || services.editor.history.modalEditDepth > 0 || editingText(document.activeElement)) return;
    (document.activeElement as HTMLElement | null)?.blur?.();
    setMenu({ x: e.clientX, y: e.clientY });
    log.info("brush quick menu opened", { layerId: layer.id });
  };
  const radius = share * Math.min(W, H) * k;
  const square = layer.parameters.defaultShape === "square";
  const erase = layer.parameters.defaultMode === "erase";
  return (
    <div
      ref={area}
      class="brush-overlay"
      data-testid="brush-overlay"
      onPointerDown={press}
      onPointerMove={(e) => setPointer(local(e))}
      onPointerLeave={() => !painter.active && setPointer(null)}
      onContextMenu={openMenu}
    >
      <canvas
        ref={(el) => preview.attach(el)}
        class={`brush-preview${erase ? " erase" : ""}`}
        width={Math.round(placed.width * dpr)}
        height={Math.round(placed.height * dpr)}
        style={{ left: `${placed.x}px`, top: `${placed.y}px`, width: `${placed.width}px`, height: `${placed.height}px` }}
      />
      {pointer && (
        <svg class="brush-cursor">
          {square ? (
            <rect x={pointer.x - radius} y={pointer.y - radius} width={2 * radius} height={2 * radius} />
          ) : (
            <circle cx={pointer.x} cy={pointer.y} r={radius} />
          )}
        </svg>
      )}
      {menu && <BrushQuickMenu at={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
