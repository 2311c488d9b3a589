// A layer row's context menu on screen: at the pointer, kept inside the window, closed by a
// choice, Escape or a press elsewhere; a submenu opens on hover or on a click of its entry. And
// the question Delete Layer 0 asks.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { edit } from "../document_actions";
import * as ops from "../document/layer_ops";
import type { StackItem } from "../document/tree";
import { Dialog } from "./dialog_frame";
import { SEPARATOR, type MenuEntry } from "./row_menu";

const log = createLogger("quorvane::ui::layers");

// Where each entry of an open menu is on screen, for the logs that end-to-end tests read.
function logEntries(list: HTMLElement | null): void {
  const entries = [...(list?.querySelectorAll<HTMLElement>(":scope > li > button") ?? [])].map((el) => {
    const r = el.getBoundingClientRect();
    return { label: el.dataset.label ?? "", x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
  });
  log.debug("row menu shown", { entries });
}

export interface OpenMenu {
  x: number;
  y: number;
  entries: MenuEntry[];
}

function MenuList({ entries, close }: { entries: MenuEntry[]; close: () => void }) {
  const [open, setOpen] = useState<number | null>(null);
  const list = useRef<HTMLUListElement>(null);
  useLayoutEffect(() => logEntries(list.current), []);
  return (
    <ul class="row-menu" role="menu" ref={list}>
      {entries.map((entry, index) =>
        entry === SEPARATOR ? (
          <li key={index} class="row-menu-separator" role="separator" />
        ) : (
          <li key={index} onMouseEnter={() => setOpen(entry.children ? index : null)}>
            <button
              type="button"
              role={entry.checked === undefined ? "menuitem" : "menuitemcheckbox"}
              aria-checked={entry.checked}
              aria-haspopup={entry.children ? "menu" : undefined}
              class={open === index ? "open" : ""}
              data-label={entry.label}
              onClick={(event) => {
                event.stopPropagation();
                if (entry.children) return setOpen(open === index ? null : index);
                close();
                void entry.run?.();
              }}
            >
              {entry.checked ? "✓ " : ""}
              {entry.label}
              {entry.children ? " ▸" : ""}
            </button>
            {entry.children && open === index && <MenuList entries={entry.children} close={close} />}
          </li>
        ),
      )}
    </ul>
  );
}

export function RowMenu({ menu, close }: { menu: OpenMenu; close: () => void }) {
  const root = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState({ x: menu.x, y: menu.y });
  useLayoutEffect(() => {
    const r = root.current?.firstElementChild?.getBoundingClientRect();
    if (!r) return;
    setAt({ x: Math.max(0, Math.min(menu.x, window.innerWidth - r.width)), y: Math.max(0, Math.min(menu.y, window.innerHeight - r.height)) });
  }, [menu]);
  useEffect(() => {
    const away = (event: Event) => {
      if (!root.current?.contains(event.target as Node)) close();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      close();
    };
    window.addEventListener("mousedown", away, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", away, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [close]);
  return (
    <div ref={root} data-testid="row-menu" style={{ position: "fixed", left: `${at.x}px`, top: `${at.y}px`, zIndex: 50 }}>
      <MenuList entries={menu.entries} close={close} />
    </div>
  );
}

// Delete Layer 0 asks first: the base layer is the document's picture.
export function DeleteBaseDialog({ item, close }: { item: StackItem; close: () => void }) {
  const video = item.kind === "effect" && item.parameters.sourceKind === "video";
  return (
    <Dialog title={video ? "Delete base video?" : "Delete base image?"} testid="delete-base-dialog" onClose={close}>
      <p>Removing {ops.itemLabel(item)} leaves an empty canvas. This can't be undone if you save afterwards.</p>
      <div class="dialog-actions">
        <button
          type="button"
          onClick={() => {
            close();
            edit((d) => ops.removeEffect(d, item.id, true));
          }}
        >
          Delete
        </button>
        <button type="button" ref={(el) => el?.focus()} onClick={close}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}
