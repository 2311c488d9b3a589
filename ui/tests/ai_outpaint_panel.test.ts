// The AI Outpaint panel: growth checks before Generate, the output size of a size mode, and a
// generation sending the paddings of the layer's input and storing the result's geometry, then
// "STALE" once the prompt changes.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { findItem, type EffectItem, type Items } from "../src/document/tree";
import { aiRequest, freshPanelPage, serveAiRequests, signInTestAccount, oneJobAnswers } from "./ai_panel_fixture";
import { settle, type FakeBackend } from "./fake_backend";

const outpaint = {
  modelId: "out:one", operation: "image_outpaint", label: "Out", description: "Wider", displayOrder: 1, supported: true, available: true, maxImages: 1,
  creditPricing: { kind: "fixed", credits: 8 },
  capabilities: { prompt: { required: true, minLength: 1, maxLength: 500 }, negativePrompt: false, seed: false, generateAudio: false, aspectRatio: false, duration: false, resolution: false, scale: false },
};
const catalogJson = { schemaVersion: 1, catalogVersion: "c1", pricingVersion: "p1", available: true, defaults: { image_outpaint: "out:one" }, models: [outpaint] };

let backend: FakeBackend;
beforeEach(() => {
  backend = freshPanelPage({ width: 1000, height: 1000 });
});

// The fake service answering one outpaint job, and the panel shown for the layer "fx" in `items`.
async function openOutpaint(items: (layer: EffectItem) => Items, size: { width: number; height: number }, imported: { width: number; height: number }) {
  const { h, render } = await import("preact");
  const { services } = await import("../src/services");
  const { documentFromImage } = await import("../src/stores/document");
  const { findEffect } = await import("../src/effects/catalog");
  const { PropertiesPanel } = await import("../src/editor/panels");
  serveAiRequests(backend, {
    ...oneJobAnswers(catalogJson, 8),
  });
  backend.on("ai_credit_upload_source", () => ({ inputAssetId: "in-1" }));
  backend.on("ai_credit_import_asset", () => ({ assetId: "asset-1", filename: "quorvane-ai-a1.png", ...imported, mime: "image/png" }));
  signInTestAccount(services);
  const item: EffectItem = { kind: "effect", id: "fx", name: "AI Outpaint", type: "ai_outpaint", enabled: true, order: 0, parameters: { ...findEffect("ai_outpaint")!.defaults() }, blendMode: "normal", opacity: 1 };
  services.editor.reset({ ...documentFromImage("/p.png", size.width, size.height), items: items(item), selectedEffectIds: [item.id], selectedEffectId: item.id });
  services.editor.$document.subscribe(() => render(h(PropertiesPanel, { document: services.editor.document }), document.getElementById("root")!));
  return services;
}

const q = <T extends Element = HTMLElement>(s: string) => document.querySelector<T>(s);
const generate = () => q<HTMLButtonElement>('[data-testid="ai-generate"]')!;
const quoteInput = () => aiRequest(backend.callsOf("ai_credit_request").find((c) => aiRequest(c).path === "/v1/ai/quotes")!).body!.input!;
const paramsOf = (services: Awaited<ReturnType<typeof openOutpaint>>) => (findItem(services.editor.document.items, "fx") as EffectItem).parameters;

describe("the AI Outpaint panel", () => {
  it("asks for growth, shows the target, and generates with the paddings of the input", async () => {
    const services = await openOutpaint((item) => [item], { width: 1000, height: 1000 }, { width: 1778, height: 1000 });
    const { changeParameter } = await import("../src/document_actions");
    await vi.waitFor(() => expect(q('[data-testid="ai-cost"]')!.textContent).toBe("~8 credits"));
    expect(generate().title).toBe("Type a prompt — this model requires one.");
    changeParameter("fx", "prompt", "meadow");
    await vi.waitFor(() => expect(generate().title).toBe("Set padding > 0 on at least one side."));
    const size = q<HTMLSelectElement>('[data-testid="ai-size"]')!;
    size.value = "aspect";
    size.dispatchEvent(new Event("change"));
    await vi.waitFor(() => expect(q('[data-testid="ai-outpaint-target"]')!.textContent).toBe("Target: 1778 × 1000px"));
    expect([generate().disabled, services.editor.document.items[0].kind === "effect" && (services.editor.document.items[0] as EffectItem).parameters.targetAspectPreset]).toEqual([false, "16:9"]);
    generate().click();
    const layer = () => (services.editor.document.items[0] as EffectItem).parameters;
    await vi.waitFor(() => expect(layer().assetId).toBe("asset-1"));
    await settle();
    const input = quoteInput();
    expect([input.operation, input.paddingTop, input.paddingBottom, input.inputAssetId]).toEqual(["image_outpaint", 0, 0, "in-1"]);
    expect([input.paddingLeft, input.paddingRight].map((v) => Number((v as number).toFixed(3)))).toEqual([0.389, 0.389]);
    expect([layer().outpaintSourceWidth, layer().outpaintOffsetX, layer().outpaintOffsetY, (layer().generationHistory as unknown[]).length]).toEqual([1000, 389, 0, 1]);
    expect(q('[data-testid="ai-stale"]')).toBeNull();
    changeParameter("fx", "prompt", "meadow at dusk");
    await vi.waitFor(() => expect(q('[data-testid="ai-stale"]')).not.toBeNull());
    // Choosing the entry in the history brings back its prompt with its picture, so it is current
    // again, placed by its own geometry (made without a crop: no canvas offset of another result).
    changeParameter("fx", "outpaintCanvasOffsetX", 40);
    backend.on("get_asset_thumbnail", () => "iVBORw0KGgo=");
    q<HTMLButtonElement>('[data-testid="ai-history-open"]')!.click();
    await vi.waitFor(() => expect(q('[data-testid="ai-history-entry"]')).not.toBeNull());
    q<HTMLElement>('[data-testid="ai-history-entry"]')!.click();
    await vi.waitFor(() => expect(layer().prompt).toBe("meadow"));
    expect([layer().outpaintOffsetX, layer().outpaintCanvasOffsetX, q('[data-testid="ai-stale"]')]).toEqual([389, undefined, null]);
  });

  it("inside a self-contained group, grows the group's visible pixels and keeps where they sit", async () => {
    const group = (item: EffectItem): Items => [{ kind: "group", id: "g", name: "G", enabled: true, order: 0, blendMode: "normal", opacity: 1, collapsed: false, selfContained: true, resolutionSource: "auto", children: [item] }];
    const services = await openOutpaint(group, { width: 200, height: 100 }, { width: 200, height: 100 });
    const { changeParameter } = await import("../src/document_actions");
    // The group renders 200×100 with its visible pixels at x 20–119, y 10–59.
    const pixels = new Uint8ClampedArray(200 * 100 * 4);
    for (let y = 10; y < 60; y++) for (let x = 20; x < 120; x++) pixels[(y * 200 + x) * 4 + 3] = 255;
    const rendered = vi.spyOn(services.render, "renderFrameFor").mockResolvedValue({ width: 200, height: 100, pixels } as never);
    changeParameter("fx", "prompt", "meadow");
    changeParameter("fx", "sizeMode", "resolution");
    changeParameter("fx", "targetWidth", 200);
    changeParameter("fx", "targetHeight", 100);
    // The target is the canvas size, so only the crop makes room to grow.
    await vi.waitFor(() => expect(generate().disabled).toBe(false));
    generate().click();
    await vi.waitFor(() => expect(paramsOf(services).assetId).toBe("asset-1"));
    const stack = rendered.mock.calls[0][0] as unknown as { renderLocalOutput: boolean; children: { id: string }[] }[];
    expect(stack.map((g) => [g.renderLocalOutput, g.children[0].id])).toEqual([[true, "g"]]);
    const input = quoteInput();
    expect([input.paddingTop, input.paddingRight, input.paddingBottom, input.paddingLeft]).toEqual([0.5, 0.5, 0.5, 0.5]);
    const p = paramsOf(services);
    expect([p.outpaintSourceWidth, p.outpaintSourceHeight, p.outpaintOffsetX, p.outpaintOffsetY, p.outpaintCanvasOffsetX, p.outpaintCanvasOffsetY]).toEqual([100, 50, 50, 25, 20, 10]);
    // Nothing visible: the generation fails with its own text.
    rendered.mockResolvedValue({ width: 200, height: 100, pixels: new Uint8ClampedArray(200 * 100 * 4) } as never);
    const { $errors } = await import("../src/notices");
    generate().click();
    await vi.waitFor(() => expect($errors.get().map((n) => n.detail)).toContain("No visible upstream pixels to outpaint."));
  });
});
