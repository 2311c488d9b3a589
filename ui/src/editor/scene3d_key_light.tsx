// The key light widget of a selected 3D scene or 3D augment layer: a small sphere near the
// picture's top-right corner whose point shows where the key light comes from. Dragging or the
// arrow keys aim it; a drag is shown live and recorded once on release.
import { aimLightDrag } from "../canvas/scene3d_camera";
import type { Edit, LayerState } from "../document/layer_ops";
import type { Items } from "../document/tree";
import type { Vec } from "../canvas/transform_geometry";
import { services } from "../services";
import { followCanvasDrag } from "./handle_pointer";

const clientPoint = (e: MouseEvent): Vec => ({ x: e.clientX, y: e.clientY });

const RADIUS = 33;
const CX = 56;
const CY = 65;
const WIDTH = 112;
const RAD = Math.PI / 180;

let gestureCounter = 0;

type Aim = { yaw: number; pitch: number };

// The light the widget aims: its direction, the id its coalescing keys carry, where a
// double-click puts it, the stack with a draft shown, and the step a change makes.
export interface LightTarget {
  aim: Aim;
  id: string;
  reset: Aim;
  preview: (items: Items, aim: Aim) => Items;
  edit: (state: LayerState, aim: Aim, label: string, coalesceKey: string) => Edit | null;
}

function lightPoint(yaw: number, pitch: number): { x: number; y: number; behind: boolean } {
  return { x: CX + RADIUS * Math.sin(yaw * RAD) * Math.cos(pitch * RAD), y: CY - RADIUS * Math.sin(pitch * RAD), behind: Math.cos(yaw * RAD) < 0 };
}

// An animated direction cannot be aimed here: the widget is inert and dimmed.
export function KeyLightWidget({ light, corner, animated }: { light: LightTarget; corner: Vec; animated: boolean }) {
  const { yaw, pitch } = light.aim;
  const point = lightPoint(yaw, pitch);
  const key = (n: number | string) => `gizmo::key-direction::${light.id}::${n}`;
  const write = (aim: Aim, coalesceKey: string, label = "Aimed key light") => services.editor.dispatch(light.edit(services.editor.document, aim, label, coalesceKey));

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || animated) return;
    e.stopPropagation();
    e.preventDefault();
    const editor = services.editor;
    const before = editor.document;
    const from = { x: e.clientX, y: e.clientY };
    const n = ++gestureCounter;
    let draft: Aim | null = null;
    const move = (at: Vec, ev?: MouseEvent) => {
      draft = aimLightDrag(light.aim, at.x - from.x, at.y - from.y, ev?.shiftKey ?? false) as Aim;
      editor.showLive({ ...editor.document, items: light.preview(before.items, draft) });
    };
    const finish = (commit: boolean) => {
      editor.showLive({ ...editor.document, items: before.items });
      if (commit && draft) editor.dispatch(light.edit(before, draft, "Aimed key light", key(n)));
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
    write(aimLightDrag(light.aim, turn[0] / 0.75, turn[1] / 0.75, false) as Aim, key("keys"));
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
      onDblClick={(e) => (e.stopPropagation(), animated || write(light.reset, key("reset"), "Reset key light"))}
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
