// Playback pacing and the controller that plays the timeline through the render road.
import { afterEach, describe, expect, it } from "vitest";
import { createProject, type AnimationProject } from "../src/animation/records";
import { TimelineState } from "../src/animation/timeline_state";
import { ipcEntry } from "../src/bridge";
import { PlaybackController, PULSE_EVENT, type PlaybackHost } from "../src/playback/controller";
import { holdOf, livePlayhead, liveRenderTime, liveTargetRate, nextFrame, nextPreviewMode, pace, startFrame } from "../src/playback/pacing";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";
import { $errors } from "../src/notices";
import { errorAnswer, installFakeBackend, settle } from "./fake_backend";

describe("pacing", () => {
  it.each([
    // Frame step 2 with 5 frames: 0, 2, 4, then wrap; frame 4 is held for one frame.
    [0, 2, 5, 2, false, 2],
    [2, 2, 5, 4, false, 2],
    [4, 2, 5, 0, true, 1],
    [23, 1, 24, 0, true, 1],
    [0, 1, 0, 0, true, 1],
  ])("after frame %i (step %i of %i) comes %i, wrapped %s; held %i", (frame, step, frames, next, wrapped, hold) => {
    expect(nextFrame(frame, step, frames)).toEqual({ frame: next, wrapped });
    expect(holdOf(frame, step, frames)).toBe(hold);
  });

  it.each([
    [0.5, 24, 1, 48, 12],
    [0.5, 24, 2, 48, 12],
    [0.55, 24, 2, 48, 12],
    [10, 24, 1, 48, 47], // never past the last frame
    [10, 24, 4, 10, 8],
  ])("time %f at %i fps, step %i of %i frames starts at frame %i", (t, fps, step, frames, expected) => {
    expect(startFrame(t, fps, step, frames)).toBe(expected);
  });

  const base = { frameRate: 25, step: 1, frames: 100, mayDrop: false };
  it("every frame: a slow render slows the clock instead of skipping", () => {
    // Frame 3 was due at 120 ms and its render ended at 500 ms: frame 4 follows one interval later.
    expect(pace({ ...base, frame: 3, deadline: 120, now: 500 })).toEqual({ frame: 4, deadline: 540, wrapped: false, skipped: 0 });
    expect(pace({ ...base, frame: 3, deadline: 120, now: 130 })).toEqual({ frame: 4, deadline: 160, wrapped: false, skipped: 0 });
  });

  it("drop frames: frames whose whole window passed are skipped and never rendered", () => {
    // Frame 3 due at 120 ms, now 250 ms: frame 4 (160–200) and 5 (200–240) have passed, 6 (240–280)
    // is on and keeps its own deadline, so the schedule stays on the wall clock.
    expect(pace({ ...base, mayDrop: true, frame: 3, deadline: 120, now: 250 })).toEqual({ frame: 6, deadline: 240, wrapped: false, skipped: 2 });
    // Skips wrap round the end and are bounded.
    const far = pace({ ...base, frames: 3, mayDrop: true, frame: 0, deadline: 0, now: 1e6 });
    expect(far.skipped).toBe(5);
    expect(far.wrapped).toBe(true);
    expect(far.deadline).toBeGreaterThan(1e6);
  });

  it("runs the live clock against the wall clock", () => {
    expect(livePlayhead(2.5, 1, 3)).toBe(0.5);
    expect(livePlayhead(0, 7.25, 3)).toBeCloseTo(1.25, 12);
    expect(liveRenderTime(1 / 3, 30, 90)).toEqual({ time: 10 / 30, frame: 10 });
    expect(liveRenderTime(2.9999, 30, 90).frame).toBe(89);
    expect([liveTargetRate(60, 30), liveTargetRate(24, 30), liveTargetRate(0, 0)]).toEqual([30, 24, 1]);
    expect(["still", "animation", "realtime"].map((m) => nextPreviewMode(m as never))).toEqual(["animation", "realtime", "still"]);
  });
});

// A host whose clock moves only through sleep; each render takes `renderMs`.
function fakeHost(project: AnimationProject | null, renderMs = 0) {
  let now = 0;
  let doc: EditorDocument = { ...EMPTY_DOCUMENT, source: { kind: "blank" }, animation: project };
  const shown: number[] = [];
  const timeline = new TimelineState();
  const host: PlaybackHost = {
    timeline,
    document: () => doc,
    installProject: (p) => (doc = { ...doc, animation: p }),
    renderFrame: async () => {
      now += renderMs;
      shown.push(timeline.time);
      await Promise.resolve();
    },
    settings: () => ({ canvasFpsCap: 60, realtimePlaybackBehavior: "every_frame" }),
    now: () => now,
    sleep: async (ms) => {
      now += ms;
      await Promise.resolve();
    },
  };
  return { host, timeline, shown, doc: () => doc, clock: () => now };
}

describe("playback controller", () => {
  afterEach(() => $errors.set([]));
  const project = (extra: Partial<AnimationProject> = {}) => ({ ...createProject("P", 0.25, 24), ...extra });

  it("with loop off plays every frame once and stops on the last", async () => {
    const { host, timeline, shown, clock } = fakeHost(project());
    timeline.$previewMode.set("animation");
    timeline.patchTransport({ loop: false });
    const c = new PlaybackController(host);
    await c.start();
    expect(shown.map((t) => Math.round(t * 24))).toEqual([0, 1, 2, 3, 4, 5]);
    expect(timeline.$transport.get()).toMatchObject({ isCachedPlaybackActive: false, currentTime: 5 / 24 });
    expect(clock()).toBeCloseTo((5 / 24) * 1000, 6); // paced at the frame rate
  });

  // 3 s at 60 fps, loop off, each render taking 45 ms (about three frame slots). Every frame
  // shows each one, late ones held their own slot after it.
  it.each([
    ["drop_frames", 3000, 3000 + 45, true, 23],
    ["every_frame", 180 * 45, 180 * (45 + 1000 / 60) + 1, false, 17],
  ] as const)("%s: a slow render ends the 3 s timeline after %i–%i ms of wall time", async (behavior, earliest, latest, skips, fps) => {
    const { host, timeline, shown, clock } = fakeHost(project({ duration: 3, frameRate: 60 }), 45);
    host.settings = () => ({ canvasFpsCap: 60, realtimePlaybackBehavior: behavior });
    timeline.$previewMode.set("animation");
    timeline.patchTransport({ loop: false });
    const c = new PlaybackController(host);
    const meters: Array<{ fps: number; skipped: number }> = [];
    c.$meter.listen((m) => m && meters.push(m));
    await c.start();
    expect(clock()).toBeGreaterThanOrEqual(earliest);
    expect(clock()).toBeLessThanOrEqual(latest);
    const frames = shown.map((t) => Math.round(t * 60));
    expect(frames).toEqual([...frames].sort((a, b) => a - b)); // in order, never repeated
    expect(new Set(frames).size).toBe(frames.length);
    // Each frame up to the last shown was shown or skipped; the last is within a render of the end.
    const skipped = meters.at(-1)!.skipped;
    expect(skipped + frames.length).toBe(frames.at(-1)! + 1);
    expect(frames.at(-1)!).toBeGreaterThanOrEqual(180 - 3);
    expect(skipped > 0).toBe(skips);
    // The meter counts the frames shown in the last second.
    expect(meters.at(-1)!.fps).toBe(fps);
    expect(c.$meter.get()).toBeNull();
  });

  it("holds frames with Twos and wraps when looping until stopped", async () => {
    const { host, timeline, shown } = fakeHost(project({ frameStep: 2 }));
    timeline.$previewMode.set("animation");
    const c = new PlaybackController(host);
    host.renderFrame = async () => {
      shown.push(Math.round(timeline.time * 24));
      if (shown.length === 5) c.stop();
    };
    await c.start();
    expect(shown).toEqual([0, 2, 4, 0, 2]);
    expect(timeline.$transport.get().isCachedPlaybackActive).toBe(false);
  });

  it("does nothing in still mode; entering a video mode makes the timeline once", async () => {
    const { host, shown, doc } = fakeHost(null);
    const c = new PlaybackController(host);
    await c.start();
    expect(shown).toEqual([]);
    c.setPreviewMode("animation");
    const made = doc().animation;
    expect(made).toMatchObject({ duration: 3, frameRate: 60, tracks: [] });
    c.setPreviewMode("still");
    c.setPreviewMode("animation");
    expect(doc().animation).toBe(made);
  });

  it("steps, seeks and goes to either end, clamped to the timeline", () => {
    const { host, timeline } = fakeHost(project());
    timeline.$previewMode.set("animation");
    const c = new PlaybackController(host);
    c.stepFrame(-1);
    expect(timeline.time).toBe(0);
    c.stepFrame(1);
    c.stepFrame(1);
    expect(timeline.time).toBeCloseTo(2 / 24, 12);
    c.goToEdge(true);
    expect(timeline.time).toBeCloseTo(5 / 24, 12);
    const revision = timeline.$seekRevision.get();
    c.stopAndRewind();
    expect(timeline.time).toBe(0);
    expect(timeline.$seekRevision.get()).toBe(revision + 1);
  });

  it("live mode stops with the text's notice when the native clock cannot be armed", async () => {
    const backend = installFakeBackend();
    backend.on("start_live_performance_clock", () => errorAnswer("start_live_performance_clock is not available in this build yet"));
    const { host, timeline, shown } = fakeHost(project());
    timeline.$previewMode.set("realtime");
    await new PlaybackController(host).start();
    expect(shown).toEqual([]);
    expect(timeline.$transport.get().isCachedPlaybackActive).toBe(false);
    expect($errors.get()[0]).toMatchObject({ title: "LIVE COULDN'T START", detail: expect.stringContaining("The native playback clock could not be armed. start_live_performance_clock") });
  });

  it("live mode renders on each pulse of its clock generation and parks the playhead on stop", async () => {
    const backend = installFakeBackend();
    backend.on("start_live_performance_clock", () => 7);
    const { host, timeline, shown } = fakeHost(project({ duration: 1, frameRate: 30 }));
    let wall = 0;
    host.now = () => wall;
    timeline.$previewMode.set("realtime");
    const c = new PlaybackController(host);
    const running = c.start();
    await settle();
    expect(shown).toHaveLength(1);
    wall = 250;
    ipcEntry.event(PULSE_EVENT, { generation: 6, targetFps: 30 }); // another generation
    await settle();
    expect(shown).toHaveLength(1);
    ipcEntry.event(PULSE_EVENT, { generation: 7, targetFps: 30 });
    await settle();
    expect(shown[1]).toBeCloseTo(7 / 30, 9); // 0.25 s quantised down to a frame
    expect(c.$meter.get()).toEqual({ fps: 4, skipped: 6 }); // two frames 250 ms apart
    c.stop();
    await running;
    expect(timeline.$transport.get().currentTime).toBeCloseTo(7 / 30, 9);
    expect(timeline.$livePlayhead.get()).toBeNull();
    await settle();
    expect(backend.callsOf("stop_live_performance_clock").map((call) => call.body)).toEqual([{ generation: 7 }]);
  });
});
