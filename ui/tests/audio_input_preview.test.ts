// A row's preview: the clip's source span looped from a prepared copy, checked more often near
// its end; a failure told once; stopping releases the copy.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fileInput } from "../src/audio/audio_source";
import { InputPreview, nextCheckMs } from "../src/audio/input_preview";
import { PlaybackSources, type AudioElement } from "../src/audio/timeline_players";
import { $errors, dismissAllErrors } from "../src/notices";
import { errorAnswer, installFakeBackend, settle, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
beforeEach(() => {
  backend = installFakeBackend();
  dismissAllErrors();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  backend.on("reserve_timeline_audio_playback_source_lease", () => "lease-1");
  backend.on("prepare_timeline_audio_playback_source", () => ({ path: "/cache/a.wav", leaseId: "lease-1" }));
  backend.on("release_timeline_audio_playback_source", () => true);
});
afterEach(() => vi.useRealTimers());

const element = (): AudioElement => ({ src: "", currentTime: 0, volume: 1, muted: false, paused: true, ended: false, duration: 10, play: vi.fn(async () => {}), pause: vi.fn() });

describe("the input preview", () => {
  it.each([
    [0, 10, 1000],
    [9.5, 10, 50],
    [9.99, 10, 4],
  ])("at %s s of a clip ending at %s s looks again after %s ms", (t, end, ms) => {
    expect(nextCheckMs(t, end)).toBeCloseTo(ms, 6);
  });

  it("plays the clip's span, loops back at its end, and releases the copy when stopped", async () => {
    vi.useFakeTimers();
    const el = element();
    const preview = new InputPreview(new PlaybackSources(), () => el, async (p) => `blob:${p}`, () => {});
    const input = { ...fileInput("/m/a.wav", "a.wav", 10, "in-1"), offsetSec: 1, clipEndSec: 3 };
    await preview.play(input, 8);
    expect(el.src).toBe("blob:/cache/a.wav");
    expect(el.currentTime).toBe(1);
    el.currentTime = 4.2;
    await vi.advanceTimersByTimeAsync(1000);
    expect(el.currentTime).toBe(1);
    preview.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("release_timeline_audio_playback_source")).toHaveLength(1);
    expect(preview.inputId).toBeNull();
  });

  it("tells a failed preparation", async () => {
    backend.on("prepare_timeline_audio_playback_source", () => errorAnswer("audio file not found: /m/a.wav"));
    const preview = new InputPreview(new PlaybackSources(), element, async (p) => p, () => {});
    await preview.play(fileInput("/m/a.wav", "a.wav", 10), 8);
    await settle();
    expect($errors.get().map((e) => e.title)).toContain("Could not preview audio source");
  });
});
