// The Live outputs against a fake backend: the Canvas Output window changed one call at a time
// until the backend's state matches the wish, the camera switched on only behind an open
// window, and the camera section's texts for each status.
import { describe, expect, it } from "vitest";
import { ipcEntry } from "../src/bridge";
import { pageBridge } from "../src/live/page_bridge";
import { CAMERA_NOT_READY, cameraView, CanvasOutputControl, OUTPUT_STATE_EVENT, VirtualCameraControl, type CameraStatus } from "../src/live/outputs";
import { errorAnswer, installFakeBackend, settle } from "./fake_backend";

const camera = (extra: Partial<CameraStatus> = {}): CameraStatus => ({ running: false, installation: "installed", bundled: true, error: null, ...extra });

describe("the Canvas Output window", () => {
  it("learns the start state, follows the state event and changes one call at a time to the last wish", async () => {
    const backend = installFakeBackend();
    backend.on("get_realtime_output_enabled", () => false);
    let release: (() => void) | null = null;
    backend.on("set_realtime_output_enabled", async (c) => {
      await new Promise<void>((r) => (release = r));
      return (c.body as { enabled: boolean }).enabled;
    });
    const output = new CanvasOutputControl(pageBridge);
    await settle();
    expect(output.$state.get()).toBe("closed");
    const opening = output.setEnabled(true);
    void output.setEnabled(false);
    void output.setEnabled(true); // the wish changes back while the first call runs
    await settle();
    expect(output.$state.get()).toBe("opening");
    release!();
    await opening;
    expect(backend.callsOf("set_realtime_output_enabled").map((c) => c.body)).toEqual([{ enabled: true }]);
    expect(output.$state.get()).toBe("open");
    expect(backend.callsOf("invalidate_realtime_output_frames")).toHaveLength(1); // the opened window takes frames
    // Closed by hand: the event reports it.
    ipcEntry.event(OUTPUT_STATE_EVENT, false);
    expect([output.$state.get(), output.open]).toEqual(["closed", false]);
    output.dispose();
  });

  it("closes and says so when the window cannot be changed", async () => {
    const backend = installFakeBackend();
    backend.on("set_realtime_output_enabled", () => errorAnswer("no display"));
    const output = new CanvasOutputControl(pageBridge);
    await expect(output.setEnabled(true)).rejects.toThrow("Couldn't change canvas output window: no display");
    expect(output.$state.get()).toBe("closed");
    output.dispose();
  });
});

describe("the virtual camera", () => {
  it("opens Canvas Output before switching on, and refreshes its frame", async () => {
    const backend = installFakeBackend();
    backend.on("set_realtime_output_enabled", () => true);
    backend.on("set_virtual_camera_enabled", (c) => camera({ running: (c.body as { enabled: boolean }).enabled }));
    backend.on("invalidate_realtime_output_frames", () => ({ enabled: true }));
    const output = new CanvasOutputControl(pageBridge);
    const cam = new VirtualCameraControl(pageBridge, output);
    await cam.setEnabled(true);
    expect(backend.calls.map((c) => c.command).filter((c) => c !== "get_realtime_output_enabled")).toEqual([
      "set_realtime_output_enabled",
      "invalidate_realtime_output_frames",
      "set_virtual_camera_enabled",
      "invalidate_realtime_output_frames",
    ]);
    expect(cam.$status.get()?.running).toBe(true);
    await cam.setEnabled(false);
    expect(backend.callsOf("set_virtual_camera_enabled").map((c) => c.body)).toEqual([{ enabled: true }, { enabled: false }]);
    output.dispose();
  });

  it.each([
    ["its error", camera({ error: "Device busy" }), "Device busy"],
    ["the readiness text", camera(), CAMERA_NOT_READY],
  ])("fails with %s when the camera does not run", async (_, reply, text) => {
    const backend = installFakeBackend();
    backend.on("set_realtime_output_enabled", () => true);
    backend.on("set_virtual_camera_enabled", () => reply);
    const cam = new VirtualCameraControl(pageBridge, new CanvasOutputControl(pageBridge));
    await expect(cam.setEnabled(true)).rejects.toThrow(text);
    expect(cam.$error.get()).toBe(text);
  });

  it("switches itself off again when a newer change came while it started", async () => {
    const backend = installFakeBackend();
    backend.on("set_realtime_output_enabled", () => true);
    backend.on("set_virtual_camera_enabled", (c) => camera({ running: (c.body as { enabled: boolean }).enabled }));
    const cam = new VirtualCameraControl(pageBridge, new CanvasOutputControl(pageBridge));
    const first = cam.setEnabled(true);
    const second = cam.setEnabled(false);
    await Promise.all([first, second]);
    expect(backend.callsOf("set_virtual_camera_enabled").map((c) => c.body)).toEqual([{ enabled: true }, { enabled: false }, { enabled: false }]);
    expect(cam.$status.get()?.running).toBe(false);
  });

  it.each([
    ["installed, in Live mode", camera(), true, { switchEnabled: true, button: "Uninstall camera", buttonEnabled: true, message: "1920 × 1080 · 30 fps · Video only. Select quorvane as the camera in your video app. Choose audio there separately." }],
    ["installed, outside Live mode", camera(), false, { switchEnabled: false }],
    ["running", camera({ running: true }), false, { switchEnabled: true, buttonEnabled: false }],
    ["not installed, with the module hint", camera({ installation: "notInstalled", setupMessage: "Run pkexec modprobe v4l2loopback" }), true, { switchEnabled: false, button: "Install camera", buttonEnabled: true, message: "Run pkexec modprobe v4l2loopback" }],
    ["unsupported", camera({ installation: "unsupported" }), true, { switchEnabled: false, buttonEnabled: false, message: "Camera output is unavailable on this system." }],
    ["not bundled", camera({ bundled: false }), true, { switchEnabled: false, buttonEnabled: false, message: "Reinstall quorvane to set up camera output." }],
    ["stalled", camera({ running: true, error: "The camera stopped taking frames" }), true, { message: "The camera stopped taking frames" }],
  ])("shows the camera %s", (_, status, live, expected) => {
    expect(cameraView(status, live)).toMatchObject(expected);
  });
});
