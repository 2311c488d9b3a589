// Playback of a stack with temporal effects: every frame is an animation render that stores its
// frame and continues the generation the frame before answered; any other render starts over.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Items } from "../src/document/tree";
import { createProject } from "../src/animation/records";
import { TimelineState } from "../src/animation/timeline_state";
import { PlaybackController } from "../src/playback/controller";
import { hasTemporalEffects } from "../src/render/plan";
import { RenderService } from "../src/render/render_service";
import { EMPTY_DOCUMENT, type EditorDocument } from "../src/stores/document";
import { installFakeBackend, type FakeBackend } from "./fake_backend";
import { binaryAnswer, frameBytes } from "./fake_frames";

const effect = (id: string, type: string, parameters = {}, enabled = true) =>
  ({ kind: "effect", id, name: id, enabled, order: 0, blendMode: "normal", opacity: 1, type, parameters }) as const;
const group = (children: Items, enabled = true) =>
  ({ kind: "group", id: "g", name: "g", enabled, order: 0, blendMode: "normal", opacity: 1, children, collapsed: false, selfContained: false, resolutionSource: "auto" }) as const;

describe("temporal stacks", () => {
  it.each([
    [[effect("a", "temporal_frame_echo")], true],
    [[effect("a", "invert")], false],
    [[effect("a", "surface", { effectType: "motion_trails", usesTemporalFrames: true })], true],
    [[effect("a", "temporal_frame_echo", {}, false)], false],
    [[group([effect("a", "temporal_difference")])], true],
    [[group([effect("a", "temporal_difference")], false)], false],
  ] as [Items, boolean][])("%j holds temporal effects: %s", (items, expected) => {
    expect(hasTemporalEffects(items)).toBe(expected);
  });
});

describe("temporal playback renders", () => {
  let backend: FakeBackend;
  let generation: number;
  let doc: EditorDocument;
  beforeEach(() => {
    backend = installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    generation = 40;
    backend.on("render_effect_stack", () => binaryAnswer(frameBytes({ width: 2, height: 1, generation: ++generation })));
    doc = { ...EMPTY_DOCUMENT, source: { kind: "blank" }, items: [effect("echo", "temporal_frame_echo")] };
  });
  const sent = () =>
    backend.callsOf("render_effect_stack").map((c) => {
      const { forAnimation, storeTemporalFrame, temporalPreviousGeneration } = c.body as Record<string, unknown>;
      return { forAnimation, storeTemporalFrame, temporalPreviousGeneration };
    });

  it("store their frames, continue the answered generation and restart after another render", async () => {
    const render = new RenderService({ document: () => doc, scale: () => 1 });
    await render.request(undefined, { playbackFrame: true });
    await render.request(undefined, { playbackFrame: true });
    await render.request(undefined, { playbackFrame: true });
    await render.request(); // a seek or an edit
    await render.request(undefined, { playbackFrame: true });
    expect(sent()).toEqual([
      { forAnimation: true, storeTemporalFrame: true, temporalPreviousGeneration: undefined },
      { forAnimation: true, storeTemporalFrame: true, temporalPreviousGeneration: 41 },
      { forAnimation: true, storeTemporalFrame: true, temporalPreviousGeneration: 42 },
      { forAnimation: false, storeTemporalFrame: false, temporalPreviousGeneration: undefined },
      { forAnimation: true, storeTemporalFrame: true, temporalPreviousGeneration: undefined },
    ]);
    expect(render.$frame.get()?.generation).toBe(45);
  });

  it("are plain renders for a stack without temporal effects", async () => {
    doc = { ...doc, items: [effect("inv", "invert")] };
    const render = new RenderService({ document: () => doc, scale: () => 1 });
    await render.request(undefined, { playbackFrame: true });
    expect(sent()).toEqual([{ forAnimation: false, storeTemporalFrame: false, temporalPreviousGeneration: undefined }]);
  });

  it("play every frame of a temporal stack, as playback frames, whatever the frame step", async () => {
    const timeline = new TimelineState();
    timeline.$previewMode.set("animation");
    timeline.patchTransport({ loop: false });
    let now = 0;
    const frames: [number, boolean | undefined][] = [];
    const controller = new PlaybackController({
      timeline,
      document: () => ({ ...doc, animation: { ...createProject("P", 0.25, 16), frameStep: 2 } }),
      installProject: () => {},
      renderFrame: async (options) => void frames.push([Math.round(timeline.time * 16), options?.playbackFrame]),
      temporalStack: () => true,
      settings: () => ({ canvasFpsCap: 60, realtimePlaybackBehavior: "drop_frames" }),
      now: () => now,
      sleep: async (ms) => void (now += ms),
    });
    await controller.start();
    expect(frames).toEqual([0, 1, 2, 3].map((f) => [f, true]));
  });
});
