// Usage analytics on the page: configured only when the consent or account changes, the newest
// answer winning; events only while the service accepted it and no tour runs.
import { describe, expect, it, vi } from "vitest";
import { configOf, durationBucket, ProductAnalytics } from "../src/settings/analytics";
import { NO_CONSENT } from "../src/settings/consent";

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
    await a.configure(configOf(consented, "acct-1"));
    await a.configure(configOf(consented, "acct-1"));
    await a.track("project_saved", { first_save: true, edited_since_open: false });
    a.projectReplaced("app_boot");
    a.projectReplaced("project_created");
    await vi.waitFor(() => expect(call).toHaveBeenCalledTimes(5));
    tour = true;
    a.projectReplaced("project_opened");
    expect(call.mock.calls.map(([c]) => c)).toEqual(["product_analytics_begin_control", "product_analytics_configure", "product_analytics_track", "product_analytics_flush", "product_analytics_track"]);
    expect(call.mock.calls[4][1]).toMatchObject({ event: { event_type: "project_created", properties: { origin: "blank", initiated_by: "user" } } });
    expect(call.mock.calls[1][1]).toEqual({ enabled: true, consentRevision: consented.usageAnalyticsConsentRevision, accountId: "acct-1", controlId: "ctl-1", requestRevision: 1, disclosureVersion: "2026-10-20" });
    expect(call.mock.calls[2][1]).toEqual({ event: { event_type: "project_saved", properties: { first_save: true, edited_since_open: false } }, configurationToken: "tok" });
    // Withdrawn: configured off, nothing sent after.
    tour = false;
    await a.configure(configOf({ ...consented, shareUsageAnalytics: false }, "acct-1"));
    await a.track("project_saved", {});
    expect(call.mock.calls.slice(5).map(([c, args]) => [c, args?.enabled])).toEqual([["product_analytics_configure", false]]);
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
