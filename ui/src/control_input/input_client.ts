// The page's side of the control input session: starting and stopping the backend's MIDI and
// OSC session, polling its queue (faster while mappings or learning are active), keeping the
// last events for the panel and handing new ones on only while the session is healthy.
import { atom } from "nanostores";
import { errorText, invoke } from "../bridge";
import type { ControlEvent } from "./mapping";

export interface InputConfig {
  midiPortId?: string;
  oscPort?: number;
}

export interface SessionSnapshot {
  sessionId: string | null;
  running: boolean;
  midiPortId?: string | null;
  oscPort?: number | null;
  queuedEvents: number;
  droppedEvents: number;
  rejectedPackets: number;
  error?: string | null;
}

interface PollReply {
  sessionId: string;
  generation: number;
  status: SessionSnapshot;
  events: { sequence: number; event: ControlEvent }[];
}

export interface MidiPort {
  id: string;
  name: string;
}

export type ClientState = "stopped" | "starting" | "running" | "error";
export const KEPT_EVENTS = 100;
export const IDLE_POLL_MS = 100;
export const ACTIVE_POLL_MS = 17;

export class ControlInputRefusal extends Error {}

export class ControlInputClient {
  readonly $state = atom<ClientState>("stopped");
  readonly $snapshot = atom<SessionSnapshot | null>(null);
  readonly $events = atom<readonly { sequence: number; event: ControlEvent }[]>([]);
  readonly $error = atom<string | null>(null);
  readonly $ports = atom<readonly MidiPort[]>([]);
  private token = 0;
  private lastSequence = 0;
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private active = false;
  private readonly listeners = new Set<(events: ControlEvent[]) => void>();

  constructor(private readonly hasDocument: () => boolean) {}

  // Running, without an error, and nothing dropped: its events may move the document.
  get healthy(): boolean {
    const s = this.$snapshot.get();
    return this.$state.get() === "running" && !!s && s.running && !s.error && s.droppedEvents === 0;
  }

  get sessionId(): string | null {
    return this.$snapshot.get()?.sessionId ?? null;
  }

  subscribeEvents(fn: (events: ControlEvent[]) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  // The MIDI sources the system has now; a failure to list them is the list's error.
  async refreshPorts(): Promise<readonly MidiPort[]> {
    const listed = await invoke<MidiPort[]>("list_control_midi_ports");
    const ports = Array.isArray(listed) ? listed : [];
    this.$ports.set(ports);
    return ports;
  }

  // Mappings or a learn in progress poll at about a frame.
  setMappingActive(on: boolean): void {
    this.active = on;
  }

  async start(config: InputConfig): Promise<void> {
    if (!this.hasDocument()) throw new ControlInputRefusal("Open a project before monitoring input");
    if (!config.midiPortId && config.oscPort === undefined) throw new ControlInputRefusal("Choose a MIDI input or enable OSC input");
    if (config.oscPort !== undefined && !(Number.isInteger(config.oscPort) && config.oscPort >= 1 && config.oscPort <= 65535))
      throw new ControlInputRefusal("OSC port must be between 1 and 65535");
    const token = ++this.token;
    this.halt();
    this.$state.set("starting");
    this.$error.set(null);
    let started: SessionSnapshot;
    try {
      // A session the backend still has (an earlier page's, or ours) ends first.
      const held = await invoke<SessionSnapshot>("get_control_input_status");
      if (held.sessionId) await invoke("stop_control_input", { sessionId: held.sessionId });
      started = await invoke<SessionSnapshot>("start_control_input", { config: { midiPortId: config.midiPortId ?? null, oscPort: config.oscPort ?? null } });
    } catch (error) {
      // A refused start (a port taken, a source gone) leaves the session in error, not starting.
      if (token === this.token) {
        this.$error.set(errorText(error));
        this.$state.set("error");
      }
      throw error;
    }
    if (token !== this.token) {
      if (started.sessionId) await invoke("stop_control_input", { sessionId: started.sessionId }).catch(() => {});
      return;
    }
    this.lastSequence = 0;
    this.generation = 0;
    this.$events.set([]);
    this.$snapshot.set(started);
    this.$state.set(started.running && !started.error ? "running" : "error");
    if (started.error) this.$error.set(started.error);
    if (started.running) this.schedule(token);
  }

  async stop(): Promise<void> {
    const id = this.sessionId;
    ++this.token;
    this.halt();
    this.$state.set("stopped");
    this.$snapshot.set(null);
    if (id) await invoke("stop_control_input", { sessionId: id }).catch(() => {});
  }

  // A boundary: nothing queued before it reaches the mappings.
  async discardPendingEvents(): Promise<void> {
    const id = this.sessionId;
    if (!id || this.$state.get() !== "running") throw new ControlInputRefusal("Enable input before applying mappings or learning a control");
    const token = this.token;
    const generation = await invoke<number>("discard_control_input_events", { sessionId: id });
    if (token !== this.token || this.sessionId !== id) throw new ControlInputRefusal("Control input changed while establishing the input boundary");
    if (!(generation > this.generation)) throw new ControlInputRefusal("Invalid control input generation");
    this.generation = generation;
  }

  // One poll of the queue; the timer calls it while the session runs.
  async poll(): Promise<void> {
    const id = this.sessionId;
    if (!id) return;
    const token = this.token;
    let reply: PollReply;
    try {
      reply = await invoke<PollReply>("poll_control_input", { sessionId: id });
      if (token !== this.token) return;
      if (reply.sessionId !== id || reply.generation !== this.generation) throw new Error("Stale control input generation");
    } catch (error) {
      if (token !== this.token) return;
      // The settings stay; only the session ends.
      this.halt();
      this.$error.set(errorText(error));
      this.$state.set("error");
      await invoke("stop_control_input", { sessionId: id }).catch(() => {});
      return;
    }
    const fresh = reply.events.filter((e) => e.sequence > this.lastSequence);
    if (fresh.length) this.lastSequence = fresh[fresh.length - 1].sequence;
    this.$snapshot.set(reply.status);
    if (fresh.length) this.$events.set([...this.$events.get(), ...fresh].slice(-KEPT_EVENTS));
    const healthy = reply.status.running && !reply.status.error && reply.status.droppedEvents === 0;
    if (!healthy && reply.status.error) this.$error.set(reply.status.error);
    // A session the backend ended (a vanished MIDI sender) polls no more.
    if (!reply.status.running || reply.status.error) this.$state.set("error");
    if (healthy && fresh.length) for (const fn of this.listeners) fn(fresh.map((e) => e.event));
  }

  private schedule(token: number): void {
    this.timer = setTimeout(
      () => {
        void this.poll().finally(() => {
          if (token === this.token && this.$state.get() === "running") this.schedule(token);
        });
      },
      this.active ? ACTIVE_POLL_MS : IDLE_POLL_MS,
    );
  }

  private halt(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
