// Timeline audio while the timeline plays: each file input plays from a copy the backend
// prepares with its clip and fades (under a lease), one player per input kept with the playhead
// by `syncClip`. Identical preparations are shared, at most eight run at once, and a copy no
// input uses any more is released.
import { assetUrl, createLogger, errorText, invoke } from "../bridge";
import { raiseNotice } from "../notices";
import { checkEnvelope, inputWithMixTiming, visibleClip, playbackEnvelope, type AudioSource, type PlaybackEnvelope } from "./audio_source";
import { syncClip, type ClipClock, type SyncMemo } from "./clip_sync";

const log = createLogger("quorvane::ui::timeline-audio");
const MAX_PREPARING = 8;
export const INVALID_IDENTITY = "Invalid audio playback source identity";

// What of an HTMLAudioElement the players use.
export interface AudioElement {
  src: string;
  currentTime: number;
  volume: number;
  muted: boolean;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly duration: number;
  play(): Promise<void>;
  pause(): void;
}

// The page reaches local files through the shell's file scheme; the webview's players cannot
// stream from a custom scheme, so the copy is read whole into a blob they play from.
export type PlayableLoader = (path: string) => Promise<string>;
export const blobLoader: PlayableLoader = async (path) => {
  const reply = await fetch(assetUrl(path));
  if (!reply.ok) throw new Error(`audio playback source unreadable (${reply.status})`);
  return URL.createObjectURL(await reply.blob());
};

interface Preparation {
  refs: number;
  ready: Promise<string>;
  path?: string;
  leaseId?: string;
}

export class PlaybackSources {
  private readonly held = new Map<string, Preparation>();
  private running = 0;
  private readonly waiting: (() => void)[] = [];

  static key(path: string, envelope: PlaybackEnvelope): string {
    return JSON.stringify([path, envelope]);
  }

  // The prepared copy's path; identical requests share one preparation.
  acquire(path: string, envelope: PlaybackEnvelope): { key: string; ready: Promise<string> } {
    const key = PlaybackSources.key(path, envelope);
    const held = this.held.get(key);
    if (held) {
      held.refs++;
      return { key, ready: held.ready };
    }
    const entry: Preparation = { refs: 1, ready: Promise.resolve("") };
    entry.ready = this.limited(async () => {
      checkEnvelope(envelope);
      const leaseId = await invoke<string>("reserve_timeline_audio_playback_source_lease");
      entry.leaseId = leaseId;
      const made = await invoke<{ path: string; leaseId: string | null }>("prepare_timeline_audio_playback_source", { path, envelope, leaseId });
      if (made.leaseId !== leaseId) throw new Error(INVALID_IDENTITY);
      entry.path = made.path;
      return made.path;
    });
    entry.ready.catch(() => this.held.get(key) === entry && this.held.delete(key));
    this.held.set(key, entry);
    return { key, ready: entry.ready };
  }

  release(key: string): void {
    const entry = this.held.get(key);
    if (!entry || --entry.refs > 0) return;
    this.held.delete(key);
    const retire = () => (entry.leaseId ? this.retire(entry) : undefined);
    void entry.ready.then(retire, retire);
  }

  releaseAll(): void {
    for (const key of [...this.held.keys()]) {
      const entry = this.held.get(key) as Preparation;
      entry.refs = 1;
      this.release(key);
    }
  }

  private async retire(entry: Preparation): Promise<void> {
    try {
      const done = await invoke<boolean>("release_timeline_audio_playback_source", { leaseId: entry.leaseId });
      if (done !== true) log.warn("playback source release refused", { leaseId: entry.leaseId });
    } catch (error) {
      log.warn("playback source release failed", { leaseId: entry.leaseId, error: errorText(error) });
    }
  }

  private async limited<T>(work: () => Promise<T>): Promise<T> {
    while (this.running >= MAX_PREPARING) await new Promise<void>((go) => this.waiting.push(go));
    this.running++;
    try {
      return await work();
    } finally {
      this.running--;
      this.waiting.shift()?.();
    }
  }
}

// A tiny silent WAV: played muted once before the first real start, which the webview would
// otherwise refuse for want of a gesture it saw itself.
const SILENT_WAV = "data:audio/wav;base64,UklGRiYAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQIAAAAAAA==";

interface ClipPlayer {
  element: AudioElement;
  memo: SyncMemo;
  key?: string;
  url?: string; // what the player plays the prepared copy from
  offsetSec?: number; // source time − timeline time of what it plays
  failedPath?: string;
}

export class TimelineAudioPlayers {
  private readonly players = new Map<string, ClipPlayer>();
  private readonly failedPlays = new Set<string>();
  private primed = false;

  constructor(
    readonly sources: PlaybackSources,
    private readonly createElement: () => AudioElement,
    private readonly onChange: () => void = () => {},
    private readonly load: PlayableLoader = blobLoader,
    private readonly unload: (url: string) => void = (url) => url.startsWith("blob:") && URL.revokeObjectURL(url),
  ) {}

  // One pass over the source's file inputs at the clock; players of gone inputs end.
  sync(source: AudioSource | null, duration: number, clock: ClipClock): void {
    const inputs = source ? source.inputs.filter((i) => i.kind !== "live" && i.path && !i.muted) : [];
    const wanted = new Set(inputs.map((i) => i.id));
    for (const [id, p] of this.players) if (!wanted.has(id)) this.drop(id, p);
    if (!source) return;
    if (clock.playing && !this.primed) this.prime();
    for (const input of inputs) {
      const timed = inputWithMixTiming(input, source);
      const player = this.players.get(input.id) ?? this.add(input.id);
      const envelope = playbackEnvelope(timed);
      const key = PlaybackSources.key(input.path as string, envelope);
      if (player.key !== key) this.prepare(player, input.path as string, envelope);
      const url = player.url ?? null;
      const el = player.element;
      // The prepared copy keeps source time: silence before the clip, the clip, then nothing.
      const decoded = Number.isFinite(el.duration) && el.src === url ? el.duration : undefined;
      const step = syncClip(
        clock,
        { span: visibleClip(timed, duration), offsetSec: timed.offsetSec, decodedSecs: decoded, volume: timed.gain, source: url },
        { source: el.src || null, currentTime: el.currentTime, paused: el.paused, ended: el.ended },
        player.memo,
      );
      player.memo = step.memo;
      player.offsetSec = timed.offsetSec;
      el.volume = Math.min(1, Math.max(0, timed.gain));
      if (step.pause) el.pause();
      if (step.load) el.src = step.load;
      if (step.seek !== undefined) el.currentTime = step.seek;
      if (step.play) this.start(el, input.path as string);
    }
  }

  // The timeline time a playing player is at, when one plays its prepared copy.
  playhead(): number | null {
    for (const p of this.players.values()) {
      const el = p.element;
      if (!el.paused && !el.ended && p.url && el.src === p.url && p.offsetSec !== undefined) return el.currentTime - p.offsetSec;
    }
    return null;
  }

  // A change of project: every player stops and every copy is released.
  reset(): void {
    for (const [id, p] of this.players) this.drop(id, p);
    this.sources.releaseAll();
    this.failedPlays.clear();
  }

  private add(id: string): ClipPlayer {
    const player: ClipPlayer = { element: this.createElement(), memo: {} };
    this.players.set(id, player);
    return player;
  }

  private drop(id: string, p: ClipPlayer): void {
    p.element.pause();
    p.element.src = "";
    if (p.url) this.unload(p.url);
    if (p.key) this.sources.release(p.key);
    this.players.delete(id);
  }

  private prepare(player: ClipPlayer, path: string, envelope: PlaybackEnvelope): void {
    if (player.key) this.sources.release(player.key);
    if (player.url) this.unload(player.url);
    const { key, ready } = this.sources.acquire(path, envelope);
    player.key = key;
    player.url = undefined;
    ready.then((prepared) => (player.key === key ? this.load(prepared) : null)).then(
      (url) => {
        if (url === null) return;
        if (player.key !== key) return this.unload(url);
        player.url = url;
        this.onChange();
      },
      (error) => {
        if (player.key !== key || player.failedPath === path) return;
        player.failedPath = path;
        raiseNotice({ severity: "error", title: "Could not play audio track", detail: errorText(error), target: "quorvane::ui::timeline-audio-source", dedupeKey: `play:${path}` });
      },
    );
  }

  private start(el: AudioElement, path: string): void {
    el.play().then(() => log.info("timeline audio playing", { path, at: el.currentTime }), (error) => {
      if (this.failedPlays.has(path)) return;
      this.failedPlays.add(path);
      raiseNotice({ severity: "error", title: "Could not play audio track", detail: errorText(error), target: "quorvane::ui::timeline-audio", dedupeKey: `play:${path}` });
    });
  }

  private prime(): void {
    this.primed = true;
    const el = this.createElement();
    el.muted = true;
    el.src = SILENT_WAV;
    el.play().catch(() => {});
  }
}
