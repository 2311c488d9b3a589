// The curves record of image correction: the channel and the control points on a 256 x 256
// graph. A click on the graph adds a point, dragging moves one, a double click removes it.
import { useState } from "preact/hooks";

import type { Json } from "../bridge";
import { addCurvePoint, type CurvePoint, moveCurvePoint, removeCurvePoint } from "../effects/curve_points";

type Curves = { [key: string]: Json };

function pointsOf(curves: Curves): CurvePoint[] {
  const list = Array.isArray(curves.points) ? curves.points : [];
  return list.flatMap((p) =>
    p && typeof p === "object" && !Array.isArray(p) && typeof p.x === "number" && typeof p.y === "number"
      ? [{ x: p.x, y: p.y }]
      : [],
  );
}

// Graph coordinates: x to the right, y upwards, one unit a level.
function levelAt(e: MouseEvent): { x: number; y: number } {
  const box = (e.currentTarget as SVGSVGElement).getBoundingClientRect();
  return { x: ((e.clientX - box.left) / box.width) * 255, y: 255 - ((e.clientY - box.top) / box.height) * 255 };
}

export function CurvesControl({ id, label, value, set }: { id: string; label: string; value: Json; set: (next: Json) => void }) {
  const curves: Curves = value && typeof value === "object" && !Array.isArray(value) ? (value as Curves) : {};
  const points = pointsOf(curves);
  const [dragging, setDragging] = useState<number | null>(null);
  const setPoints = (next: CurvePoint[]) => set({ ...curves, points: next.map((p) => ({ x: p.x, y: p.y })) });
  return (
    <fieldset id={id} class="curves-control">
      <legend>{label}</legend>
      <label for={`${id}-channel`}>Channel</label>
      <select
        id={`${id}-channel`}
        value={String(curves.channel ?? "rgb")}
        onChange={(e) => set({ ...curves, channel: (e.currentTarget as HTMLSelectElement).value })}
      >
        <option value="rgb">RGB</option>
        <option value="r">Red</option>
        <option value="g">Green</option>
        <option value="b">Blue</option>
        <option value="l">Luminosity</option>
      </select>
      <svg
        class="curves-graph"
        viewBox="0 0 255 255"
        width="192"
        height="192"
        data-testid={`${id}-graph`}
        onMouseDown={(e) => {
          if (dragging !== null) return;
          const at = levelAt(e);
          setPoints(addCurvePoint(points, at.x, at.y));
        }}
        onMouseMove={(e) => {
          if (dragging === null) return;
          const at = levelAt(e);
          setPoints(moveCurvePoint(points, dragging, at.x, at.y));
        }}
        onMouseUp={() => setDragging(null)}
        onMouseLeave={() => setDragging(null)}
      >
        <polyline fill="none" stroke="currentColor" points={points.map((p) => `${p.x},${255 - p.y}`).join(" ")} />
        {points.map((p, i) => (
          <circle
            key={i}
            cx={p.x}
            cy={255 - p.y}
            r={5}
            onMouseDown={(e) => {
              e.stopPropagation();
              setDragging(i);
            }}
            onDblClick={(e) => {
              e.stopPropagation();
              setPoints(removeCurvePoint(points, i));
            }}
          />
        ))}
      </svg>
    </fieldset>
  );
}
