// Small pure parts of the page logic: platform tests, canvas fitting, the error list and notifications.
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
    n.raiseNotice({ severity: "warning", title: "Low disk", actions: [{ label: "Open Settings", run: () => {} }] });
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
      {
        level: "warn",
        target: "quorvane::error",
        message: "Low disk",
        fields: { surface: "notification", has_actions: true, severity: "warning", title: "Low disk" },
      },
    ]);
  });

  it("keeps a warning or info with a detail or actions as a notification until it is closed or acted on", async () => {
    const n = await import("../src/notices");
    const ran: string[] = [];
    n.raiseNotice({ severity: "warning", title: "Plain" }); // a toast only
    n.raiseNotice({ severity: "success", title: "Done", detail: "all of it" }); // a toast only
    n.raiseNotice({ severity: "info", title: "Read me", detail: "details" });
    n.raiseNotice({ severity: "warning", title: "Full", dedupeKey: "full", actions: [{ label: "Open Settings", run: () => void ran.push("open") }] });
    n.raiseNotice({ severity: "warning", title: "Full again", dedupeKey: "full", actions: [{ label: "Open Settings", run: () => void ran.push("open again") }] });
    expect(n.$notifications.get().map((e) => e.title)).toEqual(["Full again", "Read me"]);
    expect(n.$errors.get()).toEqual([]);

    const [full, read] = n.$notifications.get();
    await n.runNotificationAction(full, full.actions![0]);
    expect(ran).toEqual(["open again"]);
    expect(n.$notifications.get().map((e) => e.title)).toEqual(["Read me"]);
    // A failing action is logged and still closes its notification.
    await n.runNotificationAction(read, { label: "Retry", run: () => Promise.reject(new Error("offline")) });
    expect(n.$notifications.get()).toEqual([]);
    n.raiseNotice({ severity: "info", title: "Closable", detail: "x" });
    n.closeNotification(n.$notifications.get()[0].id);
    expect(n.$notifications.get()).toEqual([]);
  });

  it("an error's successful action dismisses its entry unless a newer notice replaced it", async () => {
    const n = await import("../src/notices");
    let release!: () => void;
    n.raiseNotice({ severity: "error", title: "Offline", dedupeKey: "net" });
    const entry = n.$errors.get()[0];
    const slow = { label: "Retry", run: () => new Promise<void>((done) => (release = done)) };
    const running = n.runErrorAction(entry, slow);
    n.raiseNotice({ severity: "error", title: "Offline still", dedupeKey: "net" }); // same id, newer
    release();
    await running;
    expect(n.$errors.get().map((e) => e.title)).toEqual(["Offline still"]);
    await n.runErrorAction(n.$errors.get()[0], { label: "Retry", run: () => {} });
    expect(n.$errors.get()).toEqual([]);
    // A fatal entry stays; a failed action keeps the entry.
    n.raiseNotice({ severity: "fatal", title: "Lost" });
    n.raiseNotice({ severity: "error", title: "Broken" });
    const [broken, lost] = n.$errors.get();
    await n.runErrorAction(lost, { label: "Reload", run: () => {} });
    await n.runErrorAction(broken, { label: "Retry", run: () => Promise.reject(new Error("no")) });
    expect(n.$errors.get().map((e) => e.title)).toEqual(["Broken", "Lost"]);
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
