// The outline of a clip's waveform: the buckets of the source span a column covers reduced to
// their lowest and highest sample, drawn as one closed path (top edge forwards, bottom edge
// back) so a long clip costs one element, not one per bucket.
import type { AudioWaveform } from "./analysis_service";

export interface Column {
  min: number;
  max: number;
}

// `columns` columns over source seconds [from, to); columns past the decoded audio are silent.
export function waveformColumns(w: AudioWaveform, from: number, to: number, columns: number): Column[] {
  const buckets = Math.floor(w.peaks.length / 2);
  const n = Math.max(0, Math.floor(columns));
  if (n === 0 || !(to > from) || !(w.rateHz > 0)) return [];
  const out: Column[] = [];
  const per = (to - from) / n;
  for (let c = 0; c < n; c++) {
    const first = Math.max(0, Math.floor((from + c * per) * w.rateHz));
    // At least one bucket a column, so zooming in past the bucket rate still shows the audio.
    const last = Math.min(buckets, Math.max(first + 1, Math.ceil((from + (c + 1) * per) * w.rateHz)));
    let min = 0;
    let max = 0;
    for (let b = first; b < last; b++) {
      min = Math.min(min, w.peaks[2 * b]);
      max = Math.max(max, w.peaks[2 * b + 1]);
    }
    out.push({ min: Math.max(-1, min), max: Math.min(1, max) });
  }
  return out;
}

// An SVG path of the columns in a box `height` pixels tall, one pixel a column, zero in the middle.
export function waveformPath(cols: readonly Column[], height: number): string {
  if (cols.length === 0) return "";
  const mid = height / 2;
  const y = (v: number) => Number((mid - v * mid).toFixed(2));
  const top = cols.map((c, i) => `${i === 0 ? "M" : "L"}${i} ${y(c.max)}`);
  const bottom = [...cols].reverse().map((c, i) => `L${cols.length - 1 - i} ${y(c.min)}`);
  return `${top.join("")}${bottom.join("")}Z`;
}
