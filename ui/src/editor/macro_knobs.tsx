// The "Smart Preset" section of a macro group's panel: one control per knob, applied when let
// go, and "Fit to timeline" when a knob drives an animation region.
import { adjustKnob, fitKnobRegions } from "../presets/knobs";
import type { GroupItem, Knob } from "../document/tree";
import { services } from "../services";

function KnobControl({ groupId, knob }: { groupId: string; knob: Knob }) {
  const c = knob.control;
  if (c.kind === "bool")
    return (
      <label class="knob">
        <input type="checkbox" role="switch" checked={Boolean(knob.value)} onChange={(e) => adjustKnob(services.editor, groupId, knob.id, e.currentTarget.checked)} />
        {knob.label}
      </label>
    );
  const unit = c.unit ?? (c.kind === "percent" ? "%" : "");
  return (
    <label class="knob">
      {knob.label}
      <input
        type="range"
        data-knob={knob.id}
        min={c.min ?? 0}
        max={c.max ?? 100}
        step={c.step ?? 0.01}
        value={typeof knob.value === "number" ? knob.value : 0}
        onChange={(e) => adjustKnob(services.editor, groupId, knob.id, Number(e.currentTarget.value))}
      />
      <span>
        {typeof knob.value === "number" ? knob.value : ""}
        {unit}
      </span>
    </label>
  );
}

export function MacroKnobs({ group }: { group: GroupItem }) {
  const knobs = group.macro?.surfaced ?? [];
  if (knobs.length === 0) return null;
  const drivesRegions = knobs.some((k) => k.targets.some((t) => t.kind === "presetParam"));
  return (
    <section class="property-group" data-testid="macro-knobs">
      <h3>Smart Preset</h3>
      {knobs.map((k) => (
        <KnobControl key={k.id} groupId={group.id} knob={k} />
      ))}
      {drivesRegions && (
        <button type="button" onClick={() => fitKnobRegions(services.editor, group.id)}>
          Fit to timeline
        </button>
      )}
    </section>
  );
}
