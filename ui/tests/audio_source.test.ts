// The audio source's edits: the eight-input limit, duplicates, clip geometry on the timeline,
// the mix timing over an input's own, the clamps and undo coalescing, the playback envelope.
import { describe, expect, it } from "vitest";
import {
  addInput,
  AudioRefusal,
  checkEnvelope,
  clipSpan,
  fileInput,
  inputWithMixTiming,
  liveInput,
  normaliseBeatSettings,
  playbackEnvelope,
  TOO_MANY_INPUTS,
  updateInput,
  withInputs,
  type AudioSource,
} from "../src/audio/audio_source";

const fileA = fileInput("/m/a.wav", "a.wav", 10, "a");

function sourceOf(...inputs: Parameters<typeof withInputs>[1]): AudioSource {
  return withInputs(null, inputs) as AudioSource;
}

describe("audio inputs", () => {
  it("refuses a ninth input and leaves the source as it was", () => {
    let source: AudioSource | null = null;
    for (let i = 0; i < 8; i++) source = addInput(source, fileInput(`/m/${i}.wav`, `${i}.wav`, 4, `f${i}`));
    const eight = source as AudioSource;
    expect(() => addInput(eight, fileInput("/m/9.wav", "9.wav", 4))).toThrow(new AudioRefusal(TOO_MANY_INPUTS));
    expect(eight.inputs).toHaveLength(8);
    expect(eight.filename).toBe("8 inputs");
  });

  it("keeps one of a file added twice with the same timing, one of a device added twice", () => {
    const one = addInput(null, fileA) as AudioSource;
    expect(addInput(one, fileInput("/m/a.wav", "a.wav", 10, "other"))).toBeNull();
    const moved = addInput(one, { ...fileInput("/m/a.wav", "a.wav", 10, "b"), offsetSec: 1 });
    expect(moved?.inputs).toHaveLength(2);
    const mic = addInput(null, liveInput("Mic", "Mic", "m1")) as AudioSource;
    expect(addInput(mic, liveInput("Mic", "Mic", "m2"))).toBeNull();
  });

  it("names the source and tells files from live and a known length from an unknown one", () => {
    const files = sourceOf(fileA, { ...fileInput("/m/b.wav", "b.wav", 6, "b"), offsetSec: -2 });
    expect(files).toMatchObject({ kind: "file", filename: "2 inputs", durationSecs: 10, status: "analyzing" });
    const mixed = sourceOf(fileA, liveInput("System audio", "System audio", "s"));
    expect(mixed).toMatchObject({ kind: "live", durationSecs: undefined, status: "idle" });
    expect(sourceOf(fileInput("/m/c.wav", "c.wav", undefined, "c")).durationSecs).toBeUndefined();
    expect(withInputs(files, [])).toBeNull();
  });

  it("keeps the category, beat settings, volume and mix timing over new inputs but not the old mix", () => {
    const before: AudioSource = { ...sourceOf(fileA), path: "/mix/old.wav", musicCategory: "jazz", volume: 0.5, offsetSec: 1.5 };
    const after = withInputs(before, [fileInput("/m/b.wav", "b.wav", 3, "b")]) as AudioSource;
    expect(after).toMatchObject({ musicCategory: "jazz", volume: 0.5, offsetSec: 1.5, filename: "b.wav" });
    expect(after.path).toBeUndefined();
  });
});

describe("clip geometry", () => {
  it.each([
    // duration, offset, clip start, clip end → timeline start, end, source start
    { d: 10, o: -2, cs: undefined, ce: 5, want: [2, 5, 0] },
    { d: 10, o: 3, cs: undefined, ce: undefined, want: [0, 7, 3] },
    { d: 10, o: 0, cs: 4, ce: 6, want: [4, 6, 4] },
  ])("offset $o, clip $cs..$ce on $d s", ({ d, o, cs, ce, want }) => {
    const span = clipSpan(d, { offsetSec: o, clipStartSec: cs, clipEndSec: ce });
    expect([span?.timelineStart, span?.timelineEnd, span?.sourceStart]).toEqual(want);
  });

  it("hides a clip with no length", () => {
    expect(clipSpan(10, { offsetSec: 0, clipStartSec: 6, clipEndSec: 6 })).toBeNull();
    expect(clipSpan(10, { offsetSec: 12 })).toBeNull(); // the source ends before the timeline starts
  });

  it("adds the mix offset, moves and meets the clip limits and multiplies the volumes", () => {
    const source: AudioSource = { ...sourceOf(fileA), offsetSec: 1, clipStartSec: 3, clipEndSec: 8, volume: 0.5 };
    const input = { ...fileA, offsetSec: 2, clipStartSec: 2, clipEndSec: 10, gain: 0.8 };
    expect(inputWithMixTiming(input, source)).toMatchObject({ offsetSec: 3, clipStartSec: 3, clipEndSec: 8, gain: 0.4 });
    const loose = { ...fileA, offsetSec: 0, clipStartSec: 6, clipEndSec: 7 };
    expect(inputWithMixTiming(loose, source)).toMatchObject({ clipStartSec: 5, clipEndSec: 6 });
  });
});

describe("editing an input", () => {
  const source = sourceOf(fileA);

  it("clamps gain and fades, ignores non-finite times and no-op changes", () => {
    expect(updateInput({ ...source, inputs: [{ ...fileA, gain: 0.5 }] }, "a", { gain: 3 })?.source.inputs[0].gain).toBe(1);
    expect(updateInput({ ...source, inputs: [{ ...fileA, gain: 0.2 }] }, "a", { gain: NaN })?.source.inputs[0].gain).toBe(1);
    expect(updateInput(source, "a", { fadeInSec: 40 })?.source.inputs[0].fadeInSec).toBe(10);
    expect(updateInput(source, "a", { fadeOutSec: -1 })?.source.inputs[0].fadeOutSec).toBe(0);
    expect(updateInput(source, "a", { offsetSec: Infinity })).toBeNull();
    expect(updateInput(source, "a", { gain: 1 })).toBeNull();
    expect(updateInput(source, "missing", { gain: 0.5 })).toBeNull();
  });

  it("keeps a clip at least a frame long and rounds stored times", () => {
    const clipped = { ...source, inputs: [{ ...fileA, clipStartSec: 2, clipEndSec: 4 }] };
    const end = updateInput(clipped, "a", { clipEndSec: 2 })?.source.inputs[0];
    expect(end?.clipEndSec).toBeCloseTo(2 + 1 / 60, 6);
    expect(updateInput(source, "a", { offsetSec: 1.23456789 })?.source.inputs[0].offsetSec).toBe(1.234568);
    expect(updateInput(source, "a", { offsetSec: 1e-10 })).toBeNull();
  });

  it("merges a drag into one undo entry per kind and input, never a mute toggle", () => {
    const drag = updateInput(source, "a", { offsetSec: 0.5 });
    const more = updateInput(drag!.source, "a", { offsetSec: 1 });
    expect([drag?.coalesceKey, more?.coalesceKey]).toEqual(["timing:a", "timing:a"]);
    expect(drag).toMatchObject({ label: "Edit a.wav", remix: "after-quiet" });
    const mute = updateInput(source, "a", { muted: true });
    expect(mute).toMatchObject({ coalesceKey: null, remix: "now" });
    const live = sourceOf(liveInput("Mic", "Mic", "m"));
    expect(updateInput(live, "m", { gain: 0.5 })?.remix).toBeNull(); // only the levels are sent
    expect(updateInput(source, "a", { gain: 0.5 })?.coalesceKey).toBe("gain:a");
  });
});

describe("beat settings and the playback envelope", () => {
  it("normalises every field and reduces the phase into one beat", () => {
    expect(normaliseBeatSettings({ tempoMode: "fast", bpm: 1000, phaseSecs: 1.4, holdSecs: NaN, changeConfirmSecs: 9 })).toEqual({
      tempoMode: "auto",
      bpm: 300,
      phaseSecs: expect.closeTo(1.4 % 0.2, 9),
      holdSecs: 1.75,
      changeConfirmSecs: 6,
    });
    expect(normaliseBeatSettings({ tempoMode: "manual", bpm: 10 })).toMatchObject({ tempoMode: "manual", bpm: 40 });
  });

  it("puts the clip and fades in source seconds and refuses what the backend cannot play", () => {
    const input = { ...fileA, offsetSec: 1, clipStartSec: 2, clipEndSec: 5, fadeInSec: 0.5 };
    expect(playbackEnvelope(input)).toEqual({ clipStartSec: 3, clipEndSec: 6, fadeStartSec: 3, fadeEndSec: 6, fadeInSec: 0.5, fadeOutSec: 0 });
    expect(() => checkEnvelope(playbackEnvelope(input))).not.toThrow();
    for (const bad of [{ clipStartSec: 50000 }, { clipEndSec: 1 }, { fadeInSec: 20000 }, { fadeOutSec: NaN }])
      expect(() => checkEnvelope({ ...playbackEnvelope(input), ...bad })).toThrow("Invalid audio playback envelope");
  });
});
