// The AI Edit panel in upscale mode: the cost of the chosen factor, one generation for two quick
// clicks with the layer's input uploaded, and "STALE" once an effect below changes (gone on undo).
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EffectItem } from "../src/document/tree";
import { aiRequest, freshPanelPage, serveAiRequests, signInTestAccount, oneJobAnswers } from "./ai_panel_fixture";
import { settle, type FakeBackend } from "./fake_backend";

const upscale = {
  modelId: "up:one", operation: "image_upscale", label: "Up", description: "Sharper", displayOrder: 1, supported: true, available: true, maxImages: 1,
  creditPricing: { kind: "output_pixels", tiers: [{ maxPixels: 320000, credits: 5 }, { maxPixels: 2000000, credits: 9 }] },
  capabilities: { prompt: { required: false, minLength: 0, maxLength: 500 }, negativePrompt: false, seed: false, generateAudio: false, aspectRatio: false, duration: false, resolution: false, scale: { values: ["2", "4"], default: "2" } },
};
const catalogJson = { schemaVersion: 1, catalogVersion: "c1", pricingVersion: "p1", available: true, defaults: { image_upscale: "up:one" }, models: [upscale] };

let backend: FakeBackend;
beforeEach(() => {
  backend = freshPanelPage({ width: 400, height: 200 });
});

describe("the AI Edit panel", () => {
  it("upscales once for two clicks and shows STALE after an edit below, until it is undone", async () => {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { findEffect } = await import("../src/effects/catalog");
    const { PropertiesPanel } = await import("../src/editor/panels");
    const { changeParameter } = await import("../src/document_actions");
    const answers: Record<string, unknown> = {
      ...oneJobAnswers(catalogJson, 5),
    };
    const req = aiRequest;
    serveAiRequests(backend, answers);
    backend.on("ai_credit_upload_source", () => ({ inputAssetId: "in-1" }));
    backend.on("ai_credit_import_asset", () => ({ assetId: "asset-1", filename: "quorvane-ai-a1.png", width: 800, height: 400, mime: "image/png" }));
    signInTestAccount(services);
    const below: EffectItem = { kind: "effect", id: "blur", name: "Blur", type: "blur", enabled: true, order: 0, parameters: { radius: 2 }, blendMode: "normal", opacity: 1 };
    const item: EffectItem = { kind: "effect", id: "fx", name: "AI Edit", type: "ai_edit", enabled: true, order: 1, parameters: { ...findEffect("ai_edit")!.defaults(), effectType: "upscale" }, blendMode: "normal", opacity: 1 };
    services.editor.reset({ ...documentFromImage("/p.png", 400, 200), items: [below, item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    const draw = () => render(h(PropertiesPanel, { document: services.editor.document }), document.getElementById("root")!);
    services.editor.$document.subscribe(draw);
    const q = <T extends Element = HTMLElement>(s: string) => document.querySelector<T>(s);
    await vi.waitFor(() => expect(q('[data-testid="ai-cost"]')!.textContent).toBe("~5 credits"));
    changeParameter("fx", "upscaleScale", "4");
    await vi.waitFor(() => expect(q('[data-testid="ai-cost"]')!.textContent).toBe("~9 credits"));
    changeParameter("fx", "upscaleScale", "2");
    await vi.waitFor(() => expect(q('[data-testid="ai-cost"]')!.textContent).toBe("~5 credits"));
    const generate = q<HTMLButtonElement>('[data-testid="ai-generate"]')!;
    generate.click();
    generate.click();
    const layer = () => services.editor.document.items[1] as EffectItem;
    await vi.waitFor(() => expect(layer().parameters.assetId).toBe("asset-1"));
    await settle();
    const jobs = backend.callsOf("ai_credit_request").filter((c) => req(c).path === "/v1/ai/jobs" && req(c).method === "POST");
    const quote = backend.callsOf("ai_credit_request").find((c) => req(c).path === "/v1/ai/quotes")!;
    expect([jobs.length, backend.callsOf("ai_credit_upload_source").length]).toEqual([1, 1]);
    expect(req(quote).body!.input).toEqual({ operation: "image_upscale", modelId: "up:one", prompt: "", scale: "2", inputAssetId: "in-1" });
    expect([layer().parameters.costEstimate, typeof layer().parameters.lastCacheKey, q(".ai-edit-panel .badge")!.textContent]).toEqual([0, "string", "800×400"]);
    expect(q('[data-testid="ai-stale"]')).toBeNull();
    changeParameter("blur", "radius", 5);
    await vi.waitFor(() => expect(q('[data-testid="ai-stale"]')).not.toBeNull());
    services.editor.undo();
    await vi.waitFor(() => expect(q('[data-testid="ai-stale"]')).toBeNull());
  });
});

describe("an AI layer's prompt", () => {
  it("is saved once typing pauses, as one step, and at once on leaving the field or pressing Enter", async () => {
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { documentFromImage } = await import("../src/stores/document");
    const { findEffect } = await import("../src/effects/catalog");
    const { PropertiesPanel } = await import("../src/editor/panels");
    const item: EffectItem = { kind: "effect", id: "fx", name: "AI Edit", type: "ai_edit", enabled: true, order: 0, parameters: findEffect("ai_edit")!.defaults(), blendMode: "normal", opacity: 1 };
    services.editor.reset({ ...documentFromImage("/p.png", 40, 20), items: [item], selectedEffectIds: [item.id], selectedEffectId: item.id });
    const draw = () => render(h(PropertiesPanel, { document: services.editor.document }), document.getElementById("root")!);
    services.editor.$document.subscribe(draw);
    const field = () => document.querySelector<HTMLTextAreaElement>('textarea[data-param="prompt"]')!;
    const prompt = () => (services.editor.document.items[0] as EffectItem).parameters.prompt;
    const type = (text: string) => {
      field().value = text;
      field().dispatchEvent(new Event("input"));
    };
    await vi.waitFor(() => expect(field()).not.toBeNull());
    const steps = services.editor.history.undoStack.length;
    type("s");
    type("sky");
    expect([prompt(), field().value]).toEqual(["", "sky"]);
    await vi.waitFor(() => expect(prompt()).toBe("sky"));
    expect(services.editor.history.undoStack.length).toBe(steps + 1);
    type("sky blue");
    field().dispatchEvent(new Event("blur"));
    expect(prompt()).toBe("sky blue");
    // Enter submits: the text is saved at once (and the layer asked to generate; signed out, nothing runs).
    type("sea");
    field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect([prompt(), field().value]).toEqual(["sea", "sea"]);
  });
});
