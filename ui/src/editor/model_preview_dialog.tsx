// The 3D model preview dialog: an orbit view of a library model or a built-in shape or logo,
// rendered by the backend into the dialog's canvas as the user drags, scrolls or uses the keys.
import { createPortal } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../bridge";
import { logDialogShown } from "./screen_log";
import { dragged, keyed, ModelPreview, pixelSize, START_VIEW, zoomed, type OrbitView, type PreviewSource } from "../library/model_preview";

export function ModelPreviewDialog({ source, title, credit, close }: { source: PreviewSource; title: string; credit: string; close: () => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const session = useRef<ModelPreview | null>(null);
  const view = useRef<OrbitView>(START_VIEW);
  const [state, setState] = useState<{ loading: number | null } | { error: string } | "ready">({ loading: null });
  const [attempt, setAttempt] = useState(0);
  const size = () => {
    const c = canvas.current!;
    return pixelSize(c.clientWidth || 320, c.clientHeight || 240, window.devicePixelRatio || 1);
  };
  const turn = (next: OrbitView) => {
    view.current = next;
    session.current?.request(next, size());
  };
  useEffect(() => {
    const preview = new ModelPreview(
      (frame) => {
        const c = canvas.current;
        if (!c) return;
        c.width = frame.width;
        c.height = frame.height;
        c.getContext("2d")?.putImageData(new ImageData(frame.rgba, frame.width, frame.height), 0, 0);
        logDialogShown("model-preview", true);
      },
      (error) => setState({ error }),
    );
    session.current = preview;
    setState({ loading: null });
    preview.load(source, (share) => setState({ loading: Math.round(share * 100) })).then(
      () => {
        setState("ready");
        preview.request(view.current, size());
      },
      (error) => setState({ error: errorText(error) }),
    );
    return () => preview.close();
  }, [source.kind, source.id, attempt]);
  const drag = useRef<{ x: number; y: number } | null>(null);
  // On the page's body: the library panels scroll and would clip a dialog inside them.
  return createPortal(
    <div class="model-preview-dialog" role="dialog" aria-label="3D model preview" data-testid="model-preview">
      <canvas
        ref={canvas}
        tabIndex={0}
        style={{ width: "100%", aspectRatio: "4 / 3" }}
        onPointerDown={(e) => (drag.current = { x: e.clientX, y: e.clientY })}
        onPointerMove={(e) => {
          if (!drag.current) return;
          turn(dragged(view.current, e.clientX - drag.current.x, e.clientY - drag.current.y));
          drag.current = { x: e.clientX, y: e.clientY };
        }}
        onPointerUp={() => (drag.current = null)}
        onWheel={(e) => (e.preventDefault(), turn(zoomed(view.current, e.deltaY)))}
        onKeyDown={(e) => {
          const next = keyed(view.current, e.key);
          if (next) (e.preventDefault(), turn(next));
        }}
        onDblClick={() => turn(START_VIEW)}
      />
      {typeof state === "object" && "loading" in state && <p>Loading 3D preview…{state.loading !== null ? ` ${state.loading}%` : ""}</p>}
      {typeof state === "object" && "error" in state && (
        <p class="asset-error">
          {state.error}
          <button type="button" onClick={() => setAttempt(attempt + 1)}>
            Retry preview
          </button>
        </p>
      )}
      <footer>
        {title} · {credit}
      </footer>
      <p>Drag to orbit · Scroll to zoom</p>
      <button type="button" onClick={() => turn(START_VIEW)}>
        Reset view
      </button>
      <button type="button" aria-label="Close" onClick={close}>
        ×
      </button>
    </div>,
    document.body,
  );
}
