// Reading the numbers of handle parameters: a missing or non-finite value takes its default.
import type { Json } from "../bridge";

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const num = (v: Json | undefined, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
