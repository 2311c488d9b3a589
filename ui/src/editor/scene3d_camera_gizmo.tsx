// The camera gizmo of a flat 3D canvas (a scene with an image plane and no mesh) and of a 3D
// augment layer: the whole picture is the drag area, and a drag orbits, pans, dollies or rolls
// the camera. Each change is written at once under one coalescing key, so a drag is one step.
import { useEffect, useState } from "preact/hooks";
import { CAMERA_RESETS, cameraDrag, type CameraMode } from "../canvas/scene3d_camera";
import type { Vec } from "../canvas/transform_geometry";
import type { Parameters } from "../document/tree";
import { followCanvasDrag } from "./handle_pointer";

const MODES: { mode: CameraMode; label: string; verb: string; tip: string }[] = [
  { mode: "orbit", label: "Orbit", verb: "Orbited", tip: "Drag to orbit. Shift snaps to 15°. Double-click to reset orbit." },
  { mode: "pan", label: "Pan", verb: "Panned", tip: "Drag to pan in the view plane. Double-click to centre the target." },
  { mode: "dolly", label: "Dolly", verb: "Dollied", tip: "Drag upward to move closer. Double-click to reset distance." },
  { mode: "roll", label: "Roll", verb: "Rolled", tip: "Drag around the centre to roll. Double-click to level the camera." },
];
const KEYS: Record<string, CameraMode> = { w: "pan", e: "orbit", r: "dolly", t: "roll" };

let gestureCounter = 0;

// The camera the gizmo steers: its values as an orbit camera's, what labels call it, the base of
// its coalescing keys, the modes it may not use, and how a change is written.
export interface CameraTarget {
  parameters: Parameters;
  subject: string;
  key: string;
  locked?: ReadonlySet<CameraMode>;
  write: (patch: Parameters, label: string, coalesceKey: string | undefined) => void;
}

interface Props {
  target: CameraTarget;
  picture: { a: Vec; b: Vec }; // the picture's corners in overlay pixels
  canvas: { width: number; height: number };
  pxPerCanvasPx: number;
}

export function CameraGizmo({ target, picture, canvas, pxPerCanvasPx }: Props) {
  const [mode, setMode] = useState<CameraMode>("orbit");
  const { subject, write } = target;
  const locked = (m: CameraMode) => target.locked?.has(m) === true;
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const field = document.activeElement;
      if (e.metaKey || e.ctrlKey || e.altKey || field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) return;
      const next = KEYS[e.key.toLowerCase()];
      if (next) setMode(next);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);
  const label = MODES.find((m) => m.mode === mode)!;
  const reset = (which: CameraMode) => locked(which) || write(CAMERA_RESETS[which], `Reset ${subject} ${which}`, undefined);

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || locked(mode)) return;
    e.stopPropagation();
    e.preventDefault();
    const start = target.parameters;
    const centre = { x: (picture.a.x + picture.b.x) / 2, y: (picture.a.y + picture.b.y) / 2 };
    const from = { x: e.clientX, y: e.clientY };
    const box = (e.currentTarget as Element).getBoundingClientRect();
    const angleOf = (x: number, y: number) => (Math.atan2(y - box.top - centre.y, x - box.left - centre.x) * 180) / Math.PI;
    const a0 = angleOf(e.clientX, e.clientY);
    const key = `${target.key}::${mode}::${++gestureCounter}`;
    const back = Object.fromEntries(Object.keys(CAMERA_RESETS[mode]).map((k) => [k, start[k] as number]));
    // Escape, a lost pointer or lost focus put the start values back, under the drag's own key.
    followCanvasDrag(
      {
        move: (at, ev) => {
          const k = pxPerCanvasPx;
          const turned = ((((angleOf(at.x, at.y) - a0 + 180) % 360) + 360) % 360) - 180;
          write(cameraDrag(mode, start, (at.x - from.x) / k, (at.y - from.y) / k, turned, ev?.shiftKey ?? false, canvas.width, canvas.height), `${label.verb} ${subject}`, key);
        },
        release: () => undefined,
        abandon: () => write(back, `${label.verb} ${subject}`, key),
      },
      (ev) => ({ x: ev.clientX, y: ev.clientY }),
    );
  };

  const rect = {
    x: Math.min(picture.a.x, picture.b.x), y: Math.min(picture.a.y, picture.b.y),
    width: Math.abs(picture.b.x - picture.a.x), height: Math.abs(picture.b.y - picture.a.y),
  };
  return (
    <>
      <div class="scene3d-gizmo-toolbar" role="toolbar" aria-label="Camera">
        {MODES.map((m) => (
          <button
            key={m.mode}
            type="button"
            class={m.mode === mode ? "active" : ""}
            title={m.tip}
            disabled={locked(m.mode)}
            onClick={() => setMode(m.mode)}
            onDblClick={() => reset(m.mode)}
          >
            {m.label}
          </button>
        ))}
      </div>
      <svg class="scene3d-gizmo-area">
        <rect
          class={locked(mode) ? "scene3d-camera-area locked" : "scene3d-camera-area"}
          aria-label={`Camera ${label.label} drag area`}
          {...rect}
          onPointerDown={press}
          onDblClick={(e) => (e.stopPropagation(), reset(mode))}
        />
      </svg>
    </>
  );
}
