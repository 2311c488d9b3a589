// The update check and installation over a scripted updater.
import { describe, expect, it, vi } from "vitest";
import type { Logger } from "../src/bridge";
import { bannerShown, updateError, updateStatusLine, UpdateService, type DownloadEvent, type UpdaterPort, type UpdateState } from "../src/settings/updater";

function logger() {
  const lines: string[] = [];
  const at = (level: string) => (message: string) => void lines.push(`${level} ${message}`);
  const log: Logger = { trace: at("trace"), debug: at("debug"), info: at("info"), warn: at("warn"), error: at("error") };
  return { log, lines };
}

function port(over: Partial<UpdaterPort> = {}): UpdaterPort {
  return {
    version: async () => "1.4.0",
    check: async () => ({ version: "1.5.0" }),
    downloadAndInstall: async () => undefined,
    restart: async () => undefined,
    ...over,
  };
}

describe("update check", () => {
  it.each([
    ["an update", port(), "available", { newVersion: "1.5.0", available: { version: "1.5.0" }, checkError: null }, "info update available"],
    ["none", port({ check: async () => null }), "none", { newVersion: "", available: null }, "info no update available"],
    ["a failure", port({ check: async () => Promise.reject(new Error("updater is not available in this build")) }), "failed", { checkError: "updater is not available in this build", newVersion: null }, "warn update check failed"],
  ])("with %s answers %s", async (_, updater, result, state, line) => {
    const { log, lines } = logger();
    const service = new UpdateService(updater, log);
    expect(await service.check()).toBe(result);
    expect(service.$state.get()).toMatchObject({ ...state, checking: false });
    expect(lines).toEqual([line]);
  });

  it("skips a second check while one runs, and a found update brings a dismissed banner back", async () => {
    let answer!: (v: { version: string }) => void;
    const service = new UpdateService(port({ check: () => new Promise((r) => (answer = r)) }), logger().log);
    const first = service.check();
    expect(await service.check()).toBe("skipped");
    answer({ version: "2.0.0" });
    expect(await first).toBe("available");
    service.dismiss();
    expect(bannerShown(service.$state.get())).toBe(false);
    const again = service.check();
    answer({ version: "2.0.1" });
    await again;
    expect(bannerShown(service.$state.get())).toBe(true);
  });

  it("checks once per page life, 3000 ms after the first mount, only when asked", () => {
    const service = new UpdateService(port(), logger().log);
    const later = vi.fn();
    service.scheduleLaunchCheck(false, later);
    expect(later).not.toHaveBeenCalled();
    service.scheduleLaunchCheck(true, later);
    service.scheduleLaunchCheck(true, later);
    expect(later).toHaveBeenCalledTimes(1);
    expect(later.mock.calls[0][1]).toBe(3000);
  });
});

describe("installing", () => {
  it("reports progress by the content length, then restarts", async () => {
    const seen: (number | null)[] = [];
    const restart = vi.fn(async () => undefined);
    let service!: UpdateService;
    const events: DownloadEvent[] = [
      { event: "Started", data: { contentLength: 400 } },
      { event: "Progress", data: { chunkLength: 100 } },
      { event: "Progress", data: { chunkLength: 199 } },
      { event: "Finished" },
    ];
    service = new UpdateService(
      port({
        downloadAndInstall: async (on) => {
          for (const e of events) {
            on(e);
            seen.push(service.$state.get().downloadProgress);
          }
        },
        restart,
      }),
      logger().log,
    );
    await service.install();
    expect(restart).not.toHaveBeenCalled(); // nothing to install before a check found an update
    await service.check();
    await service.install();
    expect(seen).toEqual([0, 25, 75, 100]);
    expect(restart).toHaveBeenCalledTimes(1);
  });

  it("leaves the progress at 0 without a content length, and starts no second download meanwhile", async () => {
    let downloads = 0;
    const service = new UpdateService(
      port({
        downloadAndInstall: async (on) => {
          downloads += 1;
          on({ event: "Started", data: { contentLength: null } });
          on({ event: "Progress", data: { chunkLength: 10 } });
          await new Promise(() => undefined);
        },
      }),
      logger().log,
    );
    await service.check();
    void service.install();
    await Promise.resolve();
    expect(service.$state.get()).toMatchObject({ downloading: true, downloadProgress: 0 });
    void service.install();
    expect(downloads).toBe(1);
  });

  it("restarts only once the unsaved work may be closed; kept, the update waits for the next start", async () => {
    const { log, lines } = logger();
    const restart = vi.fn(async () => undefined);
    let allowed = false;
    const service = new UpdateService(port({ restart }), log, async () => allowed);
    await service.check();
    await service.install();
    expect(restart).not.toHaveBeenCalled();
    expect(service.$state.get()).toMatchObject({ downloading: false, downloadProgress: null, installError: null });
    expect(lines).toContain("info update installed; the restart waits for the unsaved work");
    allowed = true;
    await service.install();
    expect(restart).toHaveBeenCalledTimes(1);
  });

  it("keeps the install error, ends the download and clears the progress on failure", async () => {
    const { log, lines } = logger();
    const restart = vi.fn(async () => undefined);
    const service = new UpdateService(port({ downloadAndInstall: async () => Promise.reject(new Error("signature does not verify")), restart }), log);
    await service.check();
    await service.install();
    expect(service.$state.get()).toMatchObject({ downloading: false, downloadProgress: null, installError: "signature does not verify" });
    expect(restart).not.toHaveBeenCalled();
    expect(lines).toContain("error update install failed");
  });
});

describe("what the settings show", () => {
  const base: UpdateState = { available: null, checking: false, downloading: false, downloadProgress: null, installError: null, checkError: null, newVersion: null, currentVersion: null, dismissed: false };
  it.each([
    [{}, null, null],
    [{ currentVersion: "1.4.0", newVersion: "1.5.0" }, "1.4.0 → 1.5.0", null],
    [{ newVersion: "1.5.0" }, "Version 1.5.0", null],
    [{ currentVersion: "1.4.0", newVersion: "" }, "Up to date", null],
    [{ checkError: "offline" }, null, "offline"],
    [{ checkError: "offline", installError: "disk full" }, null, "disk full"],
  ])("%o reads %s with error %s", (change, line, error) => {
    const s = { ...base, ...change };
    expect(updateStatusLine(s)).toBe(line);
    expect(updateError(s)).toBe(error);
  });
});
