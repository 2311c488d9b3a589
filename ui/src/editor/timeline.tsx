// The bottom strip: the preview mode, the transport, the project's timing, the tools of the
// selected keyframes, and the lanes: a ruler to scrub on and one lane per track with its
// keyframes, which click to select and drag (after a short hold) to move, snapping to the
// keyframes of other tracks.
import { useStore } from "@nanostores/preact";
import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { $learning, cancelLearning, replaceKeyframeWithMidi, replaceKeyframeWithOsc } from "../control_actions";
import { placeOf } from "./logged_places";
import {
  copySelectedKeyframes,
  cutSelectedKeyframes,
  duplicateSelectedKeyframe,
  editAnimation,
  moveKeyframes,
  pasteKeyframes,
  removeSelectedKeyframes,
  setDuration,
  setSelectedInterpolation,
} from "../animation_actions";
import { formatTime, FRAME_RATES, FRAME_STEPS, INTERPOLATION_LABELS, INTERPOLATIONS, type AnimationProject, type AnimationTrack, type Interpolation } from "../animation/records";
import * as ops from "../animation/track_ops";
import { bakingFrom, setFrameRateRebaking } from "../audio/driver_regions";
import { DRAG_HOLD_MS, DRAG_MIN_PX, hairline, rulerStep, secondsPerPixel, snapTime, SNAP_PX, timeToX, wheelZoom, xToTime, type Viewport } from "../animation/viewport";
import { findItem, type Items } from "../document/tree";
import { itemLabel } from "../document/layer_ops";
import { liveTargetRate, PREVIEW_MODE_LABELS, type PreviewMode } from "../playback/pacing";
import { fpsLabel, SLOW_LIVE_TEXT } from "../live/fps_meter";
import { services } from "../services";
import { $document } from "../stores/document";
import { Dialog } from "./dialog_frame";
import { AudioLanes } from "./timeline_audio";

const log = createLogger("quorvane::ui::timeline");
const refKey = (r: ops.KeyframeRef) => `${r.trackId}\n${r.keyframeId}`;

function ModeSwitch({ mode }: { mode: PreviewMode }) {
  return (
    <div class="mode-switch" role="group" aria-label="Preview mode" data-tour-target="preview-mode">
      {(["still", "animation", "realtime"] as const).map((m) => (
        <button key={m} type="button" class={m === mode ? "active" : ""} data-testid={`mode-${m}`} aria-pressed={m === mode} onClick={() => services.playback.setPreviewMode(m)}>
          {PREVIEW_MODE_LABELS[m]}
        </button>
      ))}
    </div>
  );
}

// The Live rate against the target: the project's rate under the canvas cap, over its step.
function LiveFps({ fps }: { fps: number | null }) {
  const project = useStore($document).animation;
  const cap = useStore(services.settings.$settings).canvasFpsCap;
  const { text, slow } = fpsLabel(fps, liveTargetRate(cap, project?.frameRate ?? 60), project?.frameStep ?? 1);
  const meter = useRef<HTMLSpanElement>(null);
  // What the meter shows and where, for the logs that end-to-end tests read.
  useLayoutEffect(() => {
    if (meter.current) log.debug("live fps meter", { text, slow, place: placeOf(meter.current) });
  }, [text, slow]);
  return (
    <span ref={meter} class={`transport-activity${slow ? " slow" : ""}`} data-testid="transport-live-fps" title={slow ? SLOW_LIVE_TEXT : "Frames the Live canvas presented in the last second"}>
      {text}
    </span>
  );
}

function TransportBar({ mode }: { mode: PreviewMode }) {
  const transport = useStore(services.timeline.$transport);
  const caching = useStore(services.playback.$caching);
  const meter = useStore(services.playback.$meter);
  const cacheOn = useStore(services.settings.$settings).previewFrameCacheEnabled;
  const playing = transport.isCachedPlaybackActive;
  const p = services.playback;
  const bar = useRef<HTMLDivElement>(null);
  // Where the frame cache's buttons and the duration field are on screen, for the logs that
  // end-to-end tests read.
  useLayoutEffect(() => {
    const at = (id: string) => {
      const r = bar.current?.parentElement?.querySelector(`[data-testid="${id}"]`)?.getBoundingClientRect();
      return r ? { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } : null;
    };
    if (mode === "animation")
      log.debug("transport bar", { frameCache: at("transport-frame-cache"), cacheFrames: at("transport-cache"), duration: at("project-duration"), cacheOn });
  }, [mode, cacheOn]);
  return (
    <div class="transport" role="group" aria-label="Transport" ref={bar}>
      <button type="button" data-testid="transport-play" aria-label={playing ? "Pause" : "Play"} title={playing ? "Pause" : "Play"} onClick={() => p.toggle()}>
        {playing ? "❚❚" : "▶"}
      </button>
      <button type="button" aria-label="Stop" title="Stop" onClick={() => p.stopAndRewind()}>■</button>
      <button type="button" aria-label="Previous Frame" title="Previous Frame" disabled={caching !== null} onClick={() => p.stepFrame(-1)}>◀︎|</button>
      <button type="button" aria-label="Next Frame" title="Next Frame" disabled={caching !== null} onClick={() => p.stepFrame(1)}>|▶︎</button>
      <button
        type="button"
        class={transport.loop ? "active" : ""}
        aria-pressed={transport.loop}
        aria-label="Toggle Timeline Loop"
        title="Toggle Timeline Loop"
        disabled={mode !== "animation"}
        onClick={() => services.timeline.patchTransport({ loop: !transport.loop })}
      >
        ⟲
      </button>
      {mode === "animation" && (
        <button
          type="button"
          class={cacheOn ? "active" : ""}
          aria-pressed={cacheOn}
          data-testid="transport-frame-cache"
          title="Keep rendered frames in memory for replay"
          onClick={() => services.settings.set("previewFrameCacheEnabled", !cacheOn)}
        >
          Frame cache
        </button>
      )}
      {mode === "animation" && cacheOn && (
        <button type="button" data-testid="transport-cache" title="Render every frame into the frame cache" disabled={caching !== null} onClick={() => void p.fillCache()}>
          Cache frames
        </button>
      )}
      {meter && mode !== "realtime" && (
        <span class="transport-activity" data-testid="transport-fps" title="Frames shown in the last second, and frames skipped to keep time">
          {meter.fps} fps{meter.skipped > 0 ? ` · ${meter.skipped} skipped` : ""}
        </span>
      )}
      {mode === "realtime" && playing && <LiveFps fps={meter?.fps ?? null} />}
      {caching && (
        <span class="transport-activity" data-testid="transport-caching">
          Rendering frames... {caching.done}/{caching.total}
        </span>
      )}
    </div>
  );
}

function ProjectTiming({ project }: { project: AnimationProject }) {
  return (
    <div class="project-timing">
      <label>
        Duration{" "}
        <input
          type="number"
          min={0.1}
          step={0.1}
          value={project.duration}
          data-testid="project-duration"
          onChange={(e) => setDuration(Number((e.currentTarget as HTMLInputElement).value))}
        />
        s
      </label>
      <select aria-label="Frame rate" value={String(project.frameRate)} onChange={(e) => editAnimation((p) => setFrameRateRebaking(p, Number((e.currentTarget as HTMLSelectElement).value), bakingFrom(services.audio)))}>
        {(FRAME_RATES as readonly number[]).includes(project.frameRate) ? null : <option value={String(project.frameRate)}>{project.frameRate} fps</option>}
        {FRAME_RATES.map((fps) => (
          <option key={fps} value={String(fps)}>
            {fps} fps
          </option>
        ))}
      </select>
      <select aria-label="Frame step" value={String(project.frameStep)} onChange={(e) => editAnimation((p) => ops.setProjectFrameStep(p, Number((e.currentTarget as HTMLSelectElement).value)))}>
        {FRAME_STEPS.map((s) => (
          <option key={s.value} value={String(s.value)}>
            {s.label}
          </option>
        ))}
      </select>
    </div>
  );
}

// Interpolation, delete, copy and the rest for the selected keyframes.
function KeyframeTools({ project }: { project: AnimationProject }) {
  const selection = useStore(services.timeline.$selection);
  const live = useStore(services.timeline.$previewMode) === "realtime";
  const select = useRef<HTMLSelectElement>(null);
  // Where the tools are on screen, for the logs that end-to-end tests read.
  useLayoutEffect(() => {
    const r = select.current?.getBoundingClientRect();
    if (r) log.debug("keyframe tools", { selected: selection.length, interpolation: { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } });
  }, [selection]);
  const chosen = selection
    .map((r) => project.tracks.find((t) => t.id === r.trackId)?.keyframes.find((k) => k.id === r.keyframeId))
    .filter((k) => k !== undefined);
  if (chosen.length === 0) return null;
  const shared = chosen.every((k) => k.interpolation === chosen[0].interpolation) ? chosen[0].interpolation : "";
  return (
    <div class="keyframe-tools">
      <select
        ref={select}
        aria-label="Interpolation"
        data-testid="keyframe-interpolation"
        value={shared}
        onChange={(e) => setSelectedInterpolation((e.currentTarget as HTMLSelectElement).value as Interpolation)}
      >
        {shared === "" && <option value="">Mixed</option>}
        {INTERPOLATIONS.map((i) => (
          <option key={i} value={i}>
            {INTERPOLATION_LABELS[i]}
          </option>
        ))}
      </select>
      <button type="button" data-testid="keyframe-delete" title="Delete keyframes" onClick={removeSelectedKeyframes}>
        Delete
      </button>
      <button type="button" title="Copy keyframes" onClick={copySelectedKeyframes}>
        Copy
      </button>
      <button type="button" title="Cut keyframes" onClick={cutSelectedKeyframes}>
        Cut
      </button>
      <button type="button" title="Duplicate keyframe at the playhead" onClick={duplicateSelectedKeyframe}>
        Duplicate
      </button>
      {live && <ReplaceWithInput />}
    </div>
  );
}

// In Live mode a manual keyframe can give way to a controller: MIDI learns from the next move,
// OSC takes an address of its own at once. Short labels: the header is one line.
function ReplaceWithInput() {
  const replacing = useStore($learning)?.replacing;
  return (
    <>
      <span>Replace with</span>
      {replacing ? (
        <button type="button" data-testid="keyframe-replace-midi" title={replacing.parameterPath === "enabled" ? "Press a MIDI button now…" : "Move one fader or knob now…"} onClick={cancelLearning}>
          Cancel MIDI Learn
        </button>
      ) : (
        <button type="button" data-testid="keyframe-replace-midi" aria-label="Replace with MIDI input" title="The next MIDI control you move drives this parameter instead of the keyframe" onClick={() => void replaceKeyframeWithMidi()}>
          MIDI
        </button>
      )}
      <button type="button" data-testid="keyframe-replace-osc" aria-label="Replace with OSC input" title="An OSC address drives this parameter instead of the keyframe" onClick={() => void replaceKeyframeWithOsc()}>
        OSC
      </button>
    </>
  );
}

// The question of a paste from a timeline of another length.
function PasteTimingPrompt() {
  const prompt = useStore(services.timeline.$pasteTiming);
  if (!prompt) return null;
  return (
    <Dialog title={prompt.title} testid="paste-timing-prompt" onClose={() => prompt.answer(null)}>
      <p>{prompt.text}</p>
      <ul class="paste-timing">
        {prompt.explanations.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <div class="dialog-actions">
        <button type="button" disabled={!prompt.canResize} onClick={() => prompt.answer("resize")}>
          Resize Project
        </button>
        <button type="button" onClick={() => prompt.answer("fit")}>
          Fit to Timeline
        </button>
        <button type="button" ref={(el) => el?.focus()} onClick={() => prompt.answer("keep")}>
          Keep Timing
        </button>
      </div>
    </Dialog>
  );
}

// Ctrl (or Cmd) with C, X, V and D on the lanes: the keyframe clipboard and duplicate.
const CLIPBOARD_KEYS: Record<string, () => void> = { c: copySelectedKeyframes, x: cutSelectedKeyframes, v: pasteKeyframes, d: duplicateSelectedKeyframe };

function trackLabel(items: Items, track: AnimationTrack): string {
  const item = findItem(items, track.effectId);
  return `${item ? itemLabel(item) : "Missing layer"} · ${track.parameterPath}`;
}

interface DragState {
  refs: readonly ops.KeyframeRef[];
  delta: number;
}

// Pointer handling of one keyframe: a click selects; held 120 ms and moved 3 px it drags the
// selection, snapped to other tracks' keyframes, and the drop is one move.
function useKeyframeDrag(project: AnimationProject, viewport: Viewport, width: number) {
  const [drag, setDrag] = useState<DragState | null>(null);
  const latest = useRef({ project, viewport, width });
  latest.current = { project, viewport, width };
  const start = (event: MouseEvent, ref: ops.KeyframeRef, timestamp: number) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    (event.currentTarget as HTMLElement).closest<HTMLElement>(".timeline-body")?.focus();
    const toggle = event.ctrlKey || event.metaKey;
    const selected = services.timeline.$selection.get().some((r) => refKey(r) === refKey(ref));
    if (toggle) services.timeline.select([ref], "toggle");
    else if (!selected) services.timeline.select([ref]);
    const refs = services.timeline.$selection.get();
    log.debug("keyframe pressed", { keyframeId: ref.keyframeId, selected: refs.length });
    if (!refs.some((r) => refKey(r) === refKey(ref))) return;
    const began = performance.now();
    const originX = event.clientX;
    const dragged = new Set(refs.map(refKey));
    let delta: number | null = null;
    const move = (e: MouseEvent) => {
      if (delta === null && (performance.now() - began < DRAG_HOLD_MS || Math.abs(e.clientX - originX) < DRAG_MIN_PX)) return;
      const { project: p, viewport: v, width: w } = latest.current;
      const perPx = secondsPerPixel(v, p.duration, w);
      const candidates = p.tracks.flatMap((t) => t.keyframes.filter((k) => !k.presetInstanceId && !dragged.has(refKey({ trackId: t.id, keyframeId: k.id }))).map((k) => k.timestamp));
      const raw = timestamp + (e.clientX - originX) * perPx;
      delta = snapTime(raw, candidates, [], SNAP_PX * perPx) - timestamp;
      setDrag({ refs, delta });
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      setDrag(null);
      log.debug("keyframe released", { keyframeId: ref.keyframeId, delta });
      if (delta !== null) moveKeyframes(refs, delta);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };
  return { drag, start };
}

function Lanes({ project, items }: { project: AnimationProject; items: Items }) {
  const viewport = useStore(services.timeline.$viewport);
  const transport = useStore(services.timeline.$transport);
  const live = useStore(services.timeline.$livePlayhead);
  const selection = useStore(services.timeline.$selection);
  const cachedRanges = useStore(services.playback.$cachedRanges);
  const ruler = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ruler.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const { drag, start } = useKeyframeDrag(project, viewport, width);
  const duration = project.duration;
  const x = (t: number) => timeToX(t, viewport, duration, width);
  const time = live ?? transport.currentTime;
  const selected = new Set(selection.map(refKey));
  const dragging = new Set(drag?.refs.map(refKey) ?? []);

  // Where the lanes and keyframes are on screen, for the logs that end-to-end tests read.
  useLayoutEffect(() => {
    const r = ruler.current?.getBoundingClientRect();
    if (!r || width === 0) return;
    const keyframes = [...(body.current?.querySelectorAll<HTMLElement>("[data-keyframe-id]") ?? [])].map((el) => {
      const k = el.getBoundingClientRect();
      return { id: el.dataset.keyframeId, x: Math.round(k.left + k.width / 2), y: Math.round(k.top + k.height / 2) };
    });
    log.debug("timeline lanes", { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height), duration, zoom: viewport.zoom, scrollSec: viewport.scrollSec, keyframes });
  }, [project, viewport, width]);

  const scrub = (event: MouseEvent) => {
    if (event.button !== 0 || !ruler.current) return;
    const left = ruler.current.getBoundingClientRect().left;
    let last = 0;
    const seek = (e: MouseEvent, force = false) => {
      const now = performance.now();
      if (!force && now - last < 16) return;
      last = now;
      services.playback.seek(xToTime(e.clientX - left, services.timeline.$viewport.get(), duration, width));
    };
    seek(event, true);
    const up = (e: MouseEvent) => {
      window.removeEventListener("mousemove", seek);
      window.removeEventListener("mouseup", up);
      seek(e, true);
    };
    window.addEventListener("mousemove", seek);
    window.addEventListener("mouseup", up);
  };
  const wheel = (event: WheelEvent) => {
    if (!ruler.current) return;
    event.preventDefault();
    const left = ruler.current.getBoundingClientRect().left;
    services.timeline.setViewport(wheelZoom(viewport, event.deltaY, event.clientX - left, duration, width), duration);
  };
  const step = width > 0 ? rulerStep(viewport, duration, width) : duration;
  const ticks: number[] = [];
  for (let t = Math.ceil(viewport.scrollSec / step) * step; t <= viewport.scrollSec + duration / viewport.zoom + 1e-9 && ticks.length < 200; t += step) ticks.push(t);
  const playhead = <div class="playhead" style={{ left: `${hairline(x(time)) - 0.5}px` }} />;

  return (
    <div class="timeline-body" ref={body} tabIndex={-1} onWheel={wheel} onMouseDown={() => body.current?.focus()}>
      <div class="timeline-gutter">Tracks</div>
      <div class="ruler" ref={ruler} data-testid="timeline-ruler" onMouseDown={scrub}>
        {width > 0 &&
          ticks.map((t) => (
            <span key={t} class="ruler-mark" style={{ left: `${x(t)}px` }}>
              {Number(t.toFixed(2))}s
            </span>
          ))}
        {width > 0 &&
          cachedRanges.map(([first, last]) => (
            <span key={first} class="ruler-cached" data-testid="ruler-cached" style={{ left: `${x(first / project.frameRate)}px`, width: `${Math.max(1, x((last + 1) / project.frameRate) - x(first / project.frameRate))}px` }} />
          ))}
        {width > 0 && playhead}
      </div>
      {project.tracks.length === 0 ? (
        <div class="lane-empty">No tracks. Keyframe a parameter with ◆ to add one.</div>
      ) : (
        project.tracks.map((track) => (
          <Fragment key={track.id}>
            <div class="track-label" title={trackLabel(items, track)}>
              {trackLabel(items, track)}
            </div>
            <div class="track-lane" data-testid="track-lane" data-track-id={track.id} onMouseDown={() => services.timeline.select([])}>
              {width > 0 &&
                track.keyframes.map((k) => {
                  const ref = { trackId: track.id, keyframeId: k.id };
                  const t = dragging.has(refKey(ref)) && drag ? Math.max(0, Math.min(duration, k.timestamp + drag.delta)) : k.timestamp;
                  return (
                    <span
                      key={k.id}
                      class={`keyframe${selected.has(refKey(ref)) ? " selected" : ""}${k.disabled ? " disabled" : ""} interp-${k.interpolation}`}
                      data-testid="keyframe"
                      data-keyframe-id={k.id}
                      title={`${formatTime(k.timestamp)} · ${JSON.stringify(k.value)} · ${INTERPOLATION_LABELS[k.interpolation] ?? k.interpolation}`}
                      style={{ left: `${x(t)}px` }}
                      onMouseDown={(e) => start(e, ref, k.timestamp)}
                    />
                  );
                })}
              {width > 0 && playhead}
            </div>
          </Fragment>
        ))
      )}
      {width > 0 && <AudioLanes duration={duration} x={x} />}
    </div>
  );
}

export function Timeline() {
  const document = useStore($document);
  const mode = useStore(services.timeline.$previewMode);
  const transport = useStore(services.timeline.$transport);
  const live = useStore(services.timeline.$livePlayhead);
  const project = document.animation;
  const animating = mode !== "still" && project !== null;
  // Still mode has no keyframes to select.
  useEffect(() => {
    if (!animating) services.timeline.select([]);
  }, [animating]);
  return (
    <footer
      class="timeline"
      data-testid="timeline"
      data-tour-target="timeline-panel"
      aria-label="Timeline"
      // Keys on the lanes belong to the keyframes: Delete removes the selected ones, the
      // clipboard keys copy, cut, paste and duplicate them.
      onKeyDown={(e) => {
        if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
        const selected = services.timeline.$selection.get().length > 0;
        const clipboardKey = (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey ? CLIPBOARD_KEYS[e.key.toLowerCase()] : undefined;
        const pastable = e.key.toLowerCase() === "v" && services.timeline.$keyframeClipboard.get().length > 0;
        if ((e.key === "Delete" || e.key === "Backspace") && selected) {
          e.preventDefault();
          e.stopPropagation();
          removeSelectedKeyframes();
        } else if (clipboardKey && animating && (selected || pastable)) {
          e.preventDefault();
          e.stopPropagation();
          clipboardKey();
        }
      }}
    >
      <div class="timeline-header">
        <h2>Timeline</h2>
        <span class="timecode" data-testid="timecode">
          {formatTime(live ?? transport.currentTime)}
        </span>
        {animating && <TransportBar mode={mode} />}
        {animating && <ProjectTiming project={project} />}
        {animating && <KeyframeTools project={project} />}
        <PasteTimingPrompt />
        <ModeSwitch mode={mode} />
      </div>
      {animating ? (
        <Lanes project={project} items={document.items} />
      ) : (
        <div class="timeline-body">
          <div class="timeline-gutter">Tracks</div>
          <div class="lane-empty">Still mode shows one image. Switch to Video to animate.</div>
        </div>
      )}
    </footer>
  );
}
