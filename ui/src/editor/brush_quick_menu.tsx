// The brush's quick controls, opened by a right-click on the canvas area: the two colours, swap
// and reset, what the brush paints, size, hardness, opacity, shape and mode. Each edit is one
// coalesced step per control; a double-click resets a control to the brush's default.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Json } from "../bridge";
import { brushLayer, brushShortcut, type BrushSettingChange } from "../canvas/brush";
import { quickMenuChange, quickMenuPlacement, quickMenuReadout } from "../canvas/brush_panel";
import * as ops from "../document/layer_ops";
import { findEffect } from "../effects/catalog";
import { BRUSH_MODES } from "../effects/families/brush";
import { services } from "../services";

function apply(change: BrushSettingChange): void {
  const layer = brushLayer(services.editor.document);
  if (!layer) return;
  const edit = ops.updateEffect(services.editor.document, layer.id, { parameters: { ...layer.parameters, ...change.patch } });
  services.editor.dispatch(edit && { ...edit, label: change.label, coalesceKey: change.coalesceKey });
}

const press = (key: string) => ({ key, shift: false, ctrl: false, alt: false, meta: false });

export function BrushQuickMenu({ at, onClose }: { at: { x: number; y: number }; onClose: () => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(at);
  const layer = brushLayer(services.editor.document);
  useLayoutEffect(() => {
    const r = dialog.current?.getBoundingClientRect();
    if (r) setPlace(quickMenuPlacement(at, r, { width: window.innerWidth, height: window.innerHeight }));
  }, [at.x, at.y]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", key);
    window.addEventListener("blur", onClose);
    return () => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("blur", onClose);
    };
  }, [onClose]);
  if (!layer) return null;
  const p = layer.parameters;
  const defaults = findEffect("brush")!.defaults();
  const set = (key: string, value: Json) => apply(quickMenuChange(key, value, layer.id));
  const reset = (key: string) => () => set(key, defaults[key]);
  const number = (key: string, fallback: number) => (typeof p[key] === "number" ? (p[key] as number) : fallback);
  const percent = (key: string, label: string, fallback: number) => (
    <label onDblClick={reset(key)}>
      {label}
      <input type="range" min={0} max={100} step={1} aria-label={label} value={Math.round(number(key, fallback) * 100)} onInput={(e) => set(key, Number((e.currentTarget as HTMLInputElement).value) / 100)} />
      <span class="param-value">{Math.round(number(key, fallback) * 100)} %</span>
    </label>
  );
  const px = p.defaultSizeUnit === "px";
  const stop = (e: Event) => e.stopPropagation();
  return (
    <div class="brush-quick-backdrop" onPointerDown={(e) => (stop(e), onClose())} onContextMenu={(e) => (stop(e), e.preventDefault())}>
      <div
        ref={dialog}
        class="brush-quick-menu"
        role="dialog"
        aria-label="Brush quick controls"
        data-testid="brush-quick-menu"
        style={{ left: `${place.x}px`, top: `${place.y}px` }}
        onPointerDown={stop}
      >
        <div class="brush-quick-colours">
          <input type="color" aria-label="Foreground color" title="Foreground color" value={String(p.defaultColor ?? "#ffffff").slice(0, 7)} onInput={(e) => set("defaultColor", (e.currentTarget as HTMLInputElement).value)} onDblClick={reset("defaultColor")} />
          <button type="button" class="brush-swatch" aria-label="Background color — click to swap" title="Background color — click to swap" style={{ background: String(p.defaultBgColor ?? "#000000").slice(0, 7) }} onClick={() => apply(brushShortcut(p, press("x"), layer.id)!)} />
          <button type="button" onClick={() => apply(brushShortcut(p, press("x"), layer.id)!)}>Swap colors (X)</button>
          <button type="button" onClick={() => apply(brushShortcut(p, press("d"), layer.id)!)}>Reset colors (D)</button>
          <span class="brush-quick-readout">{quickMenuReadout(p, false /* the page's layer tree holds no masks */)}</span>
        </div>
        <label onDblClick={reset("defaultSize")}>
          Size
          <input type="range" aria-label="Size" min={px ? 1 : 0.5} max={px ? 500 : 50} step={px ? 1 : 0.5} value={number("defaultSize", 8)} onInput={(e) => set("defaultSize", Number((e.currentTarget as HTMLInputElement).value))} />
          <span class="param-value">
            {number("defaultSize", 8)} {px ? "px" : "%"}
          </span>
        </label>
        {percent("defaultHardness", "Hardness", 0.7)}
        {percent("defaultOpacity", "Opacity", 1)}
        <label onDblClick={reset("defaultShape")}>
          Shape
          <select aria-label="Shape" value={String(p.defaultShape ?? "round")} onChange={(e) => set("defaultShape", (e.currentTarget as HTMLSelectElement).value)}>
            <option value="round">Round</option>
            <option value="square">Square</option>
          </select>
        </label>
        <label onDblClick={reset("defaultMode")}>
          Mode
          <select aria-label="Mode" value={String(p.defaultMode ?? "normal")} onChange={(e) => set("defaultMode", (e.currentTarget as HTMLSelectElement).value)}>
            {BRUSH_MODES.map((m) => (
              <option key={m.value} value={m.value}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
      </div>
    </div>
  );
}
