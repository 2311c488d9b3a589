// What the page logs about its screen, for end-to-end tests that drive the editor from outside:
// where the keyboard goes, and when a new frame, a new selection (the handles drawn over the
// canvas) or a dialog opened or closed is on screen. The tests press keys and take screenshots
// after these lines, not after fixed sleeps, so a busy machine only makes them slower.
import { createLogger } from "../bridge";
import { $document } from "../stores/document";

const log = createLogger("quorvane::ui::screen");

// The web view hands the window its painted frame before the page's next rendering update can
// start: the first callback runs before the change is painted, the third once the window has
// taken that paint. Only the newest change of each kind reports.
const newest = new Map<string, number>();
export function whenOnScreen(kind: string, report: () => void): void {
  const serial = (newest.get(kind) ?? 0) + 1;
  newest.set(kind, serial);
  requestAnimationFrame(() =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (newest.get(kind) === serial) report();
      }),
    ),
  );
}

export function logDialogShown(testId: string, open: boolean): void {
  whenOnScreen(`dialog:${testId}`, () => log.debug("dialog shown", { testId, open }));
}

// Where a dialog's tabs, settings and buttons are on screen (in the page, with the page's height
// so a test can add the web view's offset in the window), as the row menus report their entries:
// a test clicks them wherever the layout puts them.
export function logDialogControls(testId: string): void {
  whenOnScreen(`controls:${testId}`, () => {
    const root = document.querySelector(`[data-testid="${testId}"]`);
    const controls = [...(root?.querySelectorAll<HTMLElement>("[role=tab], select[data-setting], input[data-setting], input[aria-label], button") ?? [])]
      .map((el) => {
        const r = el.getBoundingClientRect();
        const label = el.dataset.setting ?? el.getAttribute("aria-label") ?? el.textContent?.trim() ?? "";
        // The chosen tab or card, so a test waits for the layout its click made, not an earlier
        // one that lists the same labels.
        const selected = el.getAttribute("aria-selected") === "true" || el.getAttribute("aria-pressed") === "true";
        return { label, ...(selected && { selected }), x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
      })
      .filter((c) => c.w > 0 && c.h > 0);
    log.debug("dialog controls shown", { testId, innerHeight: window.innerHeight, controls });
  });
}

function describe(el: Element | null) {
  return {
    element: el?.tagName.toLowerCase() ?? null,
    id: el?.id || null,
    testId: el?.getAttribute("data-testid") ?? null,
    label: el?.getAttribute("aria-label") ?? el?.getAttribute("title") ?? el?.textContent?.trim().slice(0, 40) ?? "",
  };
}

export function installScreenLog(): void {
  const focus = () => log.debug("focus moved", { window: document.hasFocus(), ...describe(document.activeElement) });
  window.addEventListener("focus", focus);
  window.addEventListener("blur", focus);
  document.addEventListener("focusin", focus);
  focus(); // a window that has the keyboard as the page loads hears no event
  let selected = JSON.stringify($document.get().selectedEffectIds);
  $document.listen((doc) => {
    const ids = JSON.stringify(doc.selectedEffectIds);
    if (ids === selected) return;
    selected = ids;
    whenOnScreen("selection", () => log.debug("selection shown", { ids: doc.selectedEffectIds }));
  });
}
