// What the export dialogs offer and remember: the still formats with what each can hold, the
// animation containers, the remembered preferences (each read normalised), and the default file
// name of an export.
export const STILL_FORMATS = [
  { id: "png", label: "PNG", extension: "png", quality: false, alpha: true, bitDepth: "8-bit RGBA", space: "image" },
  { id: "jpeg", label: "JPEG", extension: "jpg", quality: true, alpha: false, bitDepth: "8-bit RGB", space: "image" },
  { id: "tiff", label: "TIFF", extension: "tiff", quality: false, alpha: true, bitDepth: "8-bit RGBA", space: "image" },
  { id: "webp", label: "WebP", extension: "webp", quality: false, alpha: true, bitDepth: "8-bit RGBA", space: "image" },
  { id: "bmp", label: "BMP", extension: "bmp", quality: false, alpha: false, bitDepth: "8-bit RGB", space: "sRGB" },
  { id: "tga", label: "TGA", extension: "tga", quality: false, alpha: true, bitDepth: "8-bit RGBA", space: "sRGB" },
  { id: "exr", label: "OpenEXR", extension: "exr", quality: false, alpha: true, bitDepth: "32-bit float RGBA · 8-bit SDR source", space: "Linear sRGB" },
] as const;

export type StillFormat = (typeof STILL_FORMATS)[number]["id"];
export const ANIMATION_FORMATS = ["mp4", "mov", "webm", "gif"] as const;
export type AnimationFormat = (typeof ANIMATION_FORMATS)[number];
export type Codec = "h264" | "h265" | "prores" | "vp9";

export const CODEC_LABELS: Record<Codec, string> = { h264: "H.264", h265: "H.265 (HEVC)", prores: "ProRes", vp9: "VP9" };

export function stillFormat(id: string) {
  return STILL_FORMATS.find((f) => f.id === id);
}

export interface ExportPreferences {
  stillFormat: StillFormat;
  stillQuality: number;
  animationFormat: AnimationFormat;
  animationQuality: number;
  lastDirectory: string | null;
}

const quality = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? Math.max(1, Math.min(100, Math.round(v))) : fallback);

// An absolute folder (a drive, a network share or a leading slash) without trailing separators
// and without NUL, else none.
export function normaliseDirectory(v: unknown): string | null {
  if (typeof v !== "string" || v.includes("\0")) return null;
  if (!/^(\/|[A-Za-z]:[\\/]|\\\\)/.test(v)) return null;
  const trimmed = v.replace(/[\\/]+$/, "");
  return trimmed === "" ? "/" : /^[A-Za-z]:$/.test(trimmed) ? `${trimmed}\\` : trimmed;
}

export function normalisePreferences(stored: unknown): ExportPreferences {
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  return {
    stillFormat: stillFormat(String(s.stillFormat))?.id ?? "png",
    stillQuality: quality(s.stillQuality, 95),
    animationFormat: (ANIMATION_FORMATS as readonly string[]).includes(String(s.animationFormat)) ? (s.animationFormat as AnimationFormat) : "mp4",
    animationQuality: quality(s.animationQuality, 85),
    lastDirectory: normaliseDirectory(s.lastDirectory),
  };
}

// The remembered format when offered, else the first of mp4, mov, webm, gif that is, else gif.
export function pickAnimationFormat(remembered: AnimationFormat, supported: readonly string[]): AnimationFormat {
  if (supported.includes(remembered)) return remembered;
  return ANIMATION_FORMATS.find((f) => supported.includes(f)) ?? "gif";
}

// The codec stays when still offered, else the first offered.
export function pickCodec(current: Codec, offered: readonly string[]): Codec | null {
  if (offered.includes(current)) return current;
  return (offered[0] as Codec | undefined) ?? null;
}

const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?$/i;
const KNOWN_EXTENSIONS = /\.(png|jpe?g|webp|tiff?|exr|gif|bmp|tga|svg|mp4|mov|mkv|m4v|avi|webm)$/i;

export function cleanFileName(name: string): string {
  // eslint-disable-next-line no-control-regex
  let out = name.replace(/[\u0000-\u001f\u007f<>:"/\\|?*]/g, "").replace(/[. ]+$/, "");
  if (RESERVED.test(out)) out = `_${out}`;
  return out;
}

function fileBase(path: string | null | undefined): string {
  if (!path) return "";
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1).replace(KNOWN_EXTENSIONS, "");
}

export interface NameSources {
  sourcePath?: string | null;
  projectName?: string | null;
}

// A still prefers the picture's name, an animation the project's.
export function defaultFileName(kind: "still" | "animation", sources: NameSources, extension: string, directory: string | null): string {
  const source = cleanFileName(fileBase(sources.sourcePath));
  const project = cleanFileName(sources.projectName ?? "");
  const base = kind === "still" ? source || project || "untitled" : project || source || "animation";
  const name = `${base}.${extension}`;
  return directory ? `${directory.replace(/[\\/]+$/, "")}/${name}` : name;
}

// The previous path with another extension (a retry in another container).
export function withExtension(path: string, extension: string): string {
  const slash = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const dot = path.lastIndexOf(".");
  return `${dot > slash ? path.slice(0, dot) : path}.${extension}`;
}

export function directoryOf(path: string): string | null {
  const slash = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return slash < 0 ? null : normaliseDirectory(path.slice(0, slash) || "/");
}
