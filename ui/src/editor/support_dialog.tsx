// "Contact support": the report, its attachments and sending it as a ticket. The draft outlives
// closing the dialog; closing gives the focus back to where it was.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef } from "preact/hooks";
import { services } from "../services";
import { KIND_LABELS, reportText, type SupportKind } from "../help/support";
import { logDialogControls } from "./screen_log";

export function SupportDialog() {
  const support = services.support;
  const s = useStore(support.$state);
  const auth = useStore(services.auth.$state);
  const doc = useStore(services.editor.$document);
  const back = useRef<Element | null>(null);
  useEffect(() => {
    if (s.open) {
      back.current = document.activeElement;
      logDialogControls("support-dialog");
    } else if (back.current instanceof HTMLElement) back.current.focus();
  }, [s.open, s.receipt, s.pendingDraft, s.submissionError]);
  if (!s.open || !s.draft) return null;
  const d = s.draft;
  const signedIn = auth.session.status === "signed_in";
  const noCanvas = doc.source === null;
  const field = (key: "subject" | "message" | "replyEmail") => (e: Event) => support.edit({ [key]: (e.currentTarget as HTMLInputElement).value });
  const attach = (key: "project" | "logs" | "media") => (e: Event) => support.edit({ attachments: { ...d.attachments, [key]: (e.currentTarget as HTMLInputElement).checked } });
  const copy = () => navigator.clipboard.writeText(reportText(d)).then(
    () => support.told("Report copied."),
    () => support.told("Could not copy the report. You can select and copy the message below."),
  );
  return (
    <div class="dialog-backdrop">
      <div class="dialog support-dialog" role="dialog" aria-modal="true" aria-label="Contact support" data-testid="support-dialog" style={{ width: "600px" }} onKeyDown={(e) => e.key === "Escape" && support.close()}>
        <h2>Contact support</h2>
        {s.pendingDraft ? (
          <>
            <p>You already have a support draft. Continue it or replace it with this request?</p>
            <div class="dialog-actions">
              <button type="button" onClick={() => support.continueDraft()}>Continue draft</button>
              <button type="button" onClick={() => support.replaceDraft()}>Replace draft</button>
            </div>
          </>
        ) : s.receipt ? (
          <>
            <p role="status" data-testid="support-receipt">{`Ticket #${s.receipt.ticketNumber} submitted. Replies will be sent to ${d.replyEmail.trim()}.`}</p>
            <div class="dialog-actions">
              <button type="button" onClick={() => support.newReport()}>New report</button>
              <button type="button" onClick={() => support.close()}>Close</button>
            </div>
          </>
        ) : (
          <>
            <label class="control-row">
              <span>Request type</span>
              <select value={d.kind} onChange={(e) => support.edit({ kind: (e.currentTarget as HTMLSelectElement).value as SupportKind })}>
                {(Object.keys(KIND_LABELS) as SupportKind[]).map((k) => (
                  <option key={k} value={k}>{KIND_LABELS[k]}</option>
                ))}
              </select>
            </label>
            <label class="control-row">
              <span>Reply email</span>
              <input type="email" aria-label="Reply email" maxLength={254} value={d.replyEmail} readOnly={signedIn} onInput={field("replyEmail")} />
            </label>
            <p class="control-hint">{signedIn ? "Replies use your quorvane account email." : "Enter an email for replies. You can send without signing in."}</p>
            <label class="control-row">
              <span>Subject</span>
              <input type="text" aria-label="Subject" value={d.subject} onInput={field("subject")} />
            </label>
            <label class="control-column">
              <span>Message and report preview</span>
              <textarea aria-label="Message" rows={10} value={d.message} onInput={field("message")} />
            </label>
            <p class="control-hint">Review the report and remove private details before sharing. Maximum 30,000 characters.</p>
            <fieldset>
              <legend>Attachments</legend>
              <label class="consent-check" title="Latest app log as a text file">
                <input type="checkbox" aria-label="Logs" checked={d.attachments.logs} onChange={attach("logs")} /> Logs
              </label>
              <label class="consent-check" title="Current layers, settings and animation as a text file">
                <input type="checkbox" aria-label="Project" checked={d.attachments.project} disabled={noCanvas} onChange={attach("project")} /> Project
              </label>
              <label class="consent-check" title="PNG, JPEG, WebP, GIF and WAV files used by the project. Videos, models, SVGs and LUTs cannot be attached. PNG and JPEG images may be optimized by support.">
                <input type="checkbox" aria-label="Project media" checked={d.attachments.media} disabled={noCanvas} onChange={attach("media")} /> Project media
              </label>
              <p class="control-hint">
                {noCanvas ? "Open a project to include its project or media. " : ""}
                Selected attachments are uploaded only when you choose Send report. Files may contain private paths, prompts, or media. Maximum: 10 files, 20 MiB total.
              </p>
            </fieldset>
            {s.submissionError && (
              <p class="settings-error" role="alert" data-testid="support-error">
                {s.submissionError.message}
              </p>
            )}
            {s.notice && <p role="status">{s.notice}</p>}
            <p class="control-hint">Send report creates a support ticket. Replies arrive by email.</p>
            <div class="dialog-actions">
              <button type="button" onClick={() => support.discard()}>Discard draft</button>
              <button type="button" onClick={() => void copy()}>Copy report</button>
              <button type="button" data-testid="support-save" disabled={s.submittingRequestId !== null} onClick={() => void support.saveAttachments()}>Save attachments…</button>
              <button type="button" data-testid="support-send" disabled={s.submittingRequestId !== null} onClick={() => void support.send()}>
                {s.submissionError?.deliveryUnknown ? "Retry send" : "Send report"}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
