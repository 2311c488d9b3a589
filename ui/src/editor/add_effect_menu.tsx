// The layers panel's "Add effect" control: a button that opens a list of the effects the backend
// renders. The list takes the keyboard focus, so a user can pick with the arrows and Enter too;
// closing it gives the focus back to the button.
import { useEffect, useRef, useState } from "preact/hooks";
import { addEffect } from "../document_actions";
import { OFFERED_EFFECTS } from "../effects/catalog";

export function AddEffectMenu() {
  const [open, setOpen] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    (list.current?.querySelector("button") as HTMLButtonElement | null)?.focus();
    const outside = (event: MouseEvent) => {
      if (!(event.target as Element | null)?.closest(".add-effect")) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const pick = (id: string) => {
    close();
    void addEffect(id);
  };

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") close();
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    const items = [...(list.current?.querySelectorAll("button") ?? [])] as HTMLButtonElement[];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const next = (at + (event.key === "ArrowDown" ? 1 : items.length - 1)) % items.length;
    items[next]?.focus();
    event.preventDefault();
  };

  return (
    <div class="add-effect">
      <button
        ref={button}
        type="button"
        class="add-effect-button"
        data-testid="add-effect"
        aria-haspopup="menu"
        aria-expanded={open}
        title="Add effect"
        onClick={() => setOpen(!open)}
      >
        + Effect
      </button>
      {open && (
        <div class="add-effect-menu" role="menu" ref={list} onKeyDown={onKey}>
          {OFFERED_EFFECTS.map((effect) => (
            <button key={effect.id} type="button" role="menuitem" data-effect={effect.id} onClick={() => pick(effect.id)}>
              {effect.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
