// The frame every dialog shares: a backdrop, the titled box, Escape closing it when it may close.
import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";
import { logDialogShown } from "./screen_log";

export function Dialog({ title, testid, children, onClose, wide }: { title: string; testid: string; children: ComponentChildren; onClose?: () => void; wide?: boolean }) {
  useEffect(() => {
    logDialogShown(testid, true);
    return () => logDialogShown(testid, false);
  }, [testid]);
  return (
    <div class="dialog-backdrop" onKeyDown={(e) => e.key === "Escape" && onClose?.()}>
      <div class={`dialog${wide ? " wide" : ""}`} role="dialog" aria-label={title} data-testid={testid}>
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}
