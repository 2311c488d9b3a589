// The Account tab (the session, signing in and out, finishing a sign-in with the pasted code) and
// the Generative AI tab (the credits and the AI activity of the signed-in account).
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { createLogger, errorText, invoke } from "../bridge";
import { expiringLine, jobBadge, jobRunning, pausedNotice } from "../settings/ai_credits";
import { services } from "../services";
import { pastedSignInProblem } from "../settings/account";
import { importJobResult } from "../settings/ai_import";
import { ACCOUNT_SITE } from "../settings/ai_consent";

const log = createLogger("quorvane::ui::settings");

const ACCOUNT_PAGE = `${ACCOUNT_SITE}/account/`;

function expiry(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export function AccountTab() {
  const auth = useStore(services.auth.$state);
  const [pasted, setPasted] = useState("");
  const [openError, setOpenError] = useState<string | null>(null);
  const signedIn = auth.session.status === "signed_in" ? auth.session : null;
  const problem = pasted.trim() === "" ? null : pastedSignInProblem(pasted);
  const busy = auth.busy !== "idle";
  // What the tab shows, for the logs (never the address or the name).
  useEffect(() => log.info("account shown", { signedIn: signedIn !== null, pendingSignIn: auth.pendingFlow !== null }), [signedIn !== null, auth.pendingFlow !== null]);
  return (
    <div data-testid="settings-account">
      <h4>Session</h4>
      <p data-testid="account-session">{signedIn ? `${signedIn.account.displayName} · ${signedIn.account.email}` : "Not signed in"}</p>
      <div class="settings-row">
        <button type="button" onClick={() => invoke("plugin:opener|open_url", { url: ACCOUNT_PAGE }).then(() => setOpenError(null), (e) => setOpenError(`Couldn't open your web account: ${errorText(e)}`))}>
          Open web account
        </button>
        {signedIn ? (
          <button type="button" disabled={busy} onClick={() => void services.auth.signOut()}>
            Sign out
          </button>
        ) : (
          <button type="button" disabled={busy} onClick={() => void services.auth.startSignIn()}>
            Sign in
          </button>
        )}
      </div>
      {!signedIn && auth.pendingFlow && (
        <div data-testid="finish-sign-in">
          <h4>Finish sign in</h4>
          <p>Expires {expiry(auth.pendingFlow.expiresAt)}</p>
          <input type="text" placeholder="Paste the one-time code or sign-in link here" value={pasted} onInput={(e) => setPasted((e.currentTarget as HTMLInputElement).value)} />
          {problem && <p class="settings-error">{problem}</p>}
          <button type="button" onClick={() => services.auth.cancelPendingSignIn()}>
            Cancel
          </button>
          <button type="button" disabled={busy || pasted.trim() === "" || problem !== null} onClick={() => void services.auth.completeSignIn(pasted.trim()).then((ok) => ok && setPasted(""))}>
            Complete sign in
          </button>
        </div>
      )}
      {(auth.error ?? auth.sessionIssue ?? openError) && (
        <div class="settings-error" role="alert" data-testid="account-error">
          <strong>{auth.sessionIssue?.title ?? "Account action failed"}</strong>
          <p>{auth.error ?? auth.sessionIssue?.message ?? openError}</p>
          {auth.sessionIssue && <p>{auth.sessionIssue.meta}</p>}
        </div>
      )}
    </div>
  );
}

function shortDate(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });
}

export function GenerativeTab({ openAccount }: { openAccount: () => void }) {
  const auth = useStore(services.auth.$state);
  const credits = useStore(services.credits.$state);
  const [told, setTold] = useState<string | null>(null);
  const signedIn = auth.session.status === "signed_in";
  useEffect(() => {
    const reload = () => void services.credits.reload();
    reload();
    window.addEventListener("focus", reload);
    return () => window.removeEventListener("focus", reload);
  }, [credits.accountId]);
  const wallet = credits.wallet;
  const none = "— credits";
  useEffect(
    () => log.info("credits shown", { available: wallet?.availableCredits ?? null, reserved: wallet?.reservedCredits ?? null, jobs: credits.jobs.length, error: credits.error }),
    [wallet, credits.jobs.length, credits.error],
  );
  return (
    <div data-testid="settings-generative">
      <h4>Credits</h4>
      {signedIn ? (
        <>
          <button type="button" disabled={credits.busy} onClick={() => void services.credits.reload()}>
            Refresh
          </button>
          <p data-testid="credits-available">Available {wallet ? wallet.availableCredits.toLocaleString() : none}</p>
          <p data-testid="credits-reserved">Reserved {wallet ? wallet.reservedCredits.toLocaleString() : none}</p>
          {wallet && expiringLine(wallet, shortDate) && <p>{expiringLine(wallet, shortDate)}</p>}
          {wallet && pausedNotice(wallet) && (
            <div class="settings-error" role="status">
              <strong>AI spending paused</strong>
              <p>{pausedNotice(wallet)}</p>
            </div>
          )}
        </>
      ) : (
        <>
          <button type="button" onClick={openAccount}>
            Sign in
          </button>
          <p>Sign in to view your credits.</p>
        </>
      )}
      <h4>Activity</h4>
      {credits.jobs.map((job) => (
        <div class="settings-row" key={job.jobId} data-testid="ai-job">
          <span>{credits.catalog?.models.find((m) => m.modelId === job.modelId)?.label ?? "AI generation"}</span>
          <span>{(job.chargedCredits || job.reservedCredits).toLocaleString()} credits</span>
          <span>{shortDate(job.createdAt)}</span>
          <span class="badge">{jobBadge(job.status)}</span>
          {job.status === "succeeded" && job.assets.length > 0 && (
            <button type="button" data-testid="ai-job-import" onClick={() => void importJobResult(services.editor, job, credits.accountId).then(setTold)}>
              Import result
            </button>
          )}
          {jobRunning(job.status) && (
            <button type="button" onClick={() => void services.credits.cancelJob(job.jobId).then(setTold)}>
              Cancel job
            </button>
          )}
        </div>
      ))}
      {told && <p role="status">{told}</p>}
      {credits.error && (
        <div class="settings-error" role="alert">
          <strong>quorvane AI</strong>
          <p>{credits.error}</p>
        </div>
      )}
    </div>
  );
}
