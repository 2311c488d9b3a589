// The numbers the export dialogs show before anything runs: the output size, the warning for
// sizes that make an export unstable, the encoder's setting in words, the estimated bit rate and
// file size, and the progress and time-left texts.
import type { AnimationFormat, Codec } from "./options";

// Rounded and made even: odd sizes grow by one.
export function exportResolution(width: number, height: number): [number, number] {
  const even = (v: number) => {
    const r = Math.max(0, Math.round(v));
    return r % 2 === 0 ? r : r + 1;
  };
  return [even(width), even(height)];
}

export const LARGE_PIXELS = 24_000_000;
export const VERY_LARGE_PIXELS = 32_000_000;

export interface ResolutionWarning {
  level: "large" | "very-large";
  suggestedPercent: number;
  text: string;
}

export function resolutionWarning(width: number, height: number): ResolutionWarning | null {
  const pixels = width * height;
  if (pixels < LARGE_PIXELS) return null;
  const raw = Math.floor((100 * Math.sqrt(LARGE_PIXELS / pixels)) / 5) * 5;
  const suggestedPercent = Number.isFinite(raw) ? Math.max(10, Math.min(100, raw)) : 75;
  return {
    level: pixels >= VERY_LARGE_PIXELS ? "very-large" : "large",
    suggestedPercent,
    text: `Current output is ${width} × ${height}. This resolution is too large and will make animation export unstable. Add a Resolution layer to downsize before exporting.`,
  };
}

export interface EncoderExplanation {
  mode: string;
  setting: string;
  note: string;
}

const VARIABLE_NOTE = "No target bitrate is capped; motion and detail drive the final size.";

// On this platform H.264 and H.265 use software encoders at a constant quality; their setting
// reads as the other constant-quality encoders' notes do.
export function explainEncoder(format: AnimationFormat, codec: Codec | null, q: number): EncoderExplanation {
  if (format === "gif")
    return { mode: "Palette GIF", setting: q < 80 ? `${q}% scale` : "full scale", note: "GIF uses palette generation; below 80 it also scales the output." };
  if (codec === "prores")
    return { mode: "ProRes profile", setting: q >= 80 ? "ProRes 422 HQ" : q >= 60 ? "ProRes 422" : "ProRes 422 LT", note: "ProRes is lightly compressed and intentionally much larger." };
  if (format === "webm" || codec === "vp9") return { mode: "VP9 constant quality", setting: `CRF ${42 - Math.trunc((q / 100) * 20)}`, note: VARIABLE_NOTE };
  return { mode: "Encoder quality", setting: `${q}%`, note: "Final size varies with motion and image detail." };
}

// The constant-quality value the export gives the H.264 and H.265 encoders for q, as the
// backend's encoder arguments compute it: 51 at q 1 down to 1 at q 100.
export function constantQualityOf(q: number): number {
  return Math.min(51, Math.max(1, Math.round(51 - ((q - 1) * 50) / 99)));
}

// Bits a pixel a frame of what the export's encoders make of detailed, moving pictures. H.264
// and H.265 run at the constant quality above, which halves the size about every 5 steps: at
// step 9 (quality 85) a 1080p60 export measured 1.48 bits. ProRes runs the HQ, standard or LT
// profile of q with full-resolution colour at 10 bits, which each measured this many bits.
export function bitsPerPixel(format: AnimationFormat, codec: Codec | null, q: number): number | null {
  const n = q / 100;
  if (format === "gif") return 8 * (0.08 + 0.24 * n);
  if (codec === "prores") return q >= 80 ? 6.4 : q >= 60 ? 4.2 : 2.9;
  const halvings = (constantQualityOf(q) - 9) / 5;
  if (codec === "h265") return 1.25 * 2 ** -halvings;
  if (codec === "vp9" || format === "webm") return 0.02 + 0.13 * n ** 1.8;
  if (codec === "h264") return 1.5 * 2 ** -halvings;
  return null;
}

export interface RateEstimate {
  mbps: number | null;
  megabytes: number | null;
  rateText: string;
  sizeText: string;
}

export function estimateRate(format: AnimationFormat, codec: Codec | null, q: number, width: number, height: number, fps: number, seconds: number): RateEstimate {
  const bpp = bitsPerPixel(format, codec, q);
  if (bpp === null || !(width > 0 && height > 0 && fps > 0)) return { mbps: null, megabytes: null, rateText: "Variable", sizeText: "Variable" };
  // Below quality 80 a GIF is scaled down by q in each dimension.
  const scale = format === "gif" && q < 80 ? (q / 100) ** 2 : 1;
  const mbps = (width * height * scale * fps * bpp) / 1e6;
  const megabytes = (mbps * seconds) / 8;
  const rate = mbps < 1 ? mbps.toFixed(2) : mbps < 10 ? mbps.toFixed(1) : String(Math.round(mbps));
  let size: string;
  if (megabytes < 1) size = "<1 MB";
  else if (megabytes < 10) size = `~${megabytes.toFixed(1)} MB`;
  else if (megabytes < 1000) size = `~${Math.round(megabytes)} MB`;
  else size = megabytes < 10000 ? `~${(megabytes / 1000).toFixed(1)} GB` : `~${Math.round(megabytes / 1000)} GB`;
  return { mbps, megabytes, rateText: `~${rate} Mbps est.`, sizeText: `${size} est.` };
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes.toFixed(2)} Bytes`;
  const units = ["KB", "MB", "GB"];
  let v = bytes;
  let unit = "Bytes";
  for (const u of units) {
    if (v < 1024) break;
    v /= 1024;
    unit = u;
  }
  return `${v.toFixed(2)} ${unit}`;
}

// "—", "<1s", "<n>s" rounded up, or "<m>m <s>s".
export function formatEta(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return "—";
  if (seconds < 1) return "<1s";
  const whole = Math.ceil(seconds);
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}
