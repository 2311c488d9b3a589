// The AI service as the AI panels' tests meet it: answers by method and path, the test account's
// consent on record, and that account signed in.
import { vi } from "vitest";
import { installFakeBackend, type FakeBackend } from "./fake_backend";

export interface AiRequest {
  method: string;
  path: string;
  body: { input?: Record<string, unknown> } | null;
}

export const aiRequest = (c: { body: unknown }) => c.body as AiRequest;

export const CONSENTED = {
  accountId: "acct-1", legalVersion: "2026-11-01", accepted: true, adultAttested: true, acceptedAt: 1,
  documents: { terms: "https://quorvane.app/terms/", privacy: "https://quorvane.app/privacy/", eula: "https://quorvane.app/eula/" },
};

// A signed-in account with consent and 100 credits, whose one job costs `credits` and succeeds
// with the asset "a1".
export function oneJobAnswers(catalog: unknown, credits: number): Record<string, unknown> {
  return {
    "GET /v1/ai/catalog": catalog,
    "GET /v1/ai/wallet": { availableCredits: 100, reservedCredits: 0 },
    "GET /v1/ai/jobs": { jobs: [] },
    "GET /v1/ai/consent": CONSENTED,
    "POST /v1/ai/quotes": { quoteId: "q1", credits, expiresAt: 4e9 },
    "POST /v1/ai/jobs": { jobId: "j1", status: "succeeded", chargedCredits: credits, assets: [{ assetId: "a1", mimeType: "image/png" }] },
  };
}

export function serveAiRequests(backend: FakeBackend, answers: Record<string, unknown>): void {
  backend.on("ai_credit_request", (c) => answers[`${aiRequest(c).method} ${aiRequest(c).path}`] ?? null);
}

export function signInTestAccount(services: typeof import("../src/services").services): void {
  services.auth.$state.set({ ...services.auth.$state.get(), session: { status: "signed_in", provider: "quorvane", account: { id: "acct-1", email: "a@example.com", displayName: "A" }, signedInAt: "t" } });
}

// A fresh page for each case: modules reloaded, the fake backend installed, the console quiet, an
// empty root. With `input`, the page's render of the layer's input (which needs the webview's
// canvas) answers a picture of that size.
export function freshPanelPage(input?: { width: number; height: number }): FakeBackend {
  vi.resetModules();
  const backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
  if (input) vi.doMock("../src/editor/smart_select_session", async (actual) => ({ ...(await actual<object>()), renderInputPng: async () => ({ png: "iVBORw0KGgo=", ...input }), encodePng: () => "iVBORw0KGgo=" }));
  return backend;
}
