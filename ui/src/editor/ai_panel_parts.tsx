// What every AI layer's panel shows alike: the credits kept fresh while it is open, the "Model"
// list from the catalogue, and the cost line with its way to settings.
import type { ComponentChildren } from "preact";
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import type { EffectItem } from "../document/tree";
import { updateEffect } from "../document/layer_ops";
import { edit } from "../document_actions";
import { findEffect } from "../effects/catalog";
import { resetAiParameters } from "../settings/ai_reset";
import { services } from "../services";
import type { AiModel } from "../settings/ai_catalog";
import { costLine, readHistory } from "../settings/ai_image";
import { AiHistoryDialog } from "./ai_history_dialog";
import { $generating, cancelGeneration } from "./ai_runs";

const CREDITS_REFRESH_MS = 60_000;

// What an AI layer's panel reads of the account: the credits (the catalogue and wallet kept
// fresh while the panel shows), the signed-in account's id and whether the layer is generating.
export function useAiAccount(layerId: string) {
  const auth = useStore(services.auth.$state);
  const credits = useStore(services.credits.$state);
  const running = useStore($generating)[layerId] !== undefined;
  const signedIn = auth.session.status === "signed_in" ? auth.session.account.id : null;
  useEffect(() => {
    if (!signedIn) return;
    const refresh = () => void services.credits.loadCatalog().then(() => services.credits.reload());
    refresh();
    const timer = setInterval(refresh, CREDITS_REFRESH_MS);
    window.addEventListener("focus", refresh);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", refresh);
    };
  }, [signedIn]);
  return { credits, signedIn, running };
}

export function ModelSelect({ layerId, models, modelId, choose }: { layerId: string; models: AiModel[]; modelId: string | null; choose: (m: AiModel) => void }) {
  const model = models.find((m) => m.modelId === modelId);
  const field = `ai-model-${layerId}`;
  return (
    <>
      <label for={field}>Model</label>
      <select id={field} aria-label="Model" data-testid="ai-model" value={model ? (modelId ?? "") : ""} onChange={(e) => {
        const m = models.find((x) => x.modelId === (e.currentTarget as HTMLSelectElement).value);
        if (m) choose(m);
      }}>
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
    </>
  );
}

export function CostLine({ estimate, signedIn }: { estimate: number | null; signedIn: boolean }) {
  return (
    <p class="ai-cost">
      <span data-testid="ai-cost">{costLine(estimate)}</span>{" "}
      <button type="button" class="link-button" onClick={() => services.$dialog.set("settings")}>
        {signedIn ? "AI credits" : "Sign in"}
      </button>
    </p>
  );
}

// Generate (Regenerate once the layer holds a result, Cancel and the activity while it runs), the
// result's size and any badge of the panel's own, and the history (video layers keep none).
export function GenerateRow({ layer, running, blocked, generate, children, emptyHistoryOff, noHistory }: { layer: EffectItem; running: boolean; blocked: string | null; generate: () => void; children?: ComponentChildren; emptyHistoryOff?: boolean; noHistory?: boolean }) {
  const p = layer.parameters;
  const activity = useStore($generating)[layer.id]?.activity;
  const hasResult = typeof p.assetId === "string" || typeof p.videoId === "string";
  const history = readHistory(p.generationHistory).length;
  const [showHistory, setShowHistory] = useState(false);
  return (
    <>
      <p>
        {running ? (
          <button type="button" data-testid="ai-cancel" onClick={() => cancelGeneration(layer.id)}>
            Cancel
          </button>
        ) : (
          <button type="button" data-testid="ai-generate" disabled={blocked !== null} title={blocked ?? undefined} onClick={generate}>
            {hasResult ? "Regenerate" : "Generate"}
          </button>
        )}{" "}
        {activity && (
          <span class="activity" role="status" data-testid="ai-activity">
            {activity}
          </span>
        )}{" "}
        {hasResult && <span class="badge">{`${p.assetWidth}×${p.assetHeight}`}</span>} {children}{" "}
        {!noHistory && (
          <button type="button" data-testid="ai-history-open" disabled={running || (emptyHistoryOff === true && history === 0)} title={history === 0 ? "No previous generations yet" : `Previous generations (${history})`} onClick={() => setShowHistory(true)}>
            Previous generations
          </button>
        )}
      </p>
      {showHistory && <AiHistoryDialog layer={layer} close={() => setShowHistory(false)} />}
    </>
  );
}

// The footer's "Reset": the type's defaults, keeping the prompts, model, seed and result (one step).
export function ResetFooter({ layer }: { layer: EffectItem }) {
  const reset = () => {
    const defaults = findEffect(layer.type)?.defaults() ?? {};
    edit((d) => {
      const e = updateEffect(d, layer.id, { parameters: resetAiParameters(layer.type, defaults, layer.parameters) });
      return e && { ...e, label: "Reset AI layer" };
    });
  };
  return (
    <p class="panel-footer">
      <button type="button" data-testid="ai-reset" onClick={reset}>
        Reset
      </button>
    </p>
  );
}

const RANGES = [["numInferenceSteps", "Steps"], ["guidanceScale", "Guidance"], ["safetyTolerance", "Safety"]] as const;

// "Steps", "Guidance" and "Safety" within the model's ranges, where the model takes them.
export function ModelRanges({ layer, model, set }: { layer: EffectItem; model: AiModel | undefined; set: (key: string, value: number) => void }) {
  if (!model) return null;
  return (
    <>
      {RANGES.map(([key, label]) => {
        const r = model.capabilities[key];
        if (!r) return null;
        const v = layer.parameters[key];
        const id = `ai-${key}-${layer.id}`;
        return (
          <span key={key} class="ai-range">
            <label for={id}>{label}</label>
            <input id={id} type="number" min={r.min} max={r.max} step={r.step} value={typeof v === "number" ? v : r.default} onChange={(e) => {
              const n = Number((e.currentTarget as HTMLInputElement).value);
              if (Number.isFinite(n)) set(key, Math.min(r.max, Math.max(r.min, n)));
            }} />
          </span>
        );
      })}
    </>
  );
}
