// User-visible outcomes. Fatal and error notices become entries of the error list shown by the
// error banner; a warning or info with a detail or actions becomes a notification that stays
// until it is closed; every notice is also logged. Toasts come with the panels that raise them.
import { atom } from "nanostores";
import { createLogger, errorText, recentLogRecords, type LogFields, type LogLevel } from "./bridge";

export type Severity = "fatal" | "error" | "warning" | "info" | "success";

// A labelled button of a notice.
export interface NoticeAction {
  label: string;
  run: () => void | Promise<void>;
  primary?: boolean;
}

export interface Notice {
  severity: Severity;
  title: string;
  detail?: string;
  remediation?: string;
  cause?: unknown;
  dedupeKey?: string;
  target?: string;
  fields?: LogFields;
  actions?: readonly NoticeAction[];
}

export interface ErrorEntry extends Notice {
  id: number;
  raisedAt: number;
}

// Newest first.
export const $errors = atom<readonly ErrorEntry[]>([]);

// Warnings and infos the user has to read or act on; newest first.
export const $notifications = atom<readonly ErrorEntry[]>([]);

let nextId = 1;

const levelOf: Record<Severity, LogLevel> = {
  fatal: "error",
  error: "error",
  warning: "warn",
  info: "info",
  success: "info",
};

function isError(severity: Severity): boolean {
  return severity === "fatal" || severity === "error";
}

type Surface = "error-banner" | "notification" | "toast";

function surfaceOf(notice: Notice): Surface {
  if (isError(notice.severity)) return "error-banner";
  const lasting = (notice.severity === "warning" || notice.severity === "info") && (notice.detail || notice.actions?.length);
  return lasting ? "notification" : "toast";
}

// A notice under a key that is already held replaces that entry in place under its id, unless
// the held entry is fatal.
function hold(list: typeof $errors, notice: Notice): void {
  const entries = list.get();
  const held = notice.dedupeKey === undefined ? -1 : entries.findIndex((e) => e.dedupeKey === notice.dedupeKey);
  if (held >= 0) {
    if (entries[held].severity === "fatal") return;
    const next = entries.slice();
    next[held] = { ...notice, id: entries[held].id, raisedAt: Date.now() };
    list.set(next);
    return;
  }
  list.set([{ ...notice, id: nextId++, raisedAt: Date.now() }, ...entries]);
}

export function raiseNotice(notice: Notice): void {
  const surface = surfaceOf(notice);
  const logger = createLogger(notice.target ?? "quorvane::error");
  logger[levelOf[notice.severity]](notice.detail ?? notice.title, {
    ...notice.fields,
    surface,
    ...(surface === "notification" ? { has_actions: (notice.actions?.length ?? 0) > 0 } : {}),
    severity: notice.severity,
    title: notice.title,
  });
  if (surface === "error-banner") hold($errors, notice);
  else if (surface === "notification") hold($notifications, notice);
}

// A later success of what failed takes its entry away; a fatal entry stays until dismissed.
export function clearNotice(dedupeKey: string): void {
  const entries = $errors.get();
  const next = entries.filter((e) => e.dedupeKey !== dedupeKey || e.severity === "fatal");
  if (next.length !== entries.length) $errors.set(next);
}

export function dismissError(id: number): void {
  $errors.set($errors.get().filter((e) => e.id !== id));
}

export function dismissAllErrors(): void {
  $errors.set([]);
}

export function closeNotification(id: number): void {
  $notifications.set($notifications.get().filter((e) => e.id !== id));
}

async function runAction(entry: ErrorEntry, action: NoticeAction): Promise<boolean> {
  try {
    await action.run();
    return true;
  } catch (error) {
    createLogger(entry.target ?? "quorvane::error").warn("notice action failed", { title: entry.title, action: action.label, error: errorText(error) });
    return false;
  }
}

// A notification's action runs, then the notification closes (also when the action fails; the
// failure is logged).
export async function runNotificationAction(entry: ErrorEntry, action: NoticeAction): Promise<void> {
  await runAction(entry, action);
  closeNotification(entry.id);
}

// An error entry's action; once it succeeds an entry of severity "error" goes away, unless a
// newer notice has replaced it meanwhile.
export async function runErrorAction(entry: ErrorEntry, action: NoticeAction): Promise<void> {
  if (!(await runAction(entry, action)) || entry.severity !== "error") return;
  const held = $errors.get().find((e) => e.id === entry.id);
  if (held && held.raisedAt === entry.raisedAt && held.title === entry.title) dismissError(entry.id);
}

function jsonText(value: unknown, indent?: number): string {
  try {
    return JSON.stringify(value, null, indent) ?? String(value);
  } catch {
    return String(value);
  }
}

function causeText(cause: unknown): string {
  if (cause instanceof Error) return cause.stack ?? `${cause.name}: ${cause.message}`;
  if (typeof cause === "string") return cause;
  return jsonText(cause, 2);
}

// The text "Copy details" puts on the clipboard.
export function errorReport(entry: ErrorEntry): string {
  const parts = [`[${new Date(entry.raisedAt).toISOString()}] ${entry.severity.toUpperCase()}: ${entry.title}`];
  if (entry.detail) parts.push(entry.detail);
  if (entry.remediation) parts.push(`Remediation: ${entry.remediation}`);
  if (entry.cause !== undefined) parts.push(`Cause:\n${causeText(entry.cause)}`);
  const records = recentLogRecords(100);
  const lines = records.map((r) => {
    const line = `[${new Date(r.ts).toISOString()}] ${r.level.toUpperCase()} ${r.target}: ${r.message}`;
    return r.fields === undefined ? line : `${line} ${jsonText(r.fields)}`;
  });
  parts.push([`Recent log (last ${records.length} records):`, ...lines].join("\n"));
  return parts.join("\n\n");
}
