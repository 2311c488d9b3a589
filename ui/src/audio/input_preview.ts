// Hearing one input on its own from its row: a single player that loops the clip's source span
// from a prepared copy, checking its position more often as it nears the end. Playback, or a
// change of project, mode or selected input, stops it.
import { errorText } from "../bridge";
import { raiseNotice } from "../notices";
import { playbackEnvelope, visibleClip, type AudioInput } from "./audio_source";
import { blobLoader, PlaybackSources, type AudioElement, type PlayableLoader } from "./timeline_players";

export const MAX_CHECK_MS = 1000;
export const MIN_CHECK_MS = 4;

// How long until the next look at the player: a tenth of what is left, within the bounds.
export const nextCheckMs = (currentTime: number, endSec: number) => Math.min(MAX_CHECK_MS, Math.max(MIN_CHECK_MS, ((endSec - currentTime) * 1000) / 10));

export class InputPreview {
  private element: AudioElement | null = null;
  private key: string | null = null;
  private url: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private token = 0;
  inputId: string | null = null;

  constructor(
    private readonly sources: PlaybackSources,
    private readonly createElement: () => AudioElement,
    private readonly load: PlayableLoader = blobLoader,
    private readonly unload: (url: string) => void = (url) => url.startsWith("blob:") && URL.revokeObjectURL(url),
  ) {}

  async play(input: AudioInput, timelineSecs: number): Promise<void> {
    this.stop();
    const span = visibleClip(input, timelineSecs);
    if (!span || !input.path) return;
    const token = ++this.token;
    this.inputId = input.id;
    try {
      const acquired = this.sources.acquire(input.path, playbackEnvelope(input));
      this.key = acquired.key;
      const url = await this.load(await acquired.ready);
      if (token !== this.token) return this.unload(url);
      this.url = url;
      const el = (this.element ??= this.createElement());
      el.src = url;
      el.currentTime = span.sourceStart;
      await el.play();
      if (token === this.token) this.watch(token, span.sourceStart, span.sourceEnd);
    } catch (error) {
      if (token !== this.token) return;
      this.stop();
      raiseNotice({ severity: "error", title: "Could not preview audio source", detail: errorText(error), target: "quorvane::ui::timeline-audio-source", dedupeKey: "audio-preview" });
    }
  }

  stop(): void {
    ++this.token;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.element?.pause();
    if (this.url) this.unload(this.url);
    if (this.key) this.sources.release(this.key);
    this.url = this.key = this.inputId = null;
  }

  private watch(token: number, start: number, end: number): void {
    const el = this.element as AudioElement;
    if (el.currentTime >= end || el.ended) {
      el.currentTime = start;
      if (el.paused || el.ended) void el.play().catch(() => {});
    }
    this.timer = setTimeout(() => token === this.token && this.watch(token, start, end), nextCheckMs(el.currentTime, end));
  }
}
