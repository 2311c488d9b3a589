// The gradient palette control: built-in, saved and custom palettes, the layer's own stops with
// their colours, "Inverted gradient", and saving the stops shown as a palette of the user's.
import { useStore } from "@nanostores/preact";
import { useState } from "preact/hooks";
import { errorText, type Json } from "../bridge";
import type { EffectItem } from "../document/tree";
import { changeParameters } from "../document_actions";
import { choosePalette, editedStops, invertedGradient, MAX_STOPS, ownStops, paletteChoices, savedPaletteEdit, type PaletteEdit } from "../effects/gradient_palette";
import { raiseNotice } from "../notices";
import { services } from "../services";

const TARGET = "quorvane::ui::panel";

export function GradientPaletteControl({ id, layer, paletteKey, label, builtIns }: { id: string; layer: EffectItem; paletteKey: string; label: string; builtIns: readonly { value: string; label: string }[] }) {
  const saved = useStore(services.palettes.$palettes);
  const [name, setName] = useState("Palette");
  const value = String(layer.parameters[paletteKey] ?? "");
  const stops: Json | undefined = layer.parameters.stops;
  const own = value === "custom" || value.startsWith("user:");
  const shown = ownStops(stops);
  const apply = (make: () => PaletteEdit | null) => {
    try {
      const edit = make();
      if (!edit) return;
      const { palette, ...rest } = edit.parameters;
      changeParameters(layer.id, { [paletteKey]: palette, ...rest }, edit.label);
    } catch (error) {
      raiseNotice({ severity: "error", title: "Couldn't change the palette", detail: errorText(error), target: TARGET });
    }
  };
  const choices = paletteChoices(builtIns, saved);
  const groups = (["Built-in", "Saved", "Custom"] as const).map((g) => [g, choices.filter((c) => c.group === g)] as const).filter(([, list]) => list.length > 0);
  return (
    <>
      <label for={id}>{label}</label>
      <div class="gradient-palette" data-testid="gradient-palette">
        <select id={id} data-param={paletteKey} value={value} onChange={(e) => apply(() => choosePalette((e.currentTarget as HTMLSelectElement).value, builtIns, saved, stops))}>
          {groups.map(([group, list]) => (
            <optgroup key={group} label={group}>
              {list.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
        {own && (
          <div class="gradient-stops">
            {shown.map((stop, index) => (
              <span key={index} class="gradient-stop">
                <input type="color" aria-label={`Stop ${index + 1} colour`} value={stop.color.slice(0, 7)} onChange={(e) => apply(() => editedStops(stops, { kind: "color", index, color: (e.currentTarget as HTMLInputElement).value }))} />
                {shown.length > 2 && (
                  <button type="button" aria-label={`Remove stop ${index + 1}`} onClick={() => apply(() => editedStops(stops, { kind: "remove", index }))}>
                    ×
                  </button>
                )}
              </span>
            ))}
            <button type="button" disabled={shown.length >= MAX_STOPS} onClick={() => apply(() => editedStops(stops, { kind: "add" }))}>
              Add stop
            </button>
            <button type="button" onClick={() => apply(() => invertedGradient(stops))}>
              Reverse
            </button>
          </div>
        )}
        {own && (
          <div class="gradient-save">
            <input type="text" aria-label="Palette name" value={name} maxLength={80} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
            <button type="button" onClick={() => apply(() => savedPaletteEdit(services.palettes.save(name, shown)))}>
              Save current stops as a palette
            </button>
          </div>
        )}
      </div>
    </>
  );
}
