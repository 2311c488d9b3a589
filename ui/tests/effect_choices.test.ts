// What a new effect layer is called and what choosing a Sonification process does, in the booted
// page against the fake backend: a layer is named as the catalogue lists its effect, and a newly
// chosen process shows its own values instead of "–", keeping how the picture is scanned.
import { beforeEach, describe, expect, it } from "vitest";
import type { EffectItem } from "../src/document/tree";
import { bootWithPicture, freshPage } from "./booted_page";
import { settle } from "./fake_backend";

beforeEach(freshPage);

const selected = (services: { editor: { document: { items: readonly unknown[]; selectedEffectId: string | null } } }) =>
  services.editor.document.items.find((item) => (item as EffectItem).id === services.editor.document.selectedEffectId) as EffectItem;

describe("a new effect layer's name", () => {
  it.each([
    ["image_correction", "Image Adjustments"],
    ["free_transform", "Free Transform"],
    ["data_corruption.noise.gaussian", "Gaussian"],
    ["sonification", "Sonification"],
  ])("%s is named %s", async (endpoint, name) => {
    const { services, actions } = await bootWithPicture();
    await actions.addEffect(endpoint);
    await settle();
    expect(selected(services).name).toBe(name);
    expect(document.querySelector(`[data-layer-id="${selected(services).id}"]`)?.textContent).toContain(name);
  });
});

describe("choosing a Sonification process", () => {
  const shownValue = (key: string) => document.querySelector(`[data-param="${key}"]`)?.closest(".param-slider")?.previousElementSibling?.querySelector(".param-value")?.textContent;
  async function choose(process: string) {
    const select = document.querySelector<HTMLSelectElement>('select[data-param="effectType"]')!;
    select.value = process;
    select.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
  }

  it("shows the process's own values and keeps the scan settings", async () => {
    const { services, actions } = await bootWithPicture();
    await actions.addEffect("sonification");
    await settle();
    expect(selected(services).parameters).toMatchObject({ effectType: "echo", inGain: 0.8, outGain: 0.9, delay: 6, delayUnit: "%", decay: 0.3 });
    actions.changeParameter(selected(services).id, "scanDirection", 90);
    actions.changeParameter(selected(services).id, "phase", 0.25);
    await settle();

    await choose("flanger");
    const flanger = selected(services).parameters;
    expect(flanger).toEqual({
      effectType: "flanger", scanDirection: 90, phase: 0.25, ignoreAlpha: true, processingMode: "interleaved",
      delay: 0, delayUnit: "px", depth: 3, depthUnit: "%", regen: 0.5, width: 71, speed: 20, speedUnit: "%", shape: "sine",
    });
    for (const key of ["delay", "depth", "regen", "width", "speed"]) expect(shownValue(key), key).not.toBe("–");
    expect(document.querySelector('select[aria-label="Delay unit"]')).toHaveProperty("value", "px");

    // Back to echo: echo's delay in %, nothing of the flanger left.
    await choose("echo");
    expect(selected(services).parameters).toEqual({
      effectType: "echo", scanDirection: 90, phase: 0.25, ignoreAlpha: true, processingMode: "interleaved",
      inGain: 0.8, outGain: 0.9, delay: 6, delayUnit: "%", decay: 0.3,
    });

    // Each process shows a value for every control it reads.
    for (const process of ["bass", "phaser", "chorus", "vibrato", "tremolo", "distortion", "acrusher", "time_stretch", "compressor", "highpass", "lowpass"]) {
      await choose(process);
      const values = [...document.querySelectorAll(".param-value")].map((el) => el.textContent);
      expect(values.length, process).toBeGreaterThan(1);
      expect(values, process).not.toContain("–");
    }

    // One history step per choice: undo goes back to the process before.
    services.editor.undo();
    await settle();
    expect(selected(services).parameters.effectType).toBe("highpass");
  });
});
