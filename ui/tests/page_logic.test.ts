// Small pure parts of the page logic: platform tests, canvas fitting, the error list.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, settle, type FakeBackend } from "./fake_backend";

describe("platform", () => {
  afterEach(() => {
    delete (window as { __QV_OS__?: unknown }).__QV_OS__;
    vi.restoreAllMocks();
  });

  it.each([
    // shell's type, webview platform text, macOS, Windows, Linux, name
    ["linux", "MacIntel", false, false, true, "Linux"],
    ["Windows", "", false, true, false, "Windows"],
    ["macos", "Linux x86_64", true, false, false, "macOS"],
    [undefined, "Linux x86_64", false, false, true, "Linux"],
    [undefined, "MacIntel", true, false, false, "macOS"],
    [undefined, "Win32", false, true, false, "Windows"],
    [undefined, "", true, false, false, "Unknown"],
    ["", "", true, false, false, "Unknown"],
  ] as const)("type %s, platform %s", async (type, platform, mac, windows, linux, name) => {
    if (type !== undefined) window.__QV_OS__ = { type };
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    const p = await import("../src/platform");
    expect([p.isMacOS(), p.isWindows(), p.isLinux(), p.platformName()]).toEqual([mac, windows, linux, name]);
  });
});

describe("fitScale", () => {
  it.each([
    [1920, 1080, 1024, 600, 16, Math.min(992 / 1920, 568 / 1080)],
    [1920, 1080, 4000, 4000, 0, 4000 / 1920],
    [1080, 1920, 1000, 500, 10, 480 / 1920],
    [1920, 1080, 20, 20, 10, 0], // no room left
    [0, 1080, 800, 600, 0, 0],
  ])("%ix%i in %ix%i with margin %i", async (w, h, aw, ah, margin, expected) => {
    const { fitScale } = await import("../src/stores/document");
    expect(fitScale({ width: w, height: h }, aw, ah, margin)).toBeCloseTo(expected, 10);
  });
});

describe("error list", () => {
  let backend: FakeBackend;
  beforeEach(() => {
    vi.resetModules();
    backend = installFakeBackend();
    for (const level of ["info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("keeps errors newest first and replaces a held key in place, except a fatal entry", async () => {
    const n = await import("../src/notices");
    n.raiseNotice({ severity: "error", title: "A", dedupeKey: "k" });
    n.raiseNotice({ severity: "error", title: "B" });
    const idOfA = n.$errors.get()[1].id;
    n.raiseNotice({ severity: "error", title: "A again", dedupeKey: "k" });
    expect(n.$errors.get().map((e) => [e.title, e.id === idOfA])).toEqual([["B", false], ["A again", true]]);

    n.raiseNotice({ severity: "fatal", title: "F", dedupeKey: "f" });
    n.raiseNotice({ severity: "error", title: "F replaced?", dedupeKey: "f" });
    expect(n.$errors.get()[0].title).toBe("F");

    n.raiseNotice({ severity: "warning", title: "W" });
    n.raiseNotice({ severity: "success", title: "S" });
    expect(n.$errors.get()).toHaveLength(3); // toasts are not entries of the list

    n.dismissError(idOfA);
    expect(n.$errors.get().map((e) => e.title)).toEqual(["F", "B"]);
    n.dismissAllErrors();
    expect(n.$errors.get()).toEqual([]);
  });

  it("logs every notice at its level with its surface", async () => {
    const n = await import("../src/notices");
    n.raiseNotice({ severity: "fatal", title: "Render engine lost", detail: "device lost", fields: { gpu: "lavapipe" } });
    n.raiseNotice({ severity: "info", title: "Saved", target: "quorvane::ui::project" });
    await settle();
    const logged = backend.callsOf("log_from_frontend").map((c) => (c.body as { record: unknown }).record);
    expect(logged).toEqual([
      {
        level: "error",
        target: "quorvane::error",
        message: "device lost",
        fields: { gpu: "lavapipe", surface: "error-banner", severity: "fatal", title: "Render engine lost" },
      },
      {
        level: "info",
        target: "quorvane::ui::project",
        message: "Saved",
        fields: { surface: "toast", severity: "info", title: "Saved" },
      },
    ]);
  });

  it("writes an error report with the entry and the recent log", async () => {
    const n = await import("../src/notices");
    const { createLogger } = await import("../src/bridge");
    createLogger("quorvane::ui::test").info("before", { step: 1 });
    n.raiseNotice({ severity: "error", title: "Export failed", detail: "disk full", remediation: "Free space.",
      cause: { code: 28 } });
    const report = n.errorReport(n.$errors.get()[0]);
    const parts = report.split("\n\n");
    expect(parts[0]).toMatch(/^\[\d{4}-\d\d-\d\dT[\d:.]+Z\] ERROR: Export failed$/);
    expect(parts.slice(1, 4)).toEqual(["disk full", "Remediation: Free space.", 'Cause:\n{\n  "code": 28\n}']);
    expect(parts[4]).toMatch(/^Recent log \(last 2 records\):\n\[.*\] INFO quorvane::ui::test: before \{"step":1\}\n/);
  });
});
