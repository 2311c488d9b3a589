// The running tour's step: a dimming mask with a hole over the target, and the step's card beside
// it with the shortcuts, the progress and the controls.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { progressText, shortcutLines } from "../help/tours";
import { tourTarget } from "../help/tour_target";
import { services } from "../services";

const CARD_WIDTH = 300;
const GAP = 12;

function cardPosition(rect: DOMRect, placement: string): { left: number; top: number } {
  const clampX = (x: number) => Math.max(8, Math.min(window.innerWidth - CARD_WIDTH - 8, x));
  const clampY = (y: number) => Math.max(8, Math.min(window.innerHeight - 160, y));
  if (placement === "top") return { left: clampX(rect.left), top: clampY(rect.top - 160 - GAP) };
  if (placement === "left") return { left: clampX(rect.left - CARD_WIDTH - GAP), top: clampY(rect.top) };
  if (placement === "right") return { left: clampX(rect.right + GAP), top: clampY(rect.top) };
  return { left: clampX(rect.left), top: clampY(rect.bottom + GAP) };
}

export function TourOverlay() {
  const tour = useStore(services.tours.$tour);
  useStore(services.commands.$version); // the shortcut lines follow the bindings
  const [, relayout] = useState(0);
  useEffect(() => {
    const again = () => relayout((n) => n + 1);
    window.addEventListener("resize", again);
    return () => window.removeEventListener("resize", again);
  }, []);
  if (!tour) return null;
  const step = tour.steps[tour.index];
  const rect = tourTarget(step.targetId)?.getBoundingClientRect();
  if (!rect) return null;
  const following = services.tours.following();
  const lines = shortcutLines(step, (id) => services.commands.get(id)?.shortcut);
  const last = tour.index === tour.steps.length - 1;
  return (
    <div class="tour-overlay" data-testid="tour-overlay" onKeyDown={(e) => e.key === "Escape" && services.tours.end()}>
      <div class="tour-hole" style={{ left: `${rect.left - 4}px`, top: `${rect.top - 4}px`, width: `${rect.width + 8}px`, height: `${rect.height + 8}px` }} />
      <section class="tour-card" role="dialog" aria-label={step.title} style={{ ...cardPosition(rect, step.placement), width: `${CARD_WIDTH}px` }}>
        <h3>{step.title}</h3>
        <p>{step.description}</p>
        {lines.map((line) => (
          <p key={line} class="tour-shortcut">
            {line}
          </p>
        ))}
        <footer>
          <span data-testid="tour-progress">{progressText(tour)}</span>
          <button type="button" disabled={tour.index === 0} onClick={() => void services.tours.previous()}>
            Previous
          </button>
          {last && following ? (
            <button type="button" onClick={() => void services.tours.start(following)}>
              Next tour
            </button>
          ) : (
            <button type="button" ref={(el) => el?.focus()} onClick={() => void services.tours.next()}>
              {last ? "Finish" : "Next"}
            </button>
          )}
          <button type="button" aria-label="Close tour" onClick={() => services.tours.end()}>
            ×
          </button>
        </footer>
      </section>
    </div>
  );
}
