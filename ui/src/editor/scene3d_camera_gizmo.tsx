// The camera gizmo of a flat 3D canvas (a scene with an image plane and no mesh): the whole
// picture is the drag area, and a drag orbits, pans, dollies or rolls the scene's camera. Each
// change is written at once under one coalescing key, so a drag is one step.
import { useEffect, useState } from "preact/hooks";
import { CAMERA_RESETS, cameraDrag, type CameraMode } from "../canvas/scene3d_camera";
import type { Vec } from "../canvas/transform_geometry";
import { updateScene3DNode } from "../document/scene3d";
import type { Scene3DItem, Scene3DNode } from "../document/tree";
import { services } from "../services";

const MODES: { mode: CameraMode; label: string; verb: string; tip: string }[] = [
  { mode: "orbit", label: "Orbit", verb: "Orbited", tip: "Drag to orbit. Shift snaps to 15°. Double-click to reset orbit." },
  { mode: "pan", label: "Pan", verb: "Panned", tip: "Drag to pan in the view plane. Double-click to centre the target." },
  { mode: "dolly", label: "Dolly", verb: "Dollied", tip: "Drag upward to move closer. Double-click to reset distance." },
  { mode: "roll", label: "Roll", verb: "Rolled", tip: "Drag around the centre to roll. Double-click to level the camera." },
];
const KEYS: Record<string, CameraMode> = { w: "pan", e: "orbit", r: "dolly", t: "roll" };

let gestureCounter = 0;

interface Props {
  scene: Scene3DItem;
  camera: Scene3DNode;
  picture: { a: Vec; b: Vec }; // the picture's corners in overlay pixels
  canvas: { width: number; height: number };
  pxPerCanvasPx: number;
}

export function CameraGizmo({ scene, camera, picture, canvas, pxPerCanvasPx }: Props) {
  const [mode, setMode] = useState<CameraMode>("orbit");
  const name = camera.name || "Camera";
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
  const write = (patch: Record<string, number>, text: string, coalesceKey: string | undefined) =>
    services.editor.dispatch(updateScene3DNode(services.editor.document, scene.id, camera.id, patch, { label: text, coalesceKey }));
  const reset = (which: CameraMode) => write(CAMERA_RESETS[which] as Record<string, number>, `Reset ${name} ${which}`, undefined);

  const press = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const start = camera.parameters;
    const centre = { x: (picture.a.x + picture.b.x) / 2, y: (picture.a.y + picture.b.y) / 2 };
    const from = { x: e.clientX, y: e.clientY };
    const box = (e.currentTarget as Element).getBoundingClientRect();
    const angleOf = (x: number, y: number) => (Math.atan2(y - box.top - centre.y, x - box.left - centre.x) * 180) / Math.PI;
    const a0 = angleOf(e.clientX, e.clientY);
    const key = `gizmo::scene3d-camera::${camera.id}::${mode}::${++gestureCounter}`;
    const move = (ev: PointerEvent) => {
      const k = pxPerCanvasPx;
      const turned = ((((angleOf(ev.clientX, ev.clientY) - a0 + 180) % 360) + 360) % 360) - 180;
      const patch = cameraDrag(mode, start, (ev.clientX - from.x) / k, (ev.clientY - from.y) / k, turned, ev.shiftKey, canvas.width, canvas.height);
      write(patch as Record<string, number>, `${label.verb} ${name}`, key);
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("keydown", escape, true);
    };
    // Escape puts the start values back, under the drag's own key.
    const escape = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      ev.preventDefault();
      ev.stopPropagation();
      const back = Object.fromEntries(Object.keys(CAMERA_RESETS[mode]).map((k) => [k, start[k] as number]));
      write(back, `${label.verb} ${name}`, key);
      stop();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("keydown", escape, true);
  };

  const rect = {
    x: Math.min(picture.a.x, picture.b.x), y: Math.min(picture.a.y, picture.b.y),
    width: Math.abs(picture.b.x - picture.a.x), height: Math.abs(picture.b.y - picture.a.y),
  };
  return (
    <>
      <div class="scene3d-gizmo-toolbar" role="toolbar" aria-label="Camera">
        {MODES.map((m) => (
          <button key={m.mode} type="button" class={m.mode === mode ? "active" : ""} title={m.tip} onClick={() => setMode(m.mode)} onDblClick={() => reset(m.mode)}>
            {m.label}
          </button>
        ))}
      </div>
      <svg class="scene3d-gizmo-area">
        <rect
          class="scene3d-camera-area"
          aria-label={`Camera ${label.label} drag area`}
          {...rect}
          onPointerDown={press}
          onDblClick={(e) => (e.stopPropagation(), reset(mode))}
        />
      </svg>
    </>
  );
}
