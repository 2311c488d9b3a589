// The release notes, newest first, and the start screen's "What's new" module made from them.
export type ChangeType = "added" | "improved" | "fixed" | "release";

export type Change = { type: ChangeType; text: string } | { type: ChangeType; category: string; title: string; text: string };

export interface Release {
  id: string;
  version: string;
  label: string;
  date: string;
  dateLabel: string;
  title: string;
  summary: string;
  changes: Change[];
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "2026-10-28" → "Oct 28, 2026", whatever the locale, so every user reads the same notes.
export function dateLabel(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m || Number(m[2]) < 1 || Number(m[2]) > 12) return date;
  return `${MONTHS[Number(m[2]) - 1]} ${Number(m[3])}, ${m[1]}`;
}

const release = (version: string, date: string, title: string, summary: string, changes: Change[]): Release => ({
  id: `v${version}`,
  version,
  label: `v${version}`,
  date,
  dateLabel: dateLabel(date),
  title,
  summary,
  changes,
});
const added = (text: string): Change => ({ type: "added", text });
const improved = (text: string): Change => ({ type: "improved", text });
const fixed = (text: string): Change => ({ type: "fixed", text });
const feature = (type: ChangeType, category: string, title: string, text: string): Change => ({ type, category, title, text });

export const RELEASES: readonly Release[] = [
  release("1.4.3", "2026-10-28", "Smoother projects, exports and effect editing", "Projects save and load in the background, exports start sooner and effect panels answer faster.", [
    feature("improved", "Projects", "Background saving", "Saving a large project no longer holds up the editor."),
    improved("Still and animation exports start writing sooner."),
    fixed("Sliders dragged quickly no longer leave a stale preview behind."),
  ]),
  release("1.4.2", "2026-10-07", "Smoother browsing and editing", "The effect browser and the layers panel keep up with long stacks.", [
    improved("Searching the effects is quicker on large catalogues."),
    fixed("Reordering layers by drag keeps the selection."),
  ]),
  release("1.4.1", "2026-09-22", "Native Linux playback and editing reliability", "Playback on Linux presents through the native path, and editing is steadier.", [
    feature("added", "Playback", "Native presentation on Linux", "The preview can present through the GPU instead of the page's canvas."),
    fixed("Undo after a canvas resize restores the earlier size."),
  ]),
  release("1.4.0", "2026-09-01", "Live capture, MIDI and OSC, and creative libraries", "Drive parameters from live input and controllers, and start from shared libraries.", [
    feature("added", "Live", "Live capture", "Camera and screen inputs can feed a layer."),
    feature("added", "Control", "MIDI and OSC", "Map controller messages to any parameter."),
    added("Creative libraries of looks and masks."),
  ]),
  release("1.3.1", "2026-08-12", "In-app support and media reliability", "Ask for help from inside the editor; media opens more reliably.", [
    added("Contact support from the Help menu with the logs attached."),
    fixed("Some videos with odd frame sizes failed to open."),
  ]),
  release("1.3.0", "2026-07-21", "Live performance, faster video, and precision editing", "A Live mode for performances, quicker video decoding and finer control of values.", [
    feature("added", "Live", "Live mode", "Run the stack against a live clock."),
    improved("Video decoding is faster on long clips."),
    added("Precision steps for scrubbing values."),
  ]),
  release("1.2.1", "2026-06-30", "Linux polish and reliability fixes", "Smaller fixes for Linux desktops.", [fixed("Menus follow the desktop's theme."), fixed("The window remembers its size.")]),
  release("1.2.0", "2026-06-09", "3D scenes and production-quality effects", "Bring 3D scenes into the stack, and effects tuned for final output.", [
    feature("added", "3D", "3D scenes", "Place a model and light it as a layer."),
    improved("Blurs and distortions render with higher quality at full resolution."),
  ]),
  release("1.1.2", "2026-05-19", "Export warnings, color separation, and layer rendering", "Exports warn before they lose detail; new colour separation effects.", [
    added("A warning before an export drops frames or colours."),
    added("Colour separation effects."),
    fixed("Hidden layers inside groups no longer render."),
  ]),
  release("1.1.1", "2026-05-02", "Rendering reliability fix", "A fix for renders that stopped part-way.", [fixed("Renders of long stacks no longer stop part-way on some GPUs.")]),
  release("1.1.0", "2026-04-14", "Performance, timeline, and editing polish", "Faster previews, a clearer timeline and many editing refinements.", [
    improved("Previews render at the display's scale."),
    improved("The timeline shows keyframes more clearly."),
    added("Duplicate layers with Ctrl+D."),
  ]),
  release("1.0.6", "2026-03-24", "Keyframe, particle, and project polish", "Keyframes, particles and projects behave more predictably.", [fixed("Keyframes pasted at the playhead keep their curves."), improved("Particles start the same way on every render.")]),
  release("1.0.5", "2026-03-05", "Pixel Sort fixes and interface polish", "Pixel sorting edge cases and small interface refinements.", [fixed("Pixel sorting along paths at the image edge."), improved("Panel spacing and focus outlines.")]),
  release("1.0.4", "2026-02-16", "Editing, audio, and preview fixes", "Fixes across editing, audio and the preview.", [fixed("Audio tracks stay in sync after trimming."), fixed("The preview refreshes after undo.")]),
  release("1.0.3", "2026-01-29", "Security fixes and release polish", "Tighter handling of outside files and small release fixes.", [fixed("Files handed over by other programs are checked before they open.")]),
  release("1.0.2", "2026-01-12", "Security, reliability, and Windows polish", "Security and reliability fixes, and better behaviour on Windows.", [fixed("Paths with unusual characters are handled safely."), improved("Windows installs update in place.")]),
  release("1.0.1", "2025-12-18", "Welcome screen polish", "A clearer start screen.", [improved("The start screen lists recent projects first.")]),
  release("1.0.0", "2025-12-01", "Initial public release", "The first public version of quorvane.", [{ type: "release", text: "The first public release." }]),
];

const TYPE_LABELS: Record<ChangeType, string> = { added: "Added", improved: "Improved", fixed: "Fixed", release: "Release" };

export function changeTypeLabel(type: ChangeType): string {
  return TYPE_LABELS[type];
}

export interface WhatsNew {
  title: string;
  body: string;
  meta: string;
  opensChangelog: boolean;
}

export function whatsNewModule(releases: readonly Release[] = RELEASES): WhatsNew {
  const latest = releases[0];
  if (!latest) return { title: "Welcome to quorvane", body: "This is the first version, so there is no change log yet.", meta: "Version 1", opensChangelog: false };
  return { title: latest.title, body: latest.summary, meta: `Latest release ${latest.label}`, opensChangelog: true };
}

// The heading line of a release in the changelog: the first is the latest.
export function releaseHeading(index: number, r: Release): string {
  return `${index === 0 ? "Latest release" : "Release"} / ${r.dateLabel}`;
}
