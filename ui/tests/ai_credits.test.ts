// The AI credits in the settings: the wallet and jobs read from the proxy, the reload's
// single-flight and account rules with its failure texts, and the user words for AI failures.
import { describe, expect, it, vi } from "vitest";
import { AuthStore } from "../src/settings/account";
import { aiFailureMessage, CreditsStore, expiringLine, generationFailure, jobBadge, pausedNotice, readWallet, refreshFailureText } from "../src/settings/ai_credits";

const ana = { id: "acct-ana", email: "ana@example.com", displayName: "Ana" };
const bo = { id: "acct-bo", email: "bo@example.com", displayName: "Bo" };
const wallet = { availableCredits: 1250, reservedCredits: 40, expiringCredits: 1, nextExpiryAt: "2027-01-31T00:00:00Z", adjustmentDebtCredits: 0 };
const job = { jobId: "j1", modelId: "m1", status: "running", errorCode: null, chargedCredits: 0, reservedCredits: 12, createdAt: "2026-12-01T10:00:00Z", assets: [] };

function signedInAs(account: typeof ana | null) {
  const storage = new Map<string, string>();
  const auth = new AuthStore((async () => null) as never, { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) }, async () => undefined, false);
  const as = (a: typeof ana | null) =>
    auth.$state.set({ ...auth.$state.get(), session: a ? { status: "signed_in", provider: "quorvane", account: a, signedInAt: "t" } : { status: "signed_out" } });
  as(account);
  return { auth, as };
}

describe("the credits store", () => {
  it("reloads wallet, jobs and models together through the proxy for the signed-in account, one load at a time", async () => {
    const { auth } = signedInAs(ana);
    const catalog = { schemaVersion: 1, catalogVersion: "c", pricingVersion: "p", available: false, defaults: {}, models: [] };
    const call = vi.fn(async (_c: string, args: { path: string }) => (args.path === "/v1/ai/wallet" ? wallet : args.path === "/v1/ai/catalog" ? catalog : { jobs: [job, { jobId: "bad" }] }));
    let now = 0;
    const credits = new CreditsStore(auth, call as never, () => now);
    await Promise.all([credits.reload(), credits.reload()]);
    expect(call.mock.calls.map(([c, a]) => [c, a])).toEqual([
      ["ai_credit_request", { method: "GET", path: "/v1/ai/wallet", body: null, expectedAccountId: "acct-ana" }],
      ["ai_credit_request", { method: "GET", path: "/v1/ai/jobs", body: null, expectedAccountId: "acct-ana" }],
      ["ai_credit_request", { method: "GET", path: "/v1/ai/catalog", body: null, expectedAccountId: "acct-ana" }],
    ]);
    expect(credits.$state.get()).toMatchObject({ accountId: "acct-ana", busy: false, error: null, wallet: { availableCredits: 1250, suspendedReason: null }, jobs: [{ jobId: "j1", status: "running" }], catalog: { available: false } });
    // The models are reused for a minute, then asked for again.
    now = 59_999;
    await credits.reload();
    now = 60_000;
    await credits.reload();
    expect(call.mock.calls.filter(([, a]) => a.path === "/v1/ai/catalog")).toHaveLength(2);
  });

  it("keeps the data it had and names the first failure", async () => {
    const { auth } = signedInAs(ana);
    let fail = false;
    const call = vi.fn(async (_c: string, args: { path: string }) => {
      if (fail) throw new Error(args.path.endsWith("wallet") ? "AI_CREDITS_NETWORK:timed out" : "AI_CREDITS_RATE_LIMITED:429");
      return args.path.endsWith("wallet") ? wallet : [job];
    });
    const credits = new CreditsStore(auth, call as never);
    await credits.reload();
    fail = true;
    await credits.reload();
    expect(credits.$state.get()).toMatchObject({ wallet: { availableCredits: 1250 }, jobs: [{ jobId: "j1" }], error: "Could not refresh your AI credit balance. Check your connection and select Refresh to try again." });
  });

  it("starts from nothing for another account and drops a load that finishes after the change", async () => {
    const { auth, as } = signedInAs(ana);
    let answer: (v: unknown) => void = () => {};
    const call = vi.fn((_c: string, args: { path: string }) => (args.path.endsWith("wallet") ? new Promise((done) => (answer = done)) : Promise.resolve([])));
    const credits = new CreditsStore(auth, call as never);
    const loading = credits.reload();
    as(bo);
    answer(wallet);
    await loading;
    expect(credits.$state.get()).toMatchObject({ accountId: "acct-bo", wallet: null, jobs: [], busy: false, error: null, catalog: null });
    as(null);
    await credits.reload();
    expect(call).toHaveBeenCalledTimes(3);
  });

  it("asks to cancel a job and says it may still finish", async () => {
    const { auth } = signedInAs(ana);
    const call = vi.fn(async () => []);
    const credits = new CreditsStore(auth, call as never);
    expect(await credits.cancelJob("job/1")).toBe("Cancellation requested. A job already generating may still finish and use credits.");
    expect(call).toHaveBeenCalledWith("ai_credit_request", { method: "POST", path: "/v1/ai/jobs/job%2F1/cancel", body: {}, expectedAccountId: "acct-ana" });
  });
});

describe("the wallet as the settings show it", () => {
  it("reads counts strictly and words the expiry and a paused wallet", () => {
    expect(readWallet({ ...wallet, availableCredits: -1 })).toBeNull();
    expect(readWallet({ ...wallet, reservedCredits: "4" })).toBeNull();
    const w = readWallet(wallet)!;
    expect(expiringLine(w, () => "Jan 31")).toBe("1 expires Jan 31");
    expect(expiringLine({ ...w, expiringCredits: 300 }, () => "Jan 31")).toBe("300 expire Jan 31");
    expect(expiringLine({ ...w, expiringCredits: 0 }, () => "Jan 31")).toBeNull();
    expect(pausedNotice(w)).toBeNull();
    expect(pausedNotice(readWallet({ ...wallet, suspendedReason: "adjustment", adjustmentDebtCredits: 25 })!)).toBe("A billing adjustment needs review. Contact support about your AI credits. Affected used credits: 25.");
    expect(pausedNotice(readWallet({ ...wallet, suspendedReason: "adjustment" })!)).toBe("A billing adjustment needs review. Contact support about your AI credits.");
  });

  it.each([
    ["queued", "Queued"], ["submitting", "Queued"], ["submission_unknown", "Confirming"], ["running", "Generating"],
    ["ingesting", "Saving"], ["succeeded", "Complete"], ["failed", "Failed"], ["cancelled", "Cancelled"],
  ] as const)("badges a %s job %s", (status, badge) => expect(jobBadge(status)).toBe(badge));
});

describe("AI failures in words", () => {
  it.each([
    ["AI_CREDITS_SERVICE_UNAVAILABLE:503", "quorvane AI is temporarily unavailable. Try again later."],
    ["AI_CREDITS_AI_CONSENT_REQUIRED:", "Review the current AI terms and confirm your eligibility, then try your action again."],
    ["AI_CREDITS_AI_RATE_LIMITED:429", "Too many AI requests. Wait a moment before trying again."],
    // The more particular "not found"s come first.
    ["AI_CREDITS_INPUT_ASSET_NOT_FOUND", "The source image is no longer available. Generate again from the intended layer."],
    ["AI_CREDITS_ASSET_NOT_FOUND", "This AI result is no longer available to import. Refresh AI activity."],
    ["AI_CREDITS_JOB_NOT_FOUND", "This AI job is no longer available. Refresh AI activity."],
    ["AI_CREDITS_NOT_FOUND", "The requested AI item is no longer available. Refresh AI activity."],
    ["AI_CREDITS_AI_AUTH_REQUIRED", "Sign in or refresh your account in Settings to use quorvane AI."],
    ["AI_CREDITS_INSUFFICIENT_CREDITS", "Not enough AI credits. Open Settings → Generative AI to add credits."],
    ["AI_CREDITS_PRICE_CHANGED", "Credit cost changed. Review the updated estimate and click Generate again."],
    ["AI_CREDITS_SOURCE_TOO_LARGE", "This input exceeds the model limits. Use a PNG up to 2048 × 2048 and 20 MB, or reduce the output size."],
    ["AI_CREDITS_HOSTED_AI_UNAVAILABLE", "quorvane AI is currently unavailable. Your prompt and settings have been kept."],
    ["AI_CREDITS_NETWORK:reset", "Could not reach quorvane AI. Check AI activity before submitting another generation."],
    ["AI_CREDITS_OUTCOME_UNKNOWN", "The job outcome is still being checked. Open AI activity before generating again."],
    ["AI_CREDITS_SOMETHING_NEW", "quorvane AI could not complete this request. Refresh AI activity for its current status."],
  ])("%s", (failure, message) => expect(aiFailureMessage(failure)).toBe(message));

  it("presents generation failures and refresh failures with what to do next", () => {
    expect(generationFailure("AI_CREDITS_WALLET_SUSPENDED")).toEqual({ message: "quorvane AI request could not complete.", remediation: "AI spending is paused while a billing adjustment is resolved. Contact support about your AI credits." });
    expect(generationFailure("GENAI_CANCELLED:AI review cancelled")).toEqual({ message: "AI review cancelled", remediation: "Request cancelled. Click Generate to try again." });
    expect(generationFailure("boom")).toEqual({ message: "boom", remediation: "An unexpected error occurred. Please try again." });
    expect(refreshFailureText("AI activity", "AI_CREDITS_AUTH_REQUIRED")).toBe("Could not refresh AI activity. Sign in or refresh your account in Settings to use quorvane AI.");
    expect(refreshFailureText("AI activity", "AI_CREDITS_INVALID_RESPONSE")).toBe("Could not refresh AI activity. Select Refresh to try again.");
  });
});
