// Transport actions fired by mappings, carried out one at a time through the playback entry. A
// switch carries `active`, which sets the state rather than toggling it.
import type { TransportAction } from "./bindings";

export interface FiredTransport {
  action: TransportAction;
  active?: boolean;
}

export interface TransportHost {
  playing(): boolean;
  play(): void;
  pause(): void;
  time(): number;
  frameRate(): number;
  frames(): number;
  seek(time: number): void;
  loop(): boolean;
  setLoop(on: boolean): void;
}

function carryOut(host: TransportHost, { action, active }: FiredTransport): void {
  const playing = host.playing();
  switch (action) {
    case "loop":
      return host.setLoop(active ?? !host.loop());
    case "playPause": {
      const want = active ?? !playing;
      if (want !== playing) (want ? host.play() : host.pause());
      return;
    }
    case "play":
      return playing ? undefined : host.play();
    case "pause":
      return playing ? host.pause() : undefined;
    case "stop":
      if (playing) host.pause();
      return host.seek(0);
    case "start":
    case "end": {
      if (playing) host.pause();
      host.seek(action === "start" ? 0 : Math.max(0, host.frames() - 1) / host.frameRate());
      return playing ? host.play() : undefined;
    }
    case "nextFrame":
    case "previousFrame": {
      if (playing) host.pause();
      const rate = host.frameRate();
      const frame = Math.round(host.time() * rate) + (action === "nextFrame" ? 1 : -1);
      return host.seek(Math.min(Math.max(0, host.frames() - 1), Math.max(0, frame)) / rate);
    }
  }
}

const starts = (f: FiredTransport) => f.action === "play" || (f.action === "playPause" && f.active === true);
const pauses = (f: FiredTransport) => f.action === "pause" || (f.action === "playPause" && f.active === false);

export class TransportQueue {
  private readonly pending: FiredTransport[] = [];
  private running = false;

  constructor(private readonly host: () => TransportHost | null) {}

  // Queued actions run in order after the current one; a pause cancels a play still waiting.
  push(fired: readonly FiredTransport[]): void {
    for (const f of fired) {
      if (pauses(f)) {
        const at = this.pending.findIndex(starts);
        if (at >= 0) this.pending.splice(at, 1);
      }
      this.pending.push(f);
    }
    if (this.running) return;
    this.running = true;
    try {
      for (let next = this.pending.shift(); next; next = this.pending.shift()) {
        const host = this.host();
        if (host) carryOut(host, next);
      }
    } finally {
      this.running = false;
    }
  }
}
