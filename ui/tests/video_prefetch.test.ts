// Video frames decoded ahead of playback: which source frames each video layer will show, and
// the prefetch streams the playback controller starts and stops around a run.
import { afterEach, describe, expect, it } from "vitest";
import { createProject, type AnimationProject } from "../src/animation/records";
import { TimelineState } from "../src/animation/timeline_state";
import { PlaybackController, type PlaybackHost } from "../src/playback/controller";
import { loopFrames, videoPrefetchPlan, videoSourceFrame } from "../src/playback/video_prefetch";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";
import type { Items, StackItem } from "../src/document/tree";
import { $errors } from "../src/notices";
import { errorAnswer, installFakeBackend, settle } from "./fake_backend";

const clip = { sourceKind: "video", videoId: "v1", mediaFps: 24, frameCount: 10 };

function videoLayer(id: string, parameters: Record<string, unknown> = {}, enabled = true): StackItem {
  return { kind: "effect", id, name: id, type: "image", enabled, order: 0, blendMode: "normal", opacity: 1, parameters: { ...clip, ...parameters } } as StackItem;
}

describe("source frames of a video layer", () => {
  it.each([
    ["from the start", {}, 0.5, 9], // held on the last frame past the end
    ["starting later", { timelineStartSec: 0.25 }, 0.125, null],
    ["starting later, running", { timelineStartSec: 0.25 }, 0.375, 3],
    ["looping", { videoLoop: true }, 0.5, 2],
    ["trimmed and looping", { trimInFrame: 2, trimOutFrame: 6, videoLoop: true }, 5 / 24, 3],
    ["trimmed, held at the trim's end", { trimInFrame: 2, trimOutFrame: 6 }, 1, 5],
    ["a held position", { videoTimeMode: "position", videoPositionSec: 0.125 }, 0.4, 3],
    ["an unknown rate shows the trim-in frame", { mediaFps: 0, trimInFrame: 4 }, 0.4, 4],
    ["a negative position reads as 0", { videoTimeMode: "position", videoPositionSec: -3 }, 0.4, 0],
  ])("%s", (_, extra, t, expected) => {
    expect(videoSourceFrame({ ...clip, ...extra }, t)).toBe(expected);
  });

  it("plans one entry per video and layer over the loop, skipping disabled layers and other sources", () => {
    const project = createProject("P", 10 / 24, 24);
    const items: Items = [
      videoLayer("a"),
      videoLayer("off", {}, false),
      videoLayer("still", { sourceKind: "image" }),
      { kind: "group", id: "g", name: "g", enabled: true, order: 1, blendMode: "normal", opacity: 1, children: [videoLayer("b", { videoId: "v2", timelineStartSec: 4 / 24 })], collapsed: false, selfContained: false, resolutionSource: "auto" },
    ];
    const frames = loopFrames(6, 2, 10, true);
    expect(frames).toEqual([6, 8, 0, 2, 4]);
    expect(videoPrefetchPlan(project, items, frames)).toEqual([
      { videoId: "v1", consumerId: "a", sourceFrames: [6, 8, 0, 2, 4] },
      { videoId: "v2", consumerId: "b", sourceFrames: [2, 4, 0] }, // not before it starts
    ]);
    expect(loopFrames(6, 2, 10, false)).toEqual([6, 8]);
  });
});

function host(project: AnimationProject, items: Items) {
  let now = 0;
  let doc: EditorDocument = { ...EMPTY_DOCUMENT, source: { kind: "blank" }, animation: project, items };
  const timeline = new TimelineState();
  const rendered: number[] = [];
  const h: PlaybackHost = {
    timeline,
    document: () => doc,
    installProject: (p) => (doc = { ...doc, animation: p }),
    renderFrame: async () => {
      rendered.push(Math.round(timeline.time * project.frameRate));
      await Promise.resolve();
    },
    settings: () => ({ canvasFpsCap: 60, realtimePlaybackBehavior: "every_frame" }),
    renderScale: () => 0.5,
    now: () => now,
    sleep: async (ms) => {
      now += ms;
      await Promise.resolve();
    },
  };
  timeline.$previewMode.set("animation");
  return { h, timeline, rendered, setItems: (next: Items) => (doc = { ...doc, items: next }) };
}

describe("prefetch during playback", () => {
  afterEach(() => $errors.set([]));
  const project = createProject("P", 6 / 24, 24);
  const order = (backend: ReturnType<typeof installFakeBackend>) =>
    backend.calls.filter((c) => c.command.endsWith("_video_prefetch")).map((c) => `${c.command.split("_")[0]} ${(c.body as { consumerId: string }).consumerId}`);

  it("starts each layer's stream before the first frame and stops it when playback ends", async () => {
    const backend = installFakeBackend();
    let renderedAtStart = -1;
    const { h, timeline, rendered } = host(project, [videoLayer("a")]);
    backend.on("start_video_prefetch", () => {
      renderedAtStart = rendered.length;
      return null;
    });
    timeline.patchTransport({ loop: false });
    timeline.setTime(2 / 24, project.duration);
    await new PlaybackController(h).start();
    await settle();
    expect(renderedAtStart).toBe(0);
    expect(rendered).toEqual([2, 3, 4, 5]);
    expect(backend.callsOf("start_video_prefetch")[0].body).toEqual({ videoId: "v1", consumerId: "a", sourceFrames: [2, 3, 4, 5], loopPlayback: false, adaptive: true, scale: 0.5 });
    expect(order(backend)).toEqual(["start a", "stop a"]);
    expect(backend.callsOf("stop_video_prefetch")[0].body).toEqual({ videoId: "v1", consumerId: "a" });
  });

  it("a restart keeps an unchanged stream, a seek while playing plans from the new time, a removed layer's stream stops", async () => {
    const backend = installFakeBackend();
    const { h, timeline, setItems } = host(project, [videoLayer("a"), videoLayer("b", { videoId: "v2" })]);
    h.renderFrame = () => new Promise(() => undefined); // the first frame stays on screen
    const c = new PlaybackController(h);
    void c.start();
    await settle();
    void c.start(); // the same plan again
    await settle();
    expect(order(backend)).toEqual(["start a", "start b"]);
    expect((backend.callsOf("start_video_prefetch")[0].body as { sourceFrames: number[] }).sourceFrames).toEqual([0, 1, 2, 3, 4, 5]);

    c.seek(3 / 24);
    await settle();
    expect(order(backend).slice(2)).toEqual(["start a", "start b"]);
    expect((backend.callsOf("start_video_prefetch")[2].body as { sourceFrames: number[] }).sourceFrames).toEqual([3, 4, 5, 0, 1, 2]);

    setItems([videoLayer("a")]);
    c.clearCache();
    await settle();
    expect(order(backend).slice(4)).toEqual(["stop b"]);
    c.stop();
    await settle();
    expect(order(backend).slice(5)).toEqual(["stop a"]);
    expect(timeline.$transport.get().isCachedPlaybackActive).toBe(false);
  });

  it("Loop switched while playing replans the streams from the frame on screen, without a restart", async () => {
    const backend = installFakeBackend();
    const { h, timeline } = host(project, [videoLayer("a")]);
    h.renderFrame = () => new Promise(() => undefined); // frame 2 stays on screen
    const starts = () => backend.callsOf("start_video_prefetch").map((c) => c.body as { sourceFrames: number[]; loopPlayback: boolean });
    timeline.patchTransport({ loop: false });
    const c = new PlaybackController(h);
    timeline.patchTransport({ loop: true }); // not playing: nothing to plan
    expect(starts()).toEqual([]);
    timeline.setTime(2 / 24, project.duration);
    void c.start();
    await settle();
    timeline.patchTransport({ loop: false });
    await settle();
    timeline.patchTransport({ loop: true });
    await settle();
    expect(starts().map((b) => [b.sourceFrames, b.loopPlayback])).toEqual([
      [[2, 3, 4, 5, 0, 1], true],
      [[2, 3, 4, 5], false],
      [[2, 3, 4, 5, 0, 1], true],
    ]);
    expect(order(backend)).toEqual(["start a", "start a", "start a"]); // each replaces the stream
    expect(timeline.$transport.get().isCachedPlaybackActive).toBe(true);
  });

  it("a stream that cannot start stops the ones that did, and playback does not start", async () => {
    const backend = installFakeBackend();
    backend.on("start_video_prefetch", (call) =>
      (call.body as { consumerId: string }).consumerId === "b" ? errorAnswer("video prefetch did not warm 4 scheduled frames within 10s") : null,
    );
    const { h, timeline, rendered } = host(project, [videoLayer("a"), videoLayer("b", { videoId: "v2" })]);
    await new PlaybackController(h).start();
    await settle();
    expect(rendered).toEqual([]);
    expect(timeline.$transport.get().isCachedPlaybackActive).toBe(false);
    expect(order(backend)).toEqual(["start a", "start b", "stop a"]);
    expect($errors.get()[0]).toMatchObject({
      title: "Playback couldn't start",
      detail: "Video playback couldn't prepare its frames: video prefetch did not warm 4 scheduled frames within 10s",
    });
  });

  it("live playback replans on an edit without restarting, and a failed replan stops it", async () => {
    const backend = installFakeBackend();
    backend.on("start_live_performance_clock", () => 7);
    const { h, timeline, rendered, setItems } = host(project, [videoLayer("a"), videoLayer("b", { videoId: "v2" })]);
    timeline.$previewMode.set("realtime");
    const c = new PlaybackController(h);
    void c.start();
    await settle();
    expect(rendered).toHaveLength(1); // waiting for the clock's next pulse
    expect(order(backend)).toEqual(["start a", "start b"]);
    expect((backend.callsOf("start_video_prefetch")[0].body as { loopPlayback: boolean }).loopPlayback).toBe(true);

    setItems([videoLayer("a")]);
    c.clearCache();
    await settle();
    expect(order(backend).slice(2)).toEqual(["stop b"]);
    expect(timeline.$transport.get().isCachedPlaybackActive).toBe(true);

    backend.on("start_video_prefetch", () => errorAnswer("video prefetch exited before it became ready"));
    setItems([videoLayer("a", { trimInFrame: 1 })]);
    c.clearCache();
    await settle();
    expect(timeline.$transport.get().isCachedPlaybackActive).toBe(false);
    expect(order(backend).slice(3)).toEqual(["start a", "stop a"]);
    expect($errors.get()[0]).toMatchObject({ title: "VIDEO PREPARATION FAILED", detail: "Video playback couldn't prepare its frames: video prefetch exited before it became ready" });
  });
});
