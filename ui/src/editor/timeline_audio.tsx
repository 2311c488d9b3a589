// The audio rows of the timeline: one per file input of the document's audio, its clip placed
// where it plays (the mix's timing over the input's own) and its waveform drawn inside.
import { useStore } from "@nanostores/preact";
import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { createLogger } from "../bridge";
import { inputName, inputWithMixTiming, visibleClip } from "../audio/audio_source";
import { waveformColumns, waveformPath } from "../audio/waveform_shape";
import { services } from "../services";

const log = createLogger("quorvane::ui::timeline-audio");
const LANE_HEIGHT = 28;
const MAX_COLUMNS = 4096;

export function AudioLanes({ duration, x }: { duration: number; x: (t: number) => number }) {
  const track = services.audio;
  const source = useStore(track.$source);
  const revision = useStore(track.$waveformRevision);
  const lanes = useRef<HTMLDivElement>(null);
  const files = source?.inputs.filter((i) => i.kind !== "live" && i.path) ?? [];
  const paths = files.map((i) => i.path as string);
  const key = paths.join("\n");
  useEffect(() => track.showWaveforms(key ? key.split("\n") : []), [key]);
  // Where each clip is and whether its waveform is drawn, for the logs that end-to-end tests read.
  useLayoutEffect(() => {
    const clips = [...(lanes.current?.parentElement?.querySelectorAll<HTMLElement>("[data-testid=audio-clip]") ?? [])].map((el) => {
      const r = el.getBoundingClientRect();
      return { waveform: el.dataset.waveform, x: Math.round(r.left), w: Math.round(r.width), paths: el.querySelectorAll("path").length };
    });
    if (source) log.debug("audio lanes", { clips });
  }, [source, revision, duration]);
  if (!source) return null;
  return (
    <>
      <span ref={lanes} hidden />
      {files.map((input) => {
        const timed = inputWithMixTiming(input, source);
        const span = visibleClip(timed, duration);
        const left = span ? x(span.timelineStart) : 0;
        const width = span ? Math.max(1, x(span.timelineEnd) - left) : 0;
        const waveform = track.waveform(input.path as string);
        const columns = Math.min(MAX_COLUMNS, Math.round(width));
        const path = span && waveform ? waveformPath(waveformColumns(waveform, span.sourceStart, span.sourceEnd, columns), LANE_HEIGHT) : "";
        return (
          <Fragment key={input.id}>
            <div class="track-label audio-label" title={inputName(input)}>
              ♪ {inputName(input)}
            </div>
            <div class={`track-lane audio-lane${input.muted ? " muted" : ""}`} data-testid="audio-lane" data-input={input.id}>
              {span && (
                <div class="audio-clip" data-testid="audio-clip" data-waveform={path ? "drawn" : "loading"} style={{ left: `${left}px`, width: `${width}px` }}>
                  {path && (
                    <svg width={columns} height={LANE_HEIGHT} viewBox={`0 0 ${columns} ${LANE_HEIGHT}`} preserveAspectRatio="none" aria-hidden="true">
                      <path d={path} />
                    </svg>
                  )}
                </div>
              )}
            </div>
          </Fragment>
        );
      })}
    </>
  );
}
