// The page's rules for project files that need no backend: where a save goes, which media mode
// it uses, whether an opened record is complete, and which recent entries are projects.
import type { Json } from "../bridge";
import type { Items, StackItem } from "../document/tree";
import { completeLayerParameters, effectOfLayer } from "../effects/catalog";
import { resolveEndpoint } from "../effects/taxonomy";

export type MediaMode = "relative" | "filepath" | "embedded";
export const MEDIA_MODES: readonly { mode: MediaMode; label: string }[] = [
  { mode: "relative", label: "Relative" },
  { mode: "filepath", label: "Absolute" },
  { mode: "embedded", label: "Embedded" },
];

export const PROJECT_FILTER = { name: "quorvane Project", extensions: ["qorvex"] };

type Obj = { [key: string]: Json };
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

// A save always writes a ".qorvex" file: any other extension of the file name is replaced.
export function saveTarget(path: string): string {
  if (path.toLowerCase().endsWith(".qorvex")) return path;
  const slash = path.lastIndexOf("/");
  const dot = path.lastIndexOf(".");
  const stem = dot > slash + 1 ? path.slice(0, dot) : path;
  return `${stem}.qorvex`;
}

// The given mode, else that of the current primary media, else "relative".
export function saveMode(record: Json | null, given?: MediaMode): MediaMode {
  if (given) return given;
  const media = isObject(record) && isObject(record.media) && isObject(record.media.primary) ? record.media.primary : null;
  const mode = media?.referenceType;
  return mode === "relative" || mode === "filepath" || mode === "embedded" ? mode : "relative";
}

// What is missing from a record before it may be opened; empty when it is complete.
export function projectRecordProblems(record: Json): string[] {
  if (!isObject(record)) return ["Project version is missing"];
  const problems: string[] = [];
  if (typeof record.version !== "string" || record.version === "") problems.push("Project version is missing");
  if (typeof record.id !== "string" || record.id === "") problems.push("Project ID is missing");
  if (typeof record.name !== "string" || record.name.trim() === "") problems.push("Project name is required");
  if (!isObject(record.media) || !isObject(record.media.primary)) problems.push("Primary media asset is missing");
  if (!isObject(record.canvas)) problems.push("Canvas settings are missing");
  if (!Array.isArray(record.items)) problems.push("Effect stack items must be an array");
  if (!isObject(record.animation)) problems.push("Animation settings are missing");
  return problems;
}

export interface RecentProject {
  index: number; // its place among the listed projects: the backend grants the entry by it
  path: string;
  name: string;
  thumbnail: string;
  lastOpened: number;
  width: number;
  height: number;
}

// The project entries of the backend's recent list, newest first; names lose ".qorvex".
export function recentProjects(entries: unknown): RecentProject[] {
  if (!Array.isArray(entries)) return [];
  const projects = entries.filter(isObject).filter((e) => (e.kind ?? "image") === "project");
  return projects.flatMap((e, index) => {
    if (typeof e.path !== "string") return [];
    const name = typeof e.name === "string" ? e.name.replace(/\.qorvex$/i, "") : e.path;
    const num = (v: Json | undefined) => (typeof v === "number" ? v : 0);
    return [{ index, path: e.path, name, thumbnail: typeof e.thumbnail === "string" ? e.thumbnail : "", lastOpened: num(e.last_opened), width: num(e.width), height: num(e.height) }];
  });
}

// The primary media record of a blank canvas: no path and no data, only its size.
export function blankPrimaryMedia(width: number, height: number): Json {
  return { type: "image", referenceType: "filepath", filename: "untitled", mimeType: "image/png", dimensions: { width, height } };
}

const VIDEO_MIME: Readonly<Record<string, string>> = { mov: "video/quicktime", mkv: "video/x-matroska", m4v: "video/x-m4v", avi: "video/x-msvideo" };

// The primary media record of a document opened from a video, without its reference (the caller
// adds `referenceType` and `path`): the clip's name, type, timing and trims, and the canvas size
// (a blank record's size, so a resized canvas reopens as it was).
export function videoPrimaryMedia(base: { parameters: { [key: string]: Json } }, canvas: { width: number; height: number }): Obj {
  const p = base.parameters;
  const path = typeof p.videoPath === "string" ? p.videoPath : "";
  const filename = typeof p.videoFilename === "string" && p.videoFilename !== "" ? p.videoFilename : path.slice(path.lastIndexOf("/") + 1);
  const dot = filename.lastIndexOf(".");
  const extension = dot > 0 ? filename.slice(dot + 1).toLowerCase() : "mp4";
  const count = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.floor(v) : fallback);
  const frames = Math.max(1, count(p.frameCount, 1));
  const fps = typeof p.mediaFps === "number" && Number.isFinite(p.mediaFps) && p.mediaFps > 0 ? p.mediaFps : 30;
  const trimIn = Math.min(count(p.trimInFrame, 0), frames - 1);
  const trimOut = Math.min(Math.max(count(p.trimOutFrame, frames), trimIn + 1), frames);
  return {
    type: "video",
    filename,
    mimeType: VIDEO_MIME[extension] ?? `video/${extension}`,
    dimensions: { width: canvas.width, height: canvas.height },
    duration: frames / fps,
    frameRate: fps,
    trimIn,
    trimOut,
  };
}

export type PrimarySource =
  | { kind: "blank"; width: number; height: number; colorSpace: string }
  | { kind: "video"; width: number; height: number; colorSpace: string }
  | { kind: "embedded"; media: Json }
  | { kind: "file"; media: Json; reference: "filepath" | "relative"; path: string };

// How an opened record's picture is found again.
export function primarySource(record: Json): PrimarySource {
  const r = isObject(record) ? record : {};
  const media = isObject(r.media) && isObject(r.media.primary) ? r.media.primary : {};
  const dims = isObject(media.dimensions) ? media.dimensions : {};
  const width = typeof dims.width === "number" ? dims.width : 0;
  const height = typeof dims.height === "number" ? dims.height : 0;
  const canvas = isObject(r.canvas) ? r.canvas : {};
  const colorSpace = typeof canvas.blankColorSpace === "string" ? canvas.blankColorSpace : "display-p3";
  const path = typeof media.path === "string" ? media.path : null;
  const data = typeof media.data === "string" ? media.data : null;
  if (path === null && data === null) return { kind: "blank", width, height, colorSpace };
  // The base video layer plays a primary clip; the canvas under it is blank.
  if (media.type === "video") return { kind: "video", width, height, colorSpace };
  if (media.referenceType === "embedded") return { kind: "embedded", media };
  return { kind: "file", media, reference: media.referenceType === "relative" ? "relative" : "filepath", path: path ?? "" };
}

export function primaryDimensions(record: Json): { width: number; height: number } {
  const source = primarySource(record);
  if (source.kind === "blank" || source.kind === "video") return { width: source.width, height: source.height };
  const dims = (source.media as Obj).dimensions;
  return isObject(dims) && typeof dims.width === "number" && typeof dims.height === "number" ? { width: dims.width, height: dims.height } : { width: 0, height: 0 };
}

// Parameters of reaction-diffusion that no longer exist; an opened project drops them.
export const RETIRED_REACTION_DIFFUSION_KEYS = ["engine", "kernelScale", "kernelScaleUnit", "kernelGrowth", "kernelThickness", "kernelSourcePull", "kernelSteps"] as const;

// The rules an opened effect passes before its defaults are filled in: stored values that older
// builds wrote in another form.
function migratedParameters(type: string, stored: { [key: string]: Json }): { [key: string]: Json } {
  const parameters = { ...stored };
  if (type === "ai_image" || type === "ai_video") parameters.outputKind = type === "ai_image" ? "image" : "video";
  if (type === "reaction_diffusion") for (const key of RETIRED_REACTION_DIFFUSION_KEYS) delete parameters[key];
  if (type === "pixel_stretch" && parameters.startFeather === undefined && parameters.endFeather === undefined) {
    // One feather for both ends, as older projects stored it.
    const feather = typeof parameters.feather === "number" ? parameters.feather : 0;
    const unit = typeof parameters.featherUnit === "string" ? parameters.featherUnit : "%";
    Object.assign(parameters, { startFeather: feather, endFeather: feather, startFeatherUnit: unit, endFeatherUnit: unit });
  }
  return parameters;
}

// An opened stack with every effect's parameters brought to today's form and completed by its
// catalogue defaults, so a project saved before a parameter existed opens with that parameter's
// default (stored values win). An effect still named "AI Generate" takes its catalogue label.
// Mask members are brought up to date the same way.
export function normaliseItems(items: Items): Items {
  return items.map((one): StackItem => {
    const item = one.mask ? { ...one, mask: { ...one.mask, children: normaliseItems(one.mask.children) } } : one;
    if (item.kind === "group") return { ...item, children: normaliseItems(item.children) };
    if (item.kind !== "effect") return item;
    const stored = isObject(item.parameters as Json) ? item.parameters : {};
    const parameters = completeLayerParameters({ type: item.type, parameters: migratedParameters(item.type, stored) });
    const label = () => effectOfLayer({ type: item.type, parameters })?.label ?? resolveEndpoint(item.type)?.label;
    const name = item.name === "AI Generate" ? (label() ?? item.name) : item.name;
    return { ...item, name, parameters };
  });
}
