// The AI Image layer's panel: the model from the service's catalogue, its aspect, the estimated
// cost, Generate (or Cancel while it runs) and the result's size, above the prompt and seed.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { setParameterValue } from "../animation_actions";
import { createLogger } from "../bridge";
import type { ParameterControl } from "../effects/catalog";
import type { EffectItem } from "../document/tree";
import { changeParameter } from "../document_actions";
import { services } from "../services";
import { chosenModelId, costLine, generateBlocked, imageEstimate, modelsFor, readHistory, unavailableReason } from "../settings/ai_image";
import { AiHistoryDialog } from "./ai_history_dialog";
import { generateImage } from "./ai_image_generate";
import { $generating, cancelGeneration } from "./ai_runs";
import { ParameterControls } from "./parameter_controls";
import { logDialogControls } from "./screen_log";

const log = createLogger("quorvane::ui::ai-image");
const REFRESH_MS = 60_000;

export function AiImagePanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const auth = useStore(services.auth.$state);
  const credits = useStore(services.credits.$state);
  const running = useStore($generating)[layer.id] !== undefined;
  const signedIn = auth.session.status === "signed_in" ? auth.session.account.id : null;
  // The catalogue and wallet stay fresh while the panel shows.
  useEffect(() => {
    if (!signedIn) return;
    const refresh = () => void services.credits.loadCatalog().then(() => services.credits.reload());
    refresh();
    const timer = setInterval(refresh, REFRESH_MS);
    window.addEventListener("focus", refresh);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", refresh);
    };
  }, [signedIn]);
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
  const history = readHistory(p.generationHistory).length;
  const [showHistory, setShowHistory] = useState(false);
  useEffect(() => log.debug("ai image panel", { layerId: layer.id, models: models.length, model: modelId, estimate, blocked }), [layer.id, models.length, modelId, estimate, blocked]);
  useEffect(() => logDialogControls("ai-image-panel"), [blocked, running, hasResult]);
  // A new model brings its own defaults.
  const chooseModel = (id: string) => {
    const m = models.find((x) => x.modelId === id);
    if (!m) return;
    changeParameter(layer.id, "model", id);
    if (m?.capabilities.aspectRatio) changeParameter(layer.id, "aspectRatio", m.capabilities.aspectRatio.default);
  };
  const modelField = `ai-model-${layer.id}`;
  const aspectField = `ai-aspect-${layer.id}`;
  return (
    <ParameterControls layer={layer} controls={controls} onChange={setParameterValue}>
      <div class="parameter-rows ai-image-panel" data-testid="ai-image-panel">
        <label for={modelField}>Model</label>
        <select id={modelField} aria-label="Model" data-testid="ai-model" value={model ? (modelId ?? "") : ""} onChange={(e) => chooseModel((e.currentTarget as HTMLSelectElement).value)}>
          {!model && (
            <option value="" title={modelId ? "Choose another model to generate." : undefined}>
              {modelId ? "Unavailable model" : "Pick a model"}
            </option>
          )}
          {models.map((m) => (
            <option key={m.modelId} value={m.modelId} disabled={!m.supported} title={m.supported ? m.description : "This model is unavailable."}>
              {m.label}
            </option>
          ))}
        </select>
        {model?.description && <p class="control-hint">{model.description}</p>}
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
        <p class="ai-cost">
          <span data-testid="ai-cost">{costLine(estimate)}</span>{" "}
          <button type="button" class="link-button" onClick={() => services.$dialog.set("settings")}>
            {signedIn ? "AI credits" : "Sign in"}
          </button>
        </p>
        {reason && <p class="control-hint">{reason}</p>}
        <p>
          {running ? (
            <button type="button" data-testid="ai-cancel" onClick={() => cancelGeneration(layer.id)}>
              Cancel
            </button>
          ) : (
            <button type="button" data-testid="ai-generate" disabled={blocked !== null} title={blocked ?? undefined} onClick={() => void generateImage(layer.id)}>
              {hasResult ? "Regenerate" : "Generate"}
            </button>
          )}{" "}
          {hasResult && <span class="badge">{`${p.assetWidth}×${p.assetHeight}`}</span>}{" "}
          <button type="button" data-testid="ai-history-open" disabled={running} title={history === 0 ? "No previous generations yet" : `Previous generations (${history})`} onClick={() => setShowHistory(true)}>
            Previous generations
          </button>
        </p>
        {showHistory && <AiHistoryDialog layer={layer} close={() => setShowHistory(false)} />}
      </div>
    </ParameterControls>
  );
}
