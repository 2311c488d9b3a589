// The audio of an animation export and the clip the timeline shows: the mixed file trimmed to
// what is visible, its start on the timeline and its volume; no sound for GIF or a missing file.
import { describe, expect, it } from "vitest";
import { fileInput, liveInput, visibleClip, withInputs, type AudioSource } from "../src/audio/audio_source";
import { audioChoices, baseVideoOf, liveDriversExportAtBaseline, projectAudio, videoAudio } from "../src/audio/export_audio";
import { createProject } from "../src/animation/records";
import type { Json } from "../src/bridge";
import type { StackItem } from "../src/document/tree";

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

  it("offers a base video's sound between None and the project's audio, never for GIF", () => {
    const values = (...args: Parameters<typeof audioChoices>) => audioChoices(...args).map((c) => c.value);
    expect(values(source(), "mp4", true)).toEqual(["none", "video", "project"]);
    expect(values(null, "mp4", true)).toEqual(["none", "video"]);
    expect(values(source({ status: "missing" }), "webm", true)).toEqual(["none", "video"]);
    expect(values(source(), "gif", true)).toEqual(["none"]);
  });

  const base = (parameters: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
    [{ id: "v", kind: "effect", type: "image", name: "Base Video", locked: true, enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters, ...extra }] as unknown as StackItem[];
  const clip = { sourceKind: "video", videoPath: "/v/clip.mp4", mediaFps: 25, frameCount: 100 };

  it.each([
    ["the whole clip", clip, {}, { path: "/v/clip.mp4", trimInSecs: 0, trimOutSecs: 4 }],
    ["its trimmed part", { ...clip, trimInFrame: 25, trimOutFrame: 75 }, {}, { path: "/v/clip.mp4", trimInSecs: 1, trimOutSecs: 3 }],
    ["a rate of nothing as one a second", { ...clip, mediaFps: 0, frameCount: 3 }, {}, { path: "/v/clip.mp4", trimInSecs: 0, trimOutSecs: 3 }],
    ["no base video in an unlocked layer", clip, { locked: false }, null],
    ["no base video in a picture", { ...clip, sourceKind: "image" }, {}, null],
  ])("reads %s of the base video", (_name, parameters, extra, expected) => {
    expect(baseVideoOf(base(parameters, extra))).toEqual(expected);
  });

  it("notes that a live source's drivers export at rest, and only then", () => {
    const live = withInputs(null, [liveInput("System audio", "System audio")]);
    const region = (presetType: string) => ({ ...createProject("t", 2, 30, new Date(0)), presetInstances: [{ id: "r", trackId: "t", presetType, parameters: {}, startTime: 0, endTime: 1, baselineValue: 0, loop: false } as unknown as Json] });
    expect([liveDriversExportAtBaseline(live, region("audio-rms")), liveDriversExportAtBaseline(source(), region("audio-rms")), liveDriversExportAtBaseline(live, region("pulse"))]).toEqual([true, false, false]);
  });

  it("exports the base video's sound over the part the timeline plays", () => {
    expect(videoAudio({ path: "/v/clip.mp4", trimInSecs: 1, trimOutSecs: 3 }, 2)).toEqual({ sourcePath: "/v/clip.mp4", trimInSecs: 1, trimOutSecs: 3, outputDurationSecs: 2, enabled: true });
    expect(videoAudio({ path: "/v/clip.mp4", trimInSecs: 0, trimOutSecs: 3 }, 0)).toBeUndefined();
  });
});
