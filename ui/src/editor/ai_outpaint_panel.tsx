// The AI Outpaint layer's panel: the model, how far to grow ("Padding", "Resolution" or "Aspect
// ratio" with its anchor), the output size, the cost, Generate (or Cancel) and "STALE" when the
// image reaching the layer or an input changed since the result was made.
import { useStore } from "@nanostores/preact";
import { setParameterValue } from "../animation_actions";
import type { Json } from "../bridge";
import { ASPECT_PRESETS } from "../canvas/canvas_size";
import type { EffectItem } from "../document/tree";
import { changeParameter } from "../document_actions";
import type { ParameterControl } from "../effects/catalog";
import { chosenModelId, modelsFor, unavailableReason } from "../settings/ai_image";
import { isStale } from "../settings/ai_edit";
import { outpaintGeometry, outpaintKey, outpaintPaddings, sizeModeOf } from "../settings/ai_outpaint";
import { $document } from "../stores/document";
import { enoughGrowth, generateOutpaint, growthMessage, outpaintEstimate, promptMinimum } from "./ai_outpaint_generate";
import { CostLine, GenerateRow, ModelSelect, useAiAccount } from "./ai_panel_parts";
import { ParameterControls } from "./parameter_controls";
import { layerUpstreamHash } from "./smart_select_session";

const SIDES = [["paddingTop", "Top"], ["paddingRight", "Right"], ["paddingBottom", "Bottom"], ["paddingLeft", "Left"]] as const;
const ANCHORS = [["tl", "Top left"], ["tc", "Top"], ["tr", "Top right"], ["cl", "Left"], ["cc", "Center"], ["cr", "Right"], ["bl", "Bottom left"], ["bc", "Bottom"], ["br", "Bottom right"]] as const;

function Choice({ id, label, value, options, set }: { id: string; label: string; value: string; options: readonly (readonly [string, string])[]; set: (v: string) => void }) {
  return (
    <>
      <label for={id}>{label}</label>
      <select id={id} aria-label={label} data-testid={id.replace(/-[^-]*$/, "")} value={value} onChange={(e) => set((e.currentTarget as HTMLSelectElement).value)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </>
  );
}

export function AiOutpaintPanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const { credits, signedIn, running } = useAiAccount(layer.id);
  const doc = useStore($document);
  const p = layer.parameters;
  const { width: w, height: h } = doc.canvas;
  const models = modelsFor(credits.catalog, "image_outpaint");
  const modelId = chosenModelId(p, credits.catalog, "image_outpaint");
  const model = models.find((m) => m.modelId === modelId);
  const reason = unavailableReason(signedIn, credits, modelId);
  const estimate = outpaintEstimate(model, p, w, h);
  const mode = sizeModeOf(p);
  const out = outpaintGeometry(w, h, outpaintPaddings(p, w, h));
  const prompt = typeof p.prompt === "string" ? p.prompt.trim() : "";
  const blocked = running
    ? "Generating…"
    : !modelId
      ? "Pick a model"
      : !signedIn
        ? "Sign in to use quorvane AI."
        : reason
          ? "This model is currently unavailable."
          : estimate === null
            ? "Credit cost is unavailable. Refresh AI credits in Settings."
            : doc.source === null
              ? "Load an image first."
              : model && prompt.length < promptMinimum(model)
                ? "Type a prompt — this model requires one."
                : !enoughGrowth(doc.items, layer.id, p, w, h)
                  ? growthMessage(p)
                  : null;
  const stale = isStale(p, outpaintKey({ ...p, model: modelId }, layerUpstreamHash(doc, layer.id)));
  const set = (key: string, value: Json) => changeParameter(layer.id, key, value);
  const switchSize = (next: string) => {
    set("sizeMode", next);
    if (next === "resolution" && typeof p.targetWidth !== "number") {
      set("targetWidth", w);
      set("targetHeight", h);
    }
    if (next === "aspect" && typeof p.targetAspectPreset !== "string") {
      set("targetAspectPreset", "16:9");
      set("targetAspectOrientation", "landscape");
    }
  };
  const chooseOutput = (v: string) => {
    set("outputMode", v);
    if (v === "image" && p.transform === undefined) {
      set("transform", { translate: { x: 0.5, y: 0.5 }, rotate: 0, scale: { x: 1, y: 1 }, anchor: { x: 0.5, y: 0.5 } });
      set("lockAspect", true);
    }
  };
  const num = (v: Json | undefined, d: number) => (typeof v === "number" ? v : d);
  const f = (name: string) => `ai-${name}-${layer.id}`;
  return (
    <ParameterControls layer={layer} controls={controls} onChange={setParameterValue} onSubmit={(key, text) => void generateOutpaint(layer.id, key === "prompt" ? text : undefined)}>
      <div class="parameter-rows ai-outpaint-panel" data-testid="ai-outpaint-panel">
        <ModelSelect layerId={layer.id} models={models} modelId={modelId} choose={(m) => set("model", m.modelId)} />
        <Choice id={f("size")} label="Size" value={mode} options={[["padding", "Padding"], ["resolution", "Resolution"], ["aspect", "Aspect ratio"]]} set={switchSize} />
        {mode === "padding" &&
          SIDES.map(([key, label]) => (
            <span key={key} class="ai-padding">
              <label for={f(key)}>{label}</label>
              <input id={f(key)} type="range" min={0} max={200} step={1} value={Math.round(num(p[key], 0) * 100)} onInput={(e) => set(key, Number((e.currentTarget as HTMLInputElement).value) / 100)} />
              <span>{`${Math.round(num(p[key], 0) * 100)}%`}</span>
            </span>
          ))}
        {mode === "resolution" && (
          <p title="Grow the canvas to this pixel size. Outpaint only grows — a target smaller than the source on an axis adds no padding there.">
            Target{" "}
            {(["targetWidth", "targetHeight"] as const).map((key) => (
              <label key={key}>
                {key === "targetWidth" ? "W" : "H"}{" "}
                <input type="number" min={1} max={16384} step={1} value={num(p[key], key === "targetWidth" ? w : h)} onChange={(e) => set(key, Math.min(16384, Math.max(1, Math.round(Number((e.currentTarget as HTMLInputElement).value) || 1))))} />
              </label>
            ))}
          </p>
        )}
        {mode === "aspect" && (
          <>
            <Choice id={f("aspect")} label="Aspect" value={typeof p.targetAspectPreset === "string" ? p.targetAspectPreset : "16:9"} options={ASPECT_PRESETS.map((a) => [a.id, a.label] as const)} set={(v) => set("targetAspectPreset", v)} />
            <Choice id={f("orientation")} label="Orientation" value={p.targetAspectOrientation === "portrait" ? "portrait" : "landscape"} options={[["landscape", "Landscape"], ["portrait", "Portrait"]]} set={(v) => set("targetAspectOrientation", v)} />
          </>
        )}
        {mode !== "padding" && <Choice id={f("anchor")} label="Anchor" value={typeof p.targetAnchor === "string" ? p.targetAnchor : "cc"} options={ANCHORS} set={(v) => set("targetAnchor", v)} />}
        <p data-testid="ai-outpaint-target">{`Target: ${out.width} × ${out.height}px`}</p>
        <Choice id={f("output")} label="Output" value={p.outputMode === "image" ? "image" : "canvas"} options={[["image", "Image"], ["canvas", "Canvas"]]} set={chooseOutput} />
        <CostLine estimate={estimate} signedIn={signedIn !== null} />
        {reason && <p class="control-hint">{reason}</p>}
        <GenerateRow layer={layer} running={running} blocked={blocked} generate={() => void generateOutpaint(layer.id)} emptyHistoryOff>
          {stale && (
            <span class="badge" data-testid="ai-stale" title="Inputs changed since the last generation. Click Regenerate to refresh.">
              STALE
            </span>
          )}
        </GenerateRow>
      </div>
    </ParameterControls>
  );
}
