// The centre: the last rendered frame under the view's zoom and pan. The picture element keeps
// the document's size at scale 1 whatever scale the frame was rendered at, so a render at another
// scale keeps its place on screen. The wheel pans, Ctrl+wheel zooms about the pointer, Space+drag
// or the middle button pans, a double click fits.
import { useStore } from "@nanostores/preact";
import type { ReadableAtom } from "nanostores";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { createLogger, errorText } from "../bridge";
import { devicePixelPlacement, shownPart, type ShownPart } from "../canvas/view";
import { raiseNotice } from "../notices";
import { canvasColorSpace, drawFrame } from "../render/draw";
import type { ShownFrame } from "../render/render_service";
import { services } from "../services";
import type { CanvasSettings } from "../stores/document";
import { BrushOverlay } from "./brush_overlay";
import { EffectHandlesOverlay } from "./effect_handles_overlay";
import { PlacementToolbar } from "./placement_toolbar";
import { whenOnScreen } from "./screen_log";
import { TransformFrame } from "./transform_frame";
import { WarpQuadOverlay } from "./warp_quad_overlay";
import { Scene3DGizmoOverlay } from "./scene3d_gizmo_overlay";
import { QuickMaskChip, QuickMaskOverlay, ViewModeChip } from "./quick_mask_overlay";
import { SelectionToolsOverlay } from "./selection_tools_overlay";
import { SmartSelectOverlay } from "./smart_select_overlay";

const log = createLogger("quorvane::ui::canvas");
const tenths = (ms: number) => Math.round(ms * 10) / 10;

// Whether any pixel has a non-zero alpha: an all-transparent frame shows only the checkerboard.
function hasVisiblePixel(pixels: Uint8ClampedArray): boolean {
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
  return false;
}

// Draws each frame as it arrives, in the same task, rather than after the view's next render: a
// slider's frame then reaches the screen in the first rendering update after its answer. A new
// part of the picture in view (a zoom, a pan, a new view size) draws the frame shown again. The
// canvas's size attributes belong to the drawing (setting them, even to the same value, clears
// the canvas), so the view never writes them; it places the canvas over the part it shows.
function FrameCanvas({ frames, colorSpace, part, dpr }: { frames: ReadableAtom<ShownFrame | null>; colorSpace: PredefinedColorSpace | null; part: ShownPart; dpr: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const shown = useRef(part);
  shown.current = part;
  const drawn = useRef<ShownPart | null>(null);
  useLayoutEffect(() => {
    const element = canvas.current;
    if (!element) return;
    return frames.subscribe((frame) => {
      if (!frame) {
        element.width = shown.current.partWidth;
        element.height = shown.current.partHeight;
        drawn.current = null;
        return;
      }
      // A frame in another space is drawn by the canvas made for that space.
      if (canvasColorSpace(frame) !== colorSpace) return;
      const started = performance.now();
      if (draw(element, frame, shown.current)) {
        logDrawn(element, frame, performance.now() - started);
        logPresented(frame);
      }
      drawn.current = shown.current;
    });
  }, [frames, colorSpace]);
  const { width, height, x, y, partWidth, partHeight } = part;
  useLayoutEffect(() => {
    const element = canvas.current;
    const frame = frames.get();
    const last = drawn.current;
    if (!element || !frame || !last || canvasColorSpace(frame) !== colorSpace) return;
    if (last.width === width && last.height === height && last.x === x && last.y === y && last.partWidth === partWidth && last.partHeight === partHeight) return;
    if (draw(element, frame, part)) logPresented(frame);
    drawn.current = part;
  }, [width, height, x, y, partWidth, partHeight]);
  return (
    <canvas
      ref={canvas}
      class="editor-canvas"
      data-testid="editor-canvas"
      style={{ left: `${x / dpr}px`, top: `${y / dpr}px`, width: `${partWidth / dpr}px`, height: `${partHeight / dpr}px` }}
    />
  );
}

function draw(element: HTMLCanvasElement, frame: ShownFrame, part: ShownPart): boolean {
  try {
    drawFrame(element, frame, part);
    return true;
  } catch (error) {
    raiseNotice({
      severity: "error",
      title: "Could not draw the rendered frame.",
      detail: errorText(error),
      dedupeKey: "draw-frame",
      target: "quorvane::ui::canvas",
    });
    return false;
  }
}

// Both records are written once the frame is painted: writing one forwards it to the backend,
// which took up to 14 ms between the draw and the paint on a busy machine. The content is
// painted in the rendering update after the next animation frame's callbacks; a task queued
// from that callback runs once the update is done.
function logDrawn(element: HTMLCanvasElement, frame: ShownFrame, elapsedMs: number): void {
  const drawMs = tenths(elapsedMs);
  const colorSpace = element.getContext("2d")?.getContextAttributes?.().colorSpace ?? null;
  requestAnimationFrame(() =>
    setTimeout(() => {
      const now = performance.now();
      log.debug("frame drawn", {
        width: frame.width,
        height: frame.height,
        generation: frame.generation,
        command: frame.command,
        visible: hasVisiblePixel(frame.pixels),
        colorSpace,
        frameColorSpace: frame.colorSpace,
        scale: frame.scale,
        drawMs,
      });
      const timing = frame.timing;
      if (!timing) return;
      log.debug("frame on screen", {
        generation: frame.generation,
        command: frame.command,
        width: frame.width,
        height: frame.height,
        requestToScreenMs: tenths(now - timing.requestedAt),
        answerToScreenMs: tenths(now - timing.answeredAt),
        requestToAnswerMs: tenths(timing.answeredAt - timing.requestedAt),
      });
    }, 0),
  );
}

// The frame drawn last, once it is on screen (the picture a screenshot then shows).
function logPresented(frame: ShownFrame): void {
  whenOnScreen("frame", () => log.debug("frame presented", { generation: frame.generation, command: frame.command }));
}

function useViewInput(area: { current: HTMLDivElement | null }) {
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    let space = false;
    let panning: { x: number; y: number } | null = null;
    const wheel = (event: WheelEvent) => {
      event.preventDefault();
      if (event.ctrlKey || event.metaKey) {
        const rect = element.getBoundingClientRect();
        services.view.zoomAt(Math.exp(-event.deltaY * 0.002), event.clientX - rect.left, event.clientY - rect.top);
      } else {
        services.view.pan(-event.deltaX, -event.deltaY);
      }
    };
    const keydown = (event: KeyboardEvent) => {
      if (event.code === "Space" && !(event.target instanceof HTMLInputElement) && !(event.target instanceof HTMLTextAreaElement)) {
        space = true;
        element.classList.add("pan-ready");
        event.preventDefault();
      }
    };
    const keyup = (event: KeyboardEvent) => {
      if (event.code !== "Space") return;
      space = false;
      element.classList.remove("pan-ready");
    };
    const down = (event: MouseEvent) => {
      if (event.button === 1 || (event.button === 0 && space)) {
        panning = { x: event.clientX, y: event.clientY };
        event.preventDefault();
      }
    };
    const move = (event: MouseEvent) => {
      if (!panning) return;
      services.view.pan(event.clientX - panning.x, event.clientY - panning.y);
      panning = { x: event.clientX, y: event.clientY };
    };
    const up = () => (panning = null);
    const dblclick = () => services.view.fit();
    element.addEventListener("wheel", wheel, { passive: false });
    element.addEventListener("mousedown", down);
    element.addEventListener("dblclick", dblclick);
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    window.addEventListener("keydown", keydown);
    window.addEventListener("keyup", keyup);
    return () => {
      element.removeEventListener("wheel", wheel);
      element.removeEventListener("mousedown", down);
      element.removeEventListener("dblclick", dblclick);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      window.removeEventListener("keydown", keydown);
      window.removeEventListener("keyup", keyup);
    };
  }, []);
}

export function CanvasArea({ canvas }: { canvas: CanvasSettings }) {
  // Only what the frame changes in the view: its size, space and scale, not its pixels.
  const shape = useStore(services.render.$frameShape);
  const busy = useStore(services.render.$busy);
  const preparing = useStore(services.render.$preparing);
  const view = useStore(services.view.$view);
  const hideAsked = useStore(services.outputs.canvas.$hideEditorCanvas);
  const hidden = useStore(services.timeline.$previewMode) === "realtime" && hideAsked;
  const area = useRef<HTMLDivElement>(null);
  const [origin, setOrigin] = useState({ x: 0, y: 0 });
  const dpr = window.devicePixelRatio || 1;
  // The picture at scale 1 is the document's canvas in device pixels.
  const content = { width: canvas.width / dpr, height: canvas.height / dpr };

  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    const measure = () => {
      const r = element.getBoundingClientRect();
      log.debug("canvas viewport", {
        x: Math.round(r.left),
        y: Math.round(r.top),
        w: Math.round(r.width),
        h: Math.round(r.height),
        innerHeight: window.innerHeight,
      });
      setOrigin((o) => (o.x === r.left && o.y === r.top ? o : { x: r.left, y: r.top }));
      services.view.measure({ width: element.clientWidth, height: element.clientHeight }, content);
    };
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [content.width, content.height]);
  useViewInput(area);

  const { scale } = view.transform;
  const space = shape ? canvasColorSpace(shape) : null;
  const placement = devicePixelPlacement(view.transform, content, dpr, origin);
  const part = shownPart(placement, view.view, dpr);
  return (
    <main class="canvas-area" data-testid="canvas-area" data-tour-target="canvas-area" aria-label="Canvas">
      <div class="canvas-viewport" ref={area}>
        <div
          class="canvas-layer"
          style={{ transform: `translate(${placement.x}px, ${placement.y}px)`, width: `${placement.width}px`, height: `${placement.height}px` }}
        >
          {/* A canvas keeps the colour space of its first context: a new one for each space. */}
          <FrameCanvas key={space ?? "empty"} frames={services.render.$frame} colorSpace={space} part={part} dpr={dpr} />
          <QuickMaskOverlay />
        </div>
        <ViewModeChip />
        <QuickMaskChip />
        <TransformFrame />
        <EffectHandlesOverlay />
        <Scene3DGizmoOverlay />
        <WarpQuadOverlay />
        <BrushOverlay />
        <SmartSelectOverlay />
        <SelectionToolsOverlay />
        <PlacementToolbar />
        {/* Opaque, so it also covers a natively presented picture beneath the page. */}
        {hidden && (
          <div class="editor-canvas-hidden" data-testid="editor-canvas-hidden">
            Editor canvas hidden · shown on Canvas Output
          </div>
        )}
        {(busy || preparing) && (
          <div class="render-busy" data-testid="render-busy" role="status">
            <span class="spinner" aria-hidden="true" />
            {preparing ? `Preparing the GPU… ${preparing.rowsBuilt}/${preparing.rows}` : "Rendering…"}
          </div>
        )}
      </div>
      <div class="canvas-status">
        <span>
          {canvas.width} × {canvas.height}
        </span>
        <span class="canvas-render-scale" data-testid="render-scale" data-tour-target="render-quality">
          {shape ? `${Math.round(shape.scale * 100)}% render` : ""}
        </span>
        <span class="canvas-zoom" data-testid="canvas-zoom">
          {Math.round(scale * 100)}%
        </span>
      </div>
    </main>
  );
}
