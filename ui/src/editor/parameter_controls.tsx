// The selected layer's parameters, one control per declared parameter of its effect.
import type { Json } from "../bridge";
import { changeParameter } from "../document_actions";
import type { ParameterControl } from "../effects/catalog";
import type { EffectLayer } from "../stores/document";
import { CurvesControl } from "./curves_control";
import { LevelsControl } from "./levels_control";

function Control({ layer, control }: { layer: EffectLayer; control: ParameterControl }) {
  const value: Json = layer.parameters[control.key] ?? null;
  const set = (next: Json) => void changeParameter(layer.id, control.key, next);
  const id = `param-${layer.id}-${control.key}`;
  if (control.control === "levels") return <LevelsControl id={id} label={control.label} value={value} set={set} />;
  if (control.control === "curves") return <CurvesControl id={id} label={control.label} value={value} set={set} />;
  if (control.control === "select")
    return (
      <>
        <label for={id}>{control.label}</label>
        <select id={id} value={String(value)} onChange={(e) => set((e.currentTarget as HTMLSelectElement).value)}>
          {control.options.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
      </>
    );
  return (
    <>
      <label for={id}>
        {control.label} <span class="param-value">{String(value)}</span>
      </label>
      <input
        id={id}
        type="range"
        min={control.min}
        max={control.max}
        step={control.step}
        value={typeof value === "number" ? value : control.min}
        onInput={(e) => set(Number((e.currentTarget as HTMLInputElement).value))}
      />
    </>
  );
}

export function ParameterControls({ layer, controls }: { layer: EffectLayer; controls: readonly ParameterControl[] }) {
  return (
    <section class="property-group" data-testid="layer-parameters">
      <h3>{layer.name}</h3>
      <div class="parameter-rows">
        {controls.map((control) => (
          <Control key={control.key} layer={layer} control={control} />
        ))}
      </div>
    </section>
  );
}
