// The frame every dialog shares: a backdrop, the titled box, Escape closing it when it may close.
import type { ComponentChildren } from "preact";

export function Dialog({ title, testid, children, onClose, wide }: { title: string; testid: string; children: ComponentChildren; onClose?: () => void; wide?: boolean }) {
  return (
    <div class="dialog-backdrop" onKeyDown={(e) => e.key === "Escape" && onClose?.()}>
      <div class={`dialog${wide ? " wide" : ""}`} role="dialog" aria-label={title} data-testid={testid}>
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}
