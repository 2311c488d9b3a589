// The account session the settings show: sign-in through the system browser, finishing it with
// the pasted code or link, keeping the session fresh, and signing out. The backend does every call
// to the account service; this holds the state, checks what comes back and words its errors.
import { atom } from "nanostores";
import { errorText, invoke } from "../bridge";

export const AUTH_KEY = "quorvane-auth";

export interface Account {
  id: string;
  email: string;
  displayName: string;
  avatarUrl?: string | null;
}

export type Session = { status: "signed_out" } | { status: "signed_in"; provider: "quorvane"; account: Account; signedInAt: string };

export interface PendingFlow {
  flowId: string;
  state: string;
  authUrl: string;
  expiresAt: string;
  startedAt: string;
}

export type AuthBusy = "idle" | "starting" | "completing" | "refreshing" | "signing_out";

export interface SessionIssue {
  kind: "session_invalidated";
  title: string;
  message: string;
  meta: string;
}

export interface AuthState {
  session: Session;
  pendingFlow: PendingFlow | null;
  busy: AuthBusy;
  error: string | null;
  sessionIssue: SessionIssue | null;
  lastSuccessfulRefreshAt: string | null;
  lastRefreshAttemptAt: string | null;
}

const AUTH_MESSAGES: Record<string, string> = {
  AUTH_INVALID_CODE: "That code is invalid or expired. Paste the latest one-time code from the email and try again.",
  AUTH_FORBIDDEN: "Your quorvane session is no longer active. Sign in again to reconnect.",
  AUTH_SIGNED_OUT: "No saved quorvane session was found. Sign in to reconnect.",
  AUTH_NETWORK: "Couldn't reach quorvane account services. Check your connection, then try again.",
  AUTH_BACKEND: "quorvane account services returned an unexpected response. Try again shortly.",
  AUTH_UNCONFIGURED: "Account sign in is not configured for this build.",
  AUTH_STORAGE: "quorvane couldn't update the saved account session. Check app data permissions, then try again.",
};

// The code of an error text: its leading run of capitals and underscores before a colon.
export function errorCode(message: string): string | null {
  return /^([A-Z_]+):/.exec(message)?.[1] ?? null;
}

// What the user reads for an account service error.
export function authErrorMessage(message: string): string {
  const code = errorCode(message);
  if (code && AUTH_MESSAGES[code]) return AUTH_MESSAGES[code];
  const rest = (code ? message.slice(code.length + 1) : message).trim();
  return rest || "Account action failed. Try again.";
}

// Refresh answers that mean the saved session is gone.
const SESSION_ENDED = new Set(["AUTH_REFRESH_REJECTED", "AUTH_FORBIDDEN", "AUTH_SIGNED_OUT"]);
const REFRESH_SPACING_MS = 60_000;
export const PERIODIC_REFRESH_MS = 720 * 60_000;

const SIGNED_OUT: Session = { status: "signed_out" };
const text = (v: unknown): v is string => typeof v === "string";

export function readAccount(v: unknown): Account | null {
  if (typeof v !== "object" || v === null) return null;
  const a = v as Record<string, unknown>;
  if (!text(a.id) || !text(a.email) || !text(a.displayName)) return null;
  if (a.avatarUrl !== undefined && a.avatarUrl !== null && !text(a.avatarUrl)) return null;
  return { id: a.id, email: a.email, displayName: a.displayName, avatarUrl: (a.avatarUrl as string | null | undefined) ?? null };
}

// A stored session of another shape is replaced by "signed out".
export function readSession(v: unknown): Session {
  if (typeof v !== "object" || v === null) return SIGNED_OUT;
  const s = v as Record<string, unknown>;
  const account = readAccount(s.account);
  if (s.status === "signed_in" && s.provider === "quorvane" && account && text(s.signedInAt)) return { status: "signed_in", provider: "quorvane", account, signedInAt: s.signedInAt };
  return SIGNED_OUT;
}

const LOOPBACK = new Set(["localhost", "127.0.0.1", "[::1]"]);

// Why a sign-in address from the backend cannot be opened, or null when it can: https only,
// plain http for a loopback host in development and test builds.
export function signInUrlProblem(url: unknown, development: boolean): string | null {
  let parsed: URL;
  try {
    if (typeof url !== "string") throw new TypeError("not a text");
    parsed = new URL(url);
  } catch {
    return "Auth backend returned an invalid sign-in URL.";
  }
  if (parsed.protocol === "https:") return null;
  if (parsed.protocol === "http:" && development && LOOPBACK.has(parsed.hostname)) return null;
  return "Auth backend returned an unsupported sign-in URL.";
}

// What the "Finish sign in" field says about the pasted text as it is typed (null: accepted).
export function pastedSignInProblem(value: string): string | null {
  const v = value.trim();
  const parts = v.split("@");
  if (parts.length === 2 && parts.every((part) => part.trim() !== "")) return "That looks like your email — paste the one-time code from the email instead";
  if (/^quorvane:/i.test(v)) return null;
  if (/^[A-Za-z0-9][A-Za-z0-9._-]{3,255}$/.test(v)) return null;
  return "Paste the one-time code from the email or the quorvane:// sign-in link.";
}

type Storage_ = Pick<Storage, "getItem" | "setItem">;
type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export class AuthStore {
  readonly $state: ReturnType<typeof atom<AuthState>>;

  constructor(
    private readonly call: Invoke = invoke,
    private readonly storage: Storage_ | null = typeof localStorage === "undefined" ? null : localStorage,
    private readonly openUrl: (url: string) => Promise<unknown> = (url) => invoke("plugin:opener|open_url", { url }),
    private readonly development = import.meta.env?.DEV ?? false,
    private readonly now: () => Date = () => new Date(),
  ) {
    const stored = this.stored();
    const time = (v: unknown) => (text(v) && !Number.isNaN(Date.parse(v)) ? v : null);
    this.$state = atom<AuthState>({
      session: readSession(stored.session),
      pendingFlow: readFlow(stored.pendingFlow),
      busy: "idle",
      error: null,
      sessionIssue: null,
      lastSuccessfulRefreshAt: time(stored.lastSuccessfulRefreshAt) ?? time(stored.lastRefreshedAt),
      lastRefreshAttemptAt: time(stored.lastRefreshAttemptAt),
    });
  }

  private stored(): Record<string, unknown> {
    try {
      const v = JSON.parse(this.storage?.getItem(AUTH_KEY) ?? "{}");
      return typeof v === "object" && v !== null ? v : {};
    } catch {
      return {};
    }
  }

  // The session, the pending flow and the refresh times outlive the page.
  private patch(change: Partial<AuthState>): void {
    const next = { ...this.$state.get(), ...change };
    this.$state.set(next);
    const { session, pendingFlow, lastSuccessfulRefreshAt, lastRefreshAttemptAt } = next;
    const { lastRefreshedAt: _old, ...kept } = this.stored();
    this.storage?.setItem(AUTH_KEY, JSON.stringify({ ...kept, session, pendingFlow, lastSuccessfulRefreshAt, lastRefreshAttemptAt }));
  }

  async startSignIn(): Promise<void> {
    this.patch({ busy: "starting", error: null });
    try {
      const flow = await this.call<Record<string, unknown>>("start_auth_sign_in");
      const problem = signInUrlProblem(flow?.authUrl, this.development);
      if (problem) throw new Error(problem);
      const pendingFlow = { flowId: String(flow.flowId), state: String(flow.state), authUrl: String(flow.authUrl), expiresAt: String(flow.expiresAt), startedAt: this.now().toISOString() };
      await this.openUrl(pendingFlow.authUrl);
      this.patch({ busy: "idle", pendingFlow });
    } catch (error) {
      this.patch({ busy: "idle", error: authErrorMessage(errorText(error)) });
    }
  }

  async completeSignIn(callback: string): Promise<boolean> {
    const flow = this.$state.get().pendingFlow;
    if (!flow) {
      this.patch({ error: "Start sign in first." });
      return false;
    }
    this.patch({ busy: "completing", error: null });
    try {
      const answer = await this.call<{ session?: { account?: unknown; signedInAt?: unknown } }>("complete_auth_callback", { flowId: flow.flowId, state: flow.state, callback });
      const account = readAccount(answer?.session?.account);
      const signedInAt = answer?.session?.signedInAt;
      if (!account || !text(signedInAt)) throw new Error("Auth backend returned an invalid account session.");
      const now = this.now().toISOString();
      this.patch({ busy: "idle", pendingFlow: null, sessionIssue: null, session: { status: "signed_in", provider: "quorvane", account, signedInAt }, lastSuccessfulRefreshAt: now, lastRefreshAttemptAt: now });
      return true;
    } catch (error) {
      this.patch({ busy: "idle", error: authErrorMessage(errorText(error)) });
      return false;
    }
  }

  // Signed out locally whatever the service answers; its error is still shown.
  async signOut(): Promise<void> {
    this.patch({ busy: "signing_out", error: null });
    let error: string | null = null;
    try {
      await this.call("sign_out_auth_session");
    } catch (e) {
      error = authErrorMessage(errorText(e));
    }
    this.patch({ busy: "idle", session: SIGNED_OUT, pendingFlow: null, error, lastSuccessfulRefreshAt: null, lastRefreshAttemptAt: null });
  }

  cancelPendingSignIn(): void {
    this.patch({ pendingFlow: null, error: null });
  }

  resetAuthError(): void {
    this.patch({ error: null, sessionIssue: null });
  }

  private refreshing: Promise<boolean> | null = null;

  // One refresh at a time (a second call joins it). Unless forced, a refresh within a minute of
  // the last attempt is skipped and answers whether the last success is that recent.
  refreshSession(options: { force?: boolean } = {}): Promise<boolean> {
    if (this.refreshing) return this.refreshing;
    const { lastRefreshAttemptAt, lastSuccessfulRefreshAt } = this.$state.get();
    const now = this.now().getTime();
    const within = (at: string | null) => at !== null && now - Date.parse(at) < REFRESH_SPACING_MS;
    if (!options.force && within(lastRefreshAttemptAt)) return Promise.resolve(within(lastSuccessfulRefreshAt));
    this.refreshing = this.refresh().finally(() => (this.refreshing = null));
    return this.refreshing;
  }

  private async refresh(): Promise<boolean> {
    this.patch({ busy: "refreshing", lastRefreshAttemptAt: this.now().toISOString() });
    try {
      const answer = await this.call<{ session?: unknown } & Record<string, unknown>>("refresh_auth_session");
      const payload = (answer?.session ?? answer) as { account?: unknown; signedInAt?: unknown } | null;
      const account = readAccount(payload?.account);
      const signedInAt = payload?.signedInAt;
      if (!account || !text(signedInAt)) throw new Error("Auth backend returned an invalid account session.");
      const at = this.now().toISOString();
      this.patch({ busy: "idle", error: null, session: { status: "signed_in", provider: "quorvane", account, signedInAt }, lastSuccessfulRefreshAt: at, lastRefreshAttemptAt: at });
      return true;
    } catch (e) {
      const raw = errorText(e);
      const code = errorCode(raw);
      if (!code || !SESSION_ENDED.has(code)) {
        this.patch({ busy: "idle", error: authErrorMessage(raw) });
        return false;
      }
      await this.call("sign_out_auth_session").catch(() => undefined);
      const meta = code === "AUTH_REFRESH_REJECTED" ? "Sign in again" : "Sign in required";
      this.patch({
        busy: "idle",
        session: SIGNED_OUT,
        pendingFlow: null,
        lastSuccessfulRefreshAt: null,
        sessionIssue: { kind: "session_invalidated", title: "Signed out", message: authErrorMessage(raw), meta },
      });
      return false;
    }
  }

  // While signed in: a forced refresh at once, another every 720 minutes, and an unforced one
  // when the window gains the focus or the page becomes visible. Answers the stop.
  initializeAuthRefresh(target: Pick<Window, "addEventListener" | "removeEventListener"> = window, doc: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState"> = document): () => void {
    const signedIn = () => this.$state.get().session.status === "signed_in";
    const soft = () => void (signedIn() && this.refreshSession());
    const visible = () => doc.visibilityState === "visible" && soft();
    if (signedIn()) void this.refreshSession({ force: true });
    const timer = setInterval(() => signedIn() && void this.refreshSession({ force: true }), PERIODIC_REFRESH_MS);
    target.addEventListener("focus", soft);
    doc.addEventListener("visibilitychange", visible);
    return () => {
      clearInterval(timer);
      target.removeEventListener("focus", soft);
      doc.removeEventListener("visibilitychange", visible);
    };
  }
}

function readFlow(v: unknown): PendingFlow | null {
  if (typeof v !== "object" || v === null) return null;
  const f = v as Record<string, unknown>;
  return text(f.flowId) && text(f.state) && text(f.authUrl) && text(f.expiresAt) && text(f.startedAt)
    ? { flowId: f.flowId, state: f.state, authUrl: f.authUrl, expiresAt: f.expiresAt, startedAt: f.startedAt }
    : null;
}
