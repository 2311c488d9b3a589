// The page's persisted settings, kept in the web view's local storage under "quorvane-settings"
// beside what other parts store there (their keys are kept as they are). One object per page.
import { atom } from "nanostores";
import { createLogger, errorText } from "../bridge";
import { DEFAULT_SETTINGS, readSettings, type Settings } from "./preferences";
import { allEndpoints } from "../effects/taxonomy";

export { DEFAULT_SETTINGS, type Settings } from "./preferences";
export const SETTINGS_KEY = "quorvane-settings";

type SettingsStorage = Pick<Storage, "getItem" | "setItem">;

// An endpoint of the catalogue (favourites and recents keep only those).
let endpointIds: Set<string> | null = null;
const knownEndpoint = (id: string) => (endpointIds ??= new Set(allEndpoints().map((e) => e.id))).has(id);

// What a change is logged as ("accent mode changed"), from the key's name.
const changeText = (key: string) => key.replace(/([A-Z])/g, " $1").toLowerCase() + " changed";

export class SettingsStore {
  readonly $settings = atom<Settings>(DEFAULT_SETTINGS);
  // Not persisted: an advanced-by-default choice that lasts for this page only.
  readonly $transientAdvancedByDefault = atom<boolean | null>(null);
  private readonly log = createLogger("quorvane::ui::settings");

  constructor(
    private readonly storage: SettingsStorage | null = typeof localStorage === "undefined" ? null : localStorage,
    known: (endpointId: string) => boolean = knownEndpoint,
  ) {
    this.$settings.set(readSettings(this.raw(), known));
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
    const before = this.$settings.get();
    const next = change(before);
    this.$settings.set(next);
    this.write({ ...next });
  }

  // One preference, logged with its new value.
  set<K extends keyof Settings>(key: K, value: Settings[K]): void {
    if (this.$settings.get()[key] === value) return;
    this.update((s) => ({ ...s, [key]: value }));
    this.log.info(changeText(key), { [key]: value as unknown });
  }

  // A value another part keeps in the same object under its own key (the export preferences).
  stored(key: string): unknown {
    return this.raw()[key];
  }

  store(key: string, value: unknown): void {
    this.write({ [key]: value });
  }
}
