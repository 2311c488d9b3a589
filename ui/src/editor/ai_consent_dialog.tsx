// "Before using quorvane AI": the AI terms of the signed-in account, reviewed before a generation.
// A click outside does not close it; Cancel (or Escape) fails the generations waiting on it.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { createLogger, errorText, invoke } from "../bridge";
import { services } from "../services";
import { logDialogControls } from "./screen_log";

const log = createLogger("quorvane::ui::ai-consent");

function openDocument(url: string): void {
  invoke("plugin:opener|open_url", { url }).catch((error) => log.warn("could not open AI document", { error: errorText(error) }));
}

export function AiConsentDialog() {
  const review = useStore(services.aiConsent.$review);
  const [terms, setTerms] = useState(false);
  const [adult, setAdult] = useState(false);
  const open = review !== null;
  // Each review starts with both boxes clear.
  useEffect(() => {
    setTerms(false);
    setAdult(false);
    if (open) log.info("ai consent shown", { loaded: review?.status !== null });
  }, [open, review?.accountId]);
  useEffect(() => {
    if (open) logDialogControls("ai-consent");
  }, [open, review?.status, review?.error, terms, adult]);
  if (!review) return null;
  const gate = services.aiConsent;
  const docs = review.status?.documents;
  return (
    <div class="dialog-backdrop">
      <div class="dialog" role="dialog" aria-modal="true" aria-label="Before using quorvane AI" data-testid="ai-consent" onKeyDown={(e) => e.key === "Escape" && gate.cancel()}>
        <h2>Before using quorvane AI</h2>
        <p>Review the AI terms for this account and confirm your eligibility.</p>
        {docs && (
          <ul class="consent-links">
            {[
              ["Terms of Service", docs.terms],
              ["Privacy Policy", docs.privacy],
              ["End User License Agreement", docs.eula],
            ].map(([label, url]) => (
              <li key={label}>
                <button type="button" class="link-button" onClick={() => openDocument(url)}>
                  {label}
                </button>
              </li>
            ))}
          </ul>
        )}
        <label class="consent-check">
          <input type="checkbox" aria-label="Agree to the AI terms" data-testid="ai-consent-terms" checked={terms} disabled={!review.status} onChange={(e) => setTerms((e.currentTarget as HTMLInputElement).checked)} />
          I agree to the Terms of Service and End User License Agreement and have read the Privacy Policy, including the AI terms.
        </label>
        <label class="consent-check">
          <input type="checkbox" aria-label="Confirm age" data-testid="ai-consent-adult" checked={adult} disabled={!review.status} onChange={(e) => setAdult((e.currentTarget as HTMLInputElement).checked)} />
          I confirm I am at least 18 years old and have reached the age of majority where I live.
        </label>
        {review.error && (
          <div class="settings-error" role="alert">
            <strong>AI review needs attention</strong>
            <p>{review.error}</p>
          </div>
        )}
        <div class="dialog-actions">
          <button type="button" onClick={() => gate.cancel()}>
            Cancel
          </button>
          {!review.status && (
            <button type="button" disabled={review.busy} onClick={() => gate.retry()}>
              Try again
            </button>
          )}
          <button type="button" data-testid="ai-consent-agree" disabled={!terms || !adult || !review.status || review.busy} onClick={() => void gate.agree()}>
            Agree and continue
          </button>
        </div>
      </div>
    </div>
  );
}
