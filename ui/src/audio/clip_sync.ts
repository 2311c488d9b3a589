// Keeping one timeline clip's player with the playhead: on every playback tick, seek and source
// change the clip's state and the player's are turned into what to do with the player. Pure, so
// the rules (when to seek at once, when to only correct drift) are tested on their own.
import type { ClipSpan } from "./audio_source";

export const JUMP_SECS = 0.35;
export const DRIFT_SECS = 0.5;
export const DRIFT_SEEK_GAP_MS = 750;

export interface ClipClock {
  time: number; // timeline seconds: the live playhead in live mode, else the current time
  playing: boolean;
  live: boolean;
  seekRevision: number;
  nowMs: number;
}

export interface ClipTarget {
  span: ClipSpan | null;
  offsetSec: number; // source time − timeline time
  decodedSecs?: number; // length of the prepared audio, once known
  volume: number;
  source: string | null; // the prepared playback source; null until prepared
}

export interface PlayerView {
  source: string | null; // what the player has loaded
  currentTime: number;
  paused: boolean;
  ended: boolean;
}

// What the previous sync saw; the caller keeps it per clip.
export interface SyncMemo {
  time?: number;
  seekRevision?: number;
  clip?: string;
  lastSeekMs?: number;
}

export interface SyncStep {
  prepare?: true;
  load?: string;
  seek?: number;
  play?: true;
  pause?: true;
  memo: SyncMemo;
}

const clipKey = (t: ClipTarget) => (t.span ? `${t.span.timelineStart}:${t.span.timelineEnd}:${t.offsetSec}` : "");

export function syncClip(clock: ClipClock, target: ClipTarget, player: PlayerView, memo: SyncMemo): SyncStep {
  const explicitSeek = memo.seekRevision !== undefined && clock.seekRevision !== memo.seekRevision;
  const clip = clipKey(target);
  const next: SyncMemo = { ...memo, time: clock.time, seekRevision: clock.seekRevision, clip };
  const sourceTime = clock.time + target.offsetSec;
  const span = target.span;
  const pastDecoded = target.decodedSecs !== undefined && sourceTime >= target.decodedSecs;
  const inClip = span !== null && clock.time >= span.timelineStart && clock.time < span.timelineEnd;
  const pause = (): SyncStep => (player.paused ? { memo: next } : { pause: true, memo: next });
  if (!clock.playing || !inClip || target.volume <= 0) return pause();
  if (pastDecoded) {
    // The decoded length can fall a little short of the clip: a player still sounding its own
    // tail is left to finish.
    const finishing = player.source === target.source && !player.paused && !player.ended;
    return finishing ? { memo: next } : pause();
  }
  if (target.source === null) return { prepare: true, memo: next };
  const step: SyncStep = { memo: next };
  const reload = player.source !== target.source;
  if (reload) step.load = target.source;
  const jumped = memo.time === undefined || Math.abs(clock.time - memo.time) > JUMP_SECS;
  const near = Math.abs(player.currentTime - sourceTime) <= JUMP_SECS;
  const wrapped = clock.live && memo.time !== undefined && clock.time < memo.time;
  const mustSeek =
    reload || explicitSeek || clip !== memo.clip || player.ended || player.paused || wrapped || (jumped && !(clock.live && near && memo.time !== undefined));
  const drifting = Math.abs(player.currentTime - sourceTime) > DRIFT_SECS && clock.nowMs - (memo.lastSeekMs ?? -Infinity) > DRIFT_SEEK_GAP_MS;
  if (mustSeek || drifting) {
    step.seek = Math.max(0, sourceTime);
    next.lastSeekMs = clock.nowMs;
  }
  if (player.paused || player.ended || reload) step.play = true;
  return step;
}
