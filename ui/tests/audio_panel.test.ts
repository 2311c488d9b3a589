// The audio panel: a row per input whose controls report the edits, and an audio driver's
// controls made from its type's declared parameters, typed numbers kept in the entry range.
import { h, render } from "preact";
import { beforeEach, describe, expect, it } from "vitest";
import { fileInput, liveInput, withInputs, type AudioSource, type InputChanges } from "../src/audio/audio_source";
import { AUDIO_DRIVER_TYPES } from "../src/audio/drivers";
import { AudioDriverControls, AudioPanel } from "../src/editor/audio_panel";

const root = () => document.getElementById("root")!;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
});

describe("audio panel", () => {
  it("shows each input and reports gain, mute, removal and the category", () => {
    const source = withInputs(null, [fileInput("/m/a.wav", "a.wav", 2, "a"), liveInput("Desk mic", "Desk mic", "m")]) as AudioSource;
    const edits: [string, InputChanges][] = [];
    const removed: string[] = [];
    const categories: string[] = [];
    render(h(AudioPanel, { source, onInputChange: (id, c) => edits.push([id, c]), onRemoveInput: (id) => removed.push(id), onCategory: (c) => categories.push(c) }), root());
    const rows = [...root().querySelectorAll("li[data-input]")];
    expect(rows.map((r) => r.querySelector(".audio-input-name")?.textContent)).toEqual(["a.wav", "Desk mic"]);
    expect(root().querySelector(".audio-status")?.textContent).toBe("Idle");
    const gain = rows[0].querySelector('input[type="range"]') as HTMLInputElement;
    gain.value = "0.25";
    gain.dispatchEvent(new Event("input"));
    (rows[1].querySelector("button[aria-pressed]") as HTMLButtonElement).click();
    (rows[0].querySelector("button.remove") as HTMLButtonElement).click();
    const select = root().querySelector("select") as HTMLSelectElement;
    expect(select.options).toHaveLength(12);
    select.value = "jazz";
    select.dispatchEvent(new Event("change"));
    expect(edits).toEqual([["a", { gain: 0.25 }], ["m", { muted: true }]]);
    expect([removed, categories]).toEqual([["a"], ["jazz"]]);
  });

  it("makes one control per declared parameter and keeps typed values in the entry range", () => {
    const changes: [string, unknown][] = [];
    render(h(AudioDriverControls, { type: "audio-rms", params: { amplitude: 20 }, onChange: (k, v) => changes.push([k, v]) }), root());
    expect(root().querySelectorAll(".driver-param")).toHaveLength(AUDIO_DRIVER_TYPES["audio-rms"].params.length);
    const amplitude = root().querySelector('.driver-param input[type="number"]') as HTMLInputElement;
    expect(amplitude.value).toBe("20");
    amplitude.value = "900"; // past the slider's 100 and the entry's 500
    amplitude.dispatchEvent(new Event("change"));
    amplitude.value = "abc";
    amplitude.dispatchEvent(new Event("change"));
    expect(changes).toEqual([["amplitude", 500]]);
    render(h(AudioDriverControls, { type: "audio-onset", params: {}, onChange: () => {} }), root());
    const hits = root().querySelector(".audio-driver select") as HTMLSelectElement;
    expect([...hits.options].map((o) => o.textContent)).toContain("Snare / Clap");
  });
});

describe("audio section", () => {
  it("shows an attached file's analysis once it is ready", async () => {
    const { installFakeBackend, settle } = await import("./fake_backend");
    const backend = installFakeBackend();
    backend.on("plugin:dialog|open", () => "/music/loop.wav");
    backend.on("probe_audio_source", () => ({ filename: "loop.wav", durationSecs: 2 }));
    backend.on("prepare_audio_mix", () => ({ path: "/cache/mix.wav" }));
    backend.on("analyze_audio", () => ({ durationSecs: 2, onsets: [{ time: 0.5, strength: 1 }], tempo: { bpm: 120, confidence: 1, intervalSecs: 0.5, phaseSecs: 0 } }));
    const { AudioSection } = await import("../src/editor/audio_panel");
    const draw = () => render(h(AudioSection, {}), root());
    draw();
    (root().querySelector("[data-testid=audio-section] > button") as HTMLButtonElement).click();
    await settle();
    draw();
    expect(root().querySelector(".audio-input-name")?.textContent).toBe("loop.wav");
    expect(root().querySelector("[data-testid=audio-analysis]")?.textContent).toBe("Length2.00 sTempo120.0 BPMOnsets1");
  });

  it("lists the live inputs, takes the chosen one and monitors it", async () => {
    const { installFakeBackend, settle } = await import("./fake_backend");
    const backend = installFakeBackend();
    backend.on("list_audio_input_devices", () => [
      { id: "System audio", name: "System audio", isDefault: false },
      { id: "USB mic", name: "USB mic", isDefault: true },
    ]);
    const { AudioSection } = await import("../src/editor/audio_panel");
    const { services } = await import("../src/services");
    await services.audio.detach();
    render(h(AudioSection, {}), root());
    await settle();
    const picker = root().querySelector("[data-testid=live-input] select") as HTMLSelectElement;
    const listen = () => root().querySelector("[data-testid=live-input] button") as HTMLButtonElement;
    expect([[...picker.options].map((o) => o.textContent), listen().disabled]).toEqual([["Choose an input…", "System audio", "USB mic"], true]);
    picker.value = "System audio";
    picker.dispatchEvent(new Event("change"));
    await settle();
    expect(root().querySelector(".audio-input-name")?.textContent).toBe("System audio");
    listen().click();
    await settle();
    expect(backend.callsOf("start_live_audio").map((c) => (c.body as { inputs: { deviceId: string }[] }).inputs[0].deviceId)).toEqual(["System audio"]);
    expect([listen().textContent, listen().getAttribute("aria-pressed")]).toEqual(["Stop Monitoring", "true"]);
    // The system's output is heard already: nothing offers to play it out again.
    expect(root().querySelector("[data-testid=live-input] input[type=checkbox]")).toBeNull();
    listen().click();
    await settle();
    expect(listen().textContent).toBe("Start Monitoring");
  });
});
