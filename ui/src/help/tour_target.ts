// Elements a tour can highlight carry data-tour-target with the step's target id.
// The first visible element marked for a tour step: neither it nor an ancestor hidden.
export function tourTarget(targetId: string): HTMLElement | null {
  if (typeof document === "undefined") return null;
  for (const el of document.querySelectorAll<HTMLElement>(`[data-tour-target="${CSS.escape(targetId)}"]`)) {
    const visible = typeof el.checkVisibility === "function" ? el.checkVisibility({ visibilityProperty: true }) : el.getClientRects().length > 0;
    if (visible) return el;
  }
  return null;
}
