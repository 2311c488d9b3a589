// The error list at the top right: newest entry first, one card each.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { createLogger, errorText } from "../bridge";
import { $errors, dismissAllErrors, dismissError, errorReport, runErrorAction, type ErrorEntry, type NoticeAction } from "../notices";
import { services } from "../services";

const log = createLogger("quorvane::ui::error-banner");

function ErrorCard({ entry }: { entry: ErrorEntry }) {
  const [copied, setCopied] = useState(false);
  const [running, setRunning] = useState<string | null>(null);
  const run = (action: NoticeAction) => {
    setRunning(action.label);
    void runErrorAction(entry, action).finally(() => setRunning(null));
  };
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () =>
    navigator.clipboard
      .writeText(errorReport(entry))
      .then(() => setCopied(true))
      .catch((error) => log.warn("copy error details failed", { error: errorText(error) }));

  return (
    <article class={`error-card ${entry.severity}`} data-testid="error-card">
      <h3>{entry.title}</h3>
      {entry.detail && <p class="error-detail">{entry.detail}</p>}
      {entry.remediation && <p class="error-remediation">{entry.remediation}</p>}
      <div class="error-actions">
        {entry.actions?.map((action) => (
          <button key={action.label} type="button" class={action.primary ? "primary" : undefined} disabled={running !== null} aria-busy={running === action.label} onClick={() => run(action)}>
            {running === action.label ? `${action.label}…` : action.label}
          </button>
        ))}
        <button type="button" onClick={copy}>
          {copied ? "Copied" : "Copy details"}
        </button>
        <button type="button" onClick={() => services.support.open("bug", { title: entry.title, severity: entry.severity, occurredAt: new Date(entry.raisedAt).toISOString(), detail: entry.detail })}>
          Report this error
        </button>
        <button type="button" onClick={() => dismissError(entry.id)}>
          Dismiss
        </button>
      </div>
    </article>
  );
}

export function ErrorBanner() {
  const entries = useStore($errors);
  const banner = useRef<HTMLDivElement>(null);
  const newest = entries[0]?.id;
  useEffect(() => {
    if (newest !== undefined) banner.current?.focus({ preventScroll: true });
  }, [newest]);

  if (entries.length === 0) return null;
  return (
    <div class="error-banner" role="alert" tabIndex={-1} ref={banner} data-testid="error-banner">
      {entries.length > 1 && (
        <button type="button" class="dismiss-all" onClick={dismissAllErrors}>
          Dismiss all ({entries.length})
        </button>
      )}
      {entries.map((entry) => (
        <ErrorCard key={entry.id} entry={entry} />
      ))}
    </div>
  );
}
