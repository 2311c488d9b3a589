// Over the editor while an update is available and not dismissed; after a failed install it
// offers the retry instead.
import { useStore } from "@nanostores/preact";
import { services } from "../services";
import { bannerShown } from "../settings/updater";

export function UpdateBanner() {
  const u = useStore(services.updates.$state);
  if (!bannerShown(u) || !u.available) return null;
  const versions = `${u.currentVersion ?? "?"} → ${u.available.version}`;
  const failed = u.installError !== null && !u.downloading;
  return (
    <aside class="update-banner" data-testid="update-banner" role="status">
      <strong>{failed ? "Update failed" : "Update available"}</strong>
      <span>{versions}</span>
      {failed && <span class="settings-error">{u.installError}</span>}
      <button type="button" disabled={u.downloading} onClick={() => void services.updates.install()}>
        {failed ? "Retry" : u.downloading ? "Downloading…" : "Update now"}
      </button>
      <button type="button" onClick={() => services.updates.dismiss()}>
        Dismiss
      </button>
      {u.downloading && <progress max={100} value={u.downloadProgress ?? 0} />}
    </aside>
  );
}
