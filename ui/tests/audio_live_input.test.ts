// Listening to a live input from the editor: the picker's device becomes the source's live
// input, listening starts the backend's capture with it, another device restarts the capture
// (outside Live mode), so do new inputs of any kind, a level edit sends only levels, and failures end listening with a notice.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, settle, type Call, type FakeBackend } from "./fake_backend";
import { AudioTrack } from "../src/audio/audio_track";
import { LiveInput, wantsTempoGrid } from "../src/audio/live_input";
import { LiveMonitor, NO_DEVICE } from "../src/audio/live_monitor";
import { createProject, type AnimationProject } from "../src/animation/records";
import type { Json } from "../src/bridge";

let backend: FakeBackend;
const body = (c: Call) => c.body as Record<string, unknown>;
const DEVICES = [
  { id: "System audio", name: "System audio", isDefault: false },
  { id: "Desk mic", name: "Desk mic", isDefault: true },
];

function setUp(liveMode = false) {
  const track = new AudioTrack();
  const monitor = new LiveMonitor({ setStatus: (s) => track.setStatus(s), notify: (n) => notices.push(n.title) });
  const notices: string[] = [];
  const control = new LiveInput(track, monitor, { project: () => null, liveMode: () => liveMode, notify: (n) => notices.push(`${n.title}: ${n.detail}`) });
  return { track, monitor, control, notices };
}

// Each capture the backend started, by the devices it was given, and each stop.
const captures = () => backend.calls.filter((c) => c.command === "start_live_audio" || c.command === "stop_live_audio").map((c) => (c.command === "stop_live_audio" ? "stop" : (body(c).inputs as { deviceId: string }[]).map((i) => i.deviceId).join("+")));

beforeEach(() => {
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  backend.on("list_audio_input_devices", () => DEVICES);
  backend.on("probe_audio_source", () => ({ filename: "loop.wav", durationSecs: 2 }));
  backend.on("prepare_audio_mix", () => ({ path: "/mix.wav" }));
  backend.on("prepare_timeline_audio_playback_source", (c) => ({ path: `/prepared${body(c).path}` }));
});

describe("the live input picker", () => {
  it("puts the chosen device in place of the live input, keeping its level and the files", async () => {
    const { track, control } = setUp();
    await control.refreshDevices();
    await track.attachAudioFile("/loop.wav");
    control.choose("Desk mic");
    const first = track.$source.get()!.inputs.find((i) => i.kind === "live")!;
    track.editInput(first.id, { gain: 0.4 });
    control.choose("System audio");
    control.choose("Gone device"); // not offered: nothing changes
    const source = track.$source.get()!;
    expect(source.kind).toBe("live");
    expect(source.inputs.map((i) => [i.kind, i.deviceId ?? i.path, i.gain])).toEqual([["file", "/loop.wav", 1], ["live", "System audio", 0.4]]);
  });

  it("listens to the chosen device and restarts when another is chosen", async () => {
    const { track, control, monitor } = setUp();
    await control.refreshDevices();
    control.choose("Desk mic");
    await control.start();
    expect(track.$source.get()!.status).toBe("monitoring");
    control.choose("System audio");
    await control.settled();
    await settle();
    expect(captures()).toEqual(["Desk mic", "stop", "System audio"]);
    expect(monitor.isMonitoring()).toBe(true);
    expect(track.$source.get()!.status).toBe("monitoring");
    // A level edit sends the levels, and restarts nothing.
    track.editInput(track.$source.get()!.inputs[0].id, { muted: true });
    await settle();
    expect(body(backend.callsOf("set_live_audio_input_levels").at(-1)!).levels).toEqual([expect.objectContaining({ muted: true })]);
    expect(captures()).toHaveLength(3);
    // A file added to the source joins the capture: it starts again with it.
    await track.attachAudioFile("/loop.wav");
    await control.settled();
    expect(captures()).toEqual(["Desk mic", "stop", "System audio", "stop", "System audio"]);
    expect(body(backend.callsOf("start_live_audio").at(-1)!).files).toEqual([expect.objectContaining({ path: "/prepared/loop.wav" })]);
    await control.stop();
    expect(control.$listening.get()).toBe(false);
    expect(track.$source.get()!.status).toBe("idle");
  });

  it("plays a device's input out to be heard while monitoring, never the system's output", async () => {
    const { control } = setUp();
    await control.refreshDevices();
    control.choose("System audio");
    await control.start();
    await control.hear(true);
    expect([control.$hearing.get(), backend.callsOf("set_live_audio_monitor_playback")]).toEqual([false, []]);
    control.choose("Desk mic");
    await control.settled();
    await control.hear(true);
    expect(control.$hearing.get()).toBe(true);
    await control.stop();
    expect([control.$hearing.get(), backend.callsOf("set_live_audio_monitor_playback").map((c) => body(c).enabled)]).toEqual([false, [true, false]]);
  });

  it("stops without restarting in Live mode, or when no live input is left", async () => {
    for (const [liveMode, change] of [[true, "choose"], [false, "remove"]] as const) {
      backend.calls.length = 0;
      const { track, control } = setUp(liveMode);
      await control.refreshDevices();
      control.choose("Desk mic");
      await control.start();
      if (change === "choose") control.choose("System audio");
      else track.removeInput(track.$source.get()!.inputs[0].id);
      await control.settled();
      expect(captures()).toEqual(["Desk mic", "stop"]);
      expect(control.$listening.get()).toBe(false);
    }
  });

  it("refuses to listen without a device, and a failed start ends listening with its notice", async () => {
    const { track, control, notices } = setUp();
    await control.start();
    expect(notices).toEqual([`Could not start audio input: ${NO_DEVICE}`]);
    backend.on("start_live_audio", () => errorAnswer("audio input device not found: Desk mic"));
    await control.refreshDevices();
    control.choose("Desk mic");
    await control.start();
    expect(control.$listening.get()).toBe(false);
    expect(track.$source.get()!.status).toBe("error");
    backend.on("list_audio_input_devices", () => errorAnswer("could not enumerate audio input devices: connection refused"));
    await control.refreshDevices();
    expect(notices.at(-1)).toBe("Could not list audio inputs: could not enumerate audio input devices: connection refused");
    expect(control.$devices.get()).toHaveLength(2); // the last list stays
  });
});

describe("the tempo grid a capture asks for", () => {
  const withRegion = (parameters: Record<string, unknown>, presetType = "audio-onset"): AnimationProject => ({
    ...createProject("t", 4, 30, new Date(0)),
    presetInstances: [{ id: "r", trackId: "t", presetType, parameters, startTime: 0, endTime: 1, baselineValue: 0, loop: false } as unknown as Json],
  });
  it.each([
    [{}, "audio-onset", true],
    [{ beatGridMode: "manual" }, "audio-onset", false],
    [{ hitSource: "kick" }, "audio-onset", false],
    [{ useBeatGrid: false }, "audio-onset", false],
    [{}, "audio-rms", false],
  ])("%j on %s: %s", (parameters, type, wanted) => {
    expect(wantsTempoGrid(withRegion(parameters, type))).toBe(wanted);
  });

  it("follows regions changed after monitoring started, sending only changes", async () => {
    const { control } = setUp();
    await control.refreshDevices();
    const grid = () => backend.callsOf("set_live_audio_tempo_grid_enabled").map((c) => body(c).enabled);
    control.followProject(withRegion({})); // not monitoring: nothing to tell
    control.choose("Desk mic");
    await control.start(); // no project: started without the grid
    expect(body(backend.callsOf("start_live_audio")[0]).tempoGridEnabled).toBe(false);
    for (const p of [withRegion({}), withRegion({ amplitude: 60 }), withRegion({ hitSource: "kick" }), null]) control.followProject(p);
    await settle();
    expect(grid()).toEqual([true, false]);
    await control.stop();
  });
});
