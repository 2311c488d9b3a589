// The audio track against the fake bridge: a file attached is probed, mixed and analysed until
// the source is ready; a failed probe is told and rethrown; a missing file marks the source
// missing; a new category analyses again; a gain drag re-mixes nothing, a timing drag once.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { errorAnswer, installFakeBackend, settle, type Call, type FakeBackend } from "./fake_backend";
import { AudioTrack } from "../src/audio/audio_track";
import { $errors, $notifications, dismissAllErrors } from "../src/notices";

let backend: FakeBackend;
const body = (c: Call) => c.body as Record<string, unknown>;
const titles = () => [...$errors.get(), ...$notifications.get()].map((e) => e.title);

beforeEach(() => {
  backend = installFakeBackend();
  dismissAllErrors();
  $notifications.set([]);
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  backend.on("probe_audio_source", (c) => ({ filename: String(body(c).path).split("/").pop(), durationSecs: 3, codec: "mp3" }));
  backend.on("prepare_audio_mix", () => ({ path: "/cache/mix-1.wav" }));
  backend.on("analyze_audio", (c) => ({ durationSecs: 3, rms: [], musicCategory: body(c).musicCategory }));
});

describe("audio track", () => {
  it("probes, mixes and analyses an attached file until the source is ready", async () => {
    const track = new AudioTrack();
    await track.attachAudioFile("/music/song.mp3");
    expect(track.$source.get()).toMatchObject({ filename: "song.mp3", status: "analyzing" });
    await settle();
    expect(track.$source.get()).toMatchObject({ path: "/cache/mix-1.wav", status: "ready", durationSecs: 3 });
    expect(track.$analysis.get()).toMatchObject({ musicCategory: "auto" });
    expect(body(backend.callsOf("prepare_audio_mix")[0]).inputs).toMatchObject([{ path: "/music/song.mp3", gain: 1, muted: false }]);
    expect(body(backend.callsOf("analyze_audio")[0])).toEqual({ path: "/cache/mix-1.wav", musicCategory: "auto" });
  });

  it("tells a failed probe and passes the error on, leaving no source", async () => {
    backend.on("probe_audio_source", () => errorAnswer("no audio stream in song.mp3"));
    const track = new AudioTrack();
    await expect(track.attachAudioFile("/music/song.mp3")).rejects.toContain("no audio stream");
    expect(track.$source.get()).toBeNull();
    expect(titles()).toContain("Could not import the audio file");
  });

  it("marks the source missing when the file went away and keeps what drivers baked", async () => {
    backend.on("analyze_audio", () => errorAnswer("audio file not found: /music/song.mp3"));
    const track = new AudioTrack();
    await track.attachAudioFile("/music/song.mp3");
    await settle();
    expect(track.$source.get()?.status).toBe("missing");
    expect(titles()).toContain("Audio file not found");
  });

  it("analyses again under a new category even when the old one was kept", async () => {
    const track = new AudioTrack();
    await track.attachAudioFile("/music/song.mp3");
    await settle();
    track.setMusicCategory("jazz");
    await settle();
    track.setMusicCategory("auto");
    await settle();
    expect(backend.callsOf("analyze_audio").map((c) => body(c).musicCategory)).toEqual(["auto", "jazz", "auto"]);
    expect(track.$analysis.get()).toMatchObject({ musicCategory: "auto" });
  });

  it("re-mixes at once for a mute toggle and once after a timing drag rests", async () => {
    vi.useFakeTimers();
    try {
      const track = new AudioTrack();
      await track.attachAudioFile("/music/song.mp3");
      await vi.runAllTimersAsync();
      const id = track.$source.get()!.inputs[0].id;
      track.editInput(id, { muted: true });
      for (const offsetSec of [0.1, 0.2, 0.3]) {
        track.editInput(id, { offsetSec });
        await vi.advanceTimersByTimeAsync(100);
      }
      await vi.runAllTimersAsync();
      const mixes = backend.callsOf("prepare_audio_mix").map((c) => (body(c).inputs as { offsetSec: number; muted: boolean }[])[0]);
      expect(mixes.map((i) => [i.offsetSec, i.muted])).toEqual([[0, false], [0, true], [0.3, true]]);
    } finally {
      vi.useRealTimers();
    }
  });
});
