// The bottom strip: time read-out, a ruler of the first ten seconds and the (empty) track lane.
const SECONDS = Array.from({ length: 11 }, (_, i) => i);

export function Timeline() {
  return (
    <footer class="timeline" data-testid="timeline" aria-label="Timeline">
      <div class="timeline-header">
        <h2>Timeline</h2>
        <span class="timecode" data-testid="timecode">
          00:00.00
        </span>
        <span class="preview-mode">Still</span>
      </div>
      <div class="timeline-body">
        <div class="timeline-gutter">Tracks</div>
        <div class="timeline-lanes">
          <div class="ruler">
            <div class="ruler-scale">
              {SECONDS.map((s) => (
                <span key={s} class="ruler-mark" style={{ left: `${(s / (SECONDS.length - 1)) * 100}%` }}>
                  {s}s
                </span>
              ))}
            </div>
          </div>
          <div class="lane-empty">No tracks. Keyframe a parameter to add one.</div>
        </div>
      </div>
    </footer>
  );
}
