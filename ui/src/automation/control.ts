// Switching AI control on and off: the page listens for forwarded calls only while the setting is
// on, and tells the server so after its listeners are in place. Start and stop steps run one after
// another, each after the one before has settled.
import { errorText, type Logger } from "../bridge";
import type { AutomationReply, AutomationRequest, AutomationRequests } from "./requests";

export const AUTOMATION_REQUEST_EVENT = "quorvane:automation-request";
export const AUTOMATION_STOP_EVENT = "quorvane:mcp-stop";
export const EXPORT_PROGRESS_EVENT = "animation:progress";

export interface ControlHost {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T>(event: string, handler: (payload: T) => void): () => void;
  requests: AutomationRequests;
  // Runs once, before the first request is handled (the revision's observers).
  beforeFirstRequest?(): void;
  log: Logger;
  warn(text: string): void;
}

export class AutomationControl {
  private steps: Promise<void> = Promise.resolve();
  private unlisten: (() => void) | null = null;
  private on = false;

  constructor(private readonly host: ControlHost) {}

  // Queues the step for the wanted state; resolves when it has run.
  set(enabled: boolean): Promise<void> {
    const step = this.steps.then(() => (enabled ? this.start() : this.stop()));
    this.steps = step.catch(() => undefined);
    return step;
  }

  private async start(): Promise<void> {
    if (this.on) return;
    try {
      this.listenAll();
      this.on = true;
      await this.host.invoke("set_automation_control_enabled", { enabled: true });
      this.host.log.info("AI control on");
    } catch (error) {
      this.host.log.warn("MCP startup failed", { error: errorText(error) });
      this.host.warn(`AI control: ${errorText(error)}`);
    }
  }

  private async stop(): Promise<void> {
    const wasOn = this.on;
    this.unlisten?.();
    this.unlisten = null;
    this.on = false;
    try {
      if (wasOn) await this.host.requests.stop(null);
      await this.host.invoke("set_automation_control_enabled", { enabled: false });
      if (wasOn) this.host.log.info("AI control off");
    } catch (error) {
      this.host.log.warn("MCP stop failed", { error: errorText(error) });
    }
  }

  private listenAll(): void {
    const { host } = this;
    let first = true;
    const offs = [
      host.listen<AutomationRequest>(AUTOMATION_REQUEST_EVENT, (request) => {
        if (first) host.beforeFirstRequest?.();
        first = false;
        void host.requests.handle(request).then((reply) => this.reply(reply));
      }),
      host.listen<{ clientId?: unknown }>(AUTOMATION_STOP_EVENT, (payload) => {
        void host.requests.stop(typeof payload?.clientId === "string" ? payload.clientId : null);
      }),
      host.listen<{ percentage?: unknown }>(EXPORT_PROGRESS_EVENT, (payload) => host.requests.progress(Number(payload?.percentage))),
    ];
    this.unlisten = () => offs.forEach((off) => off());
  }

  private async reply(reply: AutomationReply): Promise<void> {
    try {
      await this.host.invoke("automation_control_reply", { ...reply });
    } catch (error) {
      // The server answered the call itself (timed out or withdrawn).
      this.host.log.debug("MCP reply no longer pending", { requestId: reply.requestId, error: errorText(error) });
    }
  }
}
