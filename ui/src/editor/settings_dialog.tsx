// The settings dialog: the General and Effects preferences over the settings store, AI control,
// the account and its AI credits, and About.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import { invoke } from "../bridge";
import { ANALYTICS_DISCLOSURE, setAnalytics } from "../settings/consent";
import { ACCENTS, FRAME_CACHE_STOPS, QUALITY_LEVELS, nearestFrameCacheStop, qualityLabel, type Settings } from "../settings/preferences";
import { services } from "../services";
import { updateError, updateStatusLine } from "../settings/updater";
import { Dialog } from "./dialog_frame";
import { logDialogControls } from "./screen_log";
import { AccountTab, GenerativeTab } from "./settings_account_tabs";
import { IntegrationsTab } from "./settings_integrations_tab";

export type SettingsTab = "General" | "Effects" | "Integrations" | "Account" | "Generative AI" | "About";
const TABS: SettingsTab[] = ["General", "Effects", "Integrations", "Account", "Generative AI", "About"];

function Row({ label, tip, children }: { label: string; tip?: string; children: ComponentChildren }) {
  return (
    <label class="settings-row" title={tip}>
      <span>{label}</span>
      {children}
    </label>
  );
}

function Choice<K extends keyof Settings>({ name, options }: { name: K; options: readonly { value: Settings[K]; label: string }[] }) {
  const value = useStore(services.settings.$settings)[name];
  return (
    <select
      data-setting={name}
      value={String(value)}
      onChange={(e) => {
        const picked = options.find((o) => String(o.value) === (e.currentTarget as HTMLSelectElement).value);
        if (picked) services.settings.set(name, picked.value);
      }}
    >
      {options.map((o) => (
        <option key={String(o.value)} value={String(o.value)}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function Toggle({ name }: { name: keyof Settings }) {
  const value = useStore(services.settings.$settings)[name];
  return <input type="checkbox" data-setting={name} checked={value === true} onChange={(e) => services.settings.set(name, (e.currentTarget as HTMLInputElement).checked as never)} />;
}

function UpdatesRow() {
  const u = useStore(services.updates.$state);
  const status = updateStatusLine(u);
  const error = updateError(u);
  return (
    <div class="settings-row settings-updates" data-testid="settings-updates">
      <span>Updates</span>
      <div>
        <button type="button" disabled={u.checking} onClick={() => void services.updates.check()}>
          Check for Updates
        </button>
        {u.available && (
          <button type="button" disabled={u.downloading} onClick={() => void services.updates.install()}>
            {u.installError ? "Retry Download" : "Download Update"}
          </button>
        )}
        {status && <p data-testid="update-status">{status}</p>}
        {error && (
          <p class="settings-error" role="alert" data-testid="update-error">
            {error}
          </p>
        )}
        {u.downloading && <progress max={100} value={u.downloadProgress ?? 0} />}
      </div>
    </div>
  );
}

function GeneralTab() {
  const s = useStore(services.settings.$settings);
  return (
    <div data-testid="settings-general">
      <Row label="Theme">
        <Choice name="themeMode" options={[{ value: "light", label: "Light" }, { value: "dark", label: "Dark" }, { value: "system", label: "System" }]} />
      </Row>
      <Row label="Canvas">
        <Choice name="canvasMode" options={[{ value: "theme", label: "Follow theme" }, { value: "light", label: "Light" }, { value: "dark", label: "Dark" }, { value: "custom", label: "Custom" }]} />
      </Row>
      {s.canvasMode === "custom" && (
        <>
          <Row label="Background color">
            <input type="color" value={s.canvasBackgroundCustom} onInput={(e) => services.settings.set("canvasBackgroundCustom", (e.currentTarget as HTMLInputElement).value)} />
          </Row>
          <Row label="Grid color">
            <input type="color" value={s.canvasGridCustom} onInput={(e) => services.settings.set("canvasGridCustom", (e.currentTarget as HTMLInputElement).value)} />
          </Row>
        </>
      )}
      <Row label="Accent color">
        <Choice name="accentMode" options={ACCENTS.map((a) => ({ value: a.id, label: a.label }))} />
      </Row>
      <Row label="Check for updates on launch">
        <Toggle name="autoCheckUpdates" />
      </Row>
      <Row label="Share usage analytics" tip={ANALYTICS_DISCLOSURE}>
        <input
          type="checkbox"
          data-setting="shareUsageAnalytics"
          checked={s.shareUsageAnalytics}
          onChange={(e) => services.settings.update((cur) => setAnalytics(cur, (e.currentTarget as HTMLInputElement).checked, () => crypto.randomUUID()))}
        />
      </Row>
      <UpdatesRow />
    </div>
  );
}

function FrameCacheSlider() {
  const gb = useStore(services.settings.$settings).frameCacheMaxGb;
  return (
    <>
      <input
        type="range"
        data-setting="frameCacheMaxGb"
        min={1}
        max={128}
        value={gb}
        onChange={(e) => services.settings.set("frameCacheMaxGb", nearestFrameCacheStop(Number((e.currentTarget as HTMLInputElement).value)))}
        list="frame-cache-stops"
      />
      <datalist id="frame-cache-stops">
        {FRAME_CACHE_STOPS.map((stop) => (
          <option key={stop} value={stop} />
        ))}
      </datalist>
      <span>{gb} GB</span>
    </>
  );
}

function EffectsTab() {
  return (
    <div data-testid="settings-effects">
      <Row label="Show parameter sliders">
        <Toggle name="showParameterSliders" />
      </Row>
      <Row label="Layer stack order" tip="Choose the processing direction shown in Layers and the timeline. Changing it preserves your composition.">
        <Choice name="layerStackOrder" options={[{ value: "bottom-to-top", label: "Bottom to top (default)" }, { value: "top-to-bottom", label: "Top to bottom" }]} />
      </Row>
      <Row label="Default render quality" tip="Sets the default render quality for new sessions. Lower values render faster but with less detail.">
        <Choice name="defaultRenderQuality" options={QUALITY_LEVELS.map((l) => ({ value: l.value, label: qualityLabel(l.value) }))} />
      </Row>
      <Row
        label="Live behavior"
        tip="When live frame-by-frame playback can't keep up, Drop frames skips frames to hold true real-time speed; Every frame shows every frame, playing below real-time on heavy stacks. Only affects frame-by-frame playback."
      >
        <Choice name="realtimePlaybackBehavior" options={[{ value: "drop_frames", label: "Drop frames" }, { value: "every_frame", label: "Every frame" }]} />
      </Row>
      <Row
        label="Frame cache memory"
        tip="Maximum RAM the preview frame cache may hold. When the limit is reached during playback, new frames stop being cached and playback continues live; already-cached frames keep replaying. Raise it to cache longer or higher-quality timelines (a full-quality 4K frame is ~33 MB)."
      >
        <FrameCacheSlider />
      </Row>
      <Row label="Canvas framework" tip="Chooses the preview canvas display path. Native GPU presents through the platform compositor; the in-page canvas uses the embedded browser.">
        <Choice name="nativePresent" options={[{ value: true, label: "Native Vulkan" }, { value: false, label: "In-page canvas" }]} />
      </Row>
      <Row
        label="Auto-animate new effects"
        tip="When Video mode is active, adding eligible effects seeds their built-in looping animation preset. Turn this off if you prefer every new effect to start with no animation tracks."
      >
        <Toggle name="autoAnimateEffects" />
      </Row>
    </div>
  );
}

function AboutTab() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    invoke<string>("plugin:app|version").then(setVersion, () => setVersion(null));
  }, []);
  return (
    <div data-testid="settings-about">
      <h3 class="wordmark">quorvane</h3>
      {version !== null && <p data-testid="about-version">v{version}</p>}
      <p>media compositor and effects studio</p>
      <button type="button" onClick={() => services.support.open()}>
        Contact Support
      </button>
      <h4>Attributions</h4>
      <p>quorvane is built with software from other parties; their licence terms ship with the application.</p>
    </div>
  );
}

export function SettingsDialog({ tab }: { tab: SettingsTab }) {
  const [shown, setShown] = useState<SettingsTab>(tab);
  useEffect(() => logDialogControls("settings-dialog"), [shown]);
  const close = () => services.$dialog.set(null);
  return (
    <Dialog title="Settings" testid="settings-dialog" onClose={close}>
      <div class="settings-tabs" role="tablist">
        {TABS.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={t === shown} onClick={() => setShown(t)}>
            {t}
          </button>
        ))}
      </div>
      {shown === "General" && <GeneralTab />}
      {shown === "Effects" && <EffectsTab />}
      {shown === "Integrations" && <IntegrationsTab />}
      {shown === "Account" && <AccountTab />}
      {shown === "Generative AI" && <GenerativeTab openAccount={() => setShown("Account")} />}
      {shown === "About" && <AboutTab />}
      <div class="dialog-actions">
        <button type="button" ref={(el) => el?.focus()} onClick={close}>Close</button>
      </div>
    </Dialog>
  );
}
