// The smart preset builder: the chosen layers saved as one macro group with knobs that surface
// their numeric parameters, directly or as a multiplier of the saved values.
import { useState } from "preact/hooks";
import { errorText } from "../bridge";
import { findItem } from "../document/tree";
import type { PresetStore } from "../presets/preset_store";
import { buildKnobs, freeParameter, offeredParameters, type KnobDraft, type OfferedParameter } from "../presets/smart_builder";
import { raiseNotice } from "../notices";
import { services } from "../services";

const keyOf = (p: { layerId: string; path: string }) => `${p.layerId}\u0000${p.path}`;

export function SmartPresetBuilder({ store, ids, close }: { store: PresetStore; ids: readonly string[]; close: () => void }) {
  const doc = services.editor.document;
  const chosen = ids.map((id) => findItem(doc.items, id)).filter((i) => i !== undefined);
  const [offered] = useState<OfferedParameter[]>(() => offeredParameters(chosen, doc.animation));
  const [name, setName] = useState(chosen.length === 1 ? chosen[0].name : "");
  const [category, setCategory] = useState("");
  const [description, setDescription] = useState("");
  const [drafts, setDrafts] = useState<KnobDraft[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const layers = [...new Map(offered.map((p) => [p.layerId, p.layerName])).entries()];
  const change = (i: number, d: KnobDraft) => setDrafts(drafts.map((x, j) => (j === i ? d : x)));
  const addKnob = () => {
    const p = freeParameter(offered, drafts);
    if (p) setDrafts([...drafts, { name: p.label, mode: "direct", targets: [{ layerId: p.layerId, path: p.path }] }]);
  };
  const save = async () => {
    const knobs = buildKnobs(drafts, offered, services.editor.document.items);
    if (typeof knobs === "string") return setError(knobs);
    setSaving(true);
    setError(null);
    try {
      const saved = await store.saveSmartPreset(ids, { name, category: category.trim() || undefined, description: description || undefined }, knobs);
      if (!saved) return setError(store.$state.get().error ?? "Could not save the smart preset. Try again.");
      raiseNotice({ severity: "success", title: `Saved smart preset "${saved.name}"`, target: "quorvane::ui::presets" });
      close();
    } catch (e) {
      setError(errorText(e) || "Could not save the smart preset. Try again.");
    } finally {
      setSaving(false);
    }
  };
  const free = freeParameter(offered, drafts);
  return (
    <div class="preset-save-form" role="dialog" aria-label="Save Smart Preset" data-testid="smart-preset-builder" style={{ width: "460px" }}>
      <h3>Save Smart Preset</h3>
      <label>
        Name <input value={name} placeholder="Preset name" onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <label>
        Category <input value={category} onInput={(e) => setCategory(e.currentTarget.value)} />
      </label>
      <label>
        Notes <input value={description} placeholder="optional" onInput={(e) => setDescription(e.currentTarget.value)} />
      </label>
      <h4>Knobs</h4>
      {drafts.length === 0 && <p>Add knobs to control parameters from the saved group.</p>}
      {drafts.map((d, i) => {
        const targets = d.targets.map((t) => offered.find((p) => keyOf(p) === keyOf(t)));
        return (
          <fieldset key={i} class="smart-knob">
            <label>
              Name <input value={d.name} placeholder="Knob name" onInput={(e) => change(i, { ...d, name: e.currentTarget.value })} />
            </label>
            <select aria-label="Mode" value={d.mode} onChange={(e) => change(i, { ...d, mode: e.currentTarget.value as KnobDraft["mode"] })}>
              <option value="direct" disabled={d.targets.length > 1}>
                Direct
              </option>
              <option value="multiplier" disabled={!targets.some((p) => p && p.value !== 0)}>
                Multiplier
              </option>
            </select>
            {d.targets.map((t, k) => (
              <div key={k} class="smart-knob-target">
                <select aria-label="Layer" value={t.layerId} onChange={(e) => change(i, { ...d, targets: d.targets.map((x, j) => (j === k ? { layerId: e.currentTarget.value, path: "" } : x)) })}>
                  {layers.map(([id, label]) => (
                    <option key={id} value={id}>
                      {label}
                    </option>
                  ))}
                </select>
                <select aria-label="Parameter" value={t.path} onChange={(e) => change(i, { ...d, targets: d.targets.map((x, j) => (j === k ? { ...x, path: e.currentTarget.value } : x)) })}>
                  <option value="">Choose…</option>
                  {offered
                    .filter((p) => p.layerId === t.layerId)
                    .map((p) => (
                      <option key={p.path} value={p.path}>
                        {p.label}
                      </option>
                    ))}
                </select>
                {d.targets.length > 1 && (
                  <button type="button" onClick={() => change(i, { ...d, targets: d.targets.filter((_, j) => j !== k) })}>
                    Remove target
                  </button>
                )}
              </div>
            ))}
            <button
              type="button"
              disabled={!free}
              onClick={() => {
                const p = freeParameter(offered, drafts, true);
                if (p) change(i, { ...d, mode: "multiplier", targets: [...d.targets, { layerId: p.layerId, path: p.path }] });
              }}
            >
              Add target
            </button>
            <button type="button" onClick={() => setDrafts(drafts.filter((_, j) => j !== i))}>
              Remove knob
            </button>
          </fieldset>
        );
      })}
      {free ? (
        <button type="button" onClick={addKnob}>
          Add knob
        </button>
      ) : (
        <p>No additional static parameters are available to add as knobs.</p>
      )}
      {error && <p class="asset-error">{error}</p>}
      <button type="button" disabled={saving || name.trim() === ""} onClick={() => void save()}>
        Save
      </button>
      <button type="button" disabled={saving} onClick={close}>
        Cancel
      </button>
    </div>
  );
}
