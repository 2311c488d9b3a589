// "Contact support": the draft (a new request id for every change, so a retry after an uncertain
// delivery is the same request only while nothing changed), its checks, the report text, and
// sending it as a ticket with the chosen attachments.
import { atom } from "nanostores";
import { errorText, type Json } from "../bridge";

export type SupportKind = "bug" | "question" | "account" | "feature";
export const KIND_LABELS: Record<SupportKind, string> = { bug: "Bug report", question: "How-to question", account: "Account / licensing", feature: "Feature request" };
export const SUPPORT_EMAIL = "support@quorvane.app";

export interface Attachments {
  project: boolean;
  logs: boolean;
  media: boolean;
}

export interface SupportDraft {
  requestId: string;
  kind: SupportKind;
  subject: string;
  message: string;
  replyEmail: string;
  attachments: Attachments;
}

export interface SupportError {
  title: string;
  severity: string;
  occurredAt: string;
  detail?: string;
}

export interface SupportState {
  open: boolean;
  draft: SupportDraft | null;
  pendingDraft: SupportDraft | null;
  submittingRequestId: string | null;
  receipt: { ticketNumber: number | string } | null;
  submissionError: { deliveryUnknown: boolean; message: string } | null;
  notice: string | null; // what copying the report said
}

const points = (s: string) => [...s].length;

export function newDraft(o: { kind?: SupportKind; error?: SupportError; version: string; platform: string; uuid: () => string }): SupportDraft {
  const kind: SupportKind = o.error ? "bug" : (o.kind ?? "bug");
  const head = kind === "bug" ? "Steps to reproduce:\n\nExpected behavior:\n\nActual behavior:\n" : "\n\n";
  const e = o.error;
  const tail = e ? `\n\nError: ${e.title}\nSeverity: ${e.severity}\nOccurred: ${e.occurredAt}${e.detail ? `\n${e.detail}` : ""}` : "";
  return {
    requestId: o.uuid(),
    kind,
    subject: e ? [...e.title].slice(0, 200).join("") : "",
    message: `${head}App: quorvane ${o.version}\nOperating system: ${o.platform}${tail}`,
    replyEmail: "",
    attachments: { project: false, logs: true, media: false },
  };
}

// eslint-disable-next-line no-control-regex
const SUBJECT_BAD = /[\u0000-\u001f\u007f]/;
// eslint-disable-next-line no-control-regex
const MESSAGE_BAD = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// The first problem of the draft, or null.
export function draftProblem(d: Pick<SupportDraft, "subject" | "message" | "replyEmail">): string | null {
  const subject = d.subject.trim();
  if (points(subject) < 2) return "Enter a subject with at least 2 characters.";
  if (points(subject) > 200) return "Keep the subject within 200 characters.";
  if (SUBJECT_BAD.test(subject)) return "Keep the subject on one line without control characters.";
  const message = d.message.trim();
  if (points(message) < 2) return "Enter a message with at least 2 characters.";
  if (points(message) > 30000) return "Keep the message within 30,000 characters.";
  if (MESSAGE_BAD.test(message)) return "Remove control characters from the message.";
  const email = d.replyEmail.trim();
  if (points(email) > 254 || !EMAIL.test(email)) return "Enter a valid reply email address.";
  return null;
}

export const reportText = (d: SupportDraft): string => `[quorvane ${KIND_LABELS[d.kind]}] ${d.subject}\n\n${d.message}\n\nReport reference: ${d.requestId}`;

export const hasContent = (d: SupportDraft | null): boolean => !!d && (d.subject.trim() !== "" || d.message.trim() !== "");

export interface SupportDeps {
  call: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  uuid: () => string;
  version: () => string;
  platform: () => string;
  accountEmail: () => string | null;
  // The open project with file-path media and its path, or null without one; `same` tells
  // whether it is still the project that was collected.
  project: () => Promise<{ record: Json; path: string | null; same: () => boolean } | null>;
  // The save dialog's path, or null when cancelled.
  askPath: (o: { title: string; defaultPath: string; filters: { name: string; extensions: string[] }[] }) => Promise<string | null>;
}

export class SupportStore {
  readonly $state = atom<SupportState>({ open: false, draft: null, pendingDraft: null, submittingRequestId: null, receipt: null, submissionError: null, notice: null });

  constructor(private readonly d: SupportDeps) {}

  private patch(change: Partial<SupportState>): void {
    this.$state.set({ ...this.$state.get(), ...change });
  }

  private fresh(kind?: SupportKind, error?: SupportError): SupportDraft {
    const draft = newDraft({ kind, error, version: this.d.version(), platform: this.d.platform(), uuid: this.d.uuid });
    return { ...draft, replyEmail: this.d.accountEmail() ?? "" };
  }

  // A new request waits while a receipt shows (when it asks for something) or a draft has content.
  open(kind?: SupportKind, error?: SupportError): void {
    const s = this.$state.get();
    const next = this.fresh(kind, error);
    if (s.receipt) return this.patch({ open: true, pendingDraft: kind || error ? next : null });
    if (hasContent(s.draft)) return this.patch({ open: true, pendingDraft: kind || error ? next : null });
    this.patch({ open: true, draft: next, pendingDraft: null, submissionError: null });
  }

  told(notice: string): void {
    this.patch({ notice });
  }

  close(): void {
    this.patch({ open: false });
  }

  continueDraft(): void {
    this.patch({ pendingDraft: null });
  }

  replaceDraft(): void {
    const s = this.$state.get();
    this.patch({ draft: s.pendingDraft, pendingDraft: null, receipt: null, submissionError: null });
  }

  discard(): void {
    this.patch({ draft: this.fresh(), pendingDraft: null, receipt: null, submissionError: null });
  }

  newReport(): void {
    this.discard();
  }

  // Every change is a new request.
  edit(change: Partial<Omit<SupportDraft, "requestId">>): void {
    const draft = this.$state.get().draft;
    if (draft) this.patch({ draft: { ...draft, ...change, requestId: this.d.uuid() }, submissionError: null, notice: null });
  }

  // The draft's attachments saved as a zip where the user says; null when the dialog was cancelled.
  async saveBundle(draft: SupportDraft): Promise<string | null> {
    const { attachments } = draft;
    if (!attachments.project && !attachments.logs && !attachments.media) throw new Error("Select at least one attachment.");
    const path = await this.d.askPath({ title: "Save support attachments", defaultPath: "quorvane-support.zip", filters: [{ name: "Support attachments", extensions: ["zip"] }] });
    if (!path) return null;
    let project: Json = null;
    let projectPath: string | null = null;
    if (attachments.project || attachments.media) {
      const p = await this.d.project();
      if (!p) throw new Error("Open a project to include its project or media.");
      if (!p.same()) throw new Error("The open project changed. Save the attachments again.");
      ({ record: project, path: projectPath } = p);
    }
    const saved = await this.d.call<{ path?: unknown }>("save_support_bundle", { path, project, projectPath, selection: attachments, report: reportText(draft) });
    return typeof saved?.path === "string" ? saved.path : path;
  }

  // The dialog's "Save attachments…": the draft's choice as a zip; the outcome shows in the dialog.
  async saveAttachments(): Promise<void> {
    const draft = this.$state.get().draft;
    if (!draft) return;
    try {
      const path = await this.saveBundle(draft);
      if (path !== null) this.patch({ notice: `Support attachments saved to ${path}`, submissionError: null });
    } catch (e) {
      const text = errorText(e);
      const own = ["Select at least one attachment.", "Open a project to include its project or media.", "The open project changed. Save the attachments again."].includes(text);
      this.patch({ notice: null, submissionError: { deliveryUnknown: false, message: own ? text : `Could not save the support attachments: ${text}` } });
    }
  }

  // "Save diagnostic logs…": only the latest log, with a bug draft's report; the words to show,
  // or null when cancelled.
  async saveDiagnosticLogs(): Promise<{ ok: boolean; text: string } | null> {
    const draft = { ...this.fresh("bug"), subject: "Diagnostic logs", attachments: { project: false, logs: true, media: false } };
    try {
      const path = await this.saveBundle(draft);
      return path === null ? null : { ok: true, text: `Diagnostic logs saved to ${path}` };
    } catch (e) {
      return { ok: false, text: `Could not save diagnostic logs: ${errorText(e)}` };
    }
  }

  async send(): Promise<void> {
    const s = this.$state.get();
    const draft = s.draft;
    if (!draft || s.submittingRequestId || s.receipt || s.pendingDraft) return;
    const problem = draftProblem(draft);
    if (problem) return this.patch({ submissionError: { deliveryUnknown: false, message: problem } });
    this.patch({ submittingRequestId: draft.requestId, submissionError: null });
    const still = () => this.$state.get().draft?.requestId === draft.requestId;
    try {
      let project: Json = null;
      let projectPath: string | null = null;
      if (draft.attachments.project || draft.attachments.media) {
        const p = await this.d.project();
        if (!p) throw new Error("Open a project to include its project or media.");
        if (!p.same()) throw new Error("The open project changed. Review the attachments and send again.");
        ({ record: project, path: projectPath } = p);
      }
      const trimmed = { requestId: draft.requestId, kind: draft.kind, subject: draft.subject.trim(), message: draft.message.trim(), replyEmail: draft.replyEmail.trim() };
      const receipt = await this.d.call<{ ticketNumber?: number | string }>("submit_support_ticket", { request: trimmed, project, projectPath, selection: draft.attachments });
      if (still()) this.patch({ submittingRequestId: null, receipt: { ticketNumber: receipt?.ticketNumber ?? "" } });
    } catch (e) {
      if (!still()) return;
      const text = errorText(e);
      const unknown = text.startsWith("SUPPORT_DELIVERY_UNKNOWN:");
      const message = unknown
        ? `Your report may already have been submitted. Keep this draft and choose Retry send to check the same request safely. If delivery stays uncertain, contact ${SUPPORT_EMAIL} with the report reference. Report reference: ${draft.requestId}.`
        : text.startsWith("Open a project") || text.startsWith("The open project changed")
          ? text
          : `Could not send the report. ${text} Your draft is still here.`;
      this.patch({ submittingRequestId: null, submissionError: { deliveryUnknown: unknown, message } });
    }
  }
}
