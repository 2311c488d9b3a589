import { afterEach, describe, expect, it, vi } from "vitest";
import {
  captureSettings,
  fitCameraFrame,
  liveLayerSettings,
  VideoCaptures,
  WATCHDOG_MS,
  withCaptureIds,
  type CameraFrame,
  type CameraStream,
  type CaptureHost,
  type CaptureSettings,
} from "../src/live/video_capture";
import type { EffectItem, GroupItem, StackItem } from "../src/document/tree";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function fakeHost(options: { camera?: boolean; sessionAnswer?: () => Promise<unknown> } = {}) {
  const calls: { command: string; args?: Record<string, unknown>; body?: Uint8Array; headers?: Record<string, string> }[] = [];
  const channels: ((m: unknown) => void)[] = [];
  let closed = 0;
  const camera: { frame?: (f: CameraFrame) => void; ended?: () => void; stopped: number } = { stopped: 0 };
  const timers = { running: 0 };
  const host: CaptureHost & { time: number; timers: typeof timers } = {
    time: 0,
    timers,
    every: () => {
      timers.running++;
      return () => timers.running--;
    },
    now: () => host.time,
    invoke: async (command, args, body, headers) => {
      calls.push({ command, args, body, headers });
      if (command === "start_desktop_video") return options.sessionAnswer ? options.sessionAnswer() : "capture-desk";
      if (command === "create_live_video_session") return "capture-cam";
      return null;
    },
    openChannel: (onMessage) => {
      channels.push(onMessage);
      return { value: { __qvChannel: channels.length }, close: () => closed++ };
    },
    openCamera:
      options.camera === false
        ? null
        : async (): Promise<CameraStream> => ({
            onFrame: (h) => (camera.frame = h),
            onEnded: (h) => (camera.ended = h),
            stop: () => camera.stopped++,
          }),
  };
  return { host, calls, channels, camera, closed: () => closed };
}

const screen = (deviceId = "7"): CaptureSettings => ({ ...captureSettings({ captureKind: "screen", captureResolution: "640x480" }), deviceId });

describe("capture settings", () => {
  it.each<[Record<string, unknown>, Partial<CaptureSettings>]>([
    [{}, { kind: "camera", deviceId: "", width: 1280, height: 720, fps: 30 }],
    [{ captureKind: "window", captureDeviceId: "42", captureResolution: "1920x1080", captureFps: 60 }, { kind: "window", deviceId: "42", width: 1920, height: 1080, fps: 60 }],
    [{ captureKind: "tv", captureResolution: "800x600", captureFps: 24 }, { kind: "camera", width: 1280, height: 720, fps: 30 }],
  ])("reads %j", (parameters, expected) => expect(captureSettings(parameters)).toMatchObject(expected));

  it.each<[number, number, number, number, [number, number]]>([
    [1920, 1080, 1280, 720, [1280, 720]],
    [640, 480, 1920, 1080, [640, 480]],
    [1000, 1000, 640, 480, [480, 480]],
    [3, 1000, 640, 480, [1, 480]],
  ])("fits a %ix%i camera frame into %ix%i", (w, h, mw, mh, out) => expect(fitCameraFrame(w, h, mw, mh)).toEqual(out));
});

describe("live layers in the stack renders read", () => {
  const live = (id: string, extra: Record<string, string> = {}): StackItem =>
    ({ kind: "effect", id, name: id, type: "image", enabled: true, order: 0, blendMode: "normal", opacity: 1, parameters: { sourceKind: "live", ...extra } });
  it("names the session of each layer that delivers frames and no other", () => {
    const picture = live("pic", { sourceKind: "image", captureId: "kept" });
    const group: StackItem = { kind: "group", id: "g", name: "g", enabled: true, order: 1, blendMode: "normal", opacity: 1, children: [live("in-group")], collapsed: false, selfContained: false, resolutionSource: "auto" };
    const items = [live("cam", { captureId: "stale" }), live("starting"), group, picture];
    const out = withCaptureIds(items, { cam: { phase: "live", sessionId: "s1", width: 4, height: 2 }, starting: { phase: "starting" }, "in-group": { phase: "live", sessionId: "s2", width: 4, height: 2 } });
    expect(out.map((i) => (i.kind === "effect" ? i.parameters.captureId : null))).toEqual(["s1", undefined, null, "kept"]);
    expect((out[2] as GroupItem).children.map((c) => (c as EffectItem).parameters.captureId)).toEqual(["s2"]);
    expect(out[3]).toBe(picture);
    const untouched = [picture];
    expect(withCaptureIds(untouched, {})).toBe(untouched);
  });
});

describe("screen and window capture", () => {
  it("starts on the channel, goes live with the first frame and replays a frame that came before the session id", async () => {
    let answer!: (id: string) => void;
    const { host, calls, channels } = fakeHost({ sessionAnswer: () => new Promise((r) => (answer = r)) });
    const captures = new VideoCaptures(host);
    const started = captures.startCapture("layer", screen());
    await flush();
    expect(captures.$sessions.get().layer).toEqual({ phase: "starting" });
    expect(calls.find((c) => c.command === "start_desktop_video")!.args).toEqual({
      kind: "screen",
      sourceId: 7,
      width: 640,
      height: 480,
      fps: 30,
      onFrame: { __qvChannel: 1 },
    });
    channels[0]({ sessionId: "capture-desk", sequence: 1, width: 640, height: 360 });
    answer("capture-desk");
    await started;
    expect(captures.$sessions.get().layer).toEqual({ phase: "live", sessionId: "capture-desk", width: 640, height: 360 });
    expect(captures.isLiveCaptureActive()).toBe(true);
    channels[0]({ sessionId: "capture-desk", sequence: 1, width: 640, height: 360 });
    channels[0]({ sessionId: "capture-desk", sequence: 2, width: 640, height: 360 });
    expect(captures.$frames.get()).toBe(2);
  });

  it("ends with the backend's error, or after ten seconds without frames", async () => {
    for (const end of ["error", "stall"] as const) {
      const { host, calls, channels, closed } = fakeHost();
      const captures = new VideoCaptures(host);
      await captures.startCapture("layer", screen());
      channels[0]({ sessionId: "capture-desk", sequence: 1, width: 640, height: 480 });
      host.time = WATCHDOG_MS - 1;
      captures.watchdog();
      expect(captures.$sessions.get().layer.phase).toBe("live");
      if (end === "error") channels[0]({ error: "The captured window was closed." });
      else {
        host.time = WATCHDOG_MS;
        captures.watchdog();
      }
      expect(captures.$sessions.get().layer).toEqual({
        phase: "error",
        error: end === "error" ? "The captured window was closed." : "The selected source stopped delivering video. Check the device and start capture again.",
      });
      expect(calls.filter((c) => c.command === "stop_live_video").map((c) => c.args)).toEqual([{ sessionId: "capture-desk" }]);
      expect(closed()).toBe(1);
      expect(captures.isLiveCaptureActive()).toBe(false);
    }
  });

  it("needs a source, and a start overtaken by another stops the session it got", async () => {
    const { host, calls } = fakeHost();
    const captures = new VideoCaptures(host);
    await captures.startCapture("layer", screen(""));
    expect(captures.$sessions.get().layer).toEqual({ phase: "error", error: "Choose a screen or window first." });
    expect(calls).toEqual([]);

    const first = captures.startCapture("layer", screen("1"));
    const second = captures.startCapture("layer", screen("2"));
    await Promise.all([first, second]);
    expect(calls.filter((c) => c.command === "stop_live_video").map((c) => c.args)).toEqual([{ sessionId: "capture-desk" }]);
    expect(captures.$sessions.get().layer).toEqual({ phase: "starting" });
  });

  it("stops the sessions of layers removed or changed", async () => {
    const { host, calls } = fakeHost();
    const captures = new VideoCaptures(host);
    await captures.startCapture("a", screen("1"));
    await captures.startCapture("b", screen("2"));
    await captures.startCapture("c", screen("3"));
    captures.reconcileCaptures(new Map([["a", screen("1")], ["b", screen("9")]]));
    expect(calls.filter((c) => c.command === "stop_live_video")).toHaveLength(2);
    expect(Object.keys(captures.$sessions.get())).toEqual(["a"]);
    expect(host.timers.running).toBe(1);
    captures.stopAllCaptures();
    expect(captures.$sessions.get()).toEqual({});
    expect(host.timers.running).toBe(0);
  });

  it("finds the live layers of a stack, in groups too", () => {
    const layer = (id: string, parameters: Record<string, unknown>) => ({ kind: "effect", id, type: "image", parameters }) as never;
    const items = [
      layer("cam", { sourceKind: "live", captureKind: "window", captureDeviceId: "5" }),
      layer("pic", { sourceKind: "image" }),
      { kind: "group", id: "g", children: [layer("deep", { sourceKind: "live" })] } as never,
    ];
    const found = liveLayerSettings(items);
    expect([...found.keys()]).toEqual(["cam", "deep"]);
    expect(found.get("cam")).toMatchObject({ kind: "window", deviceId: "5" });
  });
});

describe("camera capture", () => {
  const frame = (width: number, height: number): CameraFrame => ({ width, height, read: (w, h) => new Uint8Array(w * h * 4).fill(9) });

  it("pushes frames fitted to the capture size, paced to its rate, one at a time", async () => {
    const { host, calls, camera } = fakeHost();
    const captures = new VideoCaptures(host);
    await captures.startCapture("cam", captureSettings({ captureResolution: "1280x720", captureFps: 30 }));
    // A 60 fps camera: a frame every 16.7 ms.
    for (let i = 0; i < 12; i++) {
      host.time = (i * 1000) / 60;
      camera.frame!(frame(1920, 1080));
      await flush();
    }
    const pushes = calls.filter((c) => c.command === "push_live_video_frame");
    expect(pushes.length).toBe(6);
    const view = new DataView(pushes[0].body!.buffer);
    expect([view.getUint32(0, true), view.getUint32(4, true), pushes[0].body!.length]).toEqual([1280, 720, 8 + 1280 * 720 * 4]);
    expect(pushes[0].headers).toEqual({ "x-capture-session": "capture-cam" });
    expect(captures.$sessions.get().cam).toEqual({ phase: "live", sessionId: "capture-cam", width: 1280, height: 720 });
  });

  it("ends when the camera goes, and says so when the webview has none", async () => {
    const { host, calls, camera } = fakeHost();
    const captures = new VideoCaptures(host);
    await captures.startCapture("cam", captureSettings({}));
    camera.ended!();
    expect(captures.$sessions.get().cam).toEqual({ phase: "error", error: "The camera disconnected or capture permission ended." });
    expect(camera.stopped).toBe(1);
    expect(calls.filter((c) => c.command === "stop_live_video").map((c) => c.args)).toEqual([{ sessionId: "capture-cam" }]);

    const none = new VideoCaptures(fakeHost({ camera: false }).host);
    await none.startCapture("cam", captureSettings({}));
    expect(none.$sessions.get().cam).toEqual({ phase: "error", error: "Camera capture is unavailable in this webview." });
  });

  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("lets the camera go and says so when the webview gives no canvas to draw its frames in", async () => {
    const track = { stopped: 0, stop: () => track.stopped++ };
    const stream = { getTracks: () => [track], getVideoTracks: () => [track] };
    vi.stubGlobal("navigator", { ...navigator, mediaDevices: { getUserMedia: async () => stream } });
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    vi.spyOn(HTMLMediaElement.prototype, "srcObject", "set").mockImplementation(() => {}); // takes only real streams
    vi.resetModules();
    const { captureHost } = await import("../src/live/video_capture_host");
    const { host, calls } = fakeHost();
    const captures = new VideoCaptures({ ...host, openCamera: captureHost.openCamera });
    await captures.startCapture("cam", captureSettings({}));
    expect(captures.$sessions.get().cam).toEqual({ phase: "error", error: "Could not initialize camera frames." });
    expect(track.stopped).toBe(1);
    expect(document.querySelectorAll("video")).toHaveLength(0);
    expect(calls.map((c) => c.command)).not.toContain("create_live_video_session");
  });
});
