// The document's one audio source: up to eight inputs (files, a video's audio, live devices)
// mixed into one file. The edits are pure functions answering the new source with its undo
// label; the mixing, analysis and playback services read the records they leave.
const newId = () => crypto.randomUUID();

export const MAX_AUDIO_INPUTS = 8;
export const TOO_MANY_INPUTS = "Up to 8 audio inputs can be mixed.";
export const SYSTEM_AUDIO = "System audio";
const MAX_FADE_SECS = 14400;
const MIN_CLIP_SECS = 1 / 60;

export type AudioInputKind = "file" | "videoSource" | "live";
export type AudioStatus = "idle" | "monitoring" | "analyzing" | "ready" | "missing" | "error";

export interface AudioInput {
  readonly id: string;
  readonly kind: AudioInputKind;
  readonly path?: string;
  readonly filename?: string;
  readonly deviceId?: string;
  readonly deviceName?: string;
  readonly durationSecs?: number;
  readonly offsetSec: number; // source time − timeline time
  readonly clipStartSec?: number;
  readonly clipEndSec?: number;
  readonly fadeInSec?: number;
  readonly fadeOutSec?: number;
  readonly gain: number;
  readonly muted: boolean;
}

export const MUSIC_CATEGORIES = [
  { value: "auto", label: "Auto (metadata)" },
  { value: "electronic", label: "Electronic / dance" },
  { value: "hipHop", label: "Hip-hop" },
  { value: "rock", label: "Rock" },
  { value: "pop", label: "Pop / R&B" },
  { value: "jazz", label: "Jazz" },
  { value: "classical", label: "Classical" },
  { value: "country", label: "Country / folk" },
  { value: "blues", label: "Blues" },
  { value: "metal", label: "Metal" },
  { value: "reggae", label: "Reggae" },
  { value: "other", label: "Other / mixed" },
] as const;
export type MusicCategory = (typeof MUSIC_CATEGORIES)[number]["value"];

export interface BeatSettings {
  readonly tempoMode: "auto" | "manual";
  readonly bpm: number;
  readonly phaseSecs: number;
  readonly holdSecs: number;
  readonly changeConfirmSecs: number;
}

export interface AudioSource {
  readonly kind: "file" | "live";
  readonly inputs: readonly AudioInput[];
  readonly path?: string; // the mix of the file inputs, once prepared
  readonly filename?: string;
  readonly deviceName?: string;
  readonly durationSecs?: number;
  readonly offsetSec: number;
  readonly clipStartSec?: number;
  readonly clipEndSec?: number;
  readonly volume: number;
  readonly musicCategory: MusicCategory;
  readonly beatSettings: BeatSettings;
  readonly status: AudioStatus;
}

export class AudioRefusal extends Error {}

const finiteOr = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function normaliseBeatSettings(raw: Partial<Record<keyof BeatSettings, unknown>> = {}): BeatSettings {
  const bpm = clamp(finiteOr(raw.bpm, 120), 40, 300);
  const beat = 60 / bpm;
  const phase = clamp(finiteOr(raw.phaseSecs, 0), 0, 1.5);
  return {
    tempoMode: raw.tempoMode === "manual" ? "manual" : "auto",
    bpm,
    phaseSecs: ((phase % beat) + beat) % beat,
    holdSecs: clamp(finiteOr(raw.holdSecs, 1.75), 0, 12),
    changeConfirmSecs: clamp(finiteOr(raw.changeConfirmSecs, 0), 0, 6),
  };
}

export function inputName(input: AudioInput): string {
  return input.filename || input.deviceName || (input.kind === "live" ? "Audio input" : "Audio file");
}

function sameInput(a: AudioInput, b: AudioInput): boolean {
  if (a.kind === "live" || b.kind === "live") return a.kind === b.kind && a.deviceId === b.deviceId;
  return a.path === b.path && a.offsetSec === b.offsetSec && a.clipStartSec === b.clipStartSec && a.clipEndSec === b.clipEndSec;
}

export function fileInput(path: string, filename: string, durationSecs: number | undefined, id: string = newId()): AudioInput {
  return { id, kind: "file", path, filename, durationSecs, offsetSec: 0, gain: 1, muted: false };
}

export function liveInput(deviceId: string, deviceName: string, id: string = newId()): AudioInput {
  return { id, kind: "live", deviceId, deviceName, offsetSec: 0, gain: 1, muted: false };
}

// The mix lasts as long as its longest file input; unknown while any duration is unknown or
// any input is live.
export function mixDuration(inputs: readonly AudioInput[]): number | undefined {
  let longest = 0;
  for (const input of inputs) {
    if (input.kind === "live" || input.durationSecs === undefined) return undefined;
    const end = Math.min(input.durationSecs - input.offsetSec, input.clipEndSec ?? Infinity);
    longest = Math.max(longest, end);
  }
  return longest;
}

const DEFAULT_SOURCE: Pick<AudioSource, "offsetSec" | "volume" | "musicCategory" | "beatSettings"> = {
  offsetSec: 0,
  volume: 1,
  musicCategory: "auto",
  beatSettings: normaliseBeatSettings(),
};

// Replaces the inputs. An empty list removes the source; otherwise the category, the beat
// settings, the volume and the mix timing stay.
export function withInputs(source: AudioSource | null, inputs: readonly AudioInput[]): AudioSource | null {
  if (inputs.length > MAX_AUDIO_INPUTS) throw new AudioRefusal(TOO_MANY_INPUTS);
  if (inputs.length === 0) return null;
  const live = inputs.some((i) => i.kind === "live");
  const single = inputs.length === 1 ? inputs[0] : null;
  const name = single ? inputName(single) : `${inputs.length} inputs`;
  const kept = source ?? DEFAULT_SOURCE;
  // The mix, its name and its length belong to the old inputs.
  return {
    offsetSec: kept.offsetSec,
    clipStartSec: source?.clipStartSec,
    clipEndSec: source?.clipEndSec,
    volume: kept.volume,
    musicCategory: kept.musicCategory,
    beatSettings: kept.beatSettings,
    kind: live ? "live" : "file",
    inputs,
    ...(live ? { deviceName: name } : { filename: name }),
    durationSecs: mixDuration(inputs),
    status: live ? "idle" : "analyzing",
  };
}

// Adds an input unless an equal one is there; null when nothing changes.
export function addInput(source: AudioSource | null, input: AudioInput): AudioSource | null {
  const inputs = source?.inputs ?? [];
  if (inputs.some((i) => sameInput(i, input))) return null;
  return withInputs(source, [...inputs, input]);
}

export function removeInput(source: AudioSource, id: string): AudioSource | null {
  return withInputs(source, source.inputs.filter((i) => i.id !== id));
}

// Where an input's clip sits on the timeline, for `duration` seconds of audio at offset
// `offsetSec` (source time − timeline time); null when nothing of it shows.
export interface ClipSpan {
  timelineStart: number;
  timelineEnd: number;
  sourceStart: number;
  sourceEnd: number;
  length: number;
}

export function clipSpan(duration: number, input: Pick<AudioInput, "offsetSec" | "clipStartSec" | "clipEndSec">): ClipSpan | null {
  const o = input.offsetSec;
  const timelineStart = Math.max(0, -o, input.clipStartSec ?? 0);
  const timelineEnd = Math.min(duration - o, input.clipEndSec ?? Infinity);
  const length = timelineEnd - timelineStart;
  if (!(length > 0)) return null;
  return { timelineStart, timelineEnd, sourceStart: timelineStart + o, sourceEnd: timelineEnd + o, length };
}

// The clip as the timeline shows it: the audio's own span (of unknown length: unbounded), cut
// at the timeline's end.
export function visibleClip(input: Pick<AudioInput, "offsetSec" | "clipStartSec" | "clipEndSec" | "durationSecs">, timelineSecs: number): ClipSpan | null {
  const span = clipSpan(input.durationSecs ?? Infinity, input);
  const end = span ? Math.min(span.timelineEnd, timelineSecs) : 0;
  if (!span || !(end > span.timelineStart)) return null;
  return { ...span, timelineEnd: end, sourceEnd: end + input.offsetSec, length: end - span.timelineStart };
}

// The mix's own timing on top of an input's: offsets add, clip limits move with the mix
// offset and meet, volumes multiply.
export function inputWithMixTiming(input: AudioInput, source: AudioSource): AudioInput {
  // An input's clip limits are on the mix's time line, which sits `offsetSec` ahead.
  const moved = (v: number | undefined) => (v === undefined ? undefined : v - source.offsetSec);
  const meet = (a: number | undefined, b: number | undefined, pick: (x: number, y: number) => number) =>
    a === undefined ? b : b === undefined ? a : pick(a, b);
  return {
    ...input,
    offsetSec: input.offsetSec + source.offsetSec,
    clipStartSec: meet(moved(input.clipStartSec), source.clipStartSec, Math.max),
    clipEndSec: meet(moved(input.clipEndSec), source.clipEndSec, Math.min),
    gain: input.gain * source.volume,
  };
}

const round6 = (v: number) => {
  const r = Math.round(v * 1e6) / 1e6;
  return Math.abs(r) < 1e-9 ? 0 : r;
};

export interface InputChanges {
  offsetSec?: number;
  clipStartSec?: number;
  clipEndSec?: number;
  fadeInSec?: number;
  fadeOutSec?: number;
  gain?: number;
  muted?: boolean;
}

export interface AudioEdit {
  readonly source: AudioSource;
  readonly label: string;
  readonly coalesceKey: string | null; // continuous edits of one kind on one input merge
  // Every change of a file input changes the mix; timing and fades wait for the drag to rest.
  readonly remix: "now" | "after-quiet" | null;
}

function editKind(changes: InputChanges): string | null {
  if (changes.muted !== undefined) return null;
  if (changes.gain !== undefined) return "gain";
  if (changes.fadeInSec !== undefined) return "fade-in";
  if (changes.fadeOutSec !== undefined) return "fade-out";
  return "timing";
}

export function updateInput(source: AudioSource, id: string, changes: InputChanges): AudioEdit | null {
  const at = source.inputs.findIndex((i) => i.id === id);
  if (at < 0) return null;
  const before = source.inputs[at];
  const next: { -readonly [K in keyof AudioInput]: AudioInput[K] } = { ...before };
  for (const key of ["offsetSec", "clipStartSec", "clipEndSec"] as const) {
    const v = changes[key];
    if (typeof v === "number" && Number.isFinite(v)) next[key] = round6(v);
  }
  if (next.clipStartSec !== undefined && next.clipEndSec !== undefined && next.clipEndSec - next.clipStartSec < MIN_CLIP_SECS) {
    if (changes.clipStartSec !== undefined) next.clipStartSec = round6(next.clipEndSec - MIN_CLIP_SECS);
    else next.clipEndSec = round6(next.clipStartSec + MIN_CLIP_SECS);
  }
  const clipLength = (next.clipEndSec ?? next.durationSecs ?? MAX_FADE_SECS) - (next.clipStartSec ?? 0);
  for (const key of ["fadeInSec", "fadeOutSec"] as const) {
    const v = changes[key];
    if (typeof v === "number" && Number.isFinite(v)) next[key] = round6(clamp(v, 0, Math.min(MAX_FADE_SECS, Math.max(0, clipLength))));
  }
  if (changes.gain !== undefined) next.gain = Number.isFinite(changes.gain) ? clamp(changes.gain, 0, 1) : 1;
  if (changes.muted !== undefined) next.muted = changes.muted;
  const keys = Object.keys(next) as (keyof AudioInput)[];
  if (keys.every((k) => next[k] === before[k])) return null;
  const inputs = source.inputs.slice();
  inputs[at] = next;
  const kind = editKind(changes);
  return {
    source: { ...source, inputs, durationSecs: mixDuration(inputs) },
    label: `Edit ${inputName(before)}`,
    coalesceKey: kind === null ? null : `${kind}:${id}`,
    remix: before.kind === "live" ? null : kind === "timing" || kind === "fade-in" || kind === "fade-out" ? "after-quiet" : "now",
  };
}

// What the backend prepares for playing one file input: source seconds.
export interface PlaybackEnvelope {
  clipStartSec: number;
  clipEndSec: number | null;
  fadeStartSec: number;
  fadeEndSec: number | null;
  fadeInSec: number;
  fadeOutSec: number;
}

export const INVALID_ENVELOPE = "Invalid audio playback envelope";

export function playbackEnvelope(input: AudioInput): PlaybackEnvelope {
  const start = Math.max(0, (input.clipStartSec ?? 0) + input.offsetSec);
  const end = input.clipEndSec === undefined ? null : input.clipEndSec + input.offsetSec;
  return { clipStartSec: start, clipEndSec: end, fadeStartSec: start, fadeEndSec: end, fadeInSec: input.fadeInSec ?? 0, fadeOutSec: input.fadeOutSec ?? 0 };
}

export function checkEnvelope(e: PlaybackEnvelope): void {
  const inRange = (v: number, lo: number, hi: number) => Number.isFinite(v) && v >= lo && v <= hi;
  const ok =
    inRange(e.clipStartSec, 0, 43200) &&
    (e.clipEndSec === null || (inRange(e.clipEndSec, 0, 43200) && e.clipEndSec >= e.clipStartSec)) &&
    inRange(e.fadeStartSec, -43200, 43200) &&
    (e.fadeEndSec === null || (inRange(e.fadeEndSec, -43200, 43200) && e.fadeEndSec >= e.fadeStartSec)) &&
    inRange(e.fadeInSec, 0, MAX_FADE_SECS) &&
    inRange(e.fadeOutSec, 0, MAX_FADE_SECS);
  if (!ok) throw new AudioRefusal(INVALID_ENVELOPE);
}
