// The key light widget of a selected 3D scene: a small sphere near the picture's top-right corner
// whose point shows where the first enabled directional light comes from. Dragging or the arrow
// keys aim it; a drag is shown live and recorded once on release.
import { aimLightDrag } from "../canvas/scene3d_camera";
import { updateScene3DNode, withNodeParameters } from "../document/scene3d";
import type { Scene3DItem, Scene3DNode } from "../document/tree";
import type { Vec } from "../canvas/transform_geometry";
import { services } from "../services";
import { followCanvasDrag } from "./handle_pointer";

const clientPoint = (e: MouseEvent): Vec => ({ x: e.clientX, y: e.clientY });

const RADIUS = 33;
const CX = 56;
const CY = 65;
const WIDTH = 112;
const RESET = { yaw: -25, pitch: 45 };
const RAD = Math.PI / 180;

let gestureCounter = 0;

const angle = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function lightPoint(yaw: number, pitch: number): { x: number; y: number; behind: boolean } {
  return { x: CX + RADIUS * Math.sin(yaw * RAD) * Math.cos(pitch * RAD), y: CY - RADIUS * Math.sin(pitch * RAD), behind: Math.cos(yaw * RAD) < 0 };
}

// An animated direction cannot be aimed here: the widget is inert and dimmed.
export function KeyLightWidget({ scene, light, corner, animated }: { scene: Scene3DItem; light: Scene3DNode; corner: Vec; animated: boolean }) {
  const yaw = angle(light.parameters.yaw, RESET.yaw);
  const pitch = angle(light.parameters.pitch, RESET.pitch);
  const point = lightPoint(yaw, pitch);
  const key = (n: number | string) => `gizmo::key-direction::${light.id}::${n}`;
  const write = (patch: { yaw: number; pitch: number }, coalesceKey: string, label = "Aimed key light") =>
    services.editor.dispatch(updateScene3DNode(services.editor.document, scene.id, light.id, patch, { label, coalesceKey }));

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || animated) return;
    e.stopPropagation();
    e.preventDefault();
    const editor = services.editor;
    const before = editor.document;
    const from = { x: e.clientX, y: e.clientY };
    const n = ++gestureCounter;
    let draft: { yaw: number; pitch: number } | null = null;
    const move = (at: Vec, ev?: MouseEvent) => {
      draft = aimLightDrag(light.parameters, at.x - from.x, at.y - from.y, ev?.shiftKey ?? false) as { yaw: number; pitch: number };
      editor.showLive({ ...editor.document, items: withNodeParameters(before.items, scene.id, light.id, draft) });
    };
    const finish = (commit: boolean) => {
      editor.showLive({ ...editor.document, items: before.items });
      if (commit && draft) editor.dispatch(updateScene3DNode(before, scene.id, light.id, draft, { label: "Aimed key light", coalesceKey: key(n) }));
    };
    followCanvasDrag({ move, release: () => finish(true), abandon: () => finish(false) }, clientPoint);
  };
  // Arrows turn as a drag of that many degrees would; held keys coalesce into one step.
  const arrow = (e: KeyboardEvent) => {
    if (e.metaKey || e.ctrlKey || e.altKey || animated) return;
    const step = e.shiftKey ? 10 : 1;
    const turn = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[e.key];
    if (!turn) return;
    e.preventDefault();
    write(aimLightDrag(light.parameters, turn[0] / 0.75, turn[1] / 0.75, false) as { yaw: number; pitch: number }, key("keys"));
  };

  const left = corner.x - 8 - WIDTH;
  const top = Math.max(corner.y, 0) + 8;
  return (
    <div
      class="scene3d-key-light"
      style={{ left: `${left}px`, top: `${top}px`, opacity: animated ? 0.5 : 1 }}
      role="slider"
      tabIndex={0}
      aria-label="Key light direction"
      aria-valuetext={`Yaw ${yaw.toFixed(1)}°, pitch ${pitch.toFixed(1)}°`}
      aria-disabled={animated}
      title={animated ? "Key direction is animated." : "Drag to aim. Shift constrains an axis. Double-click to reset."}
      onPointerDown={press}
      onKeyDown={arrow}
      onDblClick={(e) => (e.stopPropagation(), animated || write(RESET, key("reset"), "Reset key light"))}
    >
      <span class="scene3d-key-light-title">Key Light</span>
      <svg width={WIDTH} height={112}>
        <circle class="key-sphere" cx={CX} cy={CY} r={RADIUS} />
        <ellipse class="key-guide" cx={CX} cy={CY} rx={RADIUS} ry={RADIUS * 0.3} />
        <ellipse class="key-guide" cx={CX} cy={CY} rx={RADIUS * 0.3} ry={RADIUS} />
        <circle class={point.behind ? "key-point behind" : "key-point"} cx={point.x} cy={point.y} r={5} />
      </svg>
      <span class="scene3d-key-light-readout">
        {point.behind ? "BACK" : "FRONT"} · YAW {Math.round(yaw)}° · PITCH {Math.round(pitch)}°
      </span>
    </div>
  );
}
