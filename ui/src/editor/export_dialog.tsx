// "Export Image" and "Export Animation": their fields, estimates and warnings, the progress of a
// running export with Cancel, and the error state with the log, retry and discard.
import { useStore } from "@nanostores/preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { createLogger, errorText, invoke } from "../bridge";
import { animationDialogModel, FFMPEG_MISSING } from "../export/dialog_model";
import { formatBytes } from "../export/estimates";
import { isRunning, progressText, type AnimationExportConfig } from "../export/flow";
import { probeCodecs, probeFfmpeg, probeFormats, type FfmpegState } from "../export/probes";
import { CODEC_LABELS, pickAnimationFormat, STILL_FORMATS, stillFormat, type AnimationFormat, type Codec, type StillFormat } from "../export/options";
import { audioChoices, baseVideoOf, LIVE_DRIVERS_AT_BASELINE, liveDriversExportAtBaseline, projectAudio, videoAudio, type AudioChoice } from "../audio/export_audio";
import { effectiveDuration } from "../animation/records";
import { exportAnimation, exportStill, loadPreferences, retryAnimation, type StillStage } from "../export_actions";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { $document } from "../stores/document";
import { Dialog } from "./dialog_frame";

const close = () => services.$dialog.set(null);
const log = createLogger("quorvane::ui::animation-export");

// Where an element is on the page, for the log the end-to-end tests read.
function boxOf(element: Element | null | undefined) {
  const r = element?.getBoundingClientRect();
  return r ? { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) } : null;
}

export function ExportImageDialog() {
  const doc = useStore($document);
  const prefs = loadPreferences();
  const [format, setFormat] = useState<StillFormat>(prefs.stillFormat);
  const [quality, setQuality] = useState(prefs.stillQuality);
  const [size, setSize] = useState<number | null>(null);
  const [stage, setStage] = useState<StillStage | null>(null);
  const entry = stillFormat(format)!;
  const { width, height } = doc.canvas;
  useEffect(() => {
    let live = true;
    invoke<number>("estimate_export_size", { width, height, format, quality: entry.quality ? quality : null })
      .then((bytes) => live && setSize(typeof bytes === "number" ? bytes : null))
      .catch(() => live && setSize(null));
    return () => void (live = false);
  }, [width, height, format, quality]);
  const space = entry.space === "image" ? (doc.source ? "Display P3 or sRGB (the image's)" : "sRGB") : entry.space;
  const formatSelect = useRef<HTMLSelectElement>(null);
  const exportButton = useRef<HTMLButtonElement>(null);
  useEffect(() => log.info("still export dialog", { format, formatSelect: boxOf(formatSelect.current), exportButton: boxOf(exportButton.current) }), [format]);
  return (
    <Dialog title="Export Image" testid="export-image-dialog" onClose={stage ? undefined : close}>
      <dl class="property-rows export-fields">
        <dt>Format</dt>
        <dd>
          <select data-testid="still-format" ref={formatSelect} value={format} onChange={(e) => setFormat((e.currentTarget as HTMLSelectElement).value as StillFormat)}>
            {STILL_FORMATS.map((f) => (
              <option key={f.id} value={f.id}>
                {f.label} · .{f.extension}
              </option>
            ))}
          </select>
        </dd>
        {entry.quality && (
          <>
            <dt>Quality</dt>
            <dd>
              <input type="range" min={1} max={100} value={quality} onInput={(e) => setQuality(Number((e.currentTarget as HTMLInputElement).value))} /> {quality}%
            </dd>
          </>
        )}
        <dt>Resolution</dt>
        <dd>
          {width} × {height}
        </dd>
        <dt>Color space</dt>
        <dd>{space}</dd>
        <dt>Bit depth</dt>
        <dd>{entry.bitDepth}</dd>
        <dt>Compression</dt>
        <dd>
          {entry.quality ? "Lossy" : "Lossless"}
          {entry.alpha ? " · Alpha" : ""}
        </dd>
        <dt>Estimated size</dt>
        <dd>{size === null ? "—" : formatBytes(size)}</dd>
        <dt>Source</dt>
        <dd>{doc.source?.kind === "image" ? doc.name : "Blank canvas"}</dd>
      </dl>
      {stage === "render" && <p class="export-status">Rendering effects at full quality…</p>}
      <div class="dialog-actions">
        <button
          type="button"
          data-testid="export-image-start"
          ref={exportButton}
          disabled={stage !== null}
          onClick={async () => {
            if (await exportStill(format, quality, setStage)) close();
          }}
        >
          Export
        </button>
        <button type="button" disabled={stage !== null} onClick={close}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}

interface Prepared {
  ffmpeg: FfmpegState;
  formats: AnimationFormat[] | null;
  estimate: number | null;
}

function usePrepared(): Prepared {
  const [state, setState] = useState<Prepared>({ ffmpeg: "checking", formats: null, estimate: null });
  useEffect(() => {
    let live = true;
    const set = (change: Partial<Prepared>) => live && setState((s) => ({ ...s, ...change }));
    void probeFfmpeg().then((ffmpeg) => set({ ffmpeg }));
    void probeFormats().then((formats) => set({ formats }));
    const doc = services.editor.document;
    if (doc.animation)
      invoke<number>("estimate_animation_render_time", { project: doc.animation as never, items: doc.items as never }).then(
        (s) => set({ estimate: typeof s === "number" ? s : null }),
        () => set({ estimate: null }),
      );
    return () => void (live = false);
  }, []);
  return state;
}

function useCodecs(format: AnimationFormat): Codec[] | null {
  const [codecs, setCodecs] = useState<{ format: AnimationFormat; list: Codec[] } | null>(null);
  useEffect(() => {
    if (format === "gif") return;
    let live = true;
    void probeCodecs(format).then((list) => live && setCodecs({ format, list }));
    return () => void (live = false);
  }, [format]);
  return codecs?.format === format ? codecs.list : null;
}

function ErrorState({ config }: { config: AnimationExportConfig | null }) {
  const state = useStore(services.exporter.$state);
  const [full, setFull] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const [retry, setRetry] = useState<{ format: AnimationFormat; codec: Codec; quality: number } | null>(null);
  const error = state.error!;
  const lines = error.last_stderr_lines ?? [];
  const log = full ? (error.full_stderr ?? lines.join("\n")) : lines.slice(-12).join("\n");
  const choice = retry ?? { format: config?.format ?? "mp4", codec: config?.codec ?? "h264", quality: config?.quality ?? 85 };
  return (
    <div class="export-error" data-testid="export-error">
      <h3>{error.kind === "encode" ? "FFmpeg encode failed" : "Export failed"}</h3>
      <p>{lines[lines.length - 1] ?? error.message}</p>
      <dl class="property-rows">
        {error.exit_code != null && (
          <>
            <dt>Exit code</dt>
            <dd>{error.exit_code}</dd>
          </>
        )}
        {error.frames_dir && (
          <>
            <dt>Rendered frames kept at</dt>
            <dd>{error.frames_dir}</dd>
          </>
        )}
        {error.command && (
          <>
            <dt>FFmpeg command</dt>
            <dd class="mono">{error.command}</dd>
          </>
        )}
      </dl>
      {(lines.length > 0 || error.full_stderr) && (
        <>
          <h4>Recent stderr</h4>
          <pre class="stderr">{log}</pre>
          <button type="button" onClick={() => setFull(!full)}>
            {full ? "Show recent lines" : "Show full log"}
          </button>
        </>
      )}
      <button
        type="button"
        onClick={() =>
          navigator.clipboard
            .writeText(error.full_stderr || lines.join("\n") || error.message)
            .then(() => setCopied("Copied to clipboard"), () => setCopied("Copy failed"))
        }
      >
        Copy log
      </button>
      {copied && <span class="export-note">{copied}</span>}
      {error.frames_dir && config && (
        <section class="export-retry">
          <h4>Try again</h4>
          <select aria-label="Format" value={choice.format} onChange={(e) => setRetry({ ...choice, format: (e.currentTarget as HTMLSelectElement).value as AnimationFormat })}>
            {(["mp4", "mov", "webm", "gif"] as const).map((f) => (
              <option key={f} value={f}>
                {f.toUpperCase()}
              </option>
            ))}
          </select>
          <select aria-label="Codec" value={choice.codec} disabled={choice.format === "gif"} onChange={(e) => setRetry({ ...choice, codec: (e.currentTarget as HTMLSelectElement).value as Codec })}>
            {(Object.keys(CODEC_LABELS) as Codec[]).map((c) => (
              <option key={c} value={c}>
                {CODEC_LABELS[c]}
              </option>
            ))}
          </select>
          <input type="number" aria-label="Quality" min={1} max={100} value={choice.quality} onChange={(e) => setRetry({ ...choice, quality: Math.max(1, Math.min(100, Math.round(Number((e.currentTarget as HTMLInputElement).value)))) })} />
          <button type="button" onClick={async () => (await retryAnimation(config, choice))?.outcome.ok && close()}>
            Retry encode
          </button>
          <button
            type="button"
            onClick={() =>
              services.exporter.discard().then(
                () => {
                  raiseNotice({ severity: "info", title: "Discarded rendered frames", target: "quorvane::ui::animation-export" });
                  close();
                },
                (e) => setCopied(`Discard failed: ${errorText(e)}`),
              )
            }
          >
            Discard frames
          </button>
        </section>
      )}
    </div>
  );
}

// Whether the file has a sound the backend can read, asked once per file.
function useHasAudio(path: string | undefined): boolean {
  const [known, setKnown] = useState<{ path: string; audio: boolean } | null>(null);
  useEffect(() => {
    if (!path) return;
    let current = true;
    invoke<{ durationSecs?: number }>("probe_audio_source", { path }).then(
      () => current && setKnown({ path, audio: true }),
      () => current && setKnown({ path, audio: false }),
    );
    return () => void (current = false);
  }, [path]);
  return !!path && known?.path === path && known.audio;
}

export function ExportAnimationDialog() {
  const doc = useStore($document);
  const state = useStore(services.exporter.$state);
  const prefs = loadPreferences();
  const prepared = usePrepared();
  const [format, setFormat] = useState<AnimationFormat | null>(null);
  const [codec, setCodec] = useState<Codec>("h264");
  const [quality, setQuality] = useState(prefs.animationQuality);
  const [keepFrames, setKeepFrames] = useState(false);
  const [lastConfig, setLastConfig] = useState<AnimationExportConfig | null>(null);
  const [audioChoice, setAudioChoice] = useState<AudioChoice | null>(null);
  const audioSource = useStore(services.audio.$source);
  const baseVideo = baseVideoOf(doc.items);
  const videoHasAudio = useHasAudio(baseVideo?.path);
  const project = doc.animation;
  const shownFormat = format ?? (prepared.formats === null ? prefs.animationFormat : pickAnimationFormat(prefs.animationFormat, prepared.formats));
  const codecs = useCodecs(shownFormat);
  const running = isRunning(state.phase);
  useEffect(() => () => services.exporter.reset(), []);
  const model = project && animationDialogModel({ ffmpeg: prepared.ffmpeg, supportedFormats: prepared.formats, rememberedFormat: prefs.animationFormat, format: shownFormat, offeredCodecs: shownFormat === "gif" ? [] : codecs, codec, quality, canvas: doc.canvas, project });
  const progress = progressText(state);
  const exportButton = useRef<HTMLButtonElement>(null);
  // The project's audio by default while it is there; a choice stays while it is offered.
  const choices = model ? audioChoices(audioSource, model.format, videoHasAudio) : [];
  const shownAudio = choices.some((c) => c.value === audioChoice) ? (audioChoice as AudioChoice) : (choices.at(-1)?.value ?? "none");
  useEffect(() => {
    if (model) log.info("export dialog", { exportButton: boxOf(exportButton.current), ffmpeg: prepared.ffmpeg, formats: prepared.formats, format: model.format, codec: model.codec, codecs, canExport: model.canExport, blocker: model.blocker?.title ?? null, audio: shownAudio });
  }, [prepared.ffmpeg, prepared.formats?.join(","), model?.format, model?.codec, codecs?.join(","), model?.canExport, shownAudio]);
  if (!project || !model) {
    return (
      <Dialog title="Export Animation" testid="export-animation-dialog" onClose={close}>
        <p>Switch to Video mode to make a timeline, then export it.</p>
        <div class="dialog-actions">
          <button type="button" onClick={close}>Close</button>
        </div>
      </Dialog>
    );
  }
  const start = async () => {
    const duration = effectiveDuration(project);
    const audio =
      shownAudio === "project" && audioSource ? projectAudio(audioSource, duration) : shownAudio === "video" && baseVideo ? videoAudio(baseVideo, duration) : undefined;
    const result = await exportAnimation({ format: model.format, codec: model.codec, quality, resolution: model.resolution, keepFrames: model.offersKeepFrames && keepFrames, ...(audio ? { audio } : {}) });
    if (!result) return;
    setLastConfig(result.config);
    if (result.outcome.ok || result.outcome.cancelled) close();
  };
  return (
    <Dialog title="Export Animation" testid="export-animation-dialog" wide onClose={running ? undefined : close}>
      {state.phase === "error" ? (
        <ErrorState config={lastConfig} />
      ) : running ? (
        <div class="export-progress" data-testid="export-progress">
          <p>
            <strong>{progress.phase}</strong> {progress.percent}%
          </p>
          <progress max={100} value={progress.percent} />
          <p>
            {progress.detail} · ETA {progress.eta}
          </p>
        </div>
      ) : (
        <>
          {model.blocker && (
            <div class="export-blocker" role="alert">
              <strong>{model.blocker.title}</strong> {model.blocker.text}
            </div>
          )}
          {model.warning && (
            <div class={`export-warning ${model.warning.level}`} role="alert">
              <strong>RESOLUTION TOO LARGE</strong> {model.warning.text}
            </div>
          )}
          <dl class="property-rows export-fields">
            <dt>Format</dt>
            <dd>
              <select data-testid="animation-format" value={model.format} onChange={(e) => setFormat((e.currentTarget as HTMLSelectElement).value as AnimationFormat)}>
                {(prepared.formats?.length ? prepared.formats : [model.format]).map((f) => (
                  <option key={f} value={f}>
                    {f.toUpperCase()}
                  </option>
                ))}
              </select>
            </dd>
            {model.format !== "gif" && (
              <>
                <dt>Codec</dt>
                <dd>
                  <select data-testid="animation-codec" value={model.codec ?? ""} onChange={(e) => setCodec((e.currentTarget as HTMLSelectElement).value as Codec)}>
                    {(codecs ?? []).map((c) => (
                      <option key={c} value={c}>
                        {CODEC_LABELS[c as Codec] ?? c}
                      </option>
                    ))}
                  </select>
                </dd>
              </>
            )}
            <dt>Quality</dt>
            <dd>
              <input type="range" min={1} max={100} value={quality} onInput={(e) => setQuality(Number((e.currentTarget as HTMLInputElement).value))} /> {quality}
            </dd>
            <dt>{model.encoder.mode}</dt>
            <dd>{model.encoder.setting}</dd>
            {choices.length > 1 && (
              <>
                <dt>Audio</dt>
                <dd>
                  <select data-testid="animation-audio" value={shownAudio} onChange={(e) => setAudioChoice((e.currentTarget as HTMLSelectElement).value as AudioChoice)}>
                    {choices.map((c) => (
                      <option key={c.value} value={c.value}>
                        {c.label}
                      </option>
                    ))}
                  </select>
                </dd>
              </>
            )}
            {model.offersKeepFrames && (
              <>
                <dt>Keep frames</dt>
                <dd>
                  <input type="checkbox" checked={keepFrames} onChange={(e) => setKeepFrames((e.currentTarget as HTMLInputElement).checked)} />
                </dd>
              </>
            )}
            <dt>Est. video rate</dt>
            <dd>{model.estimate.rateText}</dd>
            <dt>Est. video size</dt>
            <dd>{model.estimate.sizeText}</dd>
            <dt>Resolution</dt>
            <dd>
              {model.resolution[0]} × {model.resolution[1]}
            </dd>
            <dt>Duration</dt>
            <dd>
              {+model.duration.toFixed(3)}s · {project.frameRate} fps
            </dd>
            <dt>Total frames</dt>
            <dd>{model.totalFrames}</dd>
            <dt>Drop last frame</dt>
            <dd>{project.dropLastFrame ? "On" : "Off"}</dd>
            <dt>Estimated render</dt>
            <dd>{prepared.estimate === null ? "—" : `${prepared.estimate.toFixed(1)}s`}</dd>
          </dl>
          <p class="export-note">{model.encoder.note}</p>
          {liveDriversExportAtBaseline(audioSource, project) && <p class="export-note">{LIVE_DRIVERS_AT_BASELINE}</p>}
          {prepared.ffmpeg !== "checking" && prepared.ffmpeg !== "missing" && <p class="export-note">FFmpeg {prepared.ffmpeg}</p>}
        </>
      )}
      <div class="dialog-actions">
        {running ? (
          <button type="button" data-testid="export-cancel" disabled={state.phase === "cancelling"} onClick={() => void services.exporter.cancel()}>
            Cancel
          </button>
        ) : state.phase === "error" ? (
          <button type="button" onClick={close}>Close</button>
        ) : (
          <>
            <button type="button" ref={exportButton} data-testid="export-animation-start" disabled={!model.canExport} title={model.blocker === FFMPEG_MISSING ? FFMPEG_MISSING.text : undefined} onClick={() => void start()}>
              Export
            </button>
            <button type="button" onClick={close}>Cancel</button>
          </>
        )}
      </div>
    </Dialog>
  );
}
