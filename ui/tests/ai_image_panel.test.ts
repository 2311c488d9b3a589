// The AI Image layer: its size, cost and input from the catalogue's model, the history a result
// joins, and the panel generating into the layer once however often Generate is clicked.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EffectItem } from "../src/document/tree";
import { readCatalog } from "../src/settings/ai_catalog";
import { costLine, imageEstimate, imageInput, withImageResult } from "../src/settings/ai_image";
import { stackItems } from "../src/stores/document";
import { aiRequest, freshPanelPage, serveAiRequests, signInTestAccount, oneJobAnswers } from "./ai_panel_fixture";
import { settle, type FakeBackend } from "./fake_backend";

const capabilities = { prompt: { required: true, minLength: 3, maxLength: 2000 }, negativePrompt: true, seed: true, generateAudio: false, aspectRatio: { values: ["1:1", "16:9"], default: "1:1", style: "ratio" }, duration: false, resolution: false, scale: false, guidanceScale: { min: 1, max: 20, default: 7, step: 0.5 } };
const presets = [{ value: "1:1", label: "Square", width: 1024, height: 1024 }, { value: "16:9", label: "Wide", width: 1344, height: 768 }];
const model = { modelId: "img:one", operation: "image_generate", label: "One", description: "Fast pictures", displayOrder: 1, supported: true, available: true, maxImages: 1, creditPricing: { kind: "output_pixels", tiers: [{ maxPixels: 1048576, credits: 12 }] }, capabilities, dimensions: { minWidth: 256, maxWidth: 2048, minHeight: 256, maxHeight: 2048, stepSize: 64, minPixels: 0, presets } };
const catalogJson = { schemaVersion: 1, catalogVersion: "c1", pricingVersion: "p1", available: true, defaults: { image_generate: "img:one" }, models: [model] };
const m = readCatalog(catalogJson).models[0];

describe("an AI image's size, cost and input", () => {
  it("prices the chosen aspect's preset and has no price for an aspect the model does not size", () => {
    expect([imageEstimate(m, {}), imageEstimate(m, { aspectRatio: "16:9" })].map(costLine)).toEqual(["~12 credits", "~12 credits"]);
    const unsized = { ...m, dimensions: { ...m.dimensions!, presets: [presets[1]] } };
    expect(costLine(imageEstimate(unsized, {}))).toBe("— credits");
    expect(() => imageInput(unsized, {}, "fox")).toThrow("AI_CREDITS_INVALID_QUOTE_INPUT");
  });

  it("sends what the model takes: no seed of 0, a trimmed negative prompt, the range's default", () => {
    expect(imageInput(m, { aspectRatio: "16:9", seed: 0, negativePrompt: "  blur " }, "fox")).toEqual({ operation: "image_generate", modelId: "img:one", prompt: "fox", width: 1344, height: 768, numImages: 1, aspectRatio: "16:9", negativePrompt: "blur", guidanceScale: 7 });
    expect(imageInput(m, { seed: 42, negativePrompt: " ", guidanceScale: 3 }, "fox")).toMatchObject({ seed: 42, guidanceScale: 3 });
    expect(imageInput(m, { seed: 42 }, "fox")).not.toHaveProperty("negativePrompt");
  });

  it("puts a result first in a history of at most 20, its prompt cut to 200 characters", () => {
    const result = (i: number) => ({ kind: "image" as const, assetId: `a${i}`, filename: "f.png", width: 8, height: 4, mime: "image/png", seed: i, costEstimate: 0, creditsCharged: 12 });
    let p: EffectItem["parameters"] = { videoId: "v", prompt: "x" };
    for (let i = 1; i <= 21; i++) p = withImageResult(p, result(i), "img:one", "é".repeat(250), i);
    const history = p.generationHistory as { assetId: string; prompt: string }[];
    expect([history.length, history[0].assetId, history[19].assetId, [...history[0].prompt].length]).toEqual([20, "a21", "a2", 200]);
    expect([p.assetId, p.assetWidth, p.sourceKind, p.videoId, p.prompt]).toEqual(["a21", 8, "image", undefined, "x"]);
  });
});

let backend: FakeBackend;
beforeEach(() => {
  backend = freshPanelPage();
});

// The fake service answering one image job (its answers may be held), and the panel shown for the
// layer "fx" on a new canvas.
async function openImagePanel(held: Record<string, Promise<unknown>> = {}) {
  const { h, render } = await import("preact");
  const { services } = await import("../src/services");
  const { documentFromImage } = await import("../src/stores/document");
  const { findEffect } = await import("../src/effects/catalog");
  const { PropertiesPanel } = await import("../src/editor/panels");
  serveAiRequests(backend, {
    ...oneJobAnswers(catalogJson, 12),
    ...held,
  });
  const imported = { assetId: "asset-1", filename: "quorvane-ai-a1.png", width: 1024, height: 1024, mime: "image/png" };
  backend.on("ai_credit_import_asset", () => held.import?.then(() => imported) ?? imported);
  signInTestAccount(services);
  const item: EffectItem = { kind: "effect", id: "fx", name: "AI Image", type: "ai_image", enabled: true, order: 0, parameters: { ...findEffect("ai_image")!.defaults(), prompt: "a red fox" }, blendMode: "normal", opacity: 1 };
  services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
  services.editor.$document.subscribe(() => render(h(PropertiesPanel, { document: services.editor.document }), document.getElementById("root")!));
  await vi.waitFor(() => expect(q('[data-testid="ai-cost"]').textContent).toBe("~12 credits"));
  return services;
}

const q = <T extends Element = HTMLElement>(s: string) => document.querySelector<T>(s)!;
const req = aiRequest;
const logged = () => backend.callsOf("log_from_frontend").map((c) => (c.body as { record: { message: string } }).record.message);

describe("the AI Image panel", () => {
  it("generates into the layer once for two quick clicks, showing its activity, then the result's size", async () => {
    let release = () => {};
    const services = await openImagePanel({ import: new Promise<void>((r) => (release = r)) });
    const generate = q<HTMLButtonElement>('[data-testid="ai-generate"]');
    expect([generate.disabled, generate.textContent, q<HTMLSelectElement>('[data-testid="ai-model"]').value]).toEqual([false, "Generate", "img:one"]);
    // Only the ranges the model takes show, within its bounds and at its default.
    const guidance = q<HTMLInputElement>('input[id^="ai-guidanceScale"]');
    expect([guidance.value, guidance.min, guidance.max, guidance.step, document.querySelector('input[id^="ai-numInferenceSteps"]')]).toEqual(["7", "1", "20", "0.5", null]);
    generate.click();
    generate.click();
    await vi.waitFor(() => expect(q('[data-testid="ai-activity"]').textContent).toBe("Generating image…"));
    release();
    await vi.waitFor(() => expect((services.editor.document.items[0] as EffectItem).parameters.assetId).toBe("asset-1"));
    await settle();
    expect(backend.callsOf("ai_credit_request").filter((c) => req(c).path === "/v1/ai/jobs" && req(c).method === "POST")).toHaveLength(1);
    const p = (services.editor.document.items[0] as EffectItem).parameters;
    expect([p.model, (p.generationHistory as unknown[]).length, services.editor.history.current?.label]).toEqual(["img:one", 1, "Generated AI image"]);
    expect([q('[data-testid="ai-generate"]').textContent, q(".ai-image-panel .badge").textContent, document.querySelector('[data-testid="ai-activity"]')]).toEqual(["Regenerate", "1024×1024", null]);
    // The history lists the result with its thumbnail; removing it drops the emptied list.
    backend.on("get_asset_thumbnail", () => "iVBORw0KGgo=");
    q<HTMLButtonElement>('[data-testid="ai-history-open"]').click();
    await vi.waitFor(() => expect(q('[data-testid="ai-history-entry"] img')).not.toBeNull());
    expect(q('[data-testid="ai-history-entry"] p').textContent).toMatch(/^one · seed \d+ · 1024×1024$/);
    expect(backend.callsOf("get_asset_thumbnail").map((c) => c.body)).toEqual([{ assetId: "asset-1", maxDim: 512 }]);
    q<HTMLButtonElement>('[data-testid="ai-history-entry"] button').click();
    await settle();
    expect("generationHistory" in (services.editor.document.items[0] as EffectItem).parameters).toBe(false);
    expect(q('[data-testid="ai-history"]').textContent).toContain("No previous generations yet — click Generate to start.");
  });

  it("leaves a project opened meanwhile alone and says where the result is", async () => {
    let answer = (_: unknown) => {};
    const job = new Promise((r) => (answer = r));
    const services = await openImagePanel({ "POST /v1/ai/jobs": job });
    const { documentFromImage } = await import("../src/stores/document");
    q<HTMLButtonElement>('[data-testid="ai-generate"]').click();
    await vi.waitFor(() => expect(backend.callsOf("ai_credit_request").some((c) => req(c).path === "/v1/ai/jobs" && req(c).method === "POST")).toBe(true));
    const other = documentFromImage("/other.png", 300, 300);
    services.editor.reset(other);
    answer({ jobId: "j1", status: "succeeded", chargedCredits: 12, assets: [{ assetId: "a1", mimeType: "image/png" }] });
    await vi.waitFor(() => expect(logged()).toContain("Your AI result is ready in Settings → Generative AI → Activity."));
    const { $errors } = await import("../src/notices");
    expect([services.editor.document.items, backend.callsOf("ai_credit_import_asset").length, $errors.get().length]).toEqual([other.items, 0, 0]);
  });
});

describe("what a render is sent of an AI image", () => {
  it("leaves out the generation settings, in groups and masks too, and keeps them in the document", () => {
    const ai: EffectItem = {
      kind: "effect", id: "ai", type: "ai_image", name: "AI Image", visible: true, opacity: 1, order: 0,
      parameters: { sourceKind: "image", assetId: "a1", outputKind: "image", prompt: "a red fox", seed: 7, generationHistory: [] },
    } as unknown as EffectItem;
    const group = { kind: "group", id: "g", name: "G", visible: true, opacity: 1, order: 0, children: [ai], mask: { id: "m", children: [ai] } };
    const [sent] = stackItems([group] as never) as unknown as { children: EffectItem[]; mask: { children: EffectItem[] } }[];
    for (const item of [sent.children[0], sent.mask.children[0]]) expect(item.parameters).toEqual({ sourceKind: "image", assetId: "a1" });
    expect(ai.parameters).toMatchObject({ prompt: "a red fox", seed: 7 });
  });
});
