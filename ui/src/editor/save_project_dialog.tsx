// "Save Project" / "Save Project As": the project's name, how its media is stored, and what is
// being saved. Control-S while it is open submits it.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { walk } from "../document/tree";
import { $project, $saveRequest, currentName, saveProject, saveProjectAs, type SaveRequest } from "../project/project_actions";
import { MEDIA_MODES, saveMode, type MediaMode } from "../project/rules";
import { services } from "../services";
import { Dialog } from "./dialog_frame";

function effectCount(items: Parameters<typeof walk>[0]): number {
  let n = 0;
  walk(items, (item) => void (item.kind === "effect" && !item.locked && n++));
  return n;
}

function SaveForm({ request }: { request: SaveRequest }) {
  const project = useStore($project);
  const doc = useStore(services.editor.$document);
  const [name, setName] = useState(currentName());
  const [mode, setMode] = useState<MediaMode>(saveMode(project.currentProject));
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (busy || name.trim() === "") return;
    setBusy(true);
    const options = { name: name.trim(), mediaReferenceType: mode };
    const saved = request.as || project.projectPath === null || project.isExample ? await saveProjectAs(options) : await saveProject(options);
    setBusy(false);
    if (saved) request.done(true);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.repeat && e.key.toLowerCase() === "s") {
        e.preventDefault();
        e.stopPropagation();
        void submit();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });
  const source = doc.source?.kind === "image" ? doc.source.path.slice(doc.source.path.lastIndexOf("/") + 1) : "Blank canvas";
  const title = request.as ? "Save Project As" : "Save Project";
  return (
    <Dialog title={title} testid="save-project-dialog" onClose={() => request.done(false)}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label>
          Name{" "}
          <input data-testid="save-project-name" value={name} ref={(el) => el?.focus()} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <fieldset>
          <legend>Media storage</legend>
          {MEDIA_MODES.map((m) => (
            <label key={m.mode}>
              <input type="radio" name="media-storage" value={m.mode} checked={mode === m.mode} onChange={() => setMode(m.mode)} /> {m.label}
            </label>
          ))}
        </fieldset>
        <dl class="save-summary">
          <dt>Resolution</dt>
          <dd>
            {doc.canvas.width} × {doc.canvas.height}
          </dd>
          <dt>Effects</dt>
          <dd>{effectCount(doc.items)}</dd>
          <dt>Source</dt>
          <dd>{source}</dd>
        </dl>
        <div class="dialog-actions">
          <button type="submit" data-testid="save-project-submit" disabled={busy || name.trim() === ""}>Save</button>
          <button type="button" onClick={() => request.done(false)}>Cancel</button>
        </div>
      </form>
    </Dialog>
  );
}

export function SaveProjectDialog() {
  const request = useStore($saveRequest);
  return request ? <SaveForm request={request} /> : null;
}
