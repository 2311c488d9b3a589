// Live Video: an image layer whose source is a capture. Its panel is the capture panel
// (live_capture_panel.tsx), which chooses the source and starts the session; a new layer
// captures the default camera at the default size and rate until the panel chooses another.
import type { EffectDefinition } from "../catalog";

export const MEDIA_EFFECTS: readonly EffectDefinition[] = [
  { id: "media.live", type: "image", label: "Live Video", description: "A camera, screen or window captured live", defaults: () => ({ sourceKind: "live" }), controls: [] },
];
