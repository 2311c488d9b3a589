// The layers panel's "Add effect" control: a button that opens the effect picker, a search box
// over a list of the effects the backend renders, under their categories and groups as the
// Effects menu names them. The box takes the keyboard focus; the arrows move through the list,
// Enter picks, Escape closes and gives the focus back to the button. The list scrolls inside
// the window.
import { useStore } from "@nanostores/preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { addEffect } from "../document_actions";
import { pathText, pickerEntries, pickerSections, searchEntries, type PickerEntry } from "../effects/effect_search";
import { services } from "../services";

// Space kept free below the list, so that its last row never touches the window's edge.
const BOTTOM_MARGIN = 12;

function Row({ entry, withPath, pick }: { entry: PickerEntry; withPath: boolean; pick: (id: string) => void }) {
  const { endpoint, path } = entry;
  return (
    <button type="button" role="menuitem" data-effect={endpoint.id} aria-label={endpoint.label} onClick={() => pick(endpoint.id)}>
      {endpoint.label}
      {withPath && <span class="add-effect-path">{pathText(path)}</span>}
    </button>
  );
}

export function AddEffectMenu() {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [maxHeight, setMaxHeight] = useState<number | null>(null);
  const menu = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const animationMode = useStore(services.timeline.$previewMode) !== "still";
  const entries = useMemo(() => pickerEntries(animationMode), [animationMode]);
  const results = useMemo(() => (query.trim() ? searchEntries(entries, query) : null), [entries, query]);

  const close = () => {
    setOpen(false);
    setQuery("");
    button.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    search.current?.focus();
    const outside = (event: MouseEvent) => {
      if (!(event.target as Element | null)?.closest(".add-effect")) {
        setOpen(false);
        setQuery("");
      }
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  // The list ends above the window's bottom edge whatever the window's height.
  useLayoutEffect(() => {
    if (!open) return;
    const fit = () => {
      const top = menu.current?.getBoundingClientRect().top ?? 0;
      setMaxHeight(Math.max(120, window.innerHeight - top - BOTTOM_MARGIN));
    };
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [open]);

  const pick = (id: string) => {
    close();
    void addEffect(id);
  };

  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") return close();
    const items = [...(menu.current?.querySelectorAll<HTMLButtonElement>("button[data-effect]") ?? [])];
    if (event.key === "Enter" && document.activeElement === search.current && items[0]) {
      event.preventDefault();
      return pick(items[0].dataset.effect!);
    }
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const down = event.key === "ArrowDown";
    if (at < 0) return items[down ? 0 : items.length - 1].focus();
    if (!down && at === 0) return search.current?.focus();
    items[(at + (down ? 1 : items.length - 1)) % items.length].focus();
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
        onClick={() => (open ? close() : setOpen(true))}
      >
        + Effect
      </button>
      {open && (
        <div class="add-effect-menu" ref={menu} onKeyDown={onKey} style={maxHeight === null ? undefined : { maxHeight: `${maxHeight}px` }}>
          <input
            ref={search}
            type="search"
            class="add-effect-search"
            placeholder="Search effects"
            aria-label="Search effects"
            value={query}
            onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
          />
          <div class="add-effect-list" role="menu" data-testid="add-effect-list">
            {results === null ? (
              pickerSections(entries).map((section) => (
                <div class="add-effect-section" key={`${section.category.id}/${section.heading}`}>
                  <div class="add-effect-heading" role="presentation">
                    {section.category.label}
                    {section.heading && <span class="add-effect-group"> / {section.heading}</span>}
                  </div>
                  {section.entries.map((entry) => (
                    <Row key={entry.endpoint.id} entry={entry} withPath={false} pick={pick} />
                  ))}
                </div>
              ))
            ) : results.length === 0 ? (
              <p class="add-effect-empty">No effects match “{query.trim()}”</p>
            ) : (
              results.map((entry) => <Row key={entry.endpoint.id} entry={entry} withPath={true} pick={pick} />)
            )}
          </div>
        </div>
      )}
    </div>
  );
}
