// The canvas size dialog's state and its edits, as pure functions: sides kept in 1..16384, the
// ratio in force carried from one side to the other, presets, and the read-outs.
export const MAX_SIDE = 16384;
export const HEAVY_SIDE = 4096;

export type AspectPreset = "original" | "freeform" | "square" | "16:9" | "10:8" | "7:5" | "4:3" | "5:3" | "3:2";
export type Orientation = "landscape" | "portrait";
export type Anchor = "tl" | "tc" | "tr" | "cl" | "cc" | "cr" | "bl" | "bc" | "br";
export type FillMode = "transparent" | "solid" | "clamp" | "mirror";

export const ASPECT_PRESETS: readonly { id: AspectPreset; label: string; ratio?: number }[] = [
  { id: "original", label: "Original" },
  { id: "freeform", label: "Freeform" },
  { id: "square", label: "Square (1:1)", ratio: 1 },
  { id: "16:9", label: "16:9", ratio: 16 / 9 },
  { id: "10:8", label: "10:8", ratio: 10 / 8 },
  { id: "7:5", label: "7:5", ratio: 7 / 5 },
  { id: "4:3", label: "4:3", ratio: 4 / 3 },
  { id: "5:3", label: "5:3", ratio: 5 / 3 },
  { id: "3:2", label: "3:2", ratio: 3 / 2 },
];

export const SIZE_PRESETS: readonly { id: string; label: string; width: number; height: number }[] = [
  { id: "720p", label: "HD 720p", width: 1280, height: 720 },
  { id: "1080p", label: "Full HD 1080p", width: 1920, height: 1080 },
  { id: "1440p", label: "QHD 1440p", width: 2560, height: 1440 },
  { id: "4k", label: "4K UHD", width: 3840, height: 2160 },
  { id: "dci4k", label: "4K DCI", width: 4096, height: 2160 },
  { id: "square", label: "Square", width: 1080, height: 1080 },
  { id: "portrait", label: "Portrait 4:5", width: 1080, height: 1350 },
  { id: "vertical", label: "Vertical 9:16", width: 1080, height: 1920 },
];

export const ANCHORS: readonly Anchor[] = ["tl", "tc", "tr", "cl", "cc", "cr", "bl", "bc", "br"];

export const FILL_MODES: readonly { id: FillMode; label: string }[] = [
  { id: "transparent", label: "Transparent" },
  { id: "solid", label: "Solid" },
  { id: "clamp", label: "Clamp" },
  { id: "mirror", label: "Mirror" },
];

export interface CanvasSizeState {
  // The canvas as it is (1920 × 1080 without a canvas).
  current: { width: number; height: number };
  width: number;
  height: number;
  aspect: AspectPreset;
  orientation: Orientation;
  locked: boolean;
  lockedRatio: number | null;
  anchor: Anchor;
  fillMode: FillMode;
  fillColor: string;
  background: "transparent" | "solid";
  backgroundColor: string;
}

export const clampSide = (v: number) => Math.min(MAX_SIDE, Math.max(1, Math.round(v)));

export function initialCanvasSize(canvas: { width: number; height: number } | null, background: string | null): CanvasSizeState {
  const current = canvas ?? { width: 1920, height: 1080 };
  return {
    current,
    width: current.width,
    height: current.height,
    aspect: "original",
    orientation: current.height > current.width ? "portrait" : "landscape",
    locked: false,
    lockedRatio: null,
    anchor: "cc",
    fillMode: "transparent",
    fillColor: "#000000",
    background: background ? "solid" : "transparent",
    backgroundColor: background ?? "#000000",
  };
}

// Width over height in force: the preset's (inverted for portrait), the canvas's own for
// "original", the locked one in "freeform"; none otherwise.
export function ratioInForce(s: CanvasSizeState): number | null {
  if (s.aspect === "freeform") return s.locked ? s.lockedRatio : null;
  if (s.aspect === "original") return s.current.height === 0 ? null : s.current.width / s.current.height;
  const ratio = ASPECT_PRESETS.find((p) => p.id === s.aspect)?.ratio ?? null;
  return ratio === null ? null : s.orientation === "portrait" ? 1 / ratio : ratio;
}

export function editWidth(s: CanvasSizeState, typed: number): CanvasSizeState {
  const width = clampSide(typed);
  const ratio = ratioInForce(s);
  return { ...s, width, height: ratio === null ? s.height : clampSide(Math.max(1, Math.round(width / ratio))) };
}

export function editHeight(s: CanvasSizeState, typed: number): CanvasSizeState {
  const height = clampSide(typed);
  const ratio = ratioInForce(s);
  return { ...s, height, width: ratio === null ? s.width : clampSide(Math.max(1, Math.round(height * ratio))) };
}

export function chooseAspect(s: CanvasSizeState, aspect: AspectPreset): CanvasSizeState {
  const next = { ...s, aspect };
  const ratio = ratioInForce(next);
  return ratio === null ? next : { ...next, width: clampSide(next.width), height: clampSide(next.width / ratio) };
}

export function switchOrientation(s: CanvasSizeState, orientation: Orientation): CanvasSizeState {
  if (orientation === s.orientation) return s;
  return { ...s, orientation, width: s.height, height: s.width };
}

export function setLocked(s: CanvasSizeState, locked: boolean): CanvasSizeState {
  return { ...s, locked, lockedRatio: locked ? s.width / s.height : null };
}

export function chooseSize(s: CanvasSizeState, size: { width: number; height: number }): CanvasSizeState {
  const width = clampSide(size.width);
  const height = clampSide(size.height);
  return { ...s, width, height, aspect: "freeform", orientation: height > width ? "portrait" : "landscape", locked: false, lockedRatio: null };
}

// The size of the first image on the clipboard, as a size preset.
export function clipboardSize(size: { width: number; height: number } | null): { width: number; height: number } {
  if (!size) throw new Error("Clipboard has no image to size from.");
  const ok = (v: number) => Number.isInteger(v) && v >= 1 && v <= MAX_SIDE;
  if (!ok(size.width) || !ok(size.height)) throw new Error("Clipboard image dimensions must be between 1 and 16384 px.");
  return size;
}

// The typed values as they stand (before rounding into range), for the dialog's messages.
export function sizeError(width: number, height: number): string | null {
  const bad = (v: number) => !Number.isFinite(v) || Math.round(v) < 1 || Math.round(v) > MAX_SIDE;
  if (bad(width)) return `Width must be between 1 and ${MAX_SIDE}`;
  if (bad(height)) return `Height must be between 1 and ${MAX_SIDE}`;
  return null;
}

export interface CanvasReadouts {
  aspect: string;
  output: string;
  delta: string;
  heavy: boolean;
}

const signed = (v: number) => (v > 0 ? `+${v}` : `${v}`);

export function readouts(s: CanvasSizeState): CanvasReadouts {
  const megapixels = ((s.width * s.height) / 1e6).toFixed(2);
  return {
    aspect: s.height > 0 ? `${(s.width / s.height).toFixed(3)}:1` : "—",
    output: `${s.width} × ${s.height} px (${megapixels} MP)`,
    delta: `${signed(s.width - s.current.width)} × ${signed(s.height - s.current.height)} px`,
    heavy: s.width * s.height > HEAVY_SIDE * HEAVY_SIDE,
  };
}

// What applying asks of the backend; nothing when neither the size nor the background changed.
export interface CanvasSizeChange {
  resize: { width: number; height: number; anchor: Anchor; fillMode: FillMode; fillColor?: string } | null;
  background: { color: [number, number, number, number] | null } | null;
}

// "#rrggbb" or "#rrggbbaa" as the backend's RGBA bytes; an absent alpha is opaque.
export function hexToComponents(hex: string): [number, number, number, number] {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})?$/i.exec(hex);
  if (!m) throw new Error(`not a colour: ${hex}`);
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16), m[4] === undefined ? 255 : parseInt(m[4], 16)];
}

export function canvasSizeChange(s: CanvasSizeState, initialBackground: string | null): CanvasSizeChange | null {
  const sized = s.width !== s.current.width || s.height !== s.current.height;
  const background = s.background === "solid" ? s.backgroundColor : null;
  const recoloured = background?.toLowerCase() !== initialBackground?.toLowerCase();
  if (!sized && !recoloured) return null;
  return {
    resize: sized
      ? { width: s.width, height: s.height, anchor: s.anchor, fillMode: s.fillMode, ...(s.fillMode === "solid" ? { fillColor: s.fillColor } : {}) }
      : null,
    background: recoloured ? { color: background === null ? null : hexToComponents(background) } : null,
  };
}
