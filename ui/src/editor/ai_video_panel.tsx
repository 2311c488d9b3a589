// The AI Video layer's panel: the video model, its duration, resolution, aspect and audio choice,
// the estimated cost, Generate (or Cancel while it runs) and the clip's size.
import { setParameterValue } from "../animation_actions";
import type { Json } from "../bridge";
import type { EffectItem } from "../document/tree";
import { changeParameter } from "../document_actions";
import type { ParameterControl } from "../effects/catalog";
import type { AiModel, ValueList } from "../settings/ai_catalog";
import { generateBlocked, modelsFor, unavailableReason } from "../settings/ai_image";
import { videoChoices, videoEstimate } from "../settings/ai_video";
import { CostLine, GenerateRow, ResetFooter, ModelSelect, useAiAccount } from "./ai_panel_parts";
import { generateVideo, videoModelId } from "./ai_video_generate";
import { ClipTimingControls } from "./clip_timing_controls";
import { ParameterControls } from "./parameter_controls";

function ValueChoice({ id, label, list, value, set }: { id: string; label: string; list: ValueList | false | undefined; value: string | null; set: (v: string) => void }) {
  if (!list) return null;
  return (
    <>
      <label for={id}>{label}</label>
      <select id={id} aria-label={label} value={value ?? list.default} onChange={(e) => set((e.currentTarget as HTMLSelectElement).value)}>
        {list.values.map((v) => (
          <option key={v} value={v}>
            {v}
          </option>
        ))}
      </select>
    </>
  );
}

export function AiVideoPanel({ layer, controls }: { layer: EffectItem; controls: readonly ParameterControl[] }) {
  const { credits, signedIn, running } = useAiAccount(layer.id);
  const p = layer.parameters;
  const models = modelsFor(credits.catalog, "video_generate");
  const modelId = videoModelId(p, credits.catalog?.defaults);
  const model = models.find((m) => m.modelId === modelId);
  const reason = unavailableReason(signedIn, credits, modelId);
  const estimate = videoEstimate(model, p);
  const blocked = generateBlocked(model, modelId, reason, estimate, typeof p.prompt === "string" ? p.prompt : "", running);
  const choices = model ? videoChoices(model, p) : null;
  const set = (key: string, value: Json) => changeParameter(layer.id, key, value);
  // A new model brings its own defaults.
  const choose = (m: AiModel) => {
    set("videoModel", m.modelId);
    const c = m.capabilities;
    if (c.duration) set("videoDuration", c.duration.default);
    if (c.resolution) set("videoResolution", c.resolution.default);
    if (c.aspectRatio) set("videoAspectRatio", c.aspectRatio.default);
  };
  const f = (name: string) => `ai-${name}-${layer.id}`;
  return (
    <ParameterControls layer={layer} controls={controls} onChange={setParameterValue} onSubmit={(key, text) => void generateVideo(layer.id, key === "prompt" ? text : undefined)}>
      <div class="parameter-rows ai-video-panel" data-testid="ai-video-panel">
        <ModelSelect layerId={layer.id} models={models} modelId={modelId} choose={choose} />
        <ValueChoice id={f("duration")} label="Duration" list={model?.capabilities.duration} value={choices?.duration ?? null} set={(v) => set("videoDuration", v)} />
        <ValueChoice id={f("resolution")} label="Resolution" list={model?.capabilities.resolution} value={choices?.resolution ?? null} set={(v) => set("videoResolution", v)} />
        <ValueChoice id={f("video-aspect")} label="Aspect" list={model?.capabilities.aspectRatio} value={choices?.aspectRatio ?? null} set={(v) => set("videoAspectRatio", v)} />
        {model?.capabilities.generateAudio && (
          <>
            <label for={f("audio")}>Audio</label>
            <select id={f("audio")} aria-label="Audio" value={p.generateAudio === false ? "off" : "on"} onChange={(e) => set("generateAudio", (e.currentTarget as HTMLSelectElement).value === "on")}>
              <option value="on">On</option>
              <option value="off">Off</option>
            </select>
          </>
        )}
        <CostLine estimate={estimate} signedIn={signedIn !== null} />
        {reason && <p class="control-hint">{reason}</p>}
        <GenerateRow layer={layer} running={running} blocked={blocked} generate={() => void generateVideo(layer.id)} noHistory />
        {typeof p.videoId === "string" && <ClipTimingControls layer={layer} />}
        <ResetFooter layer={layer} />
      </div>
    </ParameterControls>
  );
}
