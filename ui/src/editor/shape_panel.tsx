// The shape layer's panel: its layer-wide settings (the generated controls), then its shapes, one
// collapsible row each, with "Add Shape" and per-shape fields. Every change is one history step
// through the document's edits; one shape's field edits coalesce into one.
import { useStore } from "@nanostores/preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { setParameterValue } from "../animation_actions";
import { edit } from "../document_actions";
import type { EffectItem } from "../document/tree";
import type { ParameterControl } from "../effects/catalog";
import {
  addShapeEdit,
  anchoredShape,
  canAddShape,
  changeShapeEdit,
  CLEAR_ASKS_FROM,
  clearShapesEdit,
  duplicateShapeEdit,
  layerShapes,
  removeShapeEdit,
  reorderShapeEdit,
  shapeUnitEdit,
  type ShapeLength,
} from "../canvas/shape_edits";
import { shapeCountText, type LengthUnit, type ShapeKind, type ShapeRecord, type Size } from "../canvas/shape_layer";
import { $shapeSelection, pruneShapes, selectShape, toggleShape } from "../canvas/shape_selection";
import { services } from "../services";
import { ParameterControls } from "./parameter_controls";

const KINDS: readonly [ShapeKind, string][] = [
  ["rectangle", "Rectangle"],
  ["ellipse", "Ellipse"],
  ["line", "Line"],
  ["triangle", "Triangle"],
  ["star", "Star"],
  ["polygon", "Polygon"],
];

export const shapeRowTitle = (index: number, kind: string): string =>
  `${String(index + 1).padStart(2, "0")} · ${kind.charAt(0).toUpperCase()}${kind.slice(1)}`;

type Change = (patch: Partial<ShapeRecord>) => void;

function NumberField({ label, field, shape, change, min, max, step }: { label: string; field: keyof ShapeRecord; shape: ShapeRecord; change: Change; min?: number; max?: number; step: number }) {
  const value = shape[field] as number;
  return (
    <label class="shape-field">
      {label}
      <input
        type="number"
        data-shape-field={field}
        min={min}
        max={max}
        step={step}
        value={Number.isFinite(value) ? value : 0}
        onInput={(e) => {
          const n = Number((e.currentTarget as HTMLInputElement).value);
          // An empty or half-typed number is not a value: the shape keeps its last one.
          if ((e.currentTarget as HTMLInputElement).value !== "" && Number.isFinite(n)) change({ [field]: n } as Partial<ShapeRecord>);
        }}
      />
    </label>
  );
}

type UnitChange = (field: ShapeLength, unit: LengthUnit) => void;

function LengthField({ label, field, shape, change, unitChange }: { label: string; field: "x" | "y" | "width" | "height"; shape: ShapeRecord; change: Change; unitChange: UnitChange }) {
  const unitKey = `${field}Unit` as const;
  const unit = shape[unitKey];
  return (
    <div class="shape-length">
      <NumberField label={label} field={field} shape={shape} change={change} step={unit === "px" ? 1 : 0.1} />
      <select
        aria-label={`${label} unit`}
        data-shape-field={unitKey}
        value={unit}
        onChange={(e) => unitChange(field, (e.currentTarget as HTMLSelectElement).value as LengthUnit)}
      >
        <option value="px">px</option>
        <option value="%">%</option>
      </select>
    </div>
  );
}

function ShapeFields({ shape, change, canvas, unitChange }: { shape: ShapeRecord; change: Change; canvas: Size; unitChange: UnitChange }) {
  // A stored shape may lack its colour; the renderer draws such a shape white.
  const color = typeof shape.color === "string" ? shape.color : "#ffffff";
  return (
    <div class="shape-fields" data-testid="shape-fields">
      <label class="shape-field">
        Kind
        <select data-shape-field="kind" value={shape.kind} onChange={(e) => change({ kind: (e.currentTarget as HTMLSelectElement).value as ShapeKind })}>
          {KINDS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <LengthField label="X" field="x" shape={shape} change={change} unitChange={unitChange} />
      <LengthField label="Y" field="y" shape={shape} change={change} unitChange={unitChange} />
      <LengthField label="Width" field="width" shape={shape} change={change} unitChange={unitChange} />
      <LengthField label="Height" field="height" shape={shape} change={change} unitChange={unitChange} />
      <NumberField label="Rotation" field="rotation" shape={shape} change={change} min={0} max={360} step={1} />
      <div class="shape-anchor">
        {/* The anchor moves inside the box and the position follows: the shape stays in place. */}
        <NumberField label="Anchor X" field="anchorX" shape={shape} change={(p) => change(anchoredShape(shape, p.anchorX ?? shape.anchorX, shape.anchorY, canvas))} min={0} max={1} step={0.001} />
        <NumberField label="Anchor Y" field="anchorY" shape={shape} change={(p) => change(anchoredShape(shape, shape.anchorX, p.anchorY ?? shape.anchorY, canvas))} min={0} max={1} step={0.001} />
      </div>
      <label class="shape-field">
        Color
        <input
          type="color"
          data-shape-field="color"
          value={color.slice(0, 7)}
          // The colour's own alpha digits stay as they were.
          onInput={(e) => change({ color: (e.currentTarget as HTMLInputElement).value + color.slice(7) })}
        />
      </label>
      <label class="shape-field">
        Fill
        <input type="checkbox" data-shape-field="fill" checked={shape.fill} onChange={(e) => change({ fill: (e.currentTarget as HTMLInputElement).checked })} />
      </label>
      <NumberField label="Opacity" field="opacity" shape={shape} change={change} min={0} max={1} step={0.01} />
      <div class="shape-length">
        <NumberField label="Feather" field="feather" shape={shape} change={change} min={0} step={0.1} />
        <select aria-label="Feather unit" data-shape-field="featherUnit" value={shape.featherUnit} onChange={(e) => unitChange("feather", (e.currentTarget as HTMLSelectElement).value as LengthUnit)}>
          <option value="%">%</option>
          <option value="px">px</option>
        </select>
      </div>
      <NumberField label="Stroke Width" field="strokeWidth" shape={shape} change={change} min={0} step={0.05} />
      {shape.kind === "star" && (
        <>
          <NumberField label="Star Points" field="starPoints" shape={shape} change={change} min={3} max={16} step={1} />
          <NumberField label="Inner Radius" field="starInnerRatio" shape={shape} change={change} min={0.05} max={0.95} step={0.01} />
        </>
      )}
      {shape.kind === "polygon" && <NumberField label="Polygon Sides" field="polygonSides" shape={shape} change={change} min={3} max={16} step={1} />}
    </div>
  );
}

const log = createLogger("quorvane::ui::panel");

export function ShapePanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const selection = useStore($shapeSelection)[layer.id] ?? [];
  const doc = useStore(services.editor.$document);
  const [expanded, setExpanded] = useState<readonly string[]>([]);
  const shapes = layerShapes(layer);
  // The canvas size is the source's, else 1000 x 1000.
  const canvas: Size = doc.source ? doc.canvas : { width: 1000, height: 1000 };
  const addButton = useRef<HTMLButtonElement>(null);
  // Where "Add Shape" is on screen, for the end-to-end test to aim at.
  useLayoutEffect(() => {
    const r = addButton.current?.getBoundingClientRect();
    if (r) log.debug("shape panel", { layerId: layer.id, count: shapes.length, addShape: { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } });
  }, [layer.id, shapes.length]);
  const add = () => {
    const added = addShapeEdit(services.editor.document, layer.id, canvas);
    if (!added || !edit(() => added.edit)) return;
    selectShape(layer.id, added.shape.id);
    setExpanded((open) => [...open, added.shape.id]);
  };
  const remove = (id: string) => {
    if (edit((d) => removeShapeEdit(d, layer.id, id))) pruneShapes(layer.id, shapes.filter((s) => s.id !== id).map((s) => s.id));
  };
  const duplicate = (id: string) => {
    const made = duplicateShapeEdit(services.editor.document, layer.id, id);
    if (made && edit(() => made.edit)) selectShape(layer.id, made.shape.id);
  };
  // Many shapes are a lot to lose at a click: from CLEAR_ASKS_FROM on the panel asks first.
  const [asking, setAsking] = useState(false);
  const clear = () => {
    setAsking(false);
    if (edit((d) => clearShapesEdit(d, layer.id))) pruneShapes(layer.id, []);
  };
  return (
    <>
      <ParameterControls layer={layer} controls={controls} onChange={setParameterValue} />
      <section class="property-group shape-list" data-testid="shape-list">
        <h3>Shapes</h3>
        <button type="button" ref={addButton} data-testid="add-shape" disabled={!canAddShape(shapes)} onClick={add}>
          Add Shape
        </button>
        <button type="button" data-testid="clear-shapes" disabled={shapes.length === 0} onClick={() => (shapes.length >= CLEAR_ASKS_FROM ? setAsking(true) : clear())}>
          Clear all shapes
        </button>
        {asking && (
          <div class="shape-clear-ask" role="alertdialog" aria-label="Clear all shapes?">
            <strong>Clear all shapes?</strong>
            <p>{`Discard all ${shapes.length} shapes on this layer? This can be undone.`}</p>
            <button type="button" class="danger" data-testid="clear-shapes-confirm" onClick={clear}>
              Clear
            </button>
            <button type="button" onClick={() => setAsking(false)}>
              Cancel
            </button>
          </div>
        )}
        <p class="shape-count" data-testid="shape-count">
          {shapeCountText(shapes.length)}
        </p>
        {shapes.map((shape, i) => {
          const open = expanded.includes(shape.id);
          return (
            <div key={shape.id} class={`shape-row${selection.includes(shape.id) ? " selected" : ""}`} data-shape-id={shape.id}>
              <div class="shape-row-head">
                <button
                  type="button"
                  class="shape-row-title"
                  aria-expanded={open}
                  onClick={(e) => {
                    if (e.ctrlKey || e.metaKey) return toggleShape(layer.id, shape.id);
                    selectShape(layer.id, shape.id);
                    setExpanded((ids) => (ids.includes(shape.id) ? ids.filter((id) => id !== shape.id) : [...ids, shape.id]));
                  }}
                >
                  {shapeRowTitle(i, typeof shape.kind === "string" ? shape.kind : "rectangle")}
                </button>
                <button type="button" data-testid="send-backward" title="Send backward" disabled={i === 0} onClick={() => edit((d) => reorderShapeEdit(d, layer.id, shape.id, -1))}>
                  ↓
                </button>
                <button type="button" data-testid="bring-forward" title="Bring forward" disabled={i === shapes.length - 1} onClick={() => edit((d) => reorderShapeEdit(d, layer.id, shape.id, 1))}>
                  ↑
                </button>
                <button type="button" data-testid="duplicate-shape" title="Duplicate shape" disabled={!canAddShape(shapes)} onClick={() => duplicate(shape.id)}>
                  ⧉
                </button>
                <button type="button" data-testid="remove-shape" aria-label="Remove shape" title="Remove shape" onClick={() => remove(shape.id)}>
                  ×
                </button>
              </div>
              {open && (
                <ShapeFields
                  shape={shape}
                  canvas={canvas}
                  change={(patch) => edit((d) => changeShapeEdit(d, layer.id, shape.id, patch))}
                  unitChange={(field, unit) => edit((d) => shapeUnitEdit(d, layer.id, shape.id, field, unit, canvas))}
                />
              )}
            </div>
          );
        })}
      </section>
    </>
  );
}
