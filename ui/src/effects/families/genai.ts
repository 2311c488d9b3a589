// AI Image: a layer whose picture is generated from a prompt by the AI-credit service. The model,
// its aspect and the cost are the panel's (ai_image_panel.tsx), which reads them from the
// service's catalogue; the prompt, negative prompt, seed and the frame's aspect lock are ordinary
// parameters.
import type { EffectDefinition } from "../catalog";

const aiImage: EffectDefinition = {
  id: "ai_image",
  type: "ai_image",
  label: "AI Image",
  description: "Generate a picture from a prompt with quorvane AI",
  defaults: () => ({ sourceKind: "image", outputKind: "image", prompt: "", negativePrompt: "", seed: 0 }),
  controls: [
    { key: "prompt", label: "Prompt", control: "textArea", saveAfterMs: 300 },
    { key: "negativePrompt", label: "Negative prompt (optional)", control: "textArea", saveAfterMs: 300 },
    { key: "seed", label: "Seed", control: "slider", min: 0, max: 99999, step: 1 },
    { key: "lockAspect", label: "Lock Aspect", control: "switch" },
  ],
};

// AI Edit: the image that reaches the layer edited or upscaled by the AI-credit service; the mode,
// model and factor are the panel's (ai_edit_panel.tsx).
const aiEdit: EffectDefinition = {
  id: "ai_edit",
  type: "ai_edit",
  label: "AI Edit",
  description: "Edit or upscale the image below with quorvane AI",
  defaults: () => ({ effectType: "edit", outputKind: "edit", prompt: "", negativePrompt: "", seed: 0 }),
  // A new mode takes its operation's default model with that model's defaults (in one step).
  choose: {
    effectType: (p, value) => {
      const { model: _m, upscaleScale: _s, numInferenceSteps: _n, guidanceScale: _g, safetyTolerance: _t, ...rest } = p;
      return { ...rest, effectType: value };
    },
  },
  controls: [
    { key: "prompt", label: "Prompt", control: "textArea", saveAfterMs: 300 },
    { key: "negativePrompt", label: "Negative prompt (optional)", control: "textArea", saveAfterMs: 300, visibleWhen: { effectType: "edit" } },
    { key: "seed", label: "Seed", control: "slider", min: 0, max: 99999, step: 1 },
  ],
};

// AI Outpaint: the image that reaches the layer extended beyond its borders; the size, anchor and
// output are the panel's (ai_outpaint_panel.tsx).
const aiOutpaint: EffectDefinition = {
  id: "ai_outpaint",
  type: "ai_outpaint",
  label: "AI Outpaint",
  description: "Extend the image below beyond its borders with quorvane AI",
  defaults: () => ({ outputKind: "outpaint", outputMode: "canvas", sizeMode: "padding", prompt: "", seed: 0 }),
  controls: [
    { key: "prompt", label: "Prompt", control: "textArea", saveAfterMs: 300 },
    { key: "seed", label: "Seed", control: "slider", min: 0, max: 99999, step: 1 },
    { key: "lockAspect", label: "Lock Aspect", control: "switch", visibleWhen: { outputMode: "image" } },
  ],
};

// AI Video: a clip generated from a prompt and embedded in the layer; the model, duration,
// resolution, aspect and audio are the panel's (ai_video_panel.tsx).
const aiVideo: EffectDefinition = {
  id: "ai_video",
  type: "ai_video",
  label: "AI Video",
  description: "Generate a video clip from a prompt with quorvane AI",
  defaults: () => ({ sourceKind: "image", outputKind: "video", prompt: "", seed: 0 }),
  controls: [
    { key: "prompt", label: "Prompt", control: "textArea", saveAfterMs: 300 },
    { key: "seed", label: "Seed", control: "slider", min: 0, max: 99999, step: 1 },
    { key: "lockAspect", label: "Lock Aspect", control: "switch" },
  ],
};

export const GENAI_EFFECTS: EffectDefinition[] = [aiImage, aiVideo, aiEdit, aiOutpaint];
