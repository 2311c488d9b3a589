// The AI Image layer's panel: the model from the service's catalogue, its aspect, the estimated
// cost, Generate (or Cancel while it runs) and the result's size, above the prompt and seed.
import { useEffect } from "preact/hooks";
import type { AiModel } from "../settings/ai_catalog";
import { setParameterValue } from "../animation_actions";
import { createLogger } from "../bridge";
import type { ParameterControl } from "../effects/catalog";
import type { EffectItem } from "../document/tree";
import { changeParameter } from "../document_actions";
import { chosenModelId, generateBlocked, imageEstimate, modelsFor, unavailableReason } from "../settings/ai_image";
import { CostLine, ResetFooter, GenerateRow, ModelRanges, ModelSelect, useAiAccount } from "./ai_panel_parts";
import { generateImage } from "./ai_image_generate";
import { ParameterControls } from "./parameter_controls";
import { logDialogControls } from "./screen_log";

const log = createLogger("quorvane::ui::ai-image");

export function AiImagePanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const { credits, signedIn, running } = useAiAccount(layer.id);
  const p = layer.parameters;
  const models = modelsFor(credits.catalog, "image_generate");
  const modelId = chosenModelId(p, credits.catalog, "image_generate");
  const model = models.find((m) => m.modelId === modelId);
  const reason = unavailableReason(signedIn, credits, modelId);
  const estimate = imageEstimate(model, p);
  const prompt = typeof p.prompt === "string" ? p.prompt : "";
  const blocked = generateBlocked(model, modelId, reason, estimate, prompt, running);
  const aspect = model?.capabilities.aspectRatio;
  const hasResult = typeof p.assetId === "string";
  useEffect(() => log.debug("ai image panel", { layerId: layer.id, models: models.length, model: modelId, estimate, blocked }), [layer.id, models.length, modelId, estimate, blocked]);
  useEffect(() => logDialogControls("ai-image-panel"), [blocked, running, hasResult]);
  // A new model brings its own defaults.
  const chooseModel = (m: AiModel) => {
    changeParameter(layer.id, "model", m.modelId);
    if (m.capabilities.aspectRatio) changeParameter(layer.id, "aspectRatio", m.capabilities.aspectRatio.default);
  };
  const aspectField = `ai-aspect-${layer.id}`;
  return (
    <ParameterControls layer={layer} controls={controls} onChange={setParameterValue} onSubmit={(key, text) => void generateImage(layer.id, key === "prompt" ? text : undefined)}>
      <div class="parameter-rows ai-image-panel" data-testid="ai-image-panel">
        <ModelSelect layerId={layer.id} models={models} modelId={modelId} choose={chooseModel} />
        {aspect && (
          <>
            <label for={aspectField}>Aspect</label>
            <select id={aspectField} aria-label="Aspect" data-testid="ai-aspect" value={typeof p.aspectRatio === "string" ? p.aspectRatio : aspect.default} onChange={(e) => changeParameter(layer.id, "aspectRatio", (e.currentTarget as HTMLSelectElement).value)}>
              {aspect.values.map((v) => (
                <option key={v} value={v}>
                  {model?.dimensions?.presets.find((x) => x.value === v)?.label ?? v}
                </option>
              ))}
            </select>
          </>
        )}
        <ModelRanges layer={layer} model={model} set={(key, v) => changeParameter(layer.id, key, v)} />
        <CostLine estimate={estimate} signedIn={signedIn !== null} />
        {reason && <p class="control-hint">{reason}</p>}
        <GenerateRow layer={layer} running={running} blocked={blocked} generate={() => void generateImage(layer.id)} />
        <ResetFooter layer={layer} />
      </div>
    </ParameterControls>
  );
}
