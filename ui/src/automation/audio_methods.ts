// The automation methods of the audio track: attaching and detaching inputs, the inspector's clip
// edits, the mix controls and live monitoring. Each makes its checks (and a file's probe) before
// it begins the action, then edits through the page's own audio track.
import type { Json } from "../bridge";
import { clipSpan, MUSIC_CATEGORIES, type AudioInput, type BeatSettings, type InputChanges, type MusicCategory } from "../audio/audio_source";
import { regionsOf, type PresetInstance } from "../animation/preset_regions";
import type { AnimationProject } from "../animation/records";
import { sampleTrack } from "../animation/sampling";
import { isObject, optionalNumber, optionalText, requiredText } from "./arguments";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";
import { NOT_MONITORING } from "../audio/take_recorder";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

const NO_VIDEO = "No video source"; // the page attaches no video sources yet

// What the region drives its parameter to now: its own keyframes sampled at the playhead, null
// outside its span or while it is disabled.
function regionOutput(p: AnimationProject, region: PresetInstance, time: number): Json {
  if (region.disabled || time < region.startTime || time > region.endTime) return null;
  const track = p.tracks.find((t) => t.id === region.trackId);
  if (!track) return null;
  return sampleTrack({ ...track, keyframes: track.keyframes.filter((k) => k.presetInstanceId === region.id) }, time) ?? null;
}

// While monitoring runs, a driver evaluated from the live frames reports its newest value.
function driverOutput(host: MethodHost, p: AnimationProject, region: PresetInstance): Json {
  const live = host.liveAudio.isMonitoring() ? host.liveDriverValues(region.id).at(-1) : undefined;
  return live ?? regionOutput(p, region, host.time());
}

export function audioState(host: MethodHost): Record<string, Json> {
  const animation = host.editor.document.animation;
  return {
    source: (host.audio.$source.get() ?? null) as unknown as Json,
    monitoring: host.liveAudio.isMonitoring(),
    recordingArmed: host.takes.$state.get() !== "disarmed",
    live: (host.liveAudio.latestFrame() ?? null) as unknown as Json,
    drivers: animation ? regionsOf(animation).map((r) => ({ id: r.id, trackId: r.trackId, output: driverOutput(host, animation, r) })) : [],
  };
}

function inputOf(host: MethodHost, id: string, missing: string): AudioInput {
  const input = host.audio.$source.get()?.inputs.find((i) => i.id === id);
  if (!input) throw missing;
  return input;
}

// Probes, begins, then adds the file: a probe that fails changes nothing.
async function addFile(host: MethodHost, path: string, context: RequestContext): Promise<void> {
  const probe = await host.audio.probeFile(path);
  await host.begin(context);
  host.audio.addProbedFile(path, probe);
}

async function setAudioSource(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const source = params.source;
  if (source === "file") await host.analytics.countedImport("audio", () => addFile(host, requiredText(params, "path"), context));
  else if (source === "video") throw NO_VIDEO;
  else if (source === "none") {
    await host.begin(context);
    if (host.liveAudio.isMonitoring()) await host.liveAudio.disarm();
    await host.audio.detach();
  } else throw `Unknown audio source "${String(source)}"`;
  return { audioSource: (host.audio.$source.get() ?? null) as unknown as Json };
}

async function selectAudioInput(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "inputId");
  inputOf(host, id, "Unknown audio input");
  await host.begin(context);
  host.audio.$selectedInputId.set(id);
  return { audioInputId: id };
}

// The inspector's clip edits as input changes. Move and trim take timeline seconds, source and
// slip source seconds; the clip keeps its place on the timeline under a source or slip edit.
export function clipChanges(input: AudioInput, duration: number, action: string, start: number, end: number | undefined): InputChanges | null {
  const span = clipSpan(input.durationSecs ?? duration, input);
  if (!span) return null;
  switch (action) {
    case "move": {
      const delta = start - span.timelineStart;
      return {
        offsetSec: input.offsetSec - delta,
        ...(input.clipStartSec !== undefined ? { clipStartSec: input.clipStartSec + delta } : {}),
        ...(input.clipEndSec !== undefined ? { clipEndSec: input.clipEndSec + delta } : {}),
      };
    }
    case "trim_start":
      return { clipStartSec: start };
    case "trim_end":
      return { clipEndSec: end ?? start };
    case "source":
      return { offsetSec: start - span.timelineStart, clipStartSec: span.timelineStart, clipEndSec: span.timelineStart + (end! - start) };
    case "slip":
      return { offsetSec: start - span.timelineStart, clipStartSec: span.timelineStart, clipEndSec: span.timelineEnd };
    default:
      throw `Unknown audio clip action "${action}"`;
  }
}

async function editAudioClip(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const id = requiredText(params, "inputId");
  const action = requiredText(params, "action");
  const input = host.audio.$source.get()?.inputs.find((i) => i.id === id);
  if (!input || input.kind !== "file") throw "Select a file audio input";
  const project = host.editor.document.animation;
  if (!project) throw "No active timeline";
  const start = optionalNumber(params, "startSec");
  if (start === undefined) throw "Expected finite clip time";
  const end = optionalNumber(params, "endSec");
  if (action === "source" && end === undefined) throw "Expected source range end";
  const changes = clipChanges(input, project.duration, action, start, end);
  if (!changes) throw "Audio clip edit is unavailable";
  await host.begin(context);
  const before = host.audio.$source.get();
  host.audio.editInput(id, changes);
  if (host.audio.$source.get() === before) throw "Audio clip edit is unavailable";
  return { input: inputOf(host, id, "Audio clip edit is unavailable") as unknown as Json };
}

const BEAT_KEYS = ["tempoMode", "bpm", "phaseSecs", "holdSecs", "changeConfirmSecs"] as const;

async function setAudioControls(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const monitor = host.liveAudio;
  if (params.recordingArmed === true && params.monitoring !== true && !monitor.isMonitoring()) throw NOT_MONITORING;
  const source = host.audio.$source.get();
  if (!source) throw "Attach an audio source first";
  const category = params.musicCategory;
  if (category !== undefined && !MUSIC_CATEGORIES.some((c) => c.value === category)) throw `Unknown music category "${String(category)}"`;
  await host.begin(context);
  if (isObject(params.beatSettings)) {
    const given = params.beatSettings;
    host.audio.setBeatSettings(Object.fromEntries(BEAT_KEYS.filter((k) => given[k] !== undefined).map((k) => [k, given[k]])) as Partial<BeatSettings>);
  }
  if (typeof category === "string") host.audio.setMusicCategory(category as MusicCategory);
  const volume = optionalNumber(params, "volume");
  if (volume !== undefined) host.audio.setVolume(volume);
  if (params.monitoring === true) {
    // A source without a live device cannot be monitored; the text below says so.
    if (!monitor.isMonitoring()) await monitor.arm(host.audio.$source.get()!, { tempoGrid: true }).catch(() => undefined);
    if (!monitor.isMonitoring()) throw "Audio monitoring could not start; inspect get_audio_state";
  } else if (params.monitoring === false && monitor.isMonitoring()) await monitor.disarm();
  if (typeof params.monitorPlayback === "boolean") await monitor.setMonitorPlayback(host.audio.$source.get()!, params.monitorPlayback);
  // An armed take records from the next start of playback, as one armed on the page does.
  if (params.recordingArmed === true && !host.takes.arm()) throw NOT_MONITORING;
  if (params.recordingArmed === false || !monitor.isMonitoring()) await host.takes.disarm();
  return audioState(host);
}

const UPDATE_KEYS = ["gain", "muted", "offsetSec", "clipStartSec", "clipEndSec", "fadeInSec", "fadeOutSec"] as const;

async function editAudioInput(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const action = params.action;
  if (action === "addFile") await addFile(host, requiredText(params, "path"), context);
  else if (action === "addVideo") throw NO_VIDEO;
  else if (action === "addLive") {
    const deviceId = requiredText(params, "deviceId");
    await host.begin(context);
    host.audio.addLiveInput(deviceId, optionalText(params, "deviceName") ?? deviceId, crypto.randomUUID());
  } else {
    const id = optionalText(params, "id") ?? "";
    inputOf(host, id, "Audio input is unavailable");
    if (action === "remove") {
      await host.begin(context);
      host.audio.removeInput(id);
    } else if (action === "update") {
      const updates = isObject(params.updates) ? params.updates : {};
      // Only values of each field's own type are taken.
      const changes = Object.fromEntries(UPDATE_KEYS.filter((k) => typeof updates[k] === (k === "muted" ? "boolean" : "number")).map((k) => [k, updates[k]])) as InputChanges;
      await host.begin(context);
      host.audio.editInput(id, changes);
    } else throw "Unknown audio input action";
  }
  return audioState(host);
}

export const AUDIO_METHODS: Readonly<Record<string, Method>> = {
  set_audio_source: setAudioSource,
  select_audio_input: selectAudioInput,
  edit_audio_clip: editAudioClip,
  get_audio_state: async (host) => audioState(host),
  set_audio_controls: setAudioControls,
  edit_audio_input: editAudioInput,
};
