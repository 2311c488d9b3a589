// The video-mode frame cache: held frames, the byte budget and its notices, the render scale,
// and playback replaying kept frames instead of rendering them again.
import { afterEach, describe, expect, it } from "vitest";
import { createProject } from "../src/animation/records";
import { TimelineState } from "../src/animation/timeline_state";
import { $errors } from "../src/notices";
import { PlaybackController, type CachedFrame, type PlaybackHost } from "../src/playback/controller";
import { FrameCache, frameCacheBudgetGb } from "../src/playback/frame_cache";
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
  });
});

describe("playback with the frame cache", () => {
  afterEach(() => $errors.set([]));

  function host(enabled: boolean) {
    let doc: EditorDocument = { ...EMPTY_DOCUMENT, source: { kind: "blank" }, animation: { ...createProject("P", 4 / 24, 24) } };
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
    return { h, rendered, replayed };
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
});
