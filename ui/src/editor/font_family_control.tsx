// The text layer's font: the families the renderer can find, as `list_system_fonts` lists them
// (the built-in fonts first, in the backend's order). The list is asked for once per page; a
// stored family the list lacks stays selectable so that opening a document never changes it.
import { useEffect, useState } from "preact/hooks";
import { createLogger, errorText, invoke } from "../bridge";

const log = createLogger("quorvane::ui::panel");

let families: Promise<string[]> | null = null;

export function systemFontFamilies(): Promise<string[]> {
  families ??= invoke<{ families?: unknown }>("list_system_fonts").then(
    (reply) => (Array.isArray(reply?.families) ? reply.families.filter((f): f is string => typeof f === "string") : []),
    (error) => {
      log.warn("font list unavailable", { error: errorText(error) });
      families = null; // asked again the next time the panel opens
      return [];
    },
  );
  return families;
}

// The choices shown: the renderer's families, with the stored one on top when it is not among them.
export function fontChoices(listed: readonly string[], stored: string): string[] {
  return stored === "" || listed.includes(stored) ? [...listed] : [stored, ...listed];
}

export function FontFamilyControl({ id, label, value, set }: { id: string; label: string; value: string; set: (family: string) => void }) {
  const [listed, setListed] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    void systemFontFamilies().then((f) => live && setListed(f));
    return () => {
      live = false;
    };
  }, []);
  return (
    <>
      <label for={id}>{label}</label>
      <select id={id} data-param="fontFamily" value={value} onChange={(e) => set((e.currentTarget as HTMLSelectElement).value)}>
        {fontChoices(listed, value).map((family) => (
          <option key={family} value={family}>
            {family}
          </option>
        ))}
      </select>
    </>
  );
}
