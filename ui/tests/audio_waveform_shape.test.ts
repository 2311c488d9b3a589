// The waveform outline of a clip: columns take the extremes of the buckets they cover, a
// column narrower than a bucket still shows it, audio past the decoded end is silent, and
// the path runs along the top and back along the bottom.
import { describe, expect, it } from "vitest";
import { waveformColumns, waveformPath } from "../src/audio/waveform_shape";

// Four buckets a second for two seconds.
const wave = { durationSecs: 2, rateHz: 4, peaks: [-0.1, 0.1, -0.5, 0.2, -0.2, 0.9, 0, 0, -1, 1, -0.3, 0.3, -0.25, 0.5, -0.75, 0.4] };

describe("waveform columns", () => {
  it.each([
    ["two buckets a column", 0, 1, 2, [{ min: -0.5, max: 0.2 }, { min: -0.2, max: 0.9 }]],
    ["a source span starting later", 1, 2, 1, [{ min: -1, max: 1 }]],
    ["columns narrower than a bucket", 0, 0.25, 3, [{ min: -0.1, max: 0.1 }, { min: -0.1, max: 0.1 }, { min: -0.1, max: 0.1 }]],
    ["past the decoded end", 1.75, 3, 2, [{ min: -0.75, max: 0.4 }, { min: 0, max: 0 }]],
    ["an empty span", 1, 1, 4, []],
  ])("%s", (_name, from, to, columns, expected) => {
    expect(waveformColumns(wave, from, to, columns)).toEqual(expected);
  });

  it("draws the top edge forwards and the bottom edge back, zero in the middle", () => {
    expect(waveformPath([{ min: -1, max: 1 }, { min: 0, max: 0.5 }], 20)).toBe("M0 0L1 5L1 10L0 20Z");
    expect(waveformPath([], 20)).toBe("");
  });
});
