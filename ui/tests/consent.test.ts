// The legal-consent gate and the analytics consent stored with the settings.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, settle } from "./fake_backend";
import { ANALYTICS_DISCLOSURE_VERSION, CONSENT_VERSION, NO_CONSENT, accept, analyticsConsentValid, gateShown, setAnalytics } from "../src/settings/consent";
import { SETTINGS_KEY, SettingsStore } from "../src/settings/settings_store";
import { CommandRegistry } from "../src/commands/registry";

const UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
const NOW = new Date("2026-11-02T09:30:00Z");
const quiet = { trace() {}, debug() {}, info() {}, warn() {}, error() {} };

describe("the gate", () => {
  it.each([
    ["nothing accepted", null, true],
    ["an older version", "2025-01-01", true],
    ["the current version", CONSENT_VERSION, false],
  ])("%s", (_, version, shown) => {
    expect(gateShown({ ...NO_CONSENT, legalConsentAcceptedVersion: version })).toBe(shown);
  });

  it("accepting stores the version and time, and analytics only on the first acceptance", () => {
    const first = accept(NO_CONSENT, true, NOW, () => UUID);
    expect(first).toMatchObject({ legalConsentAcceptedVersion: CONSENT_VERSION, legalConsentAcceptedAt: "2026-11-02T09:30:00.000Z", shareUsageAnalytics: true, usageAnalyticsConsentRevision: UUID });
    const renewed = accept({ ...NO_CONSENT, legalConsentAcceptedVersion: "2025-01-01" }, true, NOW, () => UUID);
    expect(renewed.shareUsageAnalytics).toBe(false);
    expect(gateShown(renewed)).toBe(false);
  });
});

describe("analytics consent", () => {
  const on = { ...NO_CONSENT, shareUsageAnalytics: true, usageAnalyticsDisclosureVersion: ANALYTICS_DISCLOSURE_VERSION, usageAnalyticsConsentRevision: UUID };
  it.each([
    ["on, current disclosure, canonical revision", on, true],
    ["another disclosure version", { ...on, usageAnalyticsDisclosureVersion: "2025-01-01" }, false],
    ["an upper-case revision", { ...on, usageAnalyticsConsentRevision: UUID.toUpperCase() }, false],
    ["a version-1 revision", { ...on, usageAnalyticsConsentRevision: "0f8fad5b-d9cb-169f-a165-70867728950e" }, false],
    ["switched off", { ...on, shareUsageAnalytics: false }, false],
  ])("%s", (_, settings, valid) => {
    expect(analyticsConsentValid(settings)).toBe(valid);
  });

  it("keeps a valid consent when switched on again and clears it when switched off", () => {
    expect(setAnalytics(on, true, () => "other")).toBe(on);
    expect(setAnalytics(on, false, () => UUID)).toEqual(NO_CONSENT);
  });

  it("clears a stored consent of another disclosure on load, keeping the other stored keys", () => {
    const stored: Record<string, string> = {
      [SETTINGS_KEY]: JSON.stringify({ export: { format: "png" }, shareUsageAnalytics: true, usageAnalyticsDisclosureVersion: "2020-01-01", usageAnalyticsConsentRevision: UUID }),
    };
    const storage = { getItem: (k: string) => stored[k] ?? null, setItem: (k: string, v: string) => void (stored[k] = v) };
    const store = new SettingsStore(storage);
    expect(store.$settings.get().shareUsageAnalytics).toBe(false);
    store.update((s) => accept(s, false, NOW, () => UUID));
    const written = JSON.parse(stored[SETTINGS_KEY]);
    expect(written.export).toEqual({ format: "png" });
    expect(written.legalConsentAcceptedVersion).toBe(CONSENT_VERSION);
    expect(new SettingsStore(storage).$settings.get().legalConsentAcceptedVersion).toBe(CONSENT_VERSION);
  });
});

describe("commands under the gate", () => {
  it("runs nothing while blocked", async () => {
    const registry = new CommandRegistry(quiet);
    let ran = 0;
    registry.register({ id: "x", label: "X", handler: () => void ran++ });
    let blocked = true;
    registry.blocked = () => blocked;
    expect(await registry.run("x")).toBe(false);
    blocked = false;
    expect(await registry.run("x")).toBe(true);
    expect(ran).toBe(1);
  });
});

describe("the gate on a first start", () => {
  afterEach(() => {
    localStorage.clear();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("blocks the editor's commands until the terms are accepted, then records the consent", async () => {
    vi.resetModules();
    localStorage.clear();
    const backend = installFakeBackend();
    for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
    window.__QV_OS__ = { type: "linux" };
    const { boot } = await import("../src/boot");
    await boot(document.getElementById("root")!);
    await settle();
    const { services } = await import("../src/services");
    const gate = () => document.querySelector('[data-testid="consent-gate"]');
    expect(gate()).not.toBeNull();
    expect(await services.commands.run("app.about")).toBe(false);
    const acceptButton = () => document.querySelector('[data-testid="consent-accept"]') as HTMLButtonElement;
    expect(acceptButton().disabled).toBe(true);
    (document.querySelector('[data-testid="consent-agree"]') as HTMLInputElement).click();
    await settle();
    acceptButton().click();
    await settle();
    expect(gate()).toBeNull();
    expect(backend.callsOf("set_legal_consent").map((c) => c.body)).toEqual([{ version: CONSENT_VERSION }]);
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).legalConsentAcceptedVersion).toBe(CONSENT_VERSION);
    expect(await services.commands.run("app.about")).toBe(true);
  });
});
