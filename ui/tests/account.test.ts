// The account session: stored shapes, the sign-in address and pasted-code checks, and the flow
// over a scripted backend.
import { describe, expect, it, vi } from "vitest";
import { AUTH_KEY, AuthStore, pastedSignInProblem, readSession, signInUrlProblem } from "../src/settings/account";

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
    expect(JSON.parse(storage.map.get(AUTH_KEY)!)).toEqual({ session: { status: "signed_out" }, other: 1 });
  });
});
