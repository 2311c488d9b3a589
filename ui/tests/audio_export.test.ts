// The audio of an animation export and the clip the timeline shows: the mixed file trimmed to
// what is visible, its start on the timeline and its volume; no sound for GIF or a missing file.
import { describe, expect, it } from "vitest";
import { fileInput, visibleClip, withInputs, type AudioSource } from "../src/audio/audio_source";
import { audioChoices, projectAudio } from "../src/audio/export_audio";

const source = (changes: Partial<AudioSource> = {}): AudioSource => ({ ...(withInputs(null, [fileInput("/m/a.wav", "a.wav", 10)]) as AudioSource), path: "/cache/mix.wav", durationSecs: 10, status: "ready", ...changes });

describe("the clip the timeline shows", () => {
  it.each([
    ["offset −2 s with clip end 5 s shows from 2 s to 5 s", { offsetSec: -2, clipEndSec: 5, durationSecs: 10 }, 8, { timelineStart: 2, timelineEnd: 5, sourceStart: 0, sourceEnd: 3 }],
    ["a long file is cut at the timeline's end", { offsetSec: 0, durationSecs: 60 }, 8, { timelineStart: 0, timelineEnd: 8, sourceStart: 0, sourceEnd: 8 }],
    ["an unknown length runs to the timeline's end", { offsetSec: 1 }, 8, { timelineStart: 0, timelineEnd: 8, sourceStart: 1, sourceEnd: 9 }],
  ])("%s", (_name, input, timeline, expected) => {
    expect(visibleClip(input, timeline)).toMatchObject(expected);
  });

  it("shows nothing when the audio ends before the timeline starts or starts after it ends", () => {
    expect(visibleClip({ offsetSec: 5, durationSecs: 4 }, 8)).toBeNull();
    expect(visibleClip({ offsetSec: -9, durationSecs: 4 }, 8)).toBeNull();
  });
});

describe("export audio", () => {
  it("trims the mix to the visible part, with its start and volume", () => {
    expect(projectAudio(source({ offsetSec: -1.5, volume: 0.5 }), 6)).toEqual({ sourcePath: "/cache/mix.wav", trimInSecs: 0, trimOutSecs: 4.5, outputDurationSecs: 6, enabled: true, volume: 0.5, startOffsetSecs: 1.5 });
    expect(projectAudio(source({ offsetSec: 2 }), 6)).toEqual({ sourcePath: "/cache/mix.wav", trimInSecs: 2, trimOutSecs: 8, outputDurationSecs: 6, enabled: true });
    expect(projectAudio(source(), 0)).toBeUndefined();
  });

  it("offers the project's audio only for a mixed file that is there and a format with sound", () => {
    expect(audioChoices(source(), "mp4").map((c) => c.label)).toEqual(["None", "a.wav"]);
    expect(audioChoices(source(), "gif")).toHaveLength(1);
    expect(audioChoices(source({ status: "missing" }), "mp4")).toHaveLength(1);
    expect(audioChoices(source({ path: undefined }), "mp4")).toHaveLength(1);
  });
});
