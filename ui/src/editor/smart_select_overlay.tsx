// Smart Select's pins over the canvas, for a selected Smart Select layer in pin mode: a click on
// the picture adds a pin, a press on a pin drags it (shown live, one step on release, put back by
// Escape or the window losing the focus), and each change asks the backend for a new matte.
// Nothing reacts while a request runs.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef } from "preact/hooks";
import { createLogger } from "../bridge";
import { beginPinDrag, MAX_PINS, normalisePrompts, pinAt, pinMode, type Prompt } from "../canvas/smart_select";
import type { Vec } from "../canvas/transform_geometry";
import { effectiveLock, findItem, newId, type EffectItem } from "../document/tree";
import { $document, type EditorDocument } from "../stores/document";
import { services } from "../services";
import { useCanvasMapping } from "./canvas_mapping";
import { followCanvasDrag } from "./handle_pointer";
import { $smartSelectActivity, smartSelect, updateSmartSelectPins } from "./smart_select_session";

const log = createLogger("quorvane::ui::canvas");

export function pinLayer(doc: EditorDocument): EffectItem | null {
  if (doc.selectedEffectIds.length !== 1) return null;
  const layer = findItem(doc.items, doc.selectedEffectIds[0]);
  if (layer?.kind !== "effect" || layer.type !== "smart_mask" || !pinMode(layer.parameters) || effectiveLock(doc.items, layer.id)) return null;
  return layer;
}

const inside = (p: Vec) => p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;

export function SmartSelectOverlay() {
  const doc = useStore($document);
  const activity = useStore($smartSelectActivity);
  const svg = useRef<SVGSVGElement>(null);
  const layer = pinLayer(doc);
  const { toScreen, toCanvas, local } = useCanvasMapping(svg, doc.canvas);
  const prompts = layer ? normalisePrompts(layer.parameters.samPrompts) : [];
  const summary = JSON.stringify(prompts.map(toScreen).map((p) => [Math.round(p.x), Math.round(p.y)]));
  useEffect(() => {
    if (layer) log.debug("smart select pins shown", { layerId: layer.id, pins: JSON.parse(summary), busy: activity !== null });
  }, [layer?.id, summary, activity]);
  if (!layer) return null;

  const press = (e: PointerEvent) => {
    if (e.button !== 0 || svg.current?.parentElement?.classList.contains("pan-ready")) return;
    const at = local(e);
    const grabbed = pinAt(prompts, at, toScreen);
    const spot = toCanvas(at);
    if (smartSelect.busy || (grabbed === null && (!inside(spot) || prompts.length >= MAX_PINS))) return;
    e.stopPropagation();
    e.preventDefault();
    if (grabbed === null) {
      const pin: Prompt = { id: newId("smart-mask-prompt"), op: "add", x: spot.x, y: spot.y };
      void updateSmartSelectPins(layer.id, [...prompts, pin], "Added Smart Select pin");
      return;
    }
    const drag = beginPinDrag(services.editor, layer.id, prompts, grabbed, (moved) => void updateSmartSelectPins(layer.id, moved, "Moved Smart Select pin"));
    followCanvasDrag(drag, (ev) => toCanvas(local(ev)));
  };

  return (
    <svg ref={svg} class={`smart-select-pins${activity ? " busy" : ""}`} data-testid="smart-select-pins" onPointerDown={press}>
      {prompts.map(toScreen).map((p, i) => (
        <g key={prompts[i].id} class="smart-select-pin">
          <circle cx={p.x} cy={p.y} r={7} />
          <text x={p.x} y={p.y + 4}>
            {i + 1}
          </text>
        </g>
      ))}
    </svg>
  );
}
