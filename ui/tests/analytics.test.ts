// Usage analytics on the page: configured only when the consent or account changes, the newest
// answer winning; events only while the service accepted it and no tour runs.
import { describe, expect, it, vi } from "vitest";
import { configOf, durationBucket, ProductAnalytics } from "../src/settings/analytics";
import { NO_CONSENT } from "../src/settings/consent";
import { ActivitySampler, activityKind, type ActivitySample } from "../src/settings/activity_sampler";

const consented = { ...NO_CONSENT, shareUsageAnalytics: true, usageAnalyticsDisclosureVersion: "2026-10-20", usageAnalyticsConsentRevision: "0b0e4c52-2f5e-4f4e-9a51-6a0e3c1f2d11" };

function backend(answer: (args: Record<string, unknown>) => unknown = () => ({ configurationToken: "tok", enabled: true })) {
  const call = vi.fn(async (command: string, args?: Record<string, unknown>): Promise<unknown> => (command === "product_analytics_begin_control" ? "ctl-1" : command === "product_analytics_configure" ? answer(args!) : null));
  return call;
}

describe("analytics", () => {
  it("configures once per change with the control id asked once, and tracks only while accepted", async () => {
    const call = backend();
    let tour = false;
    const a = new ProductAnalytics(call as never, () => tour);
    // Eligibility reports have their own test.
    const calls = () => call.mock.calls.filter(([c]) => c !== "product_analytics_set_activity_eligibility");
    await a.configure(configOf(consented, "acct-1"));
    await a.configure(configOf(consented, "acct-1"));
    await a.track("project_saved", { first_save: true, edited_since_open: false });
    a.projectReplaced("app_boot");
    a.projectReplaced("project_created");
    await vi.waitFor(() => expect(calls()).toHaveLength(5));
    tour = true;
    a.projectReplaced("project_opened");
    expect(calls().map(([c]) => c)).toEqual(["product_analytics_begin_control", "product_analytics_configure", "product_analytics_track", "product_analytics_flush", "product_analytics_track"]);
    expect(calls()[4][1]).toMatchObject({ event: { event_type: "project_created", properties: { origin: "blank", initiated_by: "user" } } });
    expect(calls()[1][1]).toEqual({ enabled: true, consentRevision: consented.usageAnalyticsConsentRevision, accountId: "acct-1", controlId: "ctl-1", requestRevision: 1, disclosureVersion: "2026-10-20" });
    expect(calls()[2][1]).toEqual({ event: { event_type: "project_saved", properties: { first_save: true, edited_since_open: false } }, configurationToken: "tok" });
    // Withdrawn: configured off, nothing sent after.
    tour = false;
    await a.configure(configOf({ ...consented, shareUsageAnalytics: false }, "acct-1"));
    await a.track("project_saved", {});
    expect(calls().slice(5).map(([c, args]) => [c, args?.enabled])).toEqual([["product_analytics_configure", false]]);
  });

  it("stays off for another disclosure, an excluded user or a failed answer, and the newest configuration wins", async () => {
    expect(configOf({ ...consented, usageAnalyticsDisclosureVersion: "2025-01-01" }, null)).toEqual({ enabled: false, consentRevision: null, accountId: null });
    for (const answer of [{ configurationToken: "tok", enabled: true, excluded: true }, { configurationToken: "", enabled: true }, { enabled: false, configurationToken: "tok" }]) {
      const a = new ProductAnalytics(backend(() => answer) as never);
      await a.configure(configOf(consented, null));
      expect(a.active).toBe(false);
    }
    let release: (v: unknown) => void = () => {};
    const slow = vi.fn(async (command: string, args?: Record<string, unknown>): Promise<unknown> =>
      command === "product_analytics_begin_control" ? "ctl" : args?.accountId === "old" ? new Promise((r) => (release = r)) : { configurationToken: "new", enabled: false });
    const a = new ProductAnalytics(slow as never);
    const first = a.configure(configOf(consented, "old"));
    await vi.waitFor(() => expect(slow).toHaveBeenCalledTimes(2));
    await a.configure(configOf({ ...consented, shareUsageAnalytics: false }, "new"));
    release({ configurationToken: "old-token", enabled: true });
    await first;
    expect(a.active).toBe(false);
  });

  it("sends one save of an unedited project twice within 30 s, and a save after an edit", async () => {
    const call = backend();
    const a = new ProductAnalytics(call as never);
    await a.configure(configOf(consented, null));
    a.projectReplaced("project_opened");
    const saves = () => call.mock.calls.filter(([c, args]) => c === "product_analytics_track" && (args!.event as { event_type: string }).event_type === "project_saved").map(([, args]) => (args!.event as { properties: unknown }).properties);
    a.saved(false, a.configuration, 1000);
    a.saved(false, a.configuration, 11_000);
    a.edited(12_000);
    a.saved(false, a.configuration, 13_000);
    a.saved(false, a.configuration - 1, 50_000); // begun under an older configuration
    await vi.waitFor(() => expect(saves()).toHaveLength(2));
    expect(saves()).toEqual([{ first_save: false, edited_since_open: false }, { first_save: false, edited_since_open: true }]);
  });

  it.each([[0.5, "lt1s"], [Number.NaN, "lt1s"], [1, "1_10s"], [59.9, "10_60s"], [60, "1_5m"], [300, "gte5m"]])("buckets an export of %s s as %s", (s, bucket) => {
    expect(durationBucket(s)).toBe(bucket);
  });
});

const tracked = (call: ReturnType<typeof backend>) =>
  call.mock.calls.filter(([c]) => c === "product_analytics_track").map(([, args]) => args!.event as { event_type: string; properties: Record<string, unknown> });

describe("analytics events and eligibility", () => {
  it("reports eligibility on each change: a project in use, opened by the user, and no tour", async () => {
    const call = backend();
    let tour = false;
    const a = new ProductAnalytics(call as never, () => tour);
    await a.configure(configOf(consented, null));
    a.projectReplaced("image_loaded");
    await a.openingAutomatically(async () => a.projectReplaced("example_opened"));
    a.projectReplaced("project_created");
    tour = true;
    a.reportEligibility();
    a.reportEligibility();
    tour = false;
    a.projectReplaced("project_closed");
    const eligibility = call.mock.calls.filter(([c]) => c === "product_analytics_set_activity_eligibility").map(([, args]) => args);
    expect(eligibility).toEqual([false, true, false, true, false].map((eligible) => ({ configurationToken: "tok", eligible })));
    await vi.waitFor(() => expect(tracked(call)).toHaveLength(3));
    expect(tracked(call).map((e) => e.properties)).toEqual([{ origin: "image", initiated_by: "user" }, { origin: "example", initiated_by: "automatic" }, { origin: "blank", initiated_by: "user" }]);
  });

  it("sends imports (not in an automatic project), failures and exports with the edit flag, then flushes exports", async () => {
    const call = backend();
    const a = new ProductAnalytics(call as never);
    await a.configure(configOf(consented, null));
    await a.openingAutomatically(async () => a.projectReplaced("project_opened"));
    a.mediaImported("image");
    a.projectReplaced("project_created");
    a.mediaImported("video");
    await a.countedImport("audio", async () => {});
    await expect(a.countedImport("image", () => Promise.reject("unreadable"))).rejects.toBe("unreadable");
    a.operationFailed("project_save");
    a.operationFailed("video_export", "encode");
    a.edited(5);
    a.exportCompleted("video", "mp4", 42);
    await vi.waitFor(() => expect(call.mock.calls.at(-1)?.[0]).toBe("product_analytics_flush"));
    expect(tracked(call).slice(2)).toEqual([
      { event_type: "media_import_completed", properties: { media_kind: "video" } },
      { event_type: "media_import_completed", properties: { media_kind: "audio" } },
      { event_type: "operation_failed", properties: { operation: "media_import", error_code: "unknown" } },
      { event_type: "operation_failed", properties: { operation: "project_save", error_code: "unknown" } },
      { event_type: "operation_failed", properties: { operation: "video_export", error_code: "encode" } },
      { event_type: "export_completed", properties: { media_kind: "video", format: "mp4", duration_bucket: "10_60s", edited_since_open: true } },
    ]);
  });

  it("leaves an automatic opening behind once it fails", async () => {
    const call = backend();
    const a = new ProductAnalytics(call as never);
    await a.configure(configOf(consented, null));
    await expect(a.openingAutomatically(async () => Promise.reject(new Error("gone")))).rejects.toThrow("gone");
    a.projectReplaced("project_opened");
    await vi.waitFor(() => expect(tracked(call)).toHaveLength(1));
    expect(tracked(call)[0].properties.initiated_by).toBe("user");
  });
});

describe("activity sampler", () => {
  const base: ActivitySample = { now: 0, visible: true, hasCanvas: true, mode: "still", playing: false, canvasOutputActive: false, lastEditAt: 0, automatic: false };

  it.each<[string, Partial<ActivitySample>, string | null]>([
    ["a recent edit", { now: 30_000 }, "editing"],
    ["an edit over 30 s ago", { now: 30_001 }, null],
    ["playback", { now: 99_000, playing: true }, "playback"],
    ["Live playback into the Canvas Output", { playing: true, mode: "live", canvasOutputActive: true }, null],
    ["Video playback with the output open", { playing: true, mode: "video", canvasOutputActive: true }, "playback"],
    ["a hidden page", { visible: false }, null],
    ["no canvas", { hasCanvas: false }, null],
    ["an automatic project", { automatic: true }, null],
  ])("counts %s as %s", (_name, change, kind) => {
    expect(activityKind({ ...base, ...change })).toBe(kind);
  });

  // Samples every 5 s from `from` to `to` (inclusive) with the given view.
  function run(sampler: ActivitySampler, from: number, to: number, change: Partial<ActivitySample> = {}, step = 5000) {
    const out = [];
    for (let now = from; now <= to; now += step) out.push(...sampler.sample({ ...base, lastEditAt: now, ...change, now }));
    return out;
  }

  it("reports a period when it changes, at 30 s, and drops it across a long gap", () => {
    const s = new ActivitySampler();
    expect(run(s, 0, 25_000)).toEqual([]);
    // 30 s of editing flushes, the next 10 s end with the switch to playback.
    expect(run(s, 30_000, 40_000)).toEqual([{ mode: "still", activity_kind: "editing", duration_bucket: "16_30s" }]);
    expect(run(s, 45_000, 65_000, { mode: "video", playing: true })).toEqual([{ mode: "still", activity_kind: "editing", duration_bucket: "1_15s" }]);
    // A 20 s gap discards the running 20 s of playback; the page then goes hidden.
    expect(run(s, 85_000, 95_000, { mode: "video", playing: true })).toEqual([]);
    expect(run(s, 100_000, 100_000, { visible: false })).toEqual([{ mode: "video", activity_kind: "playback", duration_bucket: "1_15s" }]);
    // Less than a second is not sent; a clock that goes back drops the period.
    const short = new ActivitySampler();
    expect([...run(short, 0, 500, {}, 500), ...short.sample({ ...base, now: 600, visible: false })]).toEqual([]);
    const back = new ActivitySampler();
    expect([...run(back, 0, 10_000), ...back.sample({ ...base, now: 9000, lastEditAt: 9000 }), ...back.sample({ ...base, now: 9000, visible: false })]).toEqual([]);
  });

  it("samples only while collecting, with its own edit time", async () => {
    const call = backend();
    const a = new ProductAnalytics(call as never);
    const view = { now: 0, visible: true, hasCanvas: true, mode: "still" as const, playing: false, canvasOutputActive: false };
    a.sampleActivity(view);
    await a.configure(configOf(consented, null));
    a.projectReplaced("project_created");
    a.edited(0);
    for (const now of [0, 5000, 10_000]) a.sampleActivity({ ...view, now });
    a.sampleActivity({ ...view, now: 15_000, visible: false });
    await vi.waitFor(() => expect(tracked(call).at(-1)).toEqual({ event_type: "workflow_activity", properties: { mode: "still", activity_kind: "editing", duration_bucket: "1_15s" } }));
  });
});
