// The support report: its first draft, the checks with their limits, the report text, and sending
// it, where an uncertain delivery keeps the same request for "Retry send" until the draft changes.
import { describe, expect, it, vi } from "vitest";
import { draftProblem, newDraft, reportText, SupportStore } from "../src/help/support";

const ok = { subject: "Crash on export", message: "It stops.", replyEmail: "ana@example.com" };

describe("a support draft", () => {
  it("starts as a bug report with the steps, the app and the error", () => {
    const d = newDraft({ error: { title: "Render failed", severity: "error", occurredAt: "2026-12-20T10:00:00Z", detail: "GPU lost" }, kind: "question", version: "1.2.3", platform: "Linux", uuid: () => "r1" });
    expect(d).toEqual({
      requestId: "r1", kind: "bug", subject: "Render failed", replyEmail: "", attachments: { project: false, logs: true, media: false },
      message: "Steps to reproduce:\n\nExpected behavior:\n\nActual behavior:\nApp: quorvane 1.2.3\nOperating system: Linux\n\nError: Render failed\nSeverity: error\nOccurred: 2026-12-20T10:00:00Z\nGPU lost",
    });
    expect(newDraft({ kind: "feature", version: "1", platform: "Linux", uuid: () => "r2" }).message).toBe("\n\nApp: quorvane 1\nOperating system: Linux");
    expect(reportText({ ...d, kind: "feature", subject: "S", message: "M" })).toBe("[quorvane Feature request] S\n\nM\n\nReport reference: r1");
  });

  it.each([
    [{ subject: "x" }, "Enter a subject with at least 2 characters."],
    [{ subject: "two\nlines" }, "Keep the subject on one line without control characters."],
    [{ subject: "é".repeat(201) }, "Keep the subject within 200 characters."],
    [{ message: "m".repeat(30000) }, null],
    [{ message: "m".repeat(30001) }, "Keep the message within 30,000 characters."],
    [{ message: "tab\tand\r\nlines" }, null],
    [{ message: "bell\u0007" }, "Remove control characters from the message."],
    [{ replyEmail: `${"a".repeat(243)}@example.com` }, "Enter a valid reply email address."],
    [{ replyEmail: `${"a".repeat(242)}@example.com` }, null],
    [{ replyEmail: "ana@localhost" }, "Enter a valid reply email address."],
  ])("checks %o", (change, problem) => {
    expect(draftProblem({ ...ok, ...change })).toBe(problem);
  });
});

function store(answer: () => Promise<unknown>, askPath: () => Promise<string | null> = async () => null) {
  let n = 0;
  const call = vi.fn(async (_command: string, _args?: Record<string, unknown>) => answer());
  const s = new SupportStore({ call: call as never, uuid: () => `r${++n}`, version: () => "1", platform: () => "Linux", accountEmail: () => null, project: async () => null, askPath });
  s.open("question");
  s.edit(ok);
  return { s, call };
}

describe("sending a report", () => {
  it("retries an uncertain delivery with the same request, and a changed draft is a new one", async () => {
    let first = true;
    const { s, call } = store(async () => {
      if (first) throw new Error("SUPPORT_DELIVERY_UNKNOWN:timed out");
      return { ticketNumber: 1042 };
    });
    const id = s.$state.get().draft!.requestId;
    await s.send();
    expect(s.$state.get().submissionError).toEqual({ deliveryUnknown: true, message: `Your report may already have been submitted. Keep this draft and choose Retry send to check the same request safely. If delivery stays uncertain, contact support@quorvane.app with the report reference. Report reference: ${id}.` });
    first = false;
    await s.send();
    expect(call.mock.calls.map(([, a]) => (a!.request as { requestId: string }).requestId)).toEqual([id, id]);
    expect(call.mock.calls[0]).toEqual(["submit_support_ticket", { request: { requestId: id, kind: "question", subject: "Crash on export", message: "It stops.", replyEmail: "ana@example.com" }, project: null, projectPath: null, selection: { project: false, logs: true, media: false } }]);
    expect(s.$state.get().receipt).toEqual({ ticketNumber: 1042 });
    s.newReport();
    s.edit({ subject: "Another one" });
    expect(s.$state.get().draft!.requestId).not.toBe(id);
  });

  it("keeps the draft on a failure, needs a project for its attachments, and holds a new request behind a draft", async () => {
    const { s, call } = store(async () => Promise.reject(new Error("SUPPORT_NETWORK:down")));
    await s.send();
    expect(s.$state.get().submissionError?.message).toBe("Could not send the report. SUPPORT_NETWORK:down Your draft is still here.");
    s.edit({ attachments: { project: true, logs: true, media: false } });
    await s.send();
    expect([s.$state.get().submissionError?.message, call.mock.calls.length]).toEqual(["Open a project to include its project or media.", 1]);
    s.open("bug");
    expect([s.$state.get().pendingDraft?.kind, s.$state.get().draft?.subject]).toEqual(["bug", "Crash on export"]);
    s.replaceDraft();
    expect([s.$state.get().pendingDraft, s.$state.get().draft?.kind, s.$state.get().draft?.subject]).toEqual([null, "bug", ""]);
  });
});

describe("saving support attachments", () => {
  it("saves only the latest log for diagnostic logs, ends quietly when cancelled, and needs an attachment", async () => {
    let path: string | null = null;
    const { s, call } = store(async () => ({ path: "/home/ana/quorvane-support.zip" }), async () => path);
    expect(await s.saveDiagnosticLogs()).toBeNull();
    expect(call).not.toHaveBeenCalled();
    path = "/home/ana/quorvane-support";
    expect(await s.saveDiagnosticLogs()).toEqual({ ok: true, text: "Diagnostic logs saved to /home/ana/quorvane-support.zip" });
    const [command, args] = call.mock.calls[0];
    expect([command, args!.path, args!.selection, args!.project]).toEqual(["save_support_bundle", "/home/ana/quorvane-support", { project: false, logs: true, media: false }, null]);
    expect(String(args!.report)).toMatch(/^\[quorvane Bug report\] Diagnostic logs\n\nSteps to reproduce:/);
    call.mockRejectedValueOnce(new Error("disk full"));
    expect(await s.saveDiagnosticLogs()).toEqual({ ok: false, text: "Could not save diagnostic logs: disk full" });
    await expect(s.saveBundle({ ...s.$state.get().draft!, attachments: { project: false, logs: false, media: false } })).rejects.toThrow("Select at least one attachment.");
  });
});

describe("the dialog's Save attachments", () => {
  it("saves the draft's choice and says where, shows its own refusals as they are, and words a failure", async () => {
    const { s, call } = store(async () => ({ path: "/home/ana/report.zip" }), async () => "/home/ana/report");
    const state = () => [s.$state.get().notice, s.$state.get().submissionError?.message ?? null];
    await s.saveAttachments();
    expect(state()).toEqual(["Support attachments saved to /home/ana/report.zip", null]);
    expect([call.mock.calls[0][0], call.mock.calls[0][1]!.report]).toEqual(["save_support_bundle", reportText(s.$state.get().draft!)]);
    s.edit({ attachments: { project: false, logs: true, media: true } });
    await s.saveAttachments();
    expect(state()).toEqual([null, "Open a project to include its project or media."]);
    s.edit({ attachments: { project: false, logs: true, media: false } });
    call.mockRejectedValueOnce("FILE_ACCESS_DENIED: outside the granted folders");
    await s.saveAttachments();
    expect(state()).toEqual([null, "Could not save the support attachments: FILE_ACCESS_DENIED: outside the granted folders"]);
    expect(s.$state.get().draft!.subject).toBe(ok.subject);
  });
});

describe("an error's Report this error", () => {
  it("opens a bug report prefilled from the error", async () => {
    vi.resetModules();
    const { installFakeBackend, settle } = await import("./fake_backend");
    installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
    const { h, render } = await import("preact");
    const { services } = await import("../src/services");
    const { raiseNotice } = await import("../src/notices");
    const { ErrorBanner } = await import("../src/editor/error_banner");
    render(h(ErrorBanner, {}), document.getElementById("root")!);
    raiseNotice({ severity: "error", title: "Render failed", detail: "GPU lost" });
    await settle();
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Report this error")!.click();
    const s = services.support.$state.get();
    expect([s.open, s.draft?.kind, s.draft?.subject]).toEqual([true, "bug", "Render failed"]);
    expect(s.draft?.message).toMatch(/\n\nError: Render failed\nSeverity: error\nOccurred: \d{4}-\d\d-\d\dT[^\n]+\nGPU lost$/);
  });
});
