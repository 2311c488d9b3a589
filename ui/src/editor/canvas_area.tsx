// The centre: the last rendered frame, or the document's empty canvas (transparent, shown as a
// checkerboard), fitted to the area with a margin.
import { useStore } from "@nanostores/preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { createLogger, errorText } from "../bridge";
import { raiseNotice } from "../notices";
import { canvasColorSpace, drawFrame } from "../render/draw";
import { $frame, type ShownFrame } from "../render/render_service";
import { fitScale, type CanvasSettings } from "../stores/document";

const MARGIN = 32;

const log = createLogger("quorvane::ui::canvas");

// Whether any pixel has a non-zero alpha: an all-transparent frame shows only the checkerboard.
function hasVisiblePixel(pixels: Uint8ClampedArray): boolean {
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
  return false;
}

function FrameCanvas({ frame, size, style }: { frame: ShownFrame | null; size: CanvasSettings; style?: { width: string; height: string } }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    const element = canvas.current;
    if (!frame || !element) return;
    try {
      drawFrame(element, frame);
    } catch (error) {
      raiseNotice({
        severity: "error",
        title: "Could not draw the rendered frame.",
        detail: errorText(error),
        dedupeKey: "draw-frame",
        target: "quorvane::ui::canvas",
      });
      return;
    }
    log.debug("frame drawn", {
      width: frame.width,
      height: frame.height,
      generation: frame.generation,
      command: frame.command,
      visible: hasVisiblePixel(frame.pixels),
      colorSpace: element.getContext("2d")?.getContextAttributes?.().colorSpace ?? null,
    });
  }, [frame]);
  return (
    <canvas
      ref={canvas}
      class={`editor-canvas${style ? "" : " unmeasured"}`}
      data-testid="editor-canvas"
      width={size.width}
      height={size.height}
      style={style}
    />
  );
}

export function CanvasArea({ canvas }: { canvas: CanvasSettings }) {
  const frame = useStore($frame);
  const area = useRef<HTMLDivElement>(null);
  const [scale, setScale] = useState(0);
  const size = frame ? { width: frame.width, height: frame.height } : canvas;

  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    const measure = () => setScale(fitScale(size, element.clientWidth, element.clientHeight, MARGIN));
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [size.width, size.height]);

  const shown = scale > 0;
  const style = shown ? { width: `${size.width * scale}px`, height: `${size.height * scale}px` } : undefined;
  return (
    <main class="canvas-area" data-testid="canvas-area" aria-label="Canvas">
      <div class="canvas-viewport" ref={area}>
        {/* A canvas keeps the colour space of its first context: a new one for each space. */}
        <FrameCanvas key={frame ? canvasColorSpace(frame) : "empty"} frame={frame} size={size} style={style} />
      </div>
      <div class="canvas-status">
        <span>
          {size.width} × {size.height}
        </span>
        <span class="canvas-zoom" data-testid="canvas-zoom">
          {shown ? `${Math.round(scale * 100)}%` : "–"}
        </span>
      </div>
    </main>
  );
}
