// AI Image: a layer whose picture is generated from a prompt by the AI-credit service. The model,
// its aspect and the cost are the panel's (ai_image_panel.tsx), which reads them from the
// service's catalogue; the prompt, negative prompt and seed are ordinary parameters.
import type { EffectDefinition } from "../catalog";

const aiImage: EffectDefinition = {
  id: "ai_image",
  type: "ai_image",
  label: "AI Image",
  description: "Generate a picture from a prompt with quorvane AI",
  defaults: () => ({ sourceKind: "image", outputKind: "image", prompt: "", negativePrompt: "", seed: 0 }),
  controls: [
    { key: "prompt", label: "Prompt", control: "textArea" },
    { key: "negativePrompt", label: "Negative prompt (optional)", control: "textArea" },
    { key: "seed", label: "Seed", control: "slider", min: 0, max: 99999, step: 1 },
  ],
};

export const GENAI_EFFECTS: EffectDefinition[] = [aiImage];
