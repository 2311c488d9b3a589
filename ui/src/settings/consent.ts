// The legal-consent gate and the analytics consent, as pure functions over the persisted
// settings: the gate blocks the editor until the current legal documents are accepted.
export const CONSENT_VERSION = "2026-10-27";
export const ANALYTICS_DISCLOSURE_VERSION = "2026-10-20";
export const ANALYTICS_DISCLOSURE =
  "Share app activity, workflow modes, saves, exports, and operation outcomes. Project contents, media, filenames, prompts, and keys are excluded. Turn this off anytime to stop collection and clear unsent activity. Stored activity follows the Privacy Policy's retention and deletion rules.";

export interface ConsentSettings {
  legalConsentAcceptedVersion: string | null;
  legalConsentAcceptedAt: string | null;
  shareUsageAnalytics: boolean;
  usageAnalyticsDisclosureVersion: string | null;
  usageAnalyticsConsentRevision: string | null;
}

export const NO_CONSENT: ConsentSettings = {
  legalConsentAcceptedVersion: null,
  legalConsentAcceptedAt: null,
  shareUsageAnalytics: false,
  usageAnalyticsDisclosureVersion: null,
  usageAnalyticsConsentRevision: null,
};

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export function gateShown(s: ConsentSettings, version = CONSENT_VERSION): boolean {
  return s.legalConsentAcceptedVersion !== version;
}

// Only a switch that is on, for the current disclosure, with a canonical version-4 revision
// counts; anything else is off, and its fields are cleared.
export function analyticsConsentValid(s: ConsentSettings): boolean {
  return s.shareUsageAnalytics && s.usageAnalyticsDisclosureVersion === ANALYTICS_DISCLOSURE_VERSION && UUID_V4.test(s.usageAnalyticsConsentRevision ?? "");
}

export function normaliseAnalytics<S extends ConsentSettings>(s: S): S {
  return analyticsConsentValid(s) ? s : { ...s, shareUsageAnalytics: false, usageAnalyticsDisclosureVersion: null, usageAnalyticsConsentRevision: null };
}

export function setAnalytics<S extends ConsentSettings>(s: S, on: boolean, uuid: () => string): S {
  if (!on) return { ...s, shareUsageAnalytics: false, usageAnalyticsDisclosureVersion: null, usageAnalyticsConsentRevision: null };
  if (analyticsConsentValid(s)) return s;
  return { ...s, shareUsageAnalytics: true, usageAnalyticsDisclosureVersion: ANALYTICS_DISCLOSURE_VERSION, usageAnalyticsConsentRevision: uuid() };
}

// The optional analytics box is offered only on the first acceptance.
export function firstAcceptance(s: ConsentSettings): boolean {
  return s.legalConsentAcceptedVersion === null;
}

export function accept<S extends ConsentSettings>(s: S, shareAnalytics: boolean, now: Date, uuid: () => string, version = CONSENT_VERSION): S {
  const accepted = { ...s, legalConsentAcceptedVersion: version, legalConsentAcceptedAt: now.toISOString() };
  return firstAcceptance(s) && shareAnalytics ? setAnalytics(accepted, true, uuid) : accepted;
}
