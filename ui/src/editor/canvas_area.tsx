// The centre: the document's canvas, transparent (shown as a checkerboard) and fitted to the
// area with a margin.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { fitScale, type CanvasSettings } from "../stores/document";

const MARGIN = 32;

export function CanvasArea({ canvas }: { canvas: CanvasSettings }) {
  const area = useRef<HTMLDivElement>(null);
  const [scale, setScale] = useState(0);

  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    const measure = () => setScale(fitScale(canvas, element.clientWidth, element.clientHeight, MARGIN));
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [canvas.width, canvas.height]);

  const shown = scale > 0;
  return (
    <main class="canvas-area" data-testid="canvas-area" aria-label="Canvas">
      <div class="canvas-viewport" ref={area}>
        <canvas
          class={`editor-canvas${shown ? "" : " unmeasured"}`}
          data-testid="editor-canvas"
          width={canvas.width}
          height={canvas.height}
          style={shown ? { width: `${canvas.width * scale}px`, height: `${canvas.height * scale}px` } : undefined}
        />
      </div>
      <div class="canvas-status">
        <span>
          {canvas.width} × {canvas.height}
        </span>
        <span class="canvas-zoom" data-testid="canvas-zoom">
          {shown ? `${Math.round(scale * 100)}%` : "–"}
        </span>
      </div>
    </main>
  );
}
