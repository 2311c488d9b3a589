// The page's persisted settings, kept in the web view's local storage under "quorvane-settings"
// beside what other parts store there (their keys are kept as they are). One object per page.
import { atom } from "nanostores";
import { createLogger, errorText } from "../bridge";
import { NO_CONSENT, normaliseAnalytics, type ConsentSettings } from "./consent";

export const SETTINGS_KEY = "quorvane-settings";

export interface Settings extends ConsentSettings {
  showPositionHandles: boolean;
}

export const DEFAULT_SETTINGS: Settings = { ...NO_CONSENT, showPositionHandles: true };

const text = (v: unknown) => (typeof v === "string" ? v : null);

export function readSettings(raw: Record<string, unknown>): Settings {
  return normaliseAnalytics({
    legalConsentAcceptedVersion: text(raw.legalConsentAcceptedVersion),
    legalConsentAcceptedAt: text(raw.legalConsentAcceptedAt),
    shareUsageAnalytics: raw.shareUsageAnalytics === true,
    usageAnalyticsDisclosureVersion: text(raw.usageAnalyticsDisclosureVersion),
    usageAnalyticsConsentRevision: text(raw.usageAnalyticsConsentRevision),
    showPositionHandles: raw.showPositionHandles !== false,
  });
}

export class SettingsStore {
  readonly $settings = atom<Settings>(DEFAULT_SETTINGS);
  private readonly log = createLogger("quorvane::ui::settings");

  constructor(private readonly storage: Pick<Storage, "getItem" | "setItem"> | null = typeof localStorage === "undefined" ? null : localStorage) {
    this.$settings.set(readSettings(this.raw()));
  }

  private raw(): Record<string, unknown> {
    try {
      const value = JSON.parse(this.storage?.getItem(SETTINGS_KEY) ?? "{}");
      return typeof value === "object" && value !== null && !Array.isArray(value) ? value : {};
    } catch {
      return {};
    }
  }

  private write(entries: Record<string, unknown>): void {
    try {
      this.storage?.setItem(SETTINGS_KEY, JSON.stringify({ ...this.raw(), ...entries }));
    } catch (error) {
      this.log.warn("settings not stored", { error: errorText(error) });
    }
  }

  update(change: (s: Settings) => Settings): void {
    const next = change(this.$settings.get());
    this.$settings.set(next);
    this.write({ ...next });
  }

  // A value another part keeps in the same object under its own key (the export preferences).
  stored(key: string): unknown {
    return this.raw()[key];
  }

  store(key: string, value: unknown): void {
    this.write({ [key]: value });
  }
}
