// The failure notice of the AI panels: cancellations stay silent, service codes read as the
// service's words, other texts as the panel's failure with inline image data elided and cut.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend } from "./fake_backend";

beforeEach(() => {
  vi.resetModules();
  installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe("an AI generation's failure", () => {
  it("is raised by kind and scope, data addresses elided and the text cut to 600", async () => {
    const { $errors } = await import("../src/notices");
    const { reportGenerationFailure } = await import("../src/editor/ai_runs");
    const { aiFailureMessage } = await import("../src/settings/ai_credits");
    const edit = { scope: "ai-edit-generate", title: "AI Edit generation failed", target: "quorvane::ui::ai-edit" };
    const outpaint = { scope: "ai-outpaint-generate", title: "AI Outpaint generation failed", target: "quorvane::ui::ai-outpaint", fatal: true };
    reportGenerationFailure("GENAI_CANCELLED: by the user", "m", edit);
    expect($errors.get()).toHaveLength(0);
    reportGenerationFailure(`decoder said data:image/png;base64,${"A".repeat(50)}== then ${"x".repeat(700)}`, "m", edit);
    reportGenerationFailure("AI_CREDITS_RATE_LIMITED", "m", outpaint);
    const unknown = $errors.get().find((e) => e.severity === "error")!;
    const managed = $errors.get().find((e) => e.severity === "fatal")!;
    expect(unknown).toMatchObject({ severity: "error", title: "AI Edit generation failed", remediation: "An unexpected error occurred. Please try again." });
    expect([unknown.detail!.startsWith("decoder said [image data elided] then x"), unknown.detail!.length, unknown.dedupeKey!.startsWith("genai::ai-edit-generate::unknown::decoder")]).toEqual([true, 600, true]);
    expect(managed).toMatchObject({ severity: "fatal", title: "quorvane AI", detail: aiFailureMessage("AI_CREDITS_RATE_LIMITED"), dedupeKey: "ai-outpaint-generate::managed::AI_CREDITS_RATE_LIMITED" });
  });
});
