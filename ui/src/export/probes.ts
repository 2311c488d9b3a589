// The backend's encoder probes as the export dialog reads them: the ffmpeg version (or that there
// is none), the containers this ffmpeg can write and the codecs of a container. An answer that is
// not a list, or a failed call, offers nothing; entries the page does not know are dropped, so
// the dialog offers only what both sides can do.
import { invoke } from "../bridge";
import { ANIMATION_FORMATS, CODEC_LABELS, type AnimationFormat, type Codec } from "./options";

export type FfmpegState = "checking" | "missing" | string; // the version text once found

const known = <T extends string>(answer: unknown, names: readonly string[]): T[] =>
  Array.isArray(answer) ? (answer.filter((v, i) => typeof v === "string" && names.includes(v) && answer.indexOf(v) === i) as T[]) : [];

export async function probeFfmpeg(): Promise<FfmpegState> {
  try {
    const version = await invoke<unknown>("verify_ffmpeg_available");
    return typeof version === "string" && version !== "" ? version : "Unknown version";
  } catch {
    return "missing";
  }
}

export async function probeFormats(): Promise<AnimationFormat[]> {
  try {
    return known<AnimationFormat>(await invoke<unknown>("get_supported_export_formats"), ANIMATION_FORMATS);
  } catch {
    return [];
  }
}

export async function probeCodecs(format: AnimationFormat): Promise<Codec[]> {
  if (format === "gif") return [];
  try {
    return known<Codec>(await invoke<unknown>("get_supported_codecs", { format }), Object.keys(CODEC_LABELS));
  } catch {
    return [];
  }
}
