// The select layer's panel: its settings and tool defaults (the generated controls), then its
// regions, one collapsible row each (the layer's selected region marked), with "Add Region", removal, and "Clear all regions" that asks
// first when many would go. Every change is one step; one region's field edits coalesce.
import { useStore } from "@nanostores/preact";
import { useState } from "preact/hooks";
import { setParameterValue } from "../animation_actions";
import { edit } from "../document_actions";
import * as ops from "../document/layer_ops";
import type { EffectItem } from "../document/tree";
import type { ParameterControl } from "../effects/catalog";
import * as sel from "../canvas/selection_tools";
import { Dialog } from "./dialog_frame";
import { ParameterControls } from "./parameter_controls";
import { $selectedRegions, selectRegion } from "./selected_regions";
import { selectionToQuickMask } from "./smart_select_panel";

// Between the output and the regions, as the tools use them.
const TOOL_DEFAULT_KEYS = ["tolerance", "contiguous", "magnetRadius", "edgeSensitivity"];

function changeRegion(layer: EffectItem, region: sel.Region, patch: Partial<sel.Region>) {
  edit((d) => {
    const regions = sel.regionsOf(layer.parameters).map((r) => (r.id === region.id ? { ...r, ...patch } : r));
    const e = ops.updateEffect(d, layer.id, { parameters: { ...layer.parameters, regions: regions as never } });
    return e && { ...e, label: "Edit region", coalesceKey: `select::region::${layer.id}::${region.id}` };
  });
}

function RegionFields({ layer, region }: { layer: EffectItem; region: sel.Region }) {
  const change = (patch: Partial<sel.Region>) => changeRegion(layer, region, patch);
  const number = (key: "tolerance" | "seedX" | "seedY", max: number, step: number) => (
    <input type="number" min={0} max={max} step={step} value={key === "tolerance" ? region[key] : region[key].toFixed(3)} aria-label={key} onChange={(e) => change({ [key]: Math.min(max, Math.max(0, Number((e.target as HTMLInputElement).value))) })} />
  );
  return (
    <div class="region-fields">
      <select value={region.regionType} aria-label="Type" onChange={(e) => change({ regionType: (e.target as HTMLSelectElement).value as sel.RegionType })}>
        <option value="wand">Wand</option>
        <option value="polygon">Polygon</option>
        <option value="magnetic_polygon">Magnetic Polygon</option>
      </select>
      <select value={region.op} aria-label="Operation" onChange={(e) => change({ op: (e.target as HTMLSelectElement).value as sel.Region["op"] })}>
        <option value="add">Add</option>
        <option value="subtract">Subtract</option>
      </select>
      {region.regionType === "wand" ? (
        <>
          {number("tolerance", 255, 1)}
          {number("seedX", 1, 0.001)}
          {number("seedY", 1, 0.001)}
          <label>
            <input type="checkbox" checked={region.contiguous} onChange={(e) => change({ contiguous: (e.target as HTMLInputElement).checked })} />
            Contiguous
          </label>
        </>
      ) : (
        <span>{region.points.length} vertices</span>
      )}
    </div>
  );
}

export function SelectPanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const [expanded, setExpanded] = useState<string[]>([]);
  const [asking, setAsking] = useState(false);
  const selectedRegion = useStore($selectedRegions)[layer.id] ?? null;
  const regions = sel.regionsOf(layer.parameters);
  const tool = sel.toolOf(layer.parameters);
  const addRegion = () => {
    const region = sel.wandRegion(layer.parameters, { x: 0.5, y: 0.5 }, false, sel.newRegionId());
    if (!edit((d) => sel.addRegion(d, layer.id, region, "Add region"))) return;
    setExpanded((open) => [...open, region.id]);
    selectRegion(layer.id, region.id);
  };
  const clear = () => edit((d) => sel.clearRegions(d, layer.id));
  return (
    <>
      <ParameterControls layer={layer} title="Selection" controls={controls.filter((c) => c.key === "mode" || c.key === "invert")} onChange={setParameterValue} />
      <ParameterControls layer={layer} title="Tool Defaults" controls={controls.filter((c) => TOOL_DEFAULT_KEYS.includes(c.key))} onChange={setParameterValue}>
        {(tool === "lasso" || tool === "polygonal") && <p class="empty-hint">Draw on canvas to add a region.</p>}
      </ParameterControls>
      <section class="property-group" data-testid="select-regions">
        <h3>Regions</h3>
        <button type="button" onClick={addRegion}>
          Add Region
        </button>
        <p class="region-count">{sel.regionCountText(regions.length)}</p>
        {regions.map((region, i) => (
          <div key={region.id} class={`region-row${region.id === selectedRegion ? " selected" : ""}`} aria-current={region.id === selectedRegion ? "true" : undefined}>
            <div class="region-row-head">
              <button type="button" aria-expanded={expanded.includes(region.id)} onClick={() => (selectRegion(layer.id, region.id), setExpanded((ids) => (ids.includes(region.id) ? ids.filter((id) => id !== region.id) : [...ids, region.id])))}>
                {sel.regionTitle(i, region)}
              </button>
              <button type="button" aria-label="Remove region" onClick={() => edit((d) => sel.removeRegion(d, layer.id, region.id))}>
                ×
              </button>
            </div>
            {expanded.includes(region.id) && <RegionFields layer={layer} region={region} />}
          </div>
        ))}
        <button type="button" disabled={regions.length === 0} onClick={() => (sel.clearNeedsConfirm(regions.length) ? setAsking(true) : clear())}>
          Clear all regions
        </button>
        <button type="button" disabled={regions.length === 0} onClick={() => selectionToQuickMask(layer.id)}>
          Selection to Quick Mask
        </button>
      </section>
      <ParameterControls layer={layer} title="Edge" controls={controls.filter((c) => c.key === "feather")} onChange={setParameterValue} />
      {layer.parameters.mode === "fill" && <ParameterControls layer={layer} title="Fill" controls={controls.filter((c) => c.key === "fillColor")} onChange={setParameterValue} />}
      {asking && (
        <Dialog title="Clear all regions?" testid="clear-regions-dialog" onClose={() => setAsking(false)}>
          <p>Discard all {regions.length} regions on this layer? This can be undone.</p>
          <div class="dialog-actions">
            <button type="button" class="danger" onClick={() => (setAsking(false), clear())}>
              Clear
            </button>
            <button type="button" ref={(el) => el?.focus()} onClick={() => setAsking(false)}>
              Cancel
            </button>
          </div>
        </Dialog>
      )}
    </>
  );
}
