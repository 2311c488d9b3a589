// A driven parameter's audio driver in the booted page: its type, mode, band range, range and
// parameters edited under the slider, each one undo step (a run of one field's edits one), the
// keyframes baked again from the ready analysis; on a live source, the value it drives now.
import { beforeEach, describe, expect, it } from "vitest";
import type { AudioAnalysis } from "../src/audio/analysis_service";
import type { EffectItem } from "../src/document/tree";
import { bootWithPicture, freshPage } from "./booted_page";
import { settle } from "./fake_backend";

beforeEach(freshPage);

// Three seconds whose level rises steadily, with a beat every half second.
const RISING: AudioAnalysis = {
  sampleRate: 44100,
  windowSize: 2048,
  hopSize: 512,
  rateHz: 10,
  durationSecs: 3,
  frameCount: 31,
  rms: Array.from({ length: 31 }, (_, i) => i / 30),
  bands: Array.from({ length: 8 }, () => new Array(31).fill(0.5)),
  bandEdgesHz: [20, 60, 160, 400, 1200, 3500, 8000, 14000, 20000],
  detailedBands: Array.from({ length: 32 }, () => new Array(31).fill(0)),
  detailedBandEdgesHz: Array.from({ length: 33 }, (_, i) => 20 * Math.exp((Math.log(1102.5) * i) / 32)),
  onsets: [0.5, 1, 1.5, 2, 2.5].map((time) => ({ time, strength: 1 })),
  drumHits: { kick: [], snare: [], hihat: [] },
  beats: [0, 0.5, 1, 1.5, 2, 2.5].map((time) => ({ time, strength: 1 })),
  tempo: { bpm: 120, confidence: 1, intervalSecs: 0.5, phaseSecs: 0 },
};

async function drivenGlow(live: boolean) {
  const { services, actions } = await bootWithPicture();
  const { installFakeBackend } = await import("./fake_backend");
  const { fileInput, withInputs } = await import("../src/audio/audio_source");
  const backend = installFakeBackend();
  await actions.addEffect("surface.glow");
  services.playback.setPreviewMode("animation");
  if (live) services.audio.addLiveInput("Desk mic", "Desk mic");
  else {
    services.audio.$source.set({ ...withInputs(null, [fileInput("/m/beat.wav", "beat.wav", 3)])!, path: "/mix.wav", status: "ready" });
    services.audio.$analysis.set(RISING);
  }
  await settle();
  document.querySelector<HTMLButtonElement>('[data-driver-param="softness"]')!.click();
  await settle();
  const layer = services.editor.document.items[0] as EffectItem;
  const region = () => services.editor.document.animation!.presetInstances[0] as { id: string; presetType: string; audioDriverMode: string; parameters: Record<string, unknown>; parameterRange?: object; overflow?: string };
  const values = () => services.editor.document.animation!.tracks[0].keyframes.filter((k) => k.presetInstanceId === region().id).map((k) => k.value as number);
  const panel = () => document.querySelector<HTMLElement>('[data-testid="audio-driver-region"]')!;
  return { services, backend, layer, region, values, panel };
}

// The page's number boxes take each typed value (its onChange is the input event).
function pick(panel: HTMLElement, label: string, value: string) {
  const control = [...panel.querySelectorAll<HTMLLabelElement>("label.driver-param")].find((l) => l.firstChild?.textContent?.trim() === label)!.querySelector<HTMLInputElement | HTMLSelectElement>("select, input[type=number]")!;
  control.value = value;
  control.dispatchEvent(new Event(control instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

describe("an audio driver under its parameter", () => {
  it("edits the type, mode, band range, range and parameters, each one undo step, baked again from the analysis", async () => {
    const { services, region, values, panel } = await drivenGlow(false);
    expect(region()).toMatchObject({ presetType: "audio-onset", audioDriverMode: "motion" });
    const steps = () => services.editor.history.undoStack.length;
    const placed = steps();
    const beats = values();

    pick(panel(), "Driver", "audio-rms");
    await settle();
    expect(services.editor.$historyState.get().undoLabel).toBe("Edited preset region Audio Level");
    expect(region().parameters).not.toHaveProperty("hitSource"); // the new type's own parameters
    expect(values()).not.toEqual(beats);

    pick(panel(), "Mode", "direct");
    await settle();
    // Direct from a steadily rising level: the baked values rise with it, from the baseline.
    const direct = values();
    expect(direct).toHaveLength(3 * 60 + 1);
    expect(direct.every((v, i) => i === 0 || v >= direct[i - 1] - 1e-12)).toBe(true);
    expect(direct.at(-1)!).toBeGreaterThan(direct[0]);

    // Two edits of one field are one step; a larger amplitude moves the parameter further.
    pick(panel(), "Amplitude", "80");
    pick(panel(), "Amplitude", "100");
    await settle();
    expect(region().parameters.amplitude).toBe(100);
    expect(values()[60]).toBeGreaterThan(direct[60]);
    pick(panel(), "Max", "0.5");
    pick(panel(), "Past the range", "wrap");
    await settle();
    expect(region()).toMatchObject({ parameterRange: { min: 0, max: 0.5 }, overflow: "wrap" });
    expect(Math.max(...values())).toBeLessThan(0.5);
    pick(panel(), "Max", "-1"); // below the minimum: not taken
    expect(region().parameterRange).toEqual({ min: 0, max: 0.5 });
    expect(steps() - placed).toBe(5);

    pick(panel(), "Driver", "audio-band");
    await settle();
    pick(panel(), "Range", "Mid");
    await settle();
    expect(region().parameters).toMatchObject({ useCustomRange: true, lowHz: 400, highHz: 1200 });
    pick(panel(), "High", "1300"); // no named range any more
    await settle();
    const named = [...panel().querySelectorAll<HTMLLabelElement>("label.driver-param")].find((l) => l.firstChild?.textContent === "Range")!.querySelector("select")!;
    expect(named.value).toBe("custom");

    for (let i = 0; i < 8; i++) services.editor.undo();
    await settle();
    expect(region()).toMatchObject({ presetType: "audio-onset", audioDriverMode: "motion" });
    expect(values()).toEqual(beats);
  });

  it("shows the value a live driver drives its parameter to while monitoring runs, and drives the page's Live frames with it", async () => {
    const { services, layer, values, panel } = await drivenGlow(true);
    const { shownStack } = await import("../src/services");
    const softness = () => (shownStack(services.editor.document, services.timeline)[0] as EffectItem).parameters.softness as number;
    const { ipcEntry } = await import("../src/bridge");
    const { LIVE_FRAME_EVENT } = await import("../src/audio/live_monitor");
    expect(values()).toEqual([]); // evaluated live, never baked
    expect(panel().querySelector('[data-testid="driver-live-value"]')).toBeNull();
    await services.liveAudio.arm(services.audio.$source.get()!, { tempoGrid: false });
    const frame = { tMs: 10, rms: 1, peak: 1, bands: new Array(8).fill(1), detailedBands: new Array(32).fill(1), recentOnsets: [], recentBeats: [], tempo: null, analysisTimeSecs: 0 };
    ipcEntry.event(LIVE_FRAME_EVENT, { frame, error: null });
    ipcEntry.event(LIVE_FRAME_EVENT, { frame: { ...frame, tMs: 40 }, error: null });
    await settle();
    const shown = Number(panel().querySelector('[data-testid="driver-live-value"]')!.textContent!.replace("Now ", ""));
    const baseline = layer.parameters.softness as number;
    expect(shown).toBeGreaterThan(baseline);
    expect(shown).toBeLessThanOrEqual(1);
    expect(softness()).toBe(baseline); // outside Live mode the frames show the track
    services.playback.setPreviewMode("realtime");
    ipcEntry.event(LIVE_FRAME_EVENT, { frame: { ...frame, tMs: 70 }, error: null });
    await settle();
    const live = Number(panel().querySelector('[data-testid="driver-live-value"]')!.textContent!.replace("Now ", ""));
    expect(softness()).toBeCloseTo(live, 3);
    await services.liveAudio.disarm();
    expect(softness()).toBe(baseline);
  });
});
