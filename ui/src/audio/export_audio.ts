// The audio of an animation export: the choices the dialog offers and the mixed file trimmed
// to the part of the source the timeline shows.
import type { AnimationExportConfig } from "../export/flow";
import { visibleClip, type AudioSource } from "./audio_source";

export type AudioChoice = "none" | "project";

// "Project audio" needs a mixed file that is there; GIF carries no sound.
export function audioChoices(source: AudioSource | null, format: string): { value: AudioChoice; label: string }[] {
  const none = { value: "none" as const, label: "None" };
  if (format === "gif" || !source || source.kind !== "file" || !source.path || source.status === "missing") return [none];
  return [none, { value: "project", label: source.filename ?? "Project audio" }];
}

export function projectAudio(source: AudioSource, durationSecs: number): AnimationExportConfig["audio"] {
  if (!source.path || !(durationSecs > 0)) return undefined;
  const visible = visibleClip(source, durationSecs);
  if (!visible) return undefined;
  return {
    sourcePath: source.path,
    trimInSecs: visible.sourceStart,
    trimOutSecs: visible.sourceEnd,
    outputDurationSecs: durationSecs,
    enabled: true,
    ...(source.volume !== 1 ? { volume: source.volume } : {}),
    ...(visible.timelineStart > 0 ? { startOffsetSecs: visible.timelineStart } : {}),
  };
}
