// The AI terms of the signed-in account: the service's consent status, checked, and the review
// the user goes through in the consent dialog before a generation. One review per account runs at
// a time; every generation waiting for it waits for the same answer.
import { atom } from "nanostores";
import { errorText } from "../bridge";

export const ACCOUNT_SITE = "https://quorvane.app";
export const INVALID_CONSENT = "AI_CREDITS_INVALID_CONSENT_RESPONSE";
export const ACCESS_TEXT = "Could not confirm AI access. Check your connection, then try again. No generation or purchase has started.";
export const TERMS_CHANGED_TEXT = "The AI terms changed. Review the current documents and confirm both choices again.";
export const REVIEW_CANCELLED = "GENAI_CANCELLED:AI review cancelled";

export interface ConsentStatus {
  accountId: string;
  legalVersion: string;
  accepted: boolean;
  adultAttested: boolean;
  acceptedAt: number | null;
  documents: { terms: string; privacy: string; eula: string };
}

export function readConsentStatus(v: unknown, accountId: string, site = ACCOUNT_SITE): ConsentStatus {
  const bad = (): never => {
    throw new Error(INVALID_CONSENT);
  };
  if (typeof v !== "object" || v === null) return bad();
  const o = v as Record<string, unknown>;
  const docs = (typeof o.documents === "object" && o.documents !== null ? o.documents : bad()) as Record<string, unknown>;
  const page = (d: unknown, path: string) => (d === `${site}${path}` ? d : bad());
  const status: ConsentStatus = {
    accountId: o.accountId === accountId ? accountId : bad(),
    legalVersion: typeof o.legalVersion === "string" && /^\d{4}-\d{2}-\d{2}$/.test(o.legalVersion) ? o.legalVersion : bad(),
    accepted: typeof o.accepted === "boolean" ? o.accepted : bad(),
    adultAttested: typeof o.adultAttested === "boolean" ? o.adultAttested : bad(),
    acceptedAt: o.acceptedAt === null ? null : typeof o.acceptedAt === "number" && Number.isInteger(o.acceptedAt) && o.acceptedAt > 0 ? o.acceptedAt : bad(),
    documents: { terms: page(docs.terms, "/terms/"), privacy: page(docs.privacy, "/privacy/"), eula: page(docs.eula, "/eula/") },
  };
  if (status.accepted && (!status.adultAttested || status.acceptedAt === null)) bad();
  return status;
}

// What the dialog shows while a review is open.
export interface ConsentReview {
  accountId: string;
  status: ConsentStatus | null; // null when it could not be loaded ("Try again")
  error: string | null;
  busy: boolean;
}

type Request = (method: string, path: string, accountId: string, body?: unknown) => Promise<unknown>;
const CONSENT_REQUIRED = /AI_CONSENT_REQUIRED/;

export class ConsentGate {
  readonly $review = atom<ConsentReview | null>(null);
  private pending: { accountId: string; promise: Promise<void>; settle: (error: Error | null) => void } | null = null;

  constructor(
    private readonly request: Request,
    private readonly account: () => string | null,
  ) {}

  // Resolves once the account's terms are accepted and attested; rejects on cancel or an
  // account change.
  pass(accountId: string): Promise<void> {
    if (this.pending?.accountId === accountId) return this.pending.promise;
    this.pending?.settle(new Error("AI_CREDITS_ACCOUNT_CHANGED"));
    let settle!: (error: Error | null) => void;
    const promise = new Promise<void>((resolve, reject) => (settle = (e) => (e ? reject(e) : resolve())));
    const entry = { accountId, promise, settle };
    entry.settle = (e: Error | null) => {
      if (this.pending === entry) {
        this.pending = null;
        this.$review.set(null);
      }
      settle(e);
    };
    this.pending = entry;
    void this.load(accountId, false);
    return promise;
  }

  // Another account signed in (or none): the running review fails.
  accountChanged(): void {
    if (this.pending && this.account() !== this.pending.accountId) this.pending.settle(new Error("AI_CREDITS_ACCOUNT_CHANGED"));
  }

  private current(accountId: string): boolean {
    if (this.pending?.accountId !== accountId) return false;
    if (this.account() === accountId) return true;
    this.pending.settle(new Error("AI_CREDITS_ACCOUNT_CHANGED"));
    return false;
  }

  private show(accountId: string, change: Partial<ConsentReview>): void {
    const now = this.$review.get();
    this.$review.set({ ...(now?.accountId === accountId ? now : { accountId, status: null, error: null, busy: false }), ...change });
  }

  private async load(accountId: string, termsChanged: boolean): Promise<void> {
    try {
      const status = readConsentStatus(await this.request("GET", "/v1/ai/consent", accountId), accountId);
      if (!this.current(accountId)) return;
      if (status.accepted && status.adultAttested && !termsChanged) return this.pending!.settle(null);
      this.show(accountId, { status, error: termsChanged ? TERMS_CHANGED_TEXT : null, busy: false });
    } catch (e) {
      if (!this.current(accountId)) return;
      this.show(accountId, { status: null, error: CONSENT_REQUIRED.test(errorText(e)) ? TERMS_CHANGED_TEXT : ACCESS_TEXT, busy: false });
    }
  }

  // "Agree and continue", with both boxes ticked.
  async agree(): Promise<void> {
    const review = this.$review.get();
    if (!review?.status || review.busy) return;
    const { accountId, status } = review;
    this.show(accountId, { busy: true, error: null });
    try {
      const body = { legalVersion: status.legalVersion, acceptedTerms: true, adultAttestation: true };
      const answer = readConsentStatus(await this.request("POST", "/v1/ai/consent", accountId, body), accountId);
      if (!this.current(accountId)) return;
      if (answer.legalVersion !== status.legalVersion || !answer.accepted || !answer.adultAttested) return this.show(accountId, { status: answer, busy: false, error: TERMS_CHANGED_TEXT });
      this.pending!.settle(null);
    } catch (e) {
      if (!this.current(accountId)) return;
      if (CONSENT_REQUIRED.test(errorText(e))) return void this.load(accountId, true);
      this.show(accountId, { busy: false, error: ACCESS_TEXT });
    }
  }

  // "Try again" after the status could not be loaded.
  retry(): void {
    const review = this.$review.get();
    if (review && !review.busy) {
      this.show(review.accountId, { busy: true });
      void this.load(review.accountId, false);
    }
  }

  // "Cancel" or closing: every generation waiting on the review fails.
  cancel(): void {
    this.pending?.settle(new Error(REVIEW_CANCELLED));
  }
}
