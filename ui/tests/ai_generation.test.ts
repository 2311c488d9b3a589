// AI generation on the page: the model catalogue checked whole, the consent review shared per
// account, and the flow from quote to imported result with its refusals before any job exists.
import { describe, expect, it, vi } from "vitest";
import { readCatalog, estimateCredits } from "../src/settings/ai_catalog";
import { ACCESS_TEXT, ConsentGate, REVIEW_CANCELLED, TERMS_CHANGED_TEXT } from "../src/settings/ai_consent";
import { GenerationFlow } from "../src/settings/ai_generation";

const capabilities = { prompt: { required: true, minLength: 1, maxLength: 2000 }, negativePrompt: true, seed: true, generateAudio: false, aspectRatio: { values: ["1:1", "16:9"], default: "1:1", style: "ratio" }, duration: false, resolution: false, scale: false, guidanceScale: { min: 1, max: 20, default: 7, step: 0.5 } };
const dimensions = { minWidth: 256, maxWidth: 2048, minHeight: 256, maxHeight: 2048, stepSize: 64, minPixels: 65536, presets: [{ value: "1:1", label: "Square", width: 1024, height: 1024 }, { value: "16:9", label: "Wide", width: 1344, height: 768 }] };
const imageModel = { modelId: "img:one", operation: "image_generate", label: "One", description: "", displayOrder: 1, supported: true, available: true, maxImages: 4, creditPricing: { kind: "output_pixels", tiers: [{ maxPixels: 1048576, credits: 10 }, { maxPixels: 4194304, credits: 20 }] }, capabilities, dimensions };
const catalog = () => ({ schemaVersion: 1, catalogVersion: "c1", pricingVersion: "p1", available: true, defaults: { image_generate: "img:one" }, models: [structuredClone(imageModel)] });
type Cat = ReturnType<typeof catalog> & { models: Record<string, unknown>[] };

describe("the AI model catalogue", () => {
  it("reads a consistent catalogue and prices by output pixels", () => {
    const c = readCatalog(catalog());
    expect(c.defaults).toEqual({ image_generate: "img:one", image_edit: null, image_upscale: null, image_outpaint: null, video_generate: null });
    expect([1024 * 1024, 1344 * 768, 5e6].map((pixels) => estimateCredits(c.models[0], { pixels }))).toEqual([10, 10, null]);
  });

  it.each<[string, (c: Cat) => void]>([
    ["101 models", (c) => (c.models = Array.from({ length: 101 }, (_, i) => ({ ...imageModel, modelId: `m${i}` })))],
    ["a default naming an unavailable model", (c) => (c.models[0].available = false)],
    ["an available model in an unavailable catalogue", (c) => (c.available = false)],
    ["an available model that is unsupported", (c) => (c.defaults = {} as never, c.models[0].supported = false)],
    ["tiers whose pixels do not increase", (c) => ((c.models[0].creditPricing as { tiers: unknown[] }).tiers = [{ maxPixels: 10, credits: 1 }, { maxPixels: 10, credits: 2 }])],
    ["tiers whose credits fall", (c) => ((c.models[0].creditPricing as { tiers: unknown[] }).tiers = [{ maxPixels: 10, credits: 2 }, { maxPixels: 20, credits: 1 }])],
    ["an aspect value without a preset", (c) => (c.models[0].capabilities = { ...capabilities, aspectRatio: { ...capabilities.aspectRatio, values: ["1:1", "4:3"] } })],
    ["a preset off the size step", (c) => ((c.models[0].dimensions as typeof dimensions).presets[0].width = 1000)],
    ["a range whose default lies outside it", (c) => (c.models[0].capabilities = { ...capabilities, guidanceScale: { min: 1, max: 20, default: 30, step: 1 } })],
    ["a required prompt of no length", (c) => (c.models[0].capabilities = { ...capabilities, prompt: { required: true, minLength: 0, maxLength: 10 } })],
    ["two models with one id", (c) => c.models.push({ ...imageModel })],
    ["a control character in a label", (c) => (c.models[0].label = "One\u0007")],
    ["another schema version", (c) => ((c as { schemaVersion: number }).schemaVersion = 2)],
  ])("rejects %s whole", (_, breach) => {
    const c = catalog() as Cat;
    breach(c);
    expect(() => readCatalog(c)).toThrow(/^AI_CREDITS_INVALID_CATALOG$/);
  });
});

const consent = (over: Record<string, unknown> = {}) => ({
  accountId: "acct-ana", legalVersion: "2026-11-01", accepted: true, adultAttested: true, acceptedAt: 1700000000,
  documents: { terms: "https://quorvane.app/terms/", privacy: "https://quorvane.app/privacy/", eula: "https://quorvane.app/eula/" }, ...over,
});

// A fake service: answers by "METHOD path", each a value or a function of the body; every call recorded.
function service(answers: Record<string, unknown>) {
  const calls: [string, unknown][] = [];
  const request = vi.fn(async (method: string, path: string, _account: string, body?: unknown) => {
    const key = `${method} ${path}`;
    calls.push([key, body ?? null]);
    const a = answers[key];
    if (a === undefined) throw new Error(`AI_CREDITS_NOT_FOUND:${key}`);
    const v = typeof a === "function" ? (a as (b: unknown) => unknown)(body) : a;
    if (v instanceof Error) throw v;
    return structuredClone(v);
  });
  return { calls, request };
}

function flowWith(answers: Record<string, unknown>, over: { account?: () => string | null; now?: () => number } = {}) {
  const s = service({ "GET /v1/ai/consent": consent(), "GET /v1/ai/wallet": { availableCredits: 500, reservedCredits: 0 }, ...answers });
  const account = over.account ?? (() => "acct-ana");
  const gate = new ConsentGate(s.request, account);
  const storage = new Map<string, string>();
  const call = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    s.calls.push([command, args ?? null]);
    return command === "ai_credit_import_asset" ? { assetId: "local-1", filename: "quorvane-ai-a1.png", width: 1024, height: 1024, mime: "image/png" } : { inputAssetId: "in-1" };
  });
  const sleeps: number[] = [];
  const flow = new GenerationFlow({
    request: s.request, call: call as never, account, gate,
    catalog: async () => readCatalog(catalog()), reloadCredits: async () => undefined,
    sleep: async (ms) => void sleeps.push(ms), now: over.now ?? (() => 1_000_000), uuid: () => "key-1", random: () => 0.5,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
  });
  return { ...s, gate, flow, storage, sleeps };
}

const input = { operation: "image_generate", modelId: "img:one", prompt: "a red fox", width: 1024, height: 1024, numImages: 1 };
const quote = (credits: number, expiresAt = 2000) => ({ quoteId: "q1", credits, expiresAt });
const polled = (statuses: string[], last: Record<string, unknown> = {}) => {
  let n = 0;
  return () => ({ jobId: "j1", modelId: "img:one", status: statuses[Math.min(n++, statuses.length - 1)], chargedCredits: 10, assets: [{ assetId: "a1", mimeType: "image/png" }], ...last });
};

describe("a generation", () => {
  it("quotes, creates the job with a request key kept per quote, polls to success and imports the image", async () => {
    const f = flowWith({ "POST /v1/ai/quotes": quote(10), "POST /v1/ai/jobs": { jobId: "j1", status: "queued" }, "GET /v1/ai/jobs/j1": polled(["running", "succeeded"]) });
    const result = await f.flow.run({ input, requestId: 1, creditCap: 10 });
    expect(result).toEqual({ kind: "image", assetId: "local-1", filename: "quorvane-ai-a1.png", width: 1024, height: 1024, mime: "image/png", seed: 2, costEstimate: 0, creditsCharged: 10 });
    expect(f.calls.map(([k]) => k)).toEqual(["GET /v1/ai/consent", "POST /v1/ai/quotes", "GET /v1/ai/wallet", "POST /v1/ai/jobs", "GET /v1/ai/jobs/j1", "GET /v1/ai/jobs/j1", "ai_credit_import_asset"]);
    expect(f.calls[1][1]).toEqual({ input: { ...input, seed: 2 } });
    expect(f.calls[3][1]).toEqual({ quoteId: "q1", requestKey: "key-1", maxCredits: 10 });
    expect(f.sleeps).toEqual([2000, 2000]);
    expect(f.storage.get("quorvane-ai-job:q1")).toBe("key-1");
    expect(f.flow.isRunning(1)).toBe(false);
  });

  it.each([
    ["a cap of 0", { creditCap: 0 }, {}, "AI_CREDITS_ESTIMATE_UNAVAILABLE"],
    ["a quote above the cap", { creditCap: 100 }, { "POST /v1/ai/quotes": quote(120) }, "AI_CREDITS_PRICE_CHANGED"],
    ["too few credits", { creditCap: 100 }, { "POST /v1/ai/quotes": quote(20), "GET /v1/ai/wallet": { availableCredits: 5, reservedCredits: 0 } }, "AI_CREDITS_INSUFFICIENT_CREDITS"],
    ["paused spending", { creditCap: 100 }, { "POST /v1/ai/quotes": quote(20), "GET /v1/ai/wallet": { availableCredits: 500, reservedCredits: 0, suspendedReason: "review" } }, "AI_CREDITS_WALLET_SUSPENDED"],
    ["an expired quote", { creditCap: 100 }, { "POST /v1/ai/quotes": quote(20, 999) }, "AI_CREDITS_QUOTE_EXPIRED"],
    ["a model not in the catalogue", { creditCap: 100, input: { ...input, modelId: "img:gone" } }, {}, "AI_CREDITS_CATALOG_UNAVAILABLE"],
  ])("refuses %s before any job exists", async (_, over, answers, code) => {
    const f = flowWith(answers);
    await expect(f.flow.run({ input, requestId: 1, ...over })).rejects.toThrow(new RegExp(`^${code}$`));
    expect(f.calls.some(([k]) => k === "POST /v1/ai/jobs")).toBe(false);
  });

  it.each([
    ["a failed job by its code", polled(["failed"], { errorCode: "SAFETY_BLOCKED" }), "AI_CREDITS_SAFETY_BLOCKED"],
    ["a cancelled job", polled(["cancelled"]), "GENAI_CANCELLED:Request cancelled"],
    ["a success without assets", polled(["succeeded"], { assets: [] }), "AI_CREDITS_INVALID_RESULT"],
  ])("ends %s", async (_, job, failure) => {
    const f = flowWith({ "POST /v1/ai/quotes": quote(10), "POST /v1/ai/jobs": { jobId: "j1", status: "queued" }, "GET /v1/ai/jobs/j1": job });
    await expect(f.flow.run({ input, requestId: 1, creditCap: 10 })).rejects.toThrow(failure);
  });

  it("gives up on a job that does not finish within 900 s, and a context change stops the next step", async () => {
    let t = 1_000_000;
    const f = flowWith({ "POST /v1/ai/quotes": quote(10), "POST /v1/ai/jobs": { jobId: "j1", status: "queued" }, "GET /v1/ai/jobs/j1": () => ((t += 2000), { jobId: "j1", status: "running", assets: [] }) }, { now: () => t });
    await expect(f.flow.run({ input, requestId: 1, creditCap: 10 })).rejects.toThrow("AI_CREDITS_OUTCOME_UNKNOWN");
    expect(f.sleeps.length).toBe(450);
    let changed = false;
    const g = flowWith({ "POST /v1/ai/quotes": () => ((changed = true), quote(10)) });
    await expect(g.flow.run({ input, requestId: 2, creditCap: 10, contextChanged: () => changed })).rejects.toThrow("AI_CREDITS_CONTEXT_CHANGED");
    expect(g.calls.map(([k]) => k)).not.toContain("GET /v1/ai/wallet");
  });
});

describe("the consent review", () => {
  it("asks once for two generations, posts the status's version and opens for both", async () => {
    const f = flowWith({
      "GET /v1/ai/consent": consent({ accepted: false, adultAttested: false, acceptedAt: null }),
      "POST /v1/ai/consent": consent(),
      "POST /v1/ai/quotes": quote(10),
      "POST /v1/ai/jobs": { jobId: "j1", status: "succeeded", chargedCredits: 10, assets: [{ assetId: "a1", mimeType: "image/png" }] },
    });
    const both = [f.flow.run({ input, requestId: 1, creditCap: 10 }), f.flow.run({ input, requestId: 2, creditCap: 10 })];
    await vi.waitFor(() => expect(f.gate.$review.get()?.status?.legalVersion).toBe("2026-11-01"));
    await f.gate.agree();
    await Promise.all(both);
    expect(f.calls.filter(([k]) => k.endsWith("/consent"))).toEqual([["GET /v1/ai/consent", null], ["POST /v1/ai/consent", { legalVersion: "2026-11-01", acceptedTerms: true, adultAttestation: true }]]);
    expect(f.gate.$review.get()).toBeNull();
  });

  it("keeps the dialog open for an answer of another version and cancels the waiting generation", async () => {
    const f = flowWith({ "GET /v1/ai/consent": consent({ accepted: false, adultAttested: false, acceptedAt: null }), "POST /v1/ai/consent": consent({ legalVersion: "2026-12-01" }) });
    const run = f.flow.run({ input, requestId: 1, creditCap: 10 });
    await vi.waitFor(() => expect(f.gate.$review.get()?.status).not.toBeNull());
    await f.gate.agree();
    expect(f.gate.$review.get()?.error).toBe(TERMS_CHANGED_TEXT);
    await f.flow.cancel(1);
    await expect(run).rejects.toThrow(REVIEW_CANCELLED);
    expect(f.gate.$review.get()).toBeNull();
  });

  it("refuses a status for another account or off-site documents, and offers Try again", async () => {
    for (const status of [consent({ accountId: "acct-bo" }), consent({ documents: { terms: "https://evil.example/terms/", privacy: "x", eula: "y" } }), new Error("AI_CREDITS_NETWORK:down")]) {
      const f = flowWith({ "GET /v1/ai/consent": status });
      const run = f.flow.run({ input, requestId: 1, creditCap: 10 });
      await vi.waitFor(() => expect(f.gate.$review.get()).toMatchObject({ status: null, error: ACCESS_TEXT }));
      f.gate.cancel();
      await expect(run).rejects.toThrow(REVIEW_CANCELLED);
    }
  });

  it("fails a review when another account signs in", async () => {
    let who = "acct-ana";
    const f = flowWith({ "GET /v1/ai/consent": consent({ accepted: false, adultAttested: false, acceptedAt: null }) }, { account: () => who });
    const run = f.flow.run({ input, requestId: 1, creditCap: 10 });
    await vi.waitFor(() => expect(f.gate.$review.get()?.status).not.toBeNull());
    who = "acct-bo";
    f.gate.accountChanged();
    await expect(run).rejects.toThrow("AI_CREDITS_ACCOUNT_CHANGED");
  });
});

describe("importing a finished job from the activity", () => {
  it("adds the image or the embedded video on top as one step, and leaves a changed project alone", async () => {
    const { atom } = await import("nanostores");
    const { DocumentEditor } = await import("../src/document/editor");
    const { EMPTY_DOCUMENT, documentFromImage } = await import("../src/stores/document");
    const { importJobResult } = await import("../src/settings/ai_import");
    const editor = new DocumentEditor(atom(EMPTY_DOCUMENT));
    editor.reset(EMPTY_DOCUMENT);
    const job = (mimeType: string) => ({ jobId: "j1", modelId: "m", status: "succeeded" as const, errorCode: null, chargedCredits: 10, reservedCredits: 0, createdAt: "", assets: [{ assetId: "a1", mimeType }] });
    const call = vi.fn(async (command: string, _args?: unknown): Promise<unknown> =>
      command === "ai_credit_import_video"
        ? { videoId: "v1", videoPath: "/private/v1.mp4", filename: "v1.mp4", mime: "video/mp4", metadata: { width: 640, height: 360 } }
        : { assetId: "asset-1", filename: "a1.png", width: 64, height: 48, mime: "image/png" });
    expect(await importJobResult(editor, job("image/png"), "acct-ana", call as never)).toBe("Open a project to import this result.");
    expect(call).not.toHaveBeenCalled();
    editor.reset(documentFromImage("/p.png", 40, 20));
    expect(await importJobResult(editor, job("image/png"), "acct-ana", call as never, () => "L1")).toBe("AI result imported.");
    expect(await importJobResult(editor, job("video/mp4"), "acct-ana", call as never, () => "L2")).toBe("AI result imported.");
    expect(editor.document.items.map((i) => (i.kind === "effect" ? [i.id, i.type, i.parameters.assetId ?? i.parameters.videoId, i.parameters.generatedVideoEmbedded ?? null] : null))).toEqual([
      ["L1", "image", "asset-1", null],
      ["L2", "image", "v1", true],
    ]);
    expect(call.mock.calls.map(([c, a]) => [c, a])).toEqual([
      ["ai_credit_import_asset", { assetId: "a1", expectedAccountId: "acct-ana" }],
      ["ai_credit_import_video", { assetId: "a1", expectedAccountId: "acct-ana" }],
    ]);
    call.mockImplementationOnce(async () => (editor.reset(documentFromImage("/other.png", 8, 8)), { assetId: "asset-2", width: 1, height: 1 }));
    expect(await importJobResult(editor, job("image/png"), "acct-ana", call as never)).toBe("The project changed. Import this result again.");
    expect(editor.document.items).toEqual([]);
    call.mockRejectedValueOnce(new Error("AI_CREDITS_ASSET_EXPIRED"));
    expect(await importJobResult(editor, job("image/png"), "acct-ana", call as never)).toBe("This AI result has expired and can no longer be imported.");
  });
});
