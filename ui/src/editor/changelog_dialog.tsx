// The release notes, newest first.
import { changeTypeLabel, RELEASES, releaseHeading } from "../help/changelog";
import { services } from "../services";
import { Dialog } from "./dialog_frame";

export function ChangelogDialog() {
  const close = () => services.$dialog.set(null);
  return (
    <Dialog title="Changelog" testid="changelog" onClose={close} wide>
      <div class="changelog" ref={(el) => el?.focus()} tabIndex={-1}>
        {RELEASES.map((r, i) => (
          <article key={r.id} class="changelog-release">
            <p class="changelog-meta">{releaseHeading(i, r)}</p>
            <h3>
              {r.label} - {r.title}
            </h3>
            <p>{r.summary}</p>
            <ul>
              {r.changes.map((c, j) => (
                <li key={j}>
                  {"category" in c ? (
                    <>
                      <span class="change-type">{c.category}</span> <strong>{c.title}</strong> {c.text}
                    </>
                  ) : (
                    <>
                      <span class="change-type">{changeTypeLabel(c.type)}</span> {c.text}
                    </>
                  )}
                </li>
              ))}
            </ul>
          </article>
        ))}
      </div>
    </Dialog>
  );
}
