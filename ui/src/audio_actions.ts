// What the user does with audio drivers: place one on a parameter at the playhead, and have
// every driver baked again when the audio they follow changes (each one undo step); and the
// timeline's audio playing along with playback.
import { editAnimation } from "./animation_actions";
import { catalogueDiscreteStep } from "./animation/sampling";
import { findItem } from "./document/tree";
import { createLogger } from "./bridge";
import { regionsOf, type PresetInstance } from "./animation/preset_regions";
import { sampleTrack } from "./animation/sampling";
import { bakingFrom, drivenStep, editDriverRegion, placeAudioDriver, rebakeAudioDrivers, sourceTiming } from "./audio/driver_regions";
import type { AudioDriverType } from "./audio/drivers";
import { $audioOverrides, $nativeLiveAudioValues, LiveDriverRuntime } from "./audio/live_overrides";
import { TakeRecorder } from "./audio/take_recorder";
import { InputPreview } from "./audio/input_preview";
import { LiveInput } from "./audio/live_input";
import { LiveMonitor } from "./audio/live_monitor";
import { PlaybackSources, TimelineAudioPlayers, type AudioElement } from "./audio/timeline_players";
import { raiseNotice } from "./notices";
import { services } from "./services";

const log = createLogger("quorvane::audio::analysis");

// A file source's driver follows the beat and is baked from its analysis; a live source's
// follows the input's level, evaluated from its frames while it plays (directly, so the
// parameter rests at its value through silence).
export function addAudioDriver(layerId: string, key: string, baseline: number, range: { min?: number; max?: number }, controlStep?: number): void {
  const analysis = services.audio.$analysis.get();
  const source = services.audio.$source.get();
  const live = source?.kind === "live";
  if (!source || (!live && (!analysis || source.status !== "ready"))) {
    raiseNotice({ severity: "warning", title: "Audio is not ready", detail: "Add an audio file and wait for its analysis before adding an audio driver.", target: "quorvane::audio::analysis" });
    return;
  }
  const start = services.timeline.time;
  const type: AudioDriverType = live ? "audio-rms" : "audio-onset";
  const item = findItem(services.editor.document.items, layerId);
  const step = drivenStep(item ? catalogueDiscreteStep(item, key) : undefined, controlStep);
  const placement = { itemId: layerId, path: key, type, baseline, start, range, step, ...(live ? { mode: "direct" as const } : {}) };
  const done = editAnimation((p) => (live ? placeAudioDriver(p, placement, null, null) : placeAudioDriver(p, placement, analysis, sourceTiming(source))));
  if (done) log.info("audio driver baked", { layerId, path: key, type, start, live });
}

// An edit of a driver region from its parameter's controls, baked again from a ready analysis
// as an agent's edit is. Each is one undo step; a run of edits of one field (a drag) is one.
export function editAudioDriver(regionId: string, changes: Partial<PresetInstance> & { parameters?: Record<string, unknown> }, field: string | null): void {
  editAnimation((p) => {
    const region = regionsOf(p).find((r) => r.id === regionId);
    if (!region) return null;
    const presetType = changes.presetType ?? region.presetType;
    // A new type starts from its own parameters.
    const parameters = presetType === region.presetType ? { ...region.parameters, ...(changes.parameters ?? {}) } : (changes.parameters ?? {});
    const edit = editDriverRegion(p, regionId, { ...changes, presetType, parameters }, bakingFrom(services.audio));
    return edit && { ...edit, coalesceKey: field === null ? null : `audio-driver::${regionId}::${field}` };
  });
}

// The track asks for a re-bake when a change of its own (a new mix, category or beat settings)
// produced a new analysis; opening a document analyses without touching its baked keyframes.
export function bakeDriversOnAnalysis(): () => void {
  return services.audio.onRebake((analysis, source, label) => {
    editAnimation((p) => rebakeAudioDrivers(p, analysis, sourceTiming(source), label));
  });
}

// The prepared copies the timeline's players and the row preview share.
const sources = new PlaybackSources();
let preview: InputPreview | null = null;

// A row's preview: pressed again, or for another input, it stops or switches.
export function togglePreview(inputId: string): void {
  const input = services.audio.$source.get()?.inputs.find((i) => i.id === inputId);
  preview ??= new InputPreview(sources, () => new Audio());
  if (!input || preview.inputId === inputId) return preview.stop();
  void preview.play(input, services.editor.document.animation?.duration ?? Infinity);
}

// Timeline audio follows playback: every tick, seek and change of the audio syncs the players.
export function playTimelineAudio(create: () => AudioElement = () => new Audio()): () => void {
  const { timeline } = services;
  const players: TimelineAudioPlayers = new TimelineAudioPlayers(sources, create, () => sync());
  let lastSource = services.audio.$source.get();
  function sync(): void {
    const source = services.audio.$source.get();
    // Another document: nothing of the old one keeps playing or holding its copies.
    if (lastSource && !source) players.reset();
    lastSource = source;
    const project = services.editor.document.animation;
    const transport = timeline.$transport.get();
    const live = timeline.$previewMode.get() === "realtime";
    const time = live ? (timeline.$livePlayhead.get() ?? transport.currentTime) : transport.currentTime;
    const playing = project !== null && transport.isCachedPlaybackActive && timeline.$previewMode.get() !== "still";
    // Playback, another mode, or the previewed input gone ends the row's preview.
    if (preview?.inputId && (playing || !source?.inputs.some((i) => i.id === preview?.inputId))) preview.stop();
    players.sync(source, project?.duration ?? 0, { time, playing, live, seekRevision: timeline.$seekRevision.get(), nowMs: performance.now() });
    // The files mixed into a live session follow the same clock.
    const heard = playing ? players.playhead() : null;
    void services.liveAudio.syncTransport(heard ?? time, playing).catch(() => {});
  }
  const stops = [
    timeline.$transport.listen(sync),
    timeline.$seekRevision.listen(sync),
    timeline.$livePlayhead.listen(sync),
    services.audio.$source.listen(sync),
    timeline.$previewMode.listen(() => {
      preview?.stop();
      sync();
    }),
  ];
  return () => {
    for (const stop of stops) stop();
    players.reset();
  };
}

let liveInput: LiveInput | null = null;
export function liveInputControl(): LiveInput {
  if (liveInput) return liveInput;
  const input = new LiveInput(services.audio, services.liveAudio, {
    project: () => services.editor.document.animation,
    liveMode: () => services.timeline.$previewMode.get() === "realtime",
    notify: (notice) => raiseNotice({ severity: "error", title: notice.title, detail: notice.detail, target: "quorvane::audio::live", dedupeKey: notice.title }),
  });
  services.editor.$document.listen((doc) => input.followProject(doc.animation));
  liveInput = input;
  return input;
}

let takes: TakeRecorder | null = null;
export function takeRecorder(): TakeRecorder {
  takes ??= new TakeRecorder(services.liveAudio, services.audio, {
    project: () => services.editor.document.animation,
    commit: (edit) => services.editor.commit({ ...services.editor.document, animation: edit.project }, edit.label, null),
    stopPlayback: () => services.playback.stop(),
    stopMonitoring: () => liveInputControl().stop(),
    notify: (severity, title, detail) => raiseNotice({ severity, title, detail, target: "quorvane::audio::live", dedupeKey: title }),
  });
  return takes;
}

// The drivers evaluated from each live frame at the playhead (what their controls preview),
// and an armed take started, sampled and ended with playback.
const liveDrivers = new LiveDriverRuntime();
export const liveDriverValues = (regionId: string): readonly number[] => liveDrivers.values(regionId);

export function followLiveDrivers(): () => void {
  const { timeline } = services;
  const recorder = takeRecorder();
  let session: string | null = null;
  let playing = false;
  const playhead = () => timeline.$livePlayhead.get() ?? timeline.time;
  const stopFrames = services.liveAudio.subscribe((frame) => {
    const token = services.liveAudio.sessionToken();
    if (token !== session) liveDrivers.reset();
    session = token;
    const project = services.editor.document.animation;
    if (!project) return;
    const time = playhead();
    const values = liveDrivers.computeLiveOverrides(project, frame, time, performance.now(), (trackId) => {
      const value = sampleTrack(project.tracks.find((t) => t.id === trackId)!, time);
      return typeof value === "number" ? value : undefined;
    });
    $audioOverrides.set(values.size > 0 && timeline.$previewMode.get() === "realtime" ? values : null);
    if (playing) recorder.sample(time);
  });
  const stopTransport = timeline.$transport.listen((t) => {
    if (t.isCachedPlaybackActive === playing) return;
    playing = t.isCachedPlaybackActive;
    if (playing) void recorder.begin(playhead());
    else void recorder.finish();
  });
  const stopNative = $nativeLiveAudioValues.listen((values) => liveDrivers.publishNativeLiveAudioValues(values));
  // Monitoring off: nothing holds a parameter at its last live value.
  const stopSource = services.audio.$source.listen((source) => {
    if (source?.status !== "monitoring") $audioOverrides.set(null);
  });
  return () => {
    stopFrames();
    stopTransport();
    stopNative();
    stopSource();
  };
}

// From page load: a session an earlier page left ends, monitoring follows the source, and the
// watchdog looks for a stalled input every second.
export function followLiveInput(): () => void {
  void LiveMonitor.endStaleSession().catch(() => {});
  liveInputControl();
  const timer = setInterval(() => void services.liveAudio.watchdog(), 1000);
  return () => clearInterval(timer);
}
