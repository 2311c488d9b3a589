// The account session: stored shapes, the sign-in address and pasted-code checks, the flow, the
// session refresh and the error texts over a scripted backend.
import { describe, expect, it, vi } from "vitest";
import { listenForAuthCallbacks } from "../src/settings/auth_callbacks";
import { $errors } from "../src/notices";
import { AUTH_KEY, AuthStore, authErrorMessage, pastedSignInProblem, PERIODIC_REFRESH_MS, readSession, signInUrlProblem } from "../src/settings/account";

const account = { id: "a1", email: "ana@example.com", displayName: "Ana" };
const EMAIL = "That looks like your email — paste the one-time code from the email instead";
const NEITHER = "Paste the one-time code from the email or the quorvane:// sign-in link.";

function memory(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), map };
}

describe("account checks", () => {
  it.each([
    ["a signed-in session", { status: "signed_in", provider: "quorvane", account, signedInAt: "2026-12-01T10:00:00Z" }, "signed_in"],
    ["another provider", { status: "signed_in", provider: "other", account, signedInAt: "x" }, "signed_out"],
    ["an account without e-mail", { status: "signed_in", provider: "quorvane", account: { id: "a", displayName: "A" }, signedInAt: "x" }, "signed_out"],
    ["a number", 3, "signed_out"],
  ])("a stored %s loads as %s", (_, stored, status) => {
    expect(readSession(stored).status).toBe(status);
  });

  it.each([
    ["https://account.example/sign-in?x=1", false, null],
    ["http://account.example/sign-in", false, "Auth backend returned an unsupported sign-in URL."],
    ["http://127.0.0.1:8080/sign-in", true, null],
    ["http://127.0.0.1:8080/sign-in", false, "Auth backend returned an unsupported sign-in URL."],
    ["http://account.example/", true, "Auth backend returned an unsupported sign-in URL."],
    ["javascript:alert(1)", true, "Auth backend returned an unsupported sign-in URL."],
    ["not a url", false, "Auth backend returned an invalid sign-in URL."],
    [42, false, "Auth backend returned an invalid sign-in URL."],
  ])("sign-in address %s (development %s): %s", (url, development, problem) => {
    expect(signInUrlProblem(url, development)).toBe(problem);
  });

  it.each([
    ["ana@example.com", EMAIL],
    [" @example.com", NEITHER],
    ["quorvane://auth/callback?code=abc", null],
    ["A1b2", null],
    ["abc", NEITHER],
    ["-abcd", NEITHER],
    ["code.with_dots-and-dashes", null],
    ["x".repeat(256), null],
    ["x".repeat(257), NEITHER],
    ["has space", NEITHER],
  ])("pasted %s: %s", (value, problem) => {
    expect(pastedSignInProblem(value)).toBe(problem);
  });
});

describe("signing in and out", () => {
  const flow = { flowId: "f1", state: "s1", authUrl: "https://account.example/go", expiresAt: "2026-12-16T20:00:00Z" };

  it("opens the address, keeps the flow, finishes with the pasted code and stores the session", async () => {
    const storage = memory();
    const call = vi.fn(async (command: string) => (command === "start_auth_sign_in" ? flow : { session: { account, signedInAt: "2026-12-16T19:00:00Z" } }));
    const opened: string[] = [];
    const auth = new AuthStore(call as never, storage, async (url) => opened.push(url), false);
    await auth.startSignIn();
    expect(opened).toEqual([flow.authUrl]);
    expect(auth.$state.get().pendingFlow).toMatchObject({ flowId: "f1", state: "s1" });
    expect(await auth.completeSignIn("A1b2c3")).toBe(true);
    expect(call).toHaveBeenLastCalledWith("complete_auth_callback", { flowId: "f1", state: "s1", callback: "A1b2c3" });
    expect(auth.$state.get()).toMatchObject({ pendingFlow: null, error: null, session: { status: "signed_in", account: { email: "ana@example.com" } } });
    expect(new AuthStore(call as never, storage).$state.get().session.status).toBe("signed_in");
  });

  it.each([
    ["the stub's error", async () => Promise.reject(new Error("command start_auth_sign_in is not available in this build yet")), "command start_auth_sign_in is not available in this build yet"],
    ["a plain-http address", async () => ({ ...flow, authUrl: "http://account.example/go" }), "Auth backend returned an unsupported sign-in URL."],
  ])("a start that fails with %s opens nothing and keeps no flow", async (_, start, error) => {
    const openUrl = vi.fn(async () => undefined);
    const auth = new AuthStore(start as never, memory(), openUrl, false);
    await auth.startSignIn();
    expect(auth.$state.get()).toMatchObject({ busy: "idle", pendingFlow: null, error });
    expect(openUrl).not.toHaveBeenCalled();
  });

  it("refuses to finish without a flow, and a malformed session keeps the user signed out", async () => {
    const auth = new AuthStore((async () => flow) as never, memory(), async () => undefined, false);
    expect(await auth.completeSignIn("A1b2")).toBe(false);
    expect(auth.$state.get().error).toBe("Start sign in first.");
    await auth.startSignIn();
    expect(await auth.completeSignIn("A1b2")).toBe(false);
    expect(auth.$state.get()).toMatchObject({ error: "Auth backend returned an invalid account session.", session: { status: "signed_out" } });
    expect(auth.$state.get().pendingFlow).not.toBeNull();
  });

  it("signs out locally even when the service fails, and shows its error", async () => {
    const storage = memory({ [AUTH_KEY]: JSON.stringify({ session: { status: "signed_in", provider: "quorvane", account, signedInAt: "t" }, other: 1 }) });
    const auth = new AuthStore((async () => Promise.reject(new Error("offline"))) as never, storage);
    expect(auth.$state.get().session.status).toBe("signed_in");
    await auth.signOut();
    expect(auth.$state.get()).toMatchObject({ session: { status: "signed_out" }, error: "offline" });
    expect(JSON.parse(storage.map.get(AUTH_KEY)!)).toEqual({ session: { status: "signed_out" }, other: 1, pendingFlow: null, lastSuccessfulRefreshAt: null, lastRefreshAttemptAt: null });
  });
});

describe("keeping the session fresh", () => {
  const signedIn = (extra: Record<string, unknown> = {}) => memory({ [AUTH_KEY]: JSON.stringify({ session: { status: "signed_in", provider: "quorvane", account, signedInAt: "t" }, ...extra }) });
  const clock = (start: string) => {
    let now = new Date(start).getTime();
    return { now: () => new Date(now), advance: (ms: number) => void (now += ms) };
  };
  const fresh = { session: { account: { ...account, displayName: "Ana B" }, signedInAt: "2026-12-01T11:00:00Z" } };

  it("calls the service once for two unforced refreshes 30 s apart, and always when forced; a second call joins a running one", async () => {
    const c = clock("2026-12-01T12:00:00Z");
    const call = vi.fn(async () => fresh);
    const auth = new AuthStore(call as never, signedIn(), async () => undefined, false, c.now);
    const [a, b] = [auth.refreshSession(), auth.refreshSession()];
    expect(await Promise.all([a, b])).toEqual([true, true]);
    c.advance(30_000);
    expect(await auth.refreshSession()).toBe(true);
    expect(call).toHaveBeenCalledTimes(1);
    c.advance(31_000);
    await auth.refreshSession({ force: true });
    expect(call).toHaveBeenCalledTimes(2);
    expect(auth.$state.get()).toMatchObject({ busy: "idle", session: { account: { displayName: "Ana B" } }, lastSuccessfulRefreshAt: "2026-12-01T12:01:01.000Z" });
  });

  it("reads an older stored success time and skips a refresh that failed within the minute as not fresh", async () => {
    const c = clock("2026-12-01T12:00:00Z");
    const call = vi.fn(async () => Promise.reject(new Error("AUTH_NETWORK:timed out")));
    const auth = new AuthStore(call as never, signedIn({ lastRefreshedAt: "2026-12-01T08:00:00Z" }), async () => undefined, false, c.now);
    expect(auth.$state.get().lastSuccessfulRefreshAt).toBe("2026-12-01T08:00:00Z");
    expect(await auth.refreshSession()).toBe(false);
    expect(auth.$state.get()).toMatchObject({ session: { status: "signed_in" }, error: "Couldn't reach quorvane account services. Check your connection, then try again.", sessionIssue: null });
    expect(await auth.refreshSession()).toBe(false);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["AUTH_REFRESH_REJECTED:the refresh token was revoked", "the refresh token was revoked", "Sign in again"],
    ["AUTH_FORBIDDEN:403 Forbidden", "Your quorvane session is no longer active. Sign in again to reconnect.", "Sign in required"],
    ["AUTH_SIGNED_OUT:no session", "No saved quorvane session was found. Sign in to reconnect.", "Sign in required"],
  ])("ends the session when the refresh answers %s", async (answer, message, meta) => {
    const storage = signedIn();
    const call = vi.fn(async (command: string) => (command === "refresh_auth_session" ? Promise.reject(new Error(answer)) : Promise.reject(new Error("offline"))));
    const auth = new AuthStore(call as never, storage, async () => undefined, false);
    expect(await auth.refreshSession({ force: true })).toBe(false);
    expect(call).toHaveBeenLastCalledWith("sign_out_auth_session");
    expect(auth.$state.get()).toMatchObject({ session: { status: "signed_out" }, lastSuccessfulRefreshAt: null, sessionIssue: { kind: "session_invalidated", title: "Signed out", message, meta } });
    expect(JSON.parse(storage.map.get(AUTH_KEY)!).session).toEqual({ status: "signed_out" });
  });

  it("refreshes at once, every 720 minutes and on focus while signed in, and stops", async () => {
    vi.useFakeTimers({ now: new Date("2026-12-01T12:00:00Z") });
    try {
      const call = vi.fn(async () => fresh);
      const auth = new AuthStore(call as never, signedIn(), async () => undefined, false);
      const win = new EventTarget() as unknown as Window;
      const doc = Object.assign(new EventTarget(), { visibilityState: "visible" }) as unknown as Document;
      const stop = auth.initializeAuthRefresh(win, doc);
      await vi.advanceTimersByTimeAsync(0);
      win.dispatchEvent(new Event("focus")); // within the minute: skipped
      await vi.advanceTimersByTimeAsync(PERIODIC_REFRESH_MS);
      expect(call).toHaveBeenCalledTimes(2);
      win.dispatchEvent(new Event("focus")); // just after the periodic one: skipped
      await vi.advanceTimersByTimeAsync(61_000);
      doc.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(0);
      expect(call).toHaveBeenCalledTimes(3);
      stop();
      await vi.advanceTimersByTimeAsync(PERIODIC_REFRESH_MS);
      win.dispatchEvent(new Event("focus"));
      expect(call).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["AUTH_INVALID_CODE:400", "That code is invalid or expired. Paste the latest one-time code from the email and try again."],
    ["AUTH_UNCONFIGURED:Set QUORVANE_ACCOUNT_SERVICE_URL", "Account sign in is not configured for this build."],
    ["AUTH_STORAGE:no Secret Service", "quorvane couldn't update the saved account session. Check app data permissions, then try again."],
    ["AUTH_BACKEND:502", "quorvane account services returned an unexpected response. Try again shortly."],
    ["AUTH_OTHER: the service said no ", "the service said no"],
    ["AUTH_OTHER:", "Account action failed. Try again."],
    ["plain words: not a code", "plain words: not a code"],
  ])("words %j for the user", (raw, shown) => {
    expect(authErrorMessage(raw)).toBe(shown);
  });
});

describe("sign-in callbacks from the browser", () => {
  it("drains at once and on each announcement, finishing each callback in order and saying how it went", async () => {
    const flow = { flowId: "f1", state: "s1", authUrl: "https://account.example/go", expiresAt: "2026-12-01T10:10:00Z" };
    const queues = [["quorvane://auth/callback?code=bad"], ["quorvane://auth/callback?code=good"]];
    const call = vi.fn(async (command: string, args?: { callback?: string }) => {
      if (command === "start_auth_sign_in") return flow;
      if (command === "drain_pending_auth_callbacks") return queues.shift() ?? [];
      if (args?.callback?.endsWith("bad")) throw new Error("AUTH_INVALID_CODE:400 Bad Request");
      return { session: { account, signedInAt: "2026-12-01T10:00:00Z" } };
    });
    const auth = new AuthStore(call as never, memory(), async () => undefined, false);
    await auth.startSignIn();
    let announce = () => {};
    const on = ((_event: string, handler: () => void) => ((announce = handler), () => {})) as never;
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const spyInfo = vi.spyOn(console, "info").mockImplementation(() => {});
    const { drained } = listenForAuthCallbacks(auth, call as never, on);
    await drained();
    expect($errors.get()[0]?.title).toBe("That code is invalid or expired. Paste the latest one-time code from the email and try again.");
    announce();
    await drained();
    expect(auth.$state.get().session.status).toBe("signed_in");
    // A success is a toast, seen in the log.
    expect(JSON.stringify(spyInfo.mock.calls)).toContain("Signed in to quorvane");
    expect(call.mock.calls.filter(([c]) => c === "complete_auth_callback").map(([, a]) => a?.callback)).toEqual(["quorvane://auth/callback?code=bad", "quorvane://auth/callback?code=good"]);
    spy.mockRestore();
    spyInfo.mockRestore();
  });
});
