// Sign-in results handed back by the browser: the backend queues each deep link and announces
// it; the page drains the queue after every announcement and once when it starts listening, one
// drain after another, and finishes each callback in order.
import { errorText, invoke, listen } from "../bridge";
import { raiseNotice } from "../notices";
import type { AuthStore } from "./account";

const TARGET = "quorvane::ui::auth-callback";

export function listenForAuthCallbacks(auth: AuthStore, call: typeof invoke = invoke, on: typeof listen = listen): { stop: () => void; drained: () => Promise<void> } {
  let chain: Promise<void> = Promise.resolve();
  const drain = () => {
    chain = chain.then(async () => {
      try {
        const callbacks = await call<unknown>("drain_pending_auth_callbacks");
        for (const callback of Array.isArray(callbacks) ? callbacks.filter((c) => typeof c === "string") : []) {
          if (await auth.completeSignIn(callback)) raiseNotice({ severity: "success", title: "Signed in to quorvane", target: TARGET });
          else raiseNotice({ severity: "error", title: auth.$state.get().error ?? "Could not complete sign in.", target: TARGET });
        }
      } catch (error) {
        raiseNotice({ severity: "error", title: `Could not complete sign in: ${errorText(error)}`, target: TARGET });
      }
    });
    return chain;
  };
  const stop = on("quorvane:auth-callback", () => void drain());
  void drain();
  return { stop, drained: () => chain };
}
