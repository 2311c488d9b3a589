// The Brush panel: the preset the layer's settings match, the brush controls, the count of
// painted dabs and "Clear all strokes".
import { setParameterValue } from "../animation_actions";
import { brushPresetOf, brushPresetPatch, clearStrokesEdit, dabCount, dabCountText, PRESET_OPTIONS } from "../canvas/brush_panel";
import { edit } from "../document_actions";
import * as ops from "../document/layer_ops";
import type { EffectItem } from "../document/tree";
import type { ParameterControl } from "../effects/catalog";
import { ParameterControls } from "./parameter_controls";

function choosePreset(layer: EffectItem, id: string): void {
  const patch = brushPresetPatch(id);
  if (!patch) return;
  edit((doc) => {
    const change = ops.updateEffect(doc, layer.id, { parameters: { ...layer.parameters, ...patch } });
    return change && { ...change, label: "Brush preset", coalesceKey: null };
  });
}

export function BrushPanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const id = `brush-preset-${layer.id}`;
  return (
    <>
      <section class="property-group brush-panel" data-testid="brush-panel">
        <h3>Brush</h3>
        <div class="parameter-rows">
          <label for={id}>Preset</label>
          <select id={id} data-param="brushPreset" value={brushPresetOf(layer.parameters)} onChange={(e) => choosePreset(layer, (e.currentTarget as HTMLSelectElement).value)}>
            {PRESET_OPTIONS.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </div>
      </section>
      <ParameterControls layer={layer} controls={controls} onChange={setParameterValue} />
      <section class="property-group brush-strokes">
        <p data-testid="brush-dab-count">{dabCountText(layer.parameters)}</p>
        <button type="button" data-testid="brush-clear" disabled={dabCount(layer.parameters) === 0} onClick={() => edit((doc) => clearStrokesEdit(doc, layer.id))}>
          Clear all strokes
        </button>
      </section>
    </>
  );
}
