// The AI Edit layer's panel: "Mode" (edit or upscale), the model of that operation, the upscale
// factor, the cost, Generate (or Cancel while it runs), the result's size and "STALE" when the
// image reaching the layer or an input changed since the result was made.
import { useStore } from "@nanostores/preact";
import { useEffect } from "preact/hooks";
import { setParameterValue } from "../animation_actions";
import { createLogger } from "../bridge";
import type { EffectItem } from "../document/tree";
import { changeParameter } from "../document_actions";
import type { ParameterControl } from "../effects/catalog";
import { $document } from "../stores/document";
import type { AiModel } from "../settings/ai_catalog";
import { editEstimate, editKey, editModeOf, isStale } from "../settings/ai_edit";
import { chosenModelId, generateBlocked, modelsFor, unavailableReason } from "../settings/ai_image";
import { editSourceSize, generateEdit, operationOf } from "./ai_edit_generate";
import { CostLine, ResetFooter, GenerateRow, ModelRanges, ModelSelect, useAiAccount } from "./ai_panel_parts";
import { ParameterControls } from "./parameter_controls";
import { logDialogControls } from "./screen_log";
import { layerUpstreamHash } from "./smart_select_session";

const log = createLogger("quorvane::ui::ai-edit");

// A model's defaults for an edit or upscale layer.
function modelDefaults(m: AiModel): Record<string, string | number> {
  const c = m.capabilities;
  const out: Record<string, string | number> = {};
  for (const key of ["numInferenceSteps", "guidanceScale", "safetyTolerance"] as const) if (c[key]) out[key] = c[key]!.default;
  if (c.scale) out.upscaleScale = c.scale.default;
  return out;
}

export function AiEditPanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const { credits, signedIn, running } = useAiAccount(layer.id);
  const doc = useStore($document);
  const p = layer.parameters;
  const mode = editModeOf(p);
  const operation = operationOf(p);
  const models = modelsFor(credits.catalog, operation);
  const modelId = chosenModelId(p, credits.catalog, operation);
  const model = models.find((m) => m.modelId === modelId);
  const reason = unavailableReason(signedIn, credits, modelId);
  const estimate = editEstimate(model, p, editSourceSize(layer.id));
  const prompt = typeof p.prompt === "string" ? p.prompt : "";
  const blocked = doc.source === null ? (signedIn ? "Load an image first." : "Sign in to use quorvane AI.") : generateBlocked(model, modelId, reason, estimate, prompt, running);
  const stale = isStale(p, editKey({ ...p, model: modelId }, layerUpstreamHash(doc, layer.id)));
  const hasResult = typeof p.assetId === "string";
  useEffect(() => log.debug("ai edit panel", { layerId: layer.id, mode, model: modelId, estimate, blocked }), [layer.id, mode, modelId, estimate, blocked]);
  useEffect(() => logDialogControls("ai-edit-panel"), [blocked, running, hasResult]);
  const choose = (m: AiModel) => {
    changeParameter(layer.id, "model", m.modelId);
    for (const [key, value] of Object.entries(modelDefaults(m))) changeParameter(layer.id, key, value);
  };
  const scale = mode === "upscale" ? model?.capabilities.scale : false;
  const modeField = `ai-mode-${layer.id}`;
  const factorField = `ai-factor-${layer.id}`;
  return (
    <ParameterControls layer={layer} controls={controls} onChange={setParameterValue} onSubmit={(key, text) => void generateEdit(layer.id, key === "prompt" ? text : undefined)}>
      <div class="parameter-rows ai-edit-panel" data-testid="ai-edit-panel">
        <label for={modeField}>Mode</label>
        <select id={modeField} aria-label="Mode" data-testid="ai-mode" value={mode} onChange={(e) => changeParameter(layer.id, "effectType", (e.currentTarget as HTMLSelectElement).value)}>
          <option value="edit">AI Edit</option>
          <option value="upscale">AI Upscale</option>
        </select>
        <ModelSelect layerId={layer.id} models={models} modelId={modelId} choose={choose} />
        {scale && (
          <>
            <label for={factorField}>Factor</label>
            <select id={factorField} aria-label="Factor" data-testid="ai-factor" value={String(p.upscaleScale ?? scale.default)} onChange={(e) => changeParameter(layer.id, "upscaleScale", (e.currentTarget as HTMLSelectElement).value)}>
              {scale.values.map((v) => (
                <option key={v} value={v}>{`${v}×`}</option>
              ))}
            </select>
          </>
        )}
        {mode === "edit" && <ModelRanges layer={layer} model={model} set={(key, v) => changeParameter(layer.id, key, v)} />}
        <CostLine estimate={estimate} signedIn={signedIn !== null} />
        {reason && <p class="control-hint">{reason}</p>}
        <GenerateRow layer={layer} running={running} blocked={blocked} generate={() => void generateEdit(layer.id)}>
          {stale && (
            <span class="badge" data-testid="ai-stale" title="Upstream or prompt changed since the last generation. Click Regenerate to refresh.">
              STALE
            </span>
          )}
        </GenerateRow>
        <ResetFooter layer={layer} />
      </div>
    </ParameterControls>
  );
}
