// A live take's analysis from the frames the page drew: the capture ends on a jump back, the
// rate follows the drawing, curves are resampled, onsets and beats placed once each.
import { describe, expect, it } from "vitest";
import type { LiveFrame } from "../src/audio/drivers";
import { TAKE_TOO_SHORT, TakeCapture, takeAnalysis, type TakeSample } from "../src/audio/live_take";

function liveFrame(rms: number, changes: Partial<LiveFrame> = {}): LiveFrame {
  return { tMs: 0, rms, peak: rms * 2, bands: new Array(8).fill(rms), detailedBands: new Array(32).fill(0), recentOnsets: [], recentBeats: [], tempo: null, analysisTimeSecs: 0, ...changes };
}

const onset = (index: number, ageSecs: number, strength: number) => ({ index, ageSecs, strength, kickStrength: strength, snareStrength: 0, hihatStrength: 0 });

describe("live takes", () => {
  it("ends the capture when the playhead goes back", () => {
    const take = new TakeCapture();
    expect([take.add(0, liveFrame(0)), take.add(0.1, liveFrame(0)), take.add(0.05, liveFrame(0)), take.add(0.2, liveFrame(0))]).toEqual([true, true, false, false]);
    expect(take.samples).toHaveLength(2);
  });

  it("refuses a take of fewer than two usable samples", () => {
    expect(() => takeAnalysis([{ time: -1, frame: liveFrame(0) }, { time: 0.5, frame: liveFrame(0) }, { time: 0.5, frame: liveFrame(1) }])).toThrow(TAKE_TOO_SHORT);
  });

  it("resamples the curves at the drawing's rate and places each onset and beat once", () => {
    // Drawn at 10 frames a second for a second, the level rising 0 → 1; one onset seen in
    // three frames, a second one 0.02 s after it (closer than a frame: the stronger stays),
    // beats half a second apart.
    const samples: TakeSample[] = Array.from({ length: 11 }, (_, i) => {
      const t = i / 10;
      const onsets = t >= 0.3 && t <= 0.5 ? [onset(1, t - 0.3, 0.4), onset(2, t - 0.32, 0.9)] : [];
      const beats = [
        ...(t >= 0.2 ? [{ index: 5, ageSecs: t - 0.2, strength: 1 }] : []),
        ...(t >= 0.7 ? [{ index: 6, ageSecs: t - 0.7, strength: 0.5 }] : []),
      ];
      return { time: t, frame: liveFrame(t, { recentOnsets: onsets, recentBeats: beats }) };
    });
    const a = takeAnalysis(samples);
    expect(a.rateHz).toBeCloseTo(10, 6);
    expect(a.frameCount).toBe(11);
    expect(a.rms[4]).toBeCloseTo(0.4, 6);
    expect(a.peaks?.[4]).toBeCloseTo(0.8, 6);
    expect(a.bands).toHaveLength(8);
    expect(a.detailedBands).toHaveLength(32);
    expect(a.detailedBandEdgesHz[32]).toBeCloseTo(22050, 6);
    expect(a.onsets).toEqual([{ time: expect.closeTo(0.32, 6), strength: 0.9 }]);
    expect(a.drumHits.kick).toEqual([{ time: expect.closeTo(0.32, 6), strength: 0.9 }]);
    expect(a.beats.map((b) => b.time)).toEqual([expect.closeTo(0.2, 6), expect.closeTo(0.7, 6)]);
    expect(a.tempo).toEqual({ bpm: expect.closeTo(120, 6), confidence: 0.75, intervalSecs: expect.closeTo(0.5, 6), phaseSecs: expect.closeTo(0.2, 6) });
  });
});
