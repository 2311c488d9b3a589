// Timeline audio with playback: when a clip's player seeks at once and when it only corrects
// drift; the prepared copies shared, leased and released; players started, paused and ended
// with the playhead against the fake bridge; a live session told where timeline audio is.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fileInput, withInputs, type AudioSource } from "../src/audio/audio_source";
import { syncClip, type ClipClock, type ClipTarget, type PlayerView, type SyncMemo } from "../src/audio/clip_sync";
import { PlaybackSources, TimelineAudioPlayers, INVALID_IDENTITY, type AudioElement } from "../src/audio/timeline_players";
import { $errors, dismissAllErrors } from "../src/notices";
import { installFakeBackend, settle, type FakeBackend } from "./fake_backend";

const near = (v: number) => expect.closeTo(v, 9);
const span = { timelineStart: 1, timelineEnd: 9, sourceStart: 0, sourceEnd: 8, length: 8 };
const target: ClipTarget = { span, offsetSec: -1, volume: 1, source: "asset://a" };
const clock = (time: number, c: Partial<ClipClock> = {}): ClipClock => ({ time, playing: true, live: false, seekRevision: 0, nowMs: 10_000, ...c });
const player = (currentTime: number, p: Partial<PlayerView> = {}): PlayerView => ({ source: "asset://a", currentTime, paused: false, ended: false, ...p });
// A steady state: the last sync was at timeline 4 s, seek revision 0, the same clip, a seek long ago.
const steady: SyncMemo = { time: 4, seekRevision: 0, clip: "1:9:-1", lastSeekMs: 0 };

describe("syncing a clip's player", () => {
  it.each<[string, ClipClock, Partial<ClipTarget>, PlayerView, SyncMemo, object]>([
    ["steady playback within drift does nothing", clock(4.1), {}, player(3.3), steady, {}],
    ["a 0.2 s scrub back seeks at once", clock(3.9, { seekRevision: 1 }), {}, player(3.1), steady, { seek: near(2.9) }],
    ["a clock jump of more than 0.35 s seeks", clock(4.5), {}, player(3.5), steady, { seek: near(3.5) }],
    ["drift past 0.5 s is corrected", clock(4.1), {}, player(2.5), steady, { seek: near(3.1) }],
    ["drift is not corrected within 750 ms of a seek", clock(4.1, { nowMs: 500 }), {}, player(2.5), steady, {}],
    ["a paused player seeks and starts", clock(4.1), {}, player(0, { paused: true }), steady, { seek: near(3.1), play: true }],
    ["an ended player rearms", clock(4.1), {}, player(8, { ended: true }), steady, { seek: near(3.1), play: true }],
    ["a new prepared copy loads, seeks and starts", clock(4.1), { source: "asset://b" }, player(3.1), steady, { load: "asset://b", seek: near(3.1), play: true }],
    ["a moved clip seeks", clock(4.1), { offsetSec: -0.5, span: { ...span, timelineStart: 0.5 } }, player(3.1), steady, { seek: near(3.6) }],
    ["before the clip it pauses", clock(0.5), {}, player(0), steady, { pause: true }],
    ["volume 0 pauses", clock(4.1), { volume: 0 }, player(3.1), steady, { pause: true }],
    ["without a copy it asks for one", clock(4.1), { source: null }, player(0, { source: null, paused: true }), steady, { prepare: true }],
    ["past the decoded audio it pauses", clock(6), { decodedSecs: 4.5 }, player(4.4, { source: "asset://other" }), steady, { pause: true }],
    ["its own tail past the decoded end is left to finish", clock(5.6), { decodedSecs: 4.5 }, player(4.4), { ...steady, time: 5.5 }, {}],
    ["a loop wrap in live mode seeks", clock(1.2, { live: true }), {}, player(7.9), { ...steady, time: 8.9 }, { seek: near(0.2) }],
    ["in live mode a jump with the player already near does not seek", clock(4.5, { live: true }), {}, player(3.4), steady, {}],
  ])("%s", (_name, c, t, p, memo, expected) => {
    const { memo: _next, ...step } = syncClip(c, { ...target, ...t }, p, memo);
    expect(step).toEqual(expected);
  });

  it("stops when the transport stops, and does nothing to a player already paused", () => {
    expect(syncClip(clock(4.1, { playing: false }), target, player(3.1), steady)).toMatchObject({ pause: true });
    expect(syncClip(clock(4.1, { playing: false }), target, player(3.1, { paused: true }), steady).pause).toBeUndefined();
  });
});

let backend: FakeBackend;
let leases = 0;
beforeEach(() => {
  backend = installFakeBackend();
  dismissAllErrors();
  leases = 0;
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  backend.on("reserve_timeline_audio_playback_source_lease", () => `lease-${++leases}`);
  backend.on("prepare_timeline_audio_playback_source", (c) => {
    const b = c.body as { path: string; leaseId: string };
    return { path: `/cache/authored/${b.leaseId}.wav`, leaseId: b.leaseId };
  });
  backend.on("release_timeline_audio_playback_source", () => true);
});

const envelope = { clipStartSec: 0, clipEndSec: null, fadeStartSec: 0, fadeEndSec: null, fadeInSec: 0, fadeOutSec: 0 };

describe("prepared playback copies", () => {
  it("shares identical requests, and releases the lease when the last user lets go", async () => {
    const sources = new PlaybackSources();
    const a = sources.acquire("/m/a.wav", envelope);
    const b = sources.acquire("/m/a.wav", envelope);
    expect(await a.ready).toBe("/cache/authored/lease-1.wav");
    expect(await b.ready).toBe("/cache/authored/lease-1.wav");
    expect(backend.callsOf("prepare_timeline_audio_playback_source")).toHaveLength(1);
    sources.release(a.key);
    await settle();
    expect(backend.callsOf("release_timeline_audio_playback_source")).toHaveLength(0);
    sources.release(b.key);
    await settle();
    expect(backend.callsOf("release_timeline_audio_playback_source").map((c) => c.body)).toEqual([{ leaseId: "lease-1" }]);
  });

  it("refuses a copy that comes back under another lease, and a bad envelope before asking", async () => {
    backend.on("prepare_timeline_audio_playback_source", () => ({ path: "/x.wav", leaseId: "someone-else" }));
    const sources = new PlaybackSources();
    await expect(sources.acquire("/m/a.wav", envelope).ready).rejects.toThrow(INVALID_IDENTITY);
    await expect(sources.acquire("/m/a.wav", { ...envelope, fadeInSec: -1 }).ready).rejects.toThrow("Invalid audio playback envelope");
    expect(backend.callsOf("reserve_timeline_audio_playback_source_lease")).toHaveLength(1);
  });
});

class FakeAudio implements AudioElement {
  static all: FakeAudio[] = [];
  src = "";
  currentTime = 0;
  volume = 1;
  muted = false;
  paused = true;
  ended = false;
  duration = NaN;
  refuse = false;
  constructor() {
    FakeAudio.all.push(this);
  }
  play(): Promise<void> {
    if (this.refuse) return Promise.reject(new Error("NotAllowedError"));
    this.paused = false;
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
}

describe("timeline players", () => {
  const source = (): AudioSource => withInputs(null, [{ ...fileInput("/m/a.wav", "a.wav", 10, "in-1"), offsetSec: -1 }]) as AudioSource;

  it("prepares the input's copy, then plays it from the playhead's source time and pauses with the transport", async () => {
    FakeAudio.all = [];
    let players: TimelineAudioPlayers;
    const s = source();
    const tick = (time: number, playing = true) => players.sync(s, 12, { time, playing, live: false, seekRevision: 0, nowMs: time * 1000 });
    const unloaded: string[] = [];
    players = new TimelineAudioPlayers(new PlaybackSources(), () => new FakeAudio(), () => tick(2), async (p) => `blob:${p}`, (u) => unloaded.push(u));
    tick(2);
    await settle();
    const [primer, clip] = FakeAudio.all;
    expect(primer.muted).toBe(true);
    expect(clip.src).toBe("blob:/cache/authored/lease-1.wav");
    expect(clip.currentTime).toBe(1);
    expect(clip.paused).toBe(false);
    expect(players.playhead()).toBe(2); // on the timeline, where the clip's source time 1 s lies
    tick(2.5, false);
    expect(clip.paused).toBe(true);
    expect(players.playhead()).toBeNull();
    players.reset();
    await settle();
    expect(clip.src).toBe("");
    expect(unloaded).toEqual(["blob:/cache/authored/lease-1.wav"]);
    expect(backend.callsOf("release_timeline_audio_playback_source")).toHaveLength(1);
  });

  it("tells a refused start once per source", async () => {
    FakeAudio.all = [];
    const s = source();
    const players = new TimelineAudioPlayers(new PlaybackSources(), () => Object.assign(new FakeAudio(), { refuse: FakeAudio.all.length > 0 }), () => {}, async (p) => `blob:${p}`);
    for (const t of [2, 2.1, 2.2]) {
      players.sync(s, 12, { time: t, playing: true, live: false, seekRevision: 0, nowMs: t * 1000 });
      await settle();
    }
    expect($errors.get().filter((e) => e.title === "Could not play audio track")).toHaveLength(1);
  });

  it("tells a live session where timeline audio is on each sync, not only when monitoring starts", async () => {
    const { services } = await import("../src/services");
    const { playTimelineAudio } = await import("../src/audio_actions");
    services.audio.addLiveInput("Desk mic", "Desk mic");
    await services.liveAudio.arm(services.audio.$source.get()!, { tempoGrid: false });
    const stop = playTimelineAudio(() => new FakeAudio());
    services.timeline.setTime(2, 10);
    await settle();
    const sent = backend.callsOf("set_live_audio_file_transport").map((c) => [(c.body as { timeSecs: number }).timeSecs, (c.body as { playing: boolean }).playing]);
    expect(sent).toEqual([[0, false], [2, false]]);
    stop();
    await services.liveAudio.disarm();
  });
});
