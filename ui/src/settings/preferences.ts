// The editor's preferences: every persisted key with its default, and the rules that lay stored
// values over the defaults field by field (a value that fails its rule keeps the default).
import { NO_CONSENT, normaliseAnalytics, type ConsentSettings } from "./consent";

export const ACCENTS = [
  { id: "amber", label: "Amber", color: "#DBAD6E" },
  { id: "sage", label: "Pistachio", color: "#A6BA72" },
  { id: "slate", label: "Denim", color: "#7FAEDB" },
  { id: "lavender", label: "Orchid", color: "#BE92CA" },
  { id: "rose", label: "Rose", color: "#D28F9C" },
] as const;

export const QUALITY_LEVELS = [
  { value: 0.1, name: "Low" },
  { value: 0.25, name: "Draft" },
  { value: 0.5, name: "Standard" },
  { value: 0.75, name: "High" },
  { value: 1, name: "Full" },
] as const;

export const FRAME_CACHE_STOPS = [1, 8, 16, 32, 64, 128] as const;
export const RECENT_EFFECTS_LIMIT = 12;

export type ThemeMode = "light" | "dark" | "system";
export type CanvasMode = "theme" | "light" | "dark" | "custom";
export type AccentMode = (typeof ACCENTS)[number]["id"];

export interface Preferences {
  themeMode: ThemeMode;
  canvasMode: CanvasMode;
  canvasBackgroundCustom: string;
  canvasGridCustom: string;
  accentMode: AccentMode;
  autoCheckUpdates: boolean;
  showPositionHandles: boolean;
  showAudioTracks: boolean;
  showParameterSliders: boolean;
  welcomeBannerDismissed: boolean;
  landingModuleVisibility: Record<string, boolean>;
  defaultRenderQuality: number;
  layerStackOrder: "bottom-to-top" | "top-to-bottom";
  autoAnimateEffects: boolean;
  favoriteEffectEndpointIds: string[];
  recentEffectEndpointIds: string[];
  nativePresent: boolean;
  canvasFpsCap: number;
  aiToolControlEnabled: boolean;
  previewPlaybackMode: string;
  previewFrameCacheEnabled: boolean;
  frameCacheMaxGb: number;
  realtimePlaybackBehavior: "every_frame" | "drop_frames";
  showLeftPanels: boolean;
  showTimeline: boolean;
  panelSizes: Record<string, unknown>;
  advancedSections: Record<string, unknown>;
  collapsedSections: Record<string, unknown>;
  advancedByDefault: boolean;
}

export interface Settings extends ConsentSettings, Preferences {}

// The page runs in a desktop host, which presents natively on every platform it ships for.
export const DEFAULT_SETTINGS: Settings = {
  ...NO_CONSENT,
  themeMode: "dark",
  canvasMode: "theme",
  canvasBackgroundCustom: "#111111",
  canvasGridCustom: "#808080",
  accentMode: "amber",
  autoCheckUpdates: true,
  showPositionHandles: true,
  showAudioTracks: true,
  showParameterSliders: false,
  welcomeBannerDismissed: false,
  landingModuleVisibility: { "tip-of-the-day": true, "whats-new": true },
  defaultRenderQuality: 1,
  layerStackOrder: "bottom-to-top",
  autoAnimateEffects: true,
  favoriteEffectEndpointIds: [],
  recentEffectEndpointIds: [],
  nativePresent: true,
  canvasFpsCap: 60,
  aiToolControlEnabled: false,
  previewPlaybackMode: "frame_by_frame",
  previewFrameCacheEnabled: false,
  frameCacheMaxGb: 8,
  realtimePlaybackBehavior: "every_frame",
  showLeftPanels: true,
  showTimeline: true,
  panelSizes: {},
  advancedSections: {},
  collapsedSections: {},
  advancedByDefault: false,
};

const RETIRED_KEYS = ["audioSectionCollapsed", "gpuResidency"];
const RETIRED_ACCENTS = ["cyan", "magenta", "cobalt"];

const oneOf = <T extends string>(values: readonly T[], v: unknown, fallback: T): T => (values.includes(v as T) ? (v as T) : fallback);
const bool = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);
const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
const record = <V>(v: unknown, fallback: Record<string, V>): Record<string, V> =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, V>) : fallback;

// Distinct texts naming an existing endpoint, in stored order.
function endpointList(v: unknown, known: (id: string) => boolean, limit = Infinity): string[] {
  if (!Array.isArray(v)) return [];
  const out: string[] = [];
  for (const id of v) {
    if (typeof id !== "string" || out.includes(id) || !known(id)) continue;
    out.push(id);
    if (out.length === limit) break;
  }
  return out;
}

export function nearestFrameCacheStop(gb: number): number {
  return FRAME_CACHE_STOPS.reduce((best, stop) => (Math.abs(stop - gb) < Math.abs(best - gb) ? stop : best));
}

export function qualityLabel(value: number): string {
  const level = QUALITY_LEVELS.find((l) => l.value === value);
  return level ? `${level.name} ${Math.round(value * 100)}%` : `${Math.round(value * 100)}%`;
}

export function readSettings(stored: Record<string, unknown>, known: (endpointId: string) => boolean): Settings {
  const raw = { ...stored };
  for (const key of RETIRED_KEYS) delete raw[key];
  const d = DEFAULT_SETTINGS;
  const accent = RETIRED_ACCENTS.includes(raw.accentMode as string) ? "amber" : raw.accentMode;
  const playback = raw.previewPlaybackMode === "batched" ? "frame_by_frame" : raw.previewPlaybackMode;
  const quality = QUALITY_LEVELS.find((l) => l.value === raw.defaultRenderQuality)?.value ?? d.defaultRenderQuality;
  const cache = raw.frameCacheMaxGb;
  const fps = raw.canvasFpsCap;
  return normaliseAnalytics({
    legalConsentAcceptedVersion: typeof raw.legalConsentAcceptedVersion === "string" ? raw.legalConsentAcceptedVersion : null,
    legalConsentAcceptedAt: typeof raw.legalConsentAcceptedAt === "string" ? raw.legalConsentAcceptedAt : null,
    shareUsageAnalytics: raw.shareUsageAnalytics === true,
    usageAnalyticsDisclosureVersion: typeof raw.usageAnalyticsDisclosureVersion === "string" ? raw.usageAnalyticsDisclosureVersion : null,
    usageAnalyticsConsentRevision: typeof raw.usageAnalyticsConsentRevision === "string" ? raw.usageAnalyticsConsentRevision : null,
    themeMode: oneOf(["light", "dark", "system"], raw.themeMode, d.themeMode),
    canvasMode: oneOf(["theme", "light", "dark", "custom"], raw.canvasMode, d.canvasMode),
    canvasBackgroundCustom: text(raw.canvasBackgroundCustom, d.canvasBackgroundCustom),
    canvasGridCustom: text(raw.canvasGridCustom, d.canvasGridCustom),
    accentMode: oneOf(ACCENTS.map((a) => a.id), accent, d.accentMode),
    autoCheckUpdates: bool(raw.autoCheckUpdates, d.autoCheckUpdates),
    showPositionHandles: bool(raw.showPositionHandles, d.showPositionHandles),
    showAudioTracks: bool(raw.showAudioTracks, d.showAudioTracks),
    showParameterSliders: bool(raw.showParameterSliders, d.showParameterSliders),
    welcomeBannerDismissed: bool(raw.welcomeBannerDismissed, d.welcomeBannerDismissed),
    landingModuleVisibility: { ...d.landingModuleVisibility, ...record<boolean>(raw.landingModuleVisibility, {}) },
    defaultRenderQuality: quality,
    layerStackOrder: oneOf(["bottom-to-top", "top-to-bottom"], raw.layerStackOrder, d.layerStackOrder),
    autoAnimateEffects: bool(raw.autoAnimateEffects, d.autoAnimateEffects),
    favoriteEffectEndpointIds: endpointList(raw.favoriteEffectEndpointIds, known),
    recentEffectEndpointIds: endpointList(raw.recentEffectEndpointIds, known, RECENT_EFFECTS_LIMIT),
    nativePresent: bool(raw.nativePresent, d.nativePresent),
    canvasFpsCap: typeof fps === "number" && Number.isFinite(fps) && fps > 0 ? fps : d.canvasFpsCap,
    aiToolControlEnabled: bool(raw.aiToolControlEnabled, d.aiToolControlEnabled),
    previewPlaybackMode: text(playback, d.previewPlaybackMode),
    previewFrameCacheEnabled: bool(raw.previewFrameCacheEnabled, d.previewFrameCacheEnabled),
    frameCacheMaxGb: typeof cache === "number" && Number.isInteger(cache) && cache >= 1 && cache <= 128 ? cache : d.frameCacheMaxGb,
    realtimePlaybackBehavior: oneOf(["every_frame", "drop_frames"], raw.realtimePlaybackBehavior, d.realtimePlaybackBehavior),
    showLeftPanels: bool(raw.showLeftPanels, d.showLeftPanels),
    showTimeline: bool(raw.showTimeline, d.showTimeline),
    panelSizes: record(raw.panelSizes, d.panelSizes),
    advancedSections: record(raw.advancedSections, d.advancedSections),
    collapsedSections: record(raw.collapsedSections, d.collapsedSections),
    advancedByDefault: bool(raw.advancedByDefault, d.advancedByDefault),
  });
}

// The newest first, each once, at most twelve.
export function withRecentEffect(s: Settings, endpointId: string): Settings {
  const recent = [endpointId, ...s.recentEffectEndpointIds.filter((id) => id !== endpointId)].slice(0, RECENT_EFFECTS_LIMIT);
  return { ...s, recentEffectEndpointIds: recent };
}

export function withFavoriteToggled(s: Settings, endpointId: string): Settings {
  const on = s.favoriteEffectEndpointIds.includes(endpointId);
  return { ...s, favoriteEffectEndpointIds: on ? s.favoriteEffectEndpointIds.filter((id) => id !== endpointId) : [...s.favoriteEffectEndpointIds, endpointId] };
}
