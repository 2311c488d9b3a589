// The image-plane gizmo of a 3D scene with meshes: the plane's projected outline, its centre and
// two axis handles. Dragging the outline moves the plane so that its centre follows the pointer;
// an axis handle moves it along that axis only. Each change is written at once under one key.
import type { Vec } from "../canvas/transform_geometry";
import { planeAxisMove, planeGizmo, planeMoveTo, type CameraFrame } from "../canvas/scene3d_camera";
import { updateScene3DNode } from "../document/scene3d";
import type { Parameters, Scene3DItem, Scene3DNode } from "../document/tree";
import { services } from "../services";
import { followCanvasDrag } from "./handle_pointer";

let gestureCounter = 0;

interface Props {
  scene: Scene3DItem;
  plane: Scene3DNode;
  frame: CameraFrame;
  canvas: { width: number; height: number };
  toScreen: (canvasPx: Vec) => Vec; // canvas pixels to overlay pixels
  pointer: (e: MouseEvent) => Vec; // a pointer's place in canvas pixels
}

export function PlaneGizmo({ scene, plane, frame, canvas, toScreen, pointer }: Props) {
  const { width, height } = canvas;
  const shown = planeGizmo(frame, plane.parameters, width, height);
  if (!shown) return null;
  const name = plane.name || "Image Plane";
  const write = (patch: Parameters, label: string, coalesceKey?: string) =>
    services.editor.dispatch(updateScene3DNode(services.editor.document, scene.id, plane.id, patch, { label, coalesceKey }));

  const press = (axis: "both" | "x" | "y") => (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    const start = plane.parameters;
    const from = pointer(e);
    const grab = { x: shown.centre.x - from.x, y: shown.centre.y - from.y }; // the centre stays this far from the pointer
    const key = `gizmo::scene3d-plane::${plane.id}::${axis}::${++gestureCounter}`;
    // Escape, a lost pointer or lost focus put the plane back, under the drag's own key.
    followCanvasDrag(
      {
        move: (at, ev) => {
          const patch =
            axis === "both"
              ? planeMoveTo(frame, start, { x: at.x + grab.x, y: at.y + grab.y }, ev?.shiftKey ?? false, width, height)
              : planeAxisMove(frame, start, axis, at.x - from.x, at.y - from.y, width, height);
          write(patch, `Moved ${name}`, key);
        },
        release: () => undefined,
        abandon: () => write({ translateX: start.translateX ?? 0, translateY: start.translateY ?? 0 }, `Moved ${name}`, key),
      },
      pointer,
    );
  };

  const outline = shown.outline.map(toScreen);
  const [c, ax, ay] = [toScreen(shown.centre), toScreen(shown.axisX), toScreen(shown.axisY)];
  return (
    <g class="scene3d-plane-gizmo">
      <path
        class="scene3d-plane-outline"
        aria-label={`Move ${name}`}
        d={`${outline.map((p, i) => `${i === 0 ? "M" : "L"}${p.x} ${p.y}`).join("")}Z`}
        onPointerDown={press("both")}
        onDblClick={(e) => (e.stopPropagation(), write({ translateX: 0, translateY: 0, translateZ: 0 }, `Reset ${name} position`))}
      />
      <circle class="scene3d-plane-centre" cx={c.x} cy={c.y} r={5} />
      {(
        [
          ["x", ax],
          ["y", ay],
        ] as const
      ).map(([axis, end]) => (
        <g key={axis} class={`scene3d-plane-axis ${axis}`} onPointerDown={press(axis)}>
          <line x1={c.x} y1={c.y} x2={end.x} y2={end.y} />
          <circle cx={end.x} cy={end.y} r={6} />
        </g>
      ))}
    </g>
  );
}
