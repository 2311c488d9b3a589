// The video-mode frame cache: held frames, the byte budget and its notices, the render scale,
// playback replaying kept frames instead of rendering them again, the ahead-render and the batch
// fill.
import { afterEach, describe, expect, it } from "vitest";
import { createProject } from "../src/animation/records";
import { TimelineState } from "../src/animation/timeline_state";
import { $errors, $notifications, runNotificationAction } from "../src/notices";
import { PlaybackController, type CachedFrame, type PlaybackHost } from "../src/playback/controller";
import { FrameCache, fillBatches, frameCacheBudgetGb } from "../src/playback/frame_cache";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";

const GIB = 2 ** 30;
// An image of `gib` GiB at 4 bytes a pixel.
const image = (gib: number, scale = 1): CachedFrame => ({ width: (gib * GIB) / 4, height: 1, scale });

describe("frame cache", () => {
  it.each([
    [undefined, 8],
    [0, 1],
    [2.5, 3],
    [500, 128],
    [Number.NaN, 8],
  ])("budget setting %s reads as %i GiB", (setting, gb) => expect(frameCacheBudgetGb(setting)).toBe(gb));

  it("holds one image for its frames, counted once, and answers only at its scale", () => {
    const cache = new FrameCache<CachedFrame>(1);
    const a = image(0.25);
    expect(cache.store(4, 3, 1, a)).toBeNull();
    expect([4, 5, 6].map((f) => cache.get(f, 1))).toEqual([a, a, a]);
    expect(cache.get(7, 1)).toBeUndefined();
    expect(cache.get(4, 0.5)).toBeUndefined();
    expect(cache.bytes).toBe(0.25 * GIB);
    expect(cache.covers(3, 1)).toBe(false);
    // The first store at another scale starts over.
    cache.store(0, 1, 0.5, image(0.1, 0.5));
    expect(cache.get(4, 1)).toBeUndefined();
    expect(cache.size).toBe(1);
    expect(cache.covers(1, 0.5)).toBe(true);
  });

  it("warns once at 80 % and once when full, then keeps what it has", () => {
    const cache = new FrameCache<CachedFrame>(1);
    expect(cache.store(0, 1, 1, image(0.5))).toBeNull();
    expect(cache.store(1, 1, 1, image(0.3))).toMatchObject({ title: "FRAME CACHE ALMOST FULL", detail: "Using 0.8 GB of the 1 GB limit (80%). When full, playback continues without caching new frames." });
    expect(cache.store(2, 1, 1, image(0.1))).toBeNull();
    expect(cache.store(3, 1, 1, image(0.2))).toMatchObject({
      title: "FRAME CACHE IS FULL",
      detail: "Using 0.9 GB of the 1 GB limit. Playback continues without caching new frames; already-cached frames keep replaying.",
    });
    expect(cache.store(4, 1, 1, image(0.2))).toBeNull();
    expect(cache.get(3, 1)).toBeUndefined();
    expect(cache.get(0, 1)).toBeDefined();
    expect(cache.accepting).toBe(false);
  });

  it("keeps copies; a copy that cannot be allocated pauses caching once, until emptied", () => {
    let fail = false;
    const cache = new FrameCache<CachedFrame>(1, (f) => {
      if (fail) throw new RangeError("Array buffer allocation failed");
      return { ...f };
    });
    const a = image(0.25);
    cache.store(0, 1, 1, a);
    expect(cache.get(0, 1)).toEqual(a);
    expect(cache.get(0, 1)).not.toBe(a);
    fail = true;
    expect(cache.store(1, 1, 1, image(0.25))).toMatchObject({
      title: "Out of system memory",
      detail:
        "Frame caching paused — the system ran out of memory before the cache limit (0.3 GB cached of the 1 GB cap). Playback continues without caching new frames. Close other applications, lower the render quality, or reduce the cache limit.",
    });
    fail = false;
    expect(cache.store(2, 1, 1, image(0.25))).toBeNull();
    expect([cache.size, cache.bytes, cache.accepting]).toEqual([1, 0.25 * GIB, false]);
    cache.clear();
    cache.store(2, 1, 1, image(0.25));
    expect(cache.size).toBe(1);
  });

  it("lists kept frames as runs", () => {
    const cache = new FrameCache<CachedFrame>(1);
    for (const [frame, hold] of [[7, 1], [0, 2], [3, 1], [2, 1], [9, 3]]) cache.store(frame, hold, 1, image(0.01));
    expect(cache.ranges()).toEqual([[0, 3], [7, 7], [9, 11]]);
  });

  it.each([
    [5, 2, [], [[0, 2, 4]]],
    [30, 1, [], [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], [12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23], [24, 25, 26, 27, 28, 29]]],
    [14, 1, [0, 1, 5], [[2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13]]],
    [6, 3, [0, 3], []],
    [0, 1, [], []],
  ])("a fill of %i frames at step %i with %j kept renders %j", (frames, step, kept, batches) => {
    expect(fillBatches(frames, step, (f) => (kept as number[]).includes(f))).toEqual(batches);
  });
});

describe("playback with the frame cache", () => {
  afterEach(() => {
    $errors.set([]);
    $notifications.set([]);
  });

  function host(enabled: boolean, frames = 4) {
    let doc: EditorDocument = { ...EMPTY_DOCUMENT, source: { kind: "blank" }, animation: { ...createProject("P", frames / 24, 24) } };
    const timeline = new TimelineState();
    timeline.$previewMode.set("animation");
    let now = 0;
    let shown: CachedFrame | null = null;
    const rendered: number[] = [];
    const replayed: number[] = [];
    const h: PlaybackHost = {
      timeline,
      document: () => doc,
      installProject: (p) => (doc = { ...doc, animation: p }),
      renderFrame: async () => {
        rendered.push(Math.round(timeline.time * 24));
        shown = { width: 2, height: 2, scale: 1 };
        now += 100; // slower than the frame interval
      },
      settings: () => ({ canvasFpsCap: 60, realtimePlaybackBehavior: "drop_frames", previewFrameCacheEnabled: enabled }),
      shownFrame: () => shown,
      showFrame: (f) => {
        replayed.push(Math.round(timeline.time * 24));
        shown = f;
      },
      renderScale: () => 1,
      now: () => now,
      sleep: async (ms) => void (now += ms),
    };
    return { h, rendered, replayed, timeline };
  }

  // Frames rendered apart from the screen, each batch answered when `answer` is called; the
  // image's width names its frame.
  function apart(h: PlaybackHost) {
    const asked: number[][] = [];
    const pending: Array<() => void> = [];
    h.renderFrames = (frames, scale) => {
      asked.push(frames);
      return new Promise((resolve) => pending.push(() => resolve(frames.map((frame) => ({ frame, image: { width: 100 + frame, height: 1, scale } })))));
    };
    const answer = async () => {
      while (pending.length > 0) pending.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    };
    return { asked, pending, answer };
  }

  it("renders each frame once, even while slow, then replays the kept ones; an edit empties it", async () => {
    const { h, rendered, replayed } = host(true);
    const c = new PlaybackController(h);
    const show = h.showFrame!;
    h.showFrame = (f) => {
      show(f);
      if (replayed.length === 6) c.stop();
    };
    await c.start();
    // The cache was being filled, so no frame was dropped although every render was late; the
    // loops after the first replay.
    expect(rendered).toEqual([0, 1, 2, 3]);
    expect(replayed).toEqual([0, 1, 2, 3, 0, 1]);
    expect(c.cachedFrames).toBe(4);
    c.clearCache();
    expect(c.cachedFrames).toBe(0);
  });

  it("renders every tick with the setting off", async () => {
    const { h, rendered, replayed } = host(false);
    const c = new PlaybackController(h);
    const inner = h.renderFrame;
    h.renderFrame = async (o) => {
      await inner(o);
      if (rendered.length === 6) c.stop();
    };
    await c.start();
    expect(rendered.length).toBe(6);
    expect(replayed).toEqual([]);
  });

  it("renders the next frame ahead while one is shown and shows it when its tick comes", async () => {
    const { h, rendered, replayed } = host(true);
    const c = new PlaybackController(h);
    const asked: number[][] = [];
    h.renderFrames = async (frames, scale) => {
      asked.push(frames);
      return frames.map((frame) => ({ frame, image: { width: 100 + frame, height: 1, scale } }));
    };
    const shown: number[] = [];
    const show = h.showFrame!;
    h.showFrame = (f) => {
      show(f);
      shown.push(f.width);
      if (shown.length === 6) c.stop();
    };
    await c.start();
    // Only the first frame goes through the render road; 1 … 3 come from the ahead-render, and
    // frame 0 is kept when the loop comes round, so nothing is rendered ahead for it.
    expect(rendered).toEqual([0]);
    expect(asked).toEqual([[1], [2], [3]]);
    expect(replayed).toEqual([1, 2, 3, 0, 1, 2]);
    expect(shown).toEqual([101, 102, 103, 2, 101, 102]);
    expect(c.$cachedRanges.get()).toEqual([[0, 3]]);
  });

  it("drops an ahead-render made before an edit", async () => {
    const { h, rendered } = host(true);
    const c = new PlaybackController(h);
    let edited = false;
    h.renderFrames = async (frames, scale) => {
      if (!edited) {
        edited = true;
        c.clearCache(); // the document changed while frame 1 rendered ahead
      }
      return frames.map((frame) => ({ frame, image: { width: 100 + frame, height: 1, scale } }));
    };
    const shown: number[] = [];
    const show = h.showFrame!;
    h.showFrame = (f) => {
      show(f);
      shown.push(f.width);
      if (shown.length === 3) c.stop();
    };
    await c.start();
    expect(rendered[0]).toBe(0);
    expect(shown).not.toContain(101);
  });

  it("fills every step-th frame in batches, keeps each for its held frames, then replays", async () => {
    const { h, rendered, replayed } = host(true, 5);
    h.installProject({ ...h.document().animation!, frameStep: 2 });
    const c = new PlaybackController(h);
    const { asked, answer } = apart(h);
    const fill = c.fillCache();
    expect(c.getCacheStatus().isCaching).toBe(true);
    expect(c.$caching.get()).toEqual({ done: 0, total: 3 });
    await answer();
    await fill;
    expect(asked).toEqual([[0, 2, 4]]);
    expect(c.getCacheStatus()).toEqual({ isCaching: false, cachedFrames: 5, isPlaying: false });
    expect(c.$cachedRanges.get()).toEqual([[0, 4]]);
    const show = h.showFrame!;
    h.showFrame = (f) => {
      show(f);
      if (replayed.length === 4) c.stop();
    };
    await c.start();
    expect(rendered).toEqual([]);
    expect(replayed).toEqual([0, 2, 4, 0]);
  });

  it("ends a fill at the budget, on Play / Pause, and on a failure (which empties the cache)", async () => {
    // The budget: three batches are due, the second image of the first does not fit.
    const full = host(true, 30);
    full.h.settings = () => ({ canvasFpsCap: 60, realtimePlaybackBehavior: "every_frame", previewFrameCacheEnabled: true, frameCacheMaxGb: 1 });
    full.h.renderFrames = async (frames, scale) => frames.map((frame) => ({ frame, image: { ...image(0.6, scale) } }));
    let opened = 0;
    full.h.openSettings = () => void opened++;
    const c = new PlaybackController(full.h);
    await c.fillCache();
    expect([c.cachedFrames, c.caching]).toEqual([1, false]);
    expect($errors.get()).toEqual([]); // the budget's notices are warnings, not errors
    // They stay on screen and offer the settings, where the limit is.
    const [notice] = $notifications.get();
    expect(notice).toMatchObject({ severity: "warning", title: "FRAME CACHE IS FULL", actions: [{ label: "Open Settings" }] });
    await runNotificationAction(notice, notice.actions![0]);
    expect([opened, $notifications.get()]).toEqual([1, []]);

    // Play / Pause while caching cancels it; the answer that comes later is not kept.
    const cancelled = host(true, 30);
    const c2 = new PlaybackController(cancelled.h);
    const { asked, answer } = apart(cancelled.h);
    const fill = c2.fillCache();
    c2.toggle();
    expect(c2.caching).toBe(false);
    await answer();
    await fill;
    expect([asked.length, c2.cachedFrames, c2.playing]).toEqual([1, 0, false]);

    // A failed batch after a good one.
    const failing = host(true, 30);
    let batches = 0;
    failing.h.renderFrames = async (frames, scale) => {
      if (batches++ === 1) throw "renderer lost";
      return frames.map((frame) => ({ frame, image: { width: 2, height: 2, scale } }));
    };
    const c3 = new PlaybackController(failing.h);
    await c3.fillCache();
    expect([c3.cachedFrames, c3.caching, c3.$cachedRanges.get()]).toEqual([0, false, []]);
    expect($errors.get()).toMatchObject([{ title: "Animation cache failed — playback will re-render each frame", detail: "renderer lost" }]);
  });
});
