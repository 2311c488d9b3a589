// What the user does with audio drivers: place one on a parameter at the playhead, and have
// every driver baked again when the audio they follow changes. Both go through the document
// editor, so each is one undo step.
import { editAnimation } from "./animation_actions";
import { createLogger } from "./bridge";
import { placeAudioDriver, rebakeAudioDrivers, sourceTiming } from "./audio/driver_regions";
import type { AudioDriverType } from "./audio/drivers";
import { raiseNotice } from "./notices";
import { services } from "./services";

const log = createLogger("quorvane::audio::analysis");

export function addAudioDriver(layerId: string, key: string, type: AudioDriverType, baseline: number, range: { min?: number; max?: number }): void {
  const analysis = services.audio.$analysis.get();
  const source = services.audio.$source.get();
  if (!analysis || !source || source.status !== "ready") {
    raiseNotice({ severity: "warning", title: "Audio is not ready", detail: "Add an audio file and wait for its analysis before adding an audio driver.", target: "quorvane::audio::analysis" });
    return;
  }
  const start = services.timeline.time;
  const done = editAnimation((p) => placeAudioDriver(p, { itemId: layerId, path: key, type, baseline, start, range }, analysis, sourceTiming(source)));
  if (done) log.info("audio driver baked", { layerId, path: key, type, start });
}

// The track asks for a re-bake when a change of its own (a new mix, category or beat settings)
// produced a new analysis; opening a document analyses without touching its baked keyframes.
export function bakeDriversOnAnalysis(): () => void {
  return services.audio.onRebake((analysis, source, label) => {
    editAnimation((p) => rebakeAudioDrivers(p, analysis, sourceTiming(source), label));
  });
}
