// The page's side of the shell wire: commands POSTed to ipc://localhost/<command>, events and
// channel messages delivered through window.__QV_IPC__, the page logger that writes into the
// backend's log, and the liveness answer. Everything else on the page calls the backend here.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type InvokeArgs = Record<string, unknown>;

const IPC_ORIGIN = "ipc://localhost";
const ARGS_HEADER = "x-qv-args";
const CHANNEL_KEY = "__qvChannel";

// ---------------------------------------------------------------------------------------------
// Failure texts

// Codes the page reacts to; a failure's code is its text up to and including the colon.
export const ErrorCode = {
  RenderCancelled: "RENDER_CANCELLED:",
  RendererCrash: "RENDERER_CRASH:",
  SmartMaskCancelled: "SMART_MASK_CANCELLED:",
  SmartMaskSamCache: "SMART_MASK_SAM_CACHE:",
  AiCredits: "AI_CREDITS_",
  GenaiCancelled: "GENAI_CANCELLED:",
  Auth: "AUTH_",
  SupportDeliveryUnknown: "SUPPORT_DELIVERY_UNKNOWN:",
  ProductAnalyticsControlUnavailable: "PRODUCT_ANALYTICS_CONTROL_UNAVAILABLE",
  EditorNotReady: "EDITOR_NOT_READY:",
  RequestExpired: "REQUEST_EXPIRED:",
  RevisionConflict: "REVISION_CONFLICT:",
  Busy: "BUSY:",
  JobNotFound: "JOB_NOT_FOUND",
  LayerNotFound: "LAYER_NOT_FOUND:",
  Cancelled: "CANCELLED:",
} as const;

// A failure read as text: the rejection itself when it is a text, else its message.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string")
    return (reason as { message: string }).message;
  return String(reason);
}

export function hasErrorCode(reason: unknown, code: string): boolean {
  return errorText(reason).startsWith(code);
}

// ---------------------------------------------------------------------------------------------
// Channels: a callback the backend streams messages into while a command runs.

const channels = new Map<number, Channel<never>>();
let nextChannelId = 1;

export class Channel<T = Json> {
  readonly id: number;
  onMessage: (message: T) => void;

  constructor(onMessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onMessage = onMessage;
    channels.set(this.id, this as Channel<never>);
  }

  // Stops delivery; later messages for this id are dropped.
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { [CHANNEL_KEY]: number } {
    return { [CHANNEL_KEY]: this.id };
  }
}

// ---------------------------------------------------------------------------------------------
// Commands

function commandUrl(command: string): string {
  return `${IPC_ORIGIN}/${encodeURIComponent(command)}`;
}

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

async function readAnswer(command: string, response: Response): Promise<Answer> {
  const type = (response.headers.get("Content-Type") ?? "").split(";")[0].trim().toLowerCase();
  if (!response.ok) {
    const text = await response.text();
    let error = text || `Command ${command} failed with status ${response.status}`;
    if (type === "application/json") {
      try {
        error = errorText(JSON.parse(text));
      } catch {
        // not JSON after all: the text itself is the error
      }
    }
    return { ok: false, error };
  }
  if (type === "application/octet-stream") return { ok: true, value: await response.arrayBuffer() };
  const text = await response.text();
  return { ok: true, value: text === "" ? null : JSON.parse(text) };
}

// Every failure, the backend's or the transport's, rejects with a text.
async function post(command: string, init: RequestInit): Promise<unknown> {
  let answer: Answer;
  try {
    const response = await fetch(commandUrl(command), { method: "POST", ...init });
    try {
      answer = await readAnswer(command, response);
    } catch (error) {
      answer = { ok: false, error: `Command ${command} gave an unreadable answer: ${errorText(error)}` };
    }
  } catch (error) {
    answer = { ok: false, error: `Command ${command} could not reach the backend: ${errorText(error)}` };
  }
  if (!answer.ok) throw answer.error;
  return answer.value;
}

function argumentsText(command: string, args: InvokeArgs): string {
  try {
    return JSON.stringify(args);
  } catch (error) {
    throw `invalid arguments for ${command}: ${errorText(error)}`;
  }
}

// Calls a command with a JSON argument object. Resolves with its JSON value, or with an
// ArrayBuffer when the command answers raw bytes; rejects with the error text.
// A local file inside the shell's asset scope, as the webview loads it.
export const assetUrl = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;

export async function invoke<T = unknown>(command: string, args: InvokeArgs = {}): Promise<T> {
  const body = argumentsText(command, args);
  return (await post(command, { headers: { "Content-Type": "application/json" }, body })) as T;
}

// Calls a command with a raw body; the argument object travels percent-encoded in a header, and
// the command's own `x-` headers beside it.
export async function invokeRaw<T = unknown>(
  command: string,
  bytes: ArrayBuffer | ArrayBufferView,
  args: InvokeArgs = {},
  extraHeaders: Readonly<Record<`x-${string}`, string>> = {},
): Promise<T> {
  const headers = {
    ...extraHeaders,
    "Content-Type": "application/octet-stream",
    [ARGS_HEADER]: encodeURIComponent(argumentsText(command, args)),
  };
  return (await post(command, { headers, body: bytes as BodyInit })) as T;
}

// ---------------------------------------------------------------------------------------------
// Events

export type EventHandler<T = Json> = (payload: T, event: string) => void;

const listeners = new Map<string, Set<EventHandler<never>>>();

// Handlers run in the order they were added; the returned function removes this one.
export function listen<T = Json>(event: string, handler: EventHandler<T>): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = handler as EventHandler<never>;
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

// Sends an event through the shell to every page (this one included) and to the backend.
export function emit(event: string, payload: unknown = null): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload });
}

// ---------------------------------------------------------------------------------------------
// Entry points the shell calls with evaluate_javascript

export interface IpcEntry {
  event(name: string, payload: unknown): void;
  channel(id: number, message: unknown): void;
  // From the web process extension: a render's pixels (or the reason they could not come).
  sharedFrame(slot: number, payload: ArrayBuffer | string): void;
}

export interface HostOs {
  type?: string;
  platform?: string;
  family?: string;
  version?: string;
  arch?: string;
}

declare global {
  interface Window {
    __QV_IPC__?: IpcEntry;
    __QV_OS__?: HostOs;
    __QV_WINDOW__?: { label?: string };
    __QV_SHARED_FRAMES__?: boolean; // set by the web process extension in the application's pages
  }
}

const bridgeLog = () => createLogger("quorvane::ui::bridge");

export type SharedFrameReceiver = (slot: number, payload: ArrayBuffer | string) => void;
let sharedFrameReceiver: SharedFrameReceiver | null = null;

// The extension calls in from outside any task or callback of the page, and the reactions to a
// promise it settles wait for the engine's next microtask checkpoint: without one, a frame
// waited for the page's next task (often its answer, milliseconds later). The engine takes that
// checkpoint as the outermost event listener returns, so a listener of the page's own runs one
// at once.
const wakeTarget = typeof EventTarget === "undefined" ? null : new EventTarget();
wakeTarget?.addEventListener("wake", () => {});

// Whether render frames can come apart from their answers (the extension is loaded).
export function sharedFramesOffered(): boolean {
  return typeof window !== "undefined" && window.__QV_SHARED_FRAMES__ === true;
}

// The one receiver of shared frames; returns its removal.
export function receiveSharedFrames(receiver: SharedFrameReceiver): () => void {
  sharedFrameReceiver = receiver;
  return () => {
    if (sharedFrameReceiver === receiver) sharedFrameReceiver = null;
  };
}

export const ipcEntry: IpcEntry = {
  event(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    // A handler that removes itself or adds another must not disturb this delivery.
    for (const handler of [...set]) {
      try {
        handler(payload as never, name);
      } catch (error) {
        bridgeLog().error("event handler failed", { event: name, error: errorText(error) });
      }
    }
  },
  channel(id, message) {
    const channel = channels.get(id);
    if (!channel) return;
    try {
      channel.onMessage(message as never);
    } catch (error) {
      bridgeLog().error("channel handler failed", { channel: id, error: errorText(error) });
    }
  },
  sharedFrame(slot, payload) {
    if (!sharedFrameReceiver) return;
    try {
      sharedFrameReceiver(slot, payload);
    } catch (error) {
      bridgeLog().error("shared frame receiver failed", { slot, error: errorText(error) });
    }
    wakeTarget?.dispatchEvent(new Event("wake"));
  },
};

if (typeof window !== "undefined") window.__QV_IPC__ = ipcEntry;

// The window label the shell gave this page ("main", "realtime-output").
export function windowLabel(): string | undefined {
  try {
    const label = window.__QV_WINDOW__?.label;
    return typeof label === "string" ? label : undefined;
  } catch {
    return undefined;
  }
}

// ---------------------------------------------------------------------------------------------
// Page logger

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";
export type LogFields = Record<string, unknown>;

export interface LogRecord {
  ts: number;
  level: LogLevel;
  target: string;
  message: string;
  fields?: LogFields;
}

export type Logger = Record<LogLevel, (message: string, fields?: LogFields) => void>;

const LOG_MEMORY = 500;
const logMemory: LogRecord[] = [];

const consoleOf: Record<LogLevel, (...data: unknown[]) => void> = {
  trace: (...d) => console.debug(...d),
  debug: (...d) => console.debug(...d),
  info: (...d) => console.info(...d),
  warn: (...d) => console.warn(...d),
  error: (...d) => console.error(...d),
};

function writeLog(level: LogLevel, target: string, message: string, fields?: LogFields): void {
  const kept: LogRecord = { ts: Date.now(), level, target, message };
  if (fields !== undefined) kept.fields = fields;
  logMemory.push(kept);
  if (logMemory.length > LOG_MEMORY) logMemory.splice(0, logMemory.length - LOG_MEMORY);

  if (fields !== undefined) consoleOf[level](`[${target}]`, message, fields);
  else consoleOf[level](`[${target}]`, message);

  // Not awaited; a failed forward goes to the console only, so a failing backend cannot loop.
  const record = { level, target, message, fields: fields ?? null };
  invoke("log_from_frontend", { record }).catch((error) =>
    console.error("[logger] log_from_frontend failed:", errorText(error)),
  );
}

export function createLogger(target: string): Logger {
  const at = (level: LogLevel) => (message: string, fields?: LogFields) => writeLog(level, target, message, fields);
  return { trace: at("trace"), debug: at("debug"), info: at("info"), warn: at("warn"), error: at("error") };
}

// The newest records, oldest first.
export function recentLogRecords(count = 100): LogRecord[] {
  return logMemory.slice(Math.max(0, logMemory.length - Math.max(0, Math.floor(count))));
}

// ---------------------------------------------------------------------------------------------
// Liveness: the backend reloads a page that stops answering its pings.

export const LIVENESS_PING = "quorvane:liveness-ping";

// Listens to pings, then sends the first answer (nonce 0). Resolves once that answer has
// completed, whether it succeeded or not; returns the listener's removal.
export async function startLiveness(): Promise<() => void> {
  const log = createLogger("quorvane::lifecycle::liveness");
  const stop = listen<unknown>(LIVENESS_PING, (nonce) => {
    if (typeof nonce !== "number" || !Number.isInteger(nonce) || nonce < 0) {
      log.warn("liveness ping without a nonce", { payload: nonce as Json });
      return;
    }
    invoke("ack_webview_alive", { nonce }).catch((error) =>
      log.warn("liveness ack failed", { nonce, error: errorText(error) }),
    );
  });
  try {
    await invoke("ack_webview_alive", { nonce: 0 });
  } catch (error) {
    log.warn("initial liveness ack failed", { error: errorText(error) });
  }
  return stop;
}
