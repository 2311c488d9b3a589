// User-visible outcomes. Fatal and error notices become entries of the error list shown by the
// error banner; every notice is also logged. Toasts come with the panels that raise them.
import { atom } from "nanostores";
import { createLogger, recentLogRecords, type LogFields, type LogLevel } from "./bridge";

export type Severity = "fatal" | "error" | "warning" | "info" | "success";

export interface Notice {
  severity: Severity;
  title: string;
  detail?: string;
  remediation?: string;
  cause?: unknown;
  dedupeKey?: string;
  target?: string;
  fields?: LogFields;
}

export interface ErrorEntry extends Notice {
  id: number;
  raisedAt: number;
}

// Newest first.
export const $errors = atom<readonly ErrorEntry[]>([]);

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

export function raiseNotice(notice: Notice): void {
  const logger = createLogger(notice.target ?? "quorvane::error");
  logger[levelOf[notice.severity]](notice.detail ?? notice.title, {
    ...notice.fields,
    surface: isError(notice.severity) ? "error-banner" : "toast",
    severity: notice.severity,
    title: notice.title,
  });
  if (!isError(notice.severity)) return;

  const entries = $errors.get();
  const held = notice.dedupeKey === undefined ? -1 : entries.findIndex((e) => e.dedupeKey === notice.dedupeKey);
  if (held >= 0) {
    // A fatal entry is never replaced; anything else is updated in place under its id.
    if (entries[held].severity === "fatal") return;
    const next = entries.slice();
    next[held] = { ...notice, id: entries[held].id, raisedAt: Date.now() };
    $errors.set(next);
    return;
  }
  $errors.set([{ ...notice, id: nextId++, raisedAt: Date.now() }, ...entries]);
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
