// The Smart Select panel: the model's message when it cannot run, the layer-wide controls, Auto or
// Pin selection with the pins list, the Generate button (Cancel while a request runs) with the
// matte's size and the STALE tag, auto-regeneration, and the selection turned into a quick mask.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { setParameterValue } from "../animation_actions";
import { errorText, invoke } from "../bridge";
import { edit } from "../document_actions";
import * as masks from "../document/mask_ops";
import { newId, type EffectItem, type Parameters } from "../document/tree";
import type { ParameterControl } from "../effects/catalog";
import * as sm from "../canvas/smart_select";
import { services } from "../services";
import { $document } from "../stores/document";
import { ParameterControls } from "./parameter_controls";
import { logDialogControls } from "./screen_log";
import { $smartSelectActivity, generateSmartSelection, layerUpstreamHash, smartSelect } from "./smart_select_session";

// The controls above the selection; the matte's tuning follows the pins.
const OUTPUT_KEYS = ["mode", "polarity", "fillColor"];

type Statuses = { auto: sm.ModelStatus | null; sam: sm.ModelStatus | null };

async function askStatus(command: string, modelId: string): Promise<sm.ModelStatus> {
  try {
    return sm.statusOf(await invoke(command), null, modelId);
  } catch (error) {
    return sm.statusOf(null, errorText(error), modelId);
  }
}

// The selection becomes the mask of the layer below, shown as the quick mask.
export function selectionToQuickMask(layerId: string): boolean {
  const done = edit((d) => masks.selectionToMask(d, layerId, newId("mask")));
  if (done) services.viewMode.$quickMask.set(true);
  return done;
}

export function SmartSelectPanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const doc = useStore($document);
  const activity = useStore($smartSelectActivity);
  const [status, setStatus] = useState<Statuses>({ auto: null, sam: null });
  useEffect(() => {
    let shown = true;
    void Promise.all([askStatus("smart_mask_status", sm.autoModelOf(layer.parameters)), askStatus("smart_mask_sam_status", sm.samModelOf(layer.parameters))]).then(
      ([auto, sam]) => shown && setStatus({ auto, sam }),
    );
    return () => void (shown = false);
  }, []);
  useEffect(() => logDialogControls("smart-select-panel"));

  const p = layer.parameters;
  const pin = sm.pinMode(p);
  const model = pin ? status.sam : status.auto;
  const prompts = sm.normalisePrompts(p.samPrompts);
  const button = sm.generateButton(p, doc.source !== null, activity !== null, model);
  const stale = sm.isStale(p, layerUpstreamHash(doc, layer.id));
  const change = (patch: sm.ParameterPatch, label: string, key: string | null = null) => edit((d) => sm.smartSelectEdit(d, layer.id, patch, label, key));
  const onChange = (id: string, key: string, value: Parameters[string]) => (key === "polarity" ? change({ polarity: value, invert: false }, `Smart Select subject → ${value}`) : setParameterValue(id, key, value));
  const movePin = (index: number, axis: "x" | "y", value: number) =>
    change(sm.pinsPatch(prompts.map((q, i) => (i === index ? { ...q, [axis]: Math.min(1, Math.max(0, value)) } : q))), `Moved Smart Select pin ${index + 1}`, `smart-select::prompt::${layer.id}::${index}::${axis}`);

  return (
    <div data-testid="smart-select-panel">
      {model !== null && !sm.usable(model) && (
        <p class="notice-inline" role="alert">
          {sm.unusableMessage(model)}
        </p>
      )}
      <ParameterControls layer={layer} controls={controls.filter((c) => OUTPUT_KEYS.includes(c.key))} onChange={onChange} />
      <section class="property-group">
        <h3>Selection</h3>
        <div class="segmented">
          {(["all", "sam"] as const).map((mode) => (
            <button key={mode} type="button" aria-pressed={(mode === "sam") === pin} onClick={() => (mode === "sam") !== pin && change(sm.selectionModePatch(mode), `Smart Select selection → ${mode === "sam" ? "Pin" : "Auto"}`)}>
              {mode === "sam" ? "Pin" : "Auto"}
            </button>
          ))}
        </div>
        <button type="button" disabled={typeof p.assetId !== "string" || activity !== null} onClick={() => selectionToQuickMask(layer.id)}>
          Selection to Quick Mask
        </button>
      </section>
      {pin && (
        <section class="property-group" data-testid="smart-select-pins-list">
          <h3>Pins</h3>
          {prompts.length === 0 && <p class="empty-hint">No pins yet.</p>}
          {prompts.map((q, i) => (
            <div key={q.id} class="pin-row">
              <span>Pin {i + 1}</span>
              {(["x", "y"] as const).map((axis) => (
                <input key={axis} type="number" min={0} max={1} step={0.005} value={q[axis].toFixed(3)} aria-label={`Pin ${i + 1} ${axis.toUpperCase()}`} onChange={(e) => movePin(i, axis, Number((e.target as HTMLInputElement).value))} />
              ))}
              <button type="button" aria-label={`Remove Smart Select pin ${i + 1}`} onClick={() => change(sm.pinsPatch(prompts.filter((_, j) => j !== i)), `Removed Smart Select pin ${i + 1}`)}>
                ×
              </button>
            </div>
          ))}
          <button type="button" disabled={prompts.length >= sm.MAX_PINS} onClick={() => change(sm.pinsPatch([...prompts, { id: newId("smart-mask-prompt"), op: "add", x: 0.5, y: 0.5 }]), "Added Smart Select pin")}>
            {prompts.length >= sm.MAX_PINS ? `Max ${sm.MAX_PINS} pins` : "Add pin"}
          </button>
          {(prompts.length > 0 || typeof p.assetId === "string") && (
            <button type="button" onClick={() => change(sm.pinsPatch([]), "Cleared Smart Select pins")}>
              Clear all
            </button>
          )}
        </section>
      )}
      <ParameterControls layer={layer} controls={controls.filter((c) => !OUTPUT_KEYS.includes(c.key))} onChange={onChange} />
      <section class="property-group">
        <h3>Generate</h3>
        <button type="button" disabled={button.disabled} title={button.tooltip ?? undefined} onClick={() => (button.label === "Cancel" ? void smartSelect.cancel() : void generateSmartSelection(layer))}>
          {button.label}
        </button>
        {activity && <span class="activity">{activity}</span>}
        {typeof p.assetId === "string" && (
          <span class="tag">
            {String(p.assetWidth)}×{String(p.assetHeight)}
          </span>
        )}
        {stale && (
          <span class="tag stale" title="Upstream or selection changed since the last generation. Click Regenerate to refresh.">
            STALE
          </span>
        )}
      </section>
      <section class="property-group">
        <h3>Auto-regenerate</h3>
        <label>
          <input type="checkbox" checked={p.autoRegenerate === true} onChange={(e) => change({ autoRegenerate: (e.target as HTMLInputElement).checked ? true : undefined }, "Smart Select auto-regenerate")} />
          Auto-regenerate on upstream change
        </label>
      </section>
    </div>
  );
}
