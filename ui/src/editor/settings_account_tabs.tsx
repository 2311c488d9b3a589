// The Account tab (the session, signing in and out, finishing a sign-in with the pasted code) and
// the Generative AI tab (the credits of the signed-in account).
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { errorText, invoke } from "../bridge";
import { services } from "../services";
import { pastedSignInProblem } from "../settings/account";

// The account site beside the legal pages the consent gate opens.
const ACCOUNT_PAGE = "https://quorvane.app/account/";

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

interface Wallet {
  availableCredits: number;
  reservedCredits: number;
}

export function GenerativeTab({ openAccount }: { openAccount: () => void }) {
  const auth = useStore(services.auth.$state);
  const accountId = auth.session.status === "signed_in" ? auth.session.account.id : null;
  const [wallet, setWallet] = useState<Wallet | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refresh = () => {
    if (!accountId) return;
    invoke<Wallet>("ai_credit_request", { method: "GET", path: "/v1/ai/wallet", body: null, expectedAccountId: accountId }).then(
      (w) => {
        setWallet(w);
        setError(null);
      },
      (e) => setError(errorText(e)),
    );
  };
  useEffect(() => {
    refresh();
    window.addEventListener("focus", refresh);
    return () => window.removeEventListener("focus", refresh);
  }, [accountId]);
  return (
    <div data-testid="settings-generative">
      <h4>Credits</h4>
      {accountId ? (
        <>
          <button type="button" onClick={refresh}>
            Refresh
          </button>
          <p>Available {wallet ? wallet.availableCredits.toLocaleString() : "— credits"}</p>
          <p>Reserved {wallet ? wallet.reservedCredits.toLocaleString() : "— credits"}</p>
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
      {error && (
        <div class="settings-error" role="alert">
          <strong>quorvane AI</strong>
          <p>{error}</p>
        </div>
      )}
    </div>
  );
}
