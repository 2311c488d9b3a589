// "Before you continue": the editor stays blocked under this dialog until the current legal
// documents are accepted. It cannot be closed otherwise.
import { useStore } from "@nanostores/preact";
import { useState } from "preact/hooks";
import { createLogger, errorText, invoke } from "../bridge";
import { ANALYTICS_DISCLOSURE, CONSENT_VERSION, accept, firstAcceptance, gateShown } from "../settings/consent";
import { services } from "../services";
import "../styles/consent.css";

const log = createLogger("quorvane::ui::consent");
// The addresses of the legal documents (a deployment setting).
const DOCUMENTS = [
  { label: "Terms of Service", url: "https://quorvane.app/legal/terms" },
  { label: "Privacy Policy", url: "https://quorvane.app/legal/privacy" },
  { label: "End User License Agreement", url: "https://quorvane.app/legal/eula" },
];

function openDocument(url: string): void {
  invoke("plugin:opener|open_url", { url }).catch((error) => log.warn("could not open legal document", { url, error: errorText(error) }));
}

export function ConsentGate() {
  const settings = useStore(services.settings.$settings);
  const [agreed, setAgreed] = useState(false);
  const [analytics, setAnalytics] = useState(false);
  if (!gateShown(settings)) return null;
  const first = firstAcceptance(settings);
  const submit = (e: Event) => {
    e.preventDefault();
    if (!agreed) return;
    // The editor starts with the focus at the top of the page, as it would without the gate.
    document.body.tabIndex = -1;
    document.body.focus();
    document.body.removeAttribute("tabindex");
    services.settings.update((s) => accept(s, analytics, new Date(), () => crypto.randomUUID()));
    log.info("legal consent accepted", { version: CONSENT_VERSION, analytics: first && analytics });
    invoke("set_legal_consent", { version: CONSENT_VERSION }).catch((error) => log.warn("failed to persist legal consent to backend", { error: errorText(error) }));
  };
  return (
    <div class="dialog-backdrop consent-backdrop">
      <form class="dialog" role="dialog" aria-modal="true" aria-label="Before you continue" data-testid="consent-gate"
        onSubmit={submit}
        // Enter accepts once the agreement is ticked; Escape does nothing here.
        onKeyDown={(e) => {
          if (e.key === "Enter" && agreed) submit(e);
          if (e.key === "Escape") e.preventDefault();
        }}
      >
        <h2>Before you continue</h2>
        <p>To use quorvane, review and accept the current legal documents.</p>
        <ul class="consent-links">
          {DOCUMENTS.map((d) => (
            <li key={d.url}>
              <button type="button" class="link-button" onClick={() => openDocument(d.url)}>
                {d.label}
              </button>
            </li>
          ))}
        </ul>
        <label class="consent-check">
          <input type="checkbox" data-testid="consent-agree" checked={agreed} ref={(el) => el?.focus()} onChange={(e) => setAgreed((e.currentTarget as HTMLInputElement).checked)} />
          I have read and agree to the Terms of Service, Privacy Policy, and End User License Agreement.
        </label>
        {first && (
          <label class="consent-check" title={ANALYTICS_DISCLOSURE}>
            <input type="checkbox" checked={analytics} onChange={(e) => setAnalytics((e.currentTarget as HTMLInputElement).checked)} />
            Share usage analytics (optional)
          </label>
        )}
        <p class="consent-version">Consent version {CONSENT_VERSION}</p>
        <div class="dialog-actions">
          <button type="submit" data-testid="consent-accept" disabled={!agreed}>
            Accept and Continue
          </button>
        </div>
      </form>
    </div>
  );
}
