// The account session the settings show: sign-in through the system browser, finishing it with
// the pasted code or link, and signing out. The backend does every call to the account service;
// this holds the state and checks what comes back.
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

export type AuthBusy = "idle" | "starting" | "completing" | "signing_out";

export interface AuthState {
  session: Session;
  pendingFlow: PendingFlow | null;
  busy: AuthBusy;
  error: string | null;
}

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
    this.$state = atom<AuthState>({ session: readSession(stored.session), pendingFlow: null, busy: "idle", error: null });
  }

  private stored(): Record<string, unknown> {
    try {
      const v = JSON.parse(this.storage?.getItem(AUTH_KEY) ?? "{}");
      return typeof v === "object" && v !== null ? v : {};
    } catch {
      return {};
    }
  }

  private patch(change: Partial<AuthState>): void {
    const next = { ...this.$state.get(), ...change };
    this.$state.set(next);
    if (change.session) this.storage?.setItem(AUTH_KEY, JSON.stringify({ ...this.stored(), session: next.session }));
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
      this.patch({ busy: "idle", error: errorText(error) });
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
      this.patch({ busy: "idle", pendingFlow: null, session: { status: "signed_in", provider: "quorvane", account, signedInAt } });
      return true;
    } catch (error) {
      this.patch({ busy: "idle", error: errorText(error) });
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
      error = errorText(e);
    }
    this.patch({ busy: "idle", session: SIGNED_OUT, pendingFlow: null, error });
  }

  cancelPendingSignIn(): void {
    this.patch({ pendingFlow: null, error: null });
  }
}
