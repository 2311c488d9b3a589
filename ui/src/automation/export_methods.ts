// An agent's animation export, run as a job: the editor's own export with the agent's format,
// quality and size, written where the server's path resolver says.
import type { Json } from "../bridge";
import { effectiveDuration } from "../animation/records";
import { ANIMATION_FORMATS, type AnimationFormat, type Codec } from "../export/options";
import { optionalNumber, optionalText } from "./arguments";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

// The codecs each container takes, its default first; a GIF has no codec choice.
const FORMAT_CODECS: Record<AnimationFormat, readonly Codec[]> = { mp4: ["h264", "h265"], mov: ["h264", "h265", "prores"], webm: ["vp9"], gif: ["h264"] };
// The page attaches no audio sources yet, so silence is the one choice.
const AUDIO_CHOICES = ["none"];

// The full-resolution size: the preview's picture over its scale, else the canvas.
function fullSize(host: MethodHost): [number, number] {
  const preview = host.view().preview;
  if (preview && preview.scale > 0) return [Math.max(1, Math.round(preview.width / preview.scale)), Math.max(1, Math.round(preview.height / preview.scale))];
  const { width, height } = host.editor.document.canvas;
  if (!(width > 0 && height > 0)) throw "export_animation_file needs canvas dimensions";
  return [width, height];
}

async function exportAnimationFile(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const project = host.editor.document.animation;
  if (!project || host.editor.document.source === null) throw "export_animation_file needs an active animation project";
  const format = ANIMATION_FORMATS.find((f) => f === params.format) ?? "mp4";
  const allowed = FORMAT_CODECS[format];
  const codec = allowed.find((c) => c === params.codec) ?? allowed[0];
  const quality = Math.min(100, Math.max(1, Math.round(optionalNumber(params, "quality") ?? 85)));
  const percent = Math.min(100, Math.max(1, optionalNumber(params, "resolutionScale") ?? 100));
  const frameRate = params.frameRate === undefined ? project.frameRate : optionalNumber(params, "frameRate");
  if (frameRate === undefined || !(frameRate > 0)) throw "frameRate must be a positive number";
  const audioChoice = optionalText(params, "audioChoice");
  if (audioChoice !== undefined && !AUDIO_CHOICES.includes(audioChoice)) throw "Requested export audio is unavailable";
  const [width, height] = fullSize(host);
  const resolution: [number, number] = [Math.max(1, Math.round((width * percent) / 100)), Math.max(1, Math.round((height * percent) / 100))];
  const path = (await host.invoke("resolve_automation_export_path", {
    requestId: context.requestId,
    path: optionalText(params, "path") ?? null,
    basename: optionalText(params, "basename") ?? "animation",
    extension: format,
  })) as string;
  await host.exportAnimation({ outputPath: path, format, codec, quality, resolution, frameRate, keepFrames: false });
  return { path, format, codec, quality, resolution, frameRate, durationSeconds: effectiveDuration(project) as Json };
}

export const EXPORT_METHODS: Readonly<Record<string, Method>> = {
  export_animation_file: exportAnimationFile,
};
