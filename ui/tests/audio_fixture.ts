// Analyses for the audio driver tests: four seconds at 10 frames a second, one band, at a flat
// level, with whatever a test sets on top.
import type { AudioAnalysis } from "../src/audio/analysis_service";

export function fourSecondAnalysis(level: number, changes: Partial<AudioAnalysis> = {}): AudioAnalysis {
  const flat = Array.from({ length: 41 }, () => level);
  return {
    sampleRate: 44100,
    windowSize: 2048,
    hopSize: 512,
    rateHz: 10,
    durationSecs: 4,
    frameCount: 41,
    rms: flat,
    bands: [flat],
    bandEdgesHz: [20, 22050],
    detailedBands: [flat],
    detailedBandEdgesHz: [20, 22050],
    onsets: [],
    drumHits: { kick: [], snare: [], hihat: [] },
    beats: [],
    tempo: null,
    ...changes,
  } as AudioAnalysis;
}
