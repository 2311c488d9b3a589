// What the canvas area shows while no picture is open: start a blank canvas, open a picture or
// a project, reopen one of the recent projects or open a built-in example.
import { useStore } from "@nanostores/preact";
import { useEffect, useLayoutEffect, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { chooseImageDocument } from "../document_actions";
import { $recentProjects, loadExampleProject, loadProject, openRecentProject, removeRecentProject } from "../project/project_actions";
import { $exampleList, EXAMPLE_FILTERS, filterExamples, loadExampleList, type ExampleFilter } from "../project/examples";
import { services } from "../services";
import { tipOfTheDay } from "../help/workflow_tips";
import { whatsNewModule } from "../help/changelog";
import { tourExample, type TourId } from "../help/tours";
import { shortcutLabel } from "../commands/shortcuts";
import { logDialogControls } from "./screen_log";

const SHOWN = [5, 10, Infinity] as const;
const log = createLogger("quorvane::ui::project");

// Where the listed projects are on screen, for the logs that end-to-end tests read.
function useEntryGeometry(key: string) {
  useLayoutEffect(() => {
    const buttons = [...document.querySelectorAll('[data-testid="recent-projects"] .recent-open')];
    if (buttons.length === 0) return;
    const entries = buttons.map((el) => {
      const r = el.getBoundingClientRect();
      return { name: el.querySelector("span")?.textContent ?? "", x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    });
    log.debug("recent projects shown", { entries });
  }, [key]);
}

function RecentProjects() {
  const recent = useStore($recentProjects);
  const [shown, setShown] = useState<number>(5);
  useEntryGeometry(recent.slice(0, shown).map((e) => e.path).join("|"));
  if (recent.length === 0) return null;
  return (
    <section class="recent-projects" data-testid="recent-projects" aria-label="Recent projects">
      <header>
        <h2>Recent projects</h2>
        <label class="recent-count">
          {`Showing ${Math.min(shown, recent.length)} of ${recent.length}`}
          <select value={String(shown)} aria-label="Number of recent projects shown" onChange={(e) => setShown(Number((e.currentTarget as HTMLSelectElement).value))}>
            {SHOWN.map((n) => (
              <option key={n} value={String(n)}>
                {n === Infinity ? "All" : n}
              </option>
            ))}
          </select>
        </label>
      </header>
      <ul>
        {recent.slice(0, shown).map((entry) => (
          <li key={entry.path}>
            <button type="button" class="recent-open" title={entry.path} onClick={() => void openRecentProject(entry)}>
              {entry.thumbnail && <img src={entry.thumbnail} alt="" width={48} />}
              <span>{entry.name}</span>
            </button>
            <button type="button" class="recent-remove" aria-label={`Remove ${entry.name}`} onClick={() => void removeRecentProject(entry.path)}>
              ×
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

// The built-in examples, shown once the backend lists any; each opens as a new document.
function ExampleProjects() {
  const { examples } = useStore($exampleList);
  const [folded, setFolded] = useState(false);
  const [filter, setFilter] = useState<ExampleFilter>("all");
  // Where the cards are, for the logs that end-to-end tests read.
  useEffect(() => {
    if (examples.length > 0) logDialogControls("example-projects");
  }, [examples, folded, filter]);
  if (examples.length === 0) return null;
  const shown = filterExamples(examples, filter);
  return (
    <section class="example-projects" data-testid="example-projects" aria-label="Example projects">
      <header>
        <h2>
          <button type="button" aria-expanded={!folded} onClick={() => setFolded(!folded)}>
            Example projects
          </button>
        </h2>
        <div class="example-filter" role="group" aria-label="Example kind">
          {EXAMPLE_FILTERS.map(([id, label]) => (
            <button key={id} type="button" aria-pressed={filter === id} onClick={() => setFilter(id)}>
              {label}
            </button>
          ))}
        </div>
      </header>
      {!folded &&
        (shown.length === 0 ? (
          <p>No example projects in this category.</p>
        ) : (
          <ul>
            {shown.map((example) => (
              <li key={example.id}>
                <button type="button" class="example-open" data-example-id={example.id} aria-label={`Open example ${example.name}`} onClick={() => void loadExampleProject(example.id)}>
                  <span class="badge">EX</span>
                  <strong>{example.name}</strong>
                  <span>{example.description}</span>
                  <span class="example-tags">
                    {example.tags.map((tag) => (
                      <span key={tag} class="chip">
                        {tag}
                      </span>
                    ))}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        ))}
    </section>
  );
}

// The day's workflow tip, unless its module was hidden.
function TipOfTheDay() {
  const visible = useStore(services.settings.$settings).landingModuleVisibility["tip-of-the-day"] !== false;
  if (!visible) return null;
  const tip = tipOfTheDay(new Date());
  const hide = () => services.settings.update((s) => ({ ...s, landingModuleVisibility: { ...s.landingModuleVisibility, "tip-of-the-day": false } }));
  return (
    <section class="home-module" data-testid="tip-of-the-day" aria-label="Tip of the day">
      <header>
        <span>Tip of the day</span>
        <button type="button" aria-label="Hide Tip of the day" onClick={hide}>
          ×
        </button>
      </header>
      <h3>{tip.title}</h3>
      <p>{tip.body}</p>
      {tip.shortcutAccelerators && (
        <p class="module-shortcuts" aria-label="Keyboard shortcuts">
          Press{" "}
          {tip.shortcutAccelerators.map((a) => (
            <kbd key={a}>{shortcutLabel(a)}</kbd>
          ))}
        </p>
      )}
    </section>
  );
}

const TOOL_TOURS: readonly [TourId, string, string][] = [
  ["canvas", "Canvas", "Navigate and preview"],
  ["layers", "Layers", "Build your effect stack"],
  ["masking", "Masking", "Choose where effects appear"],
  ["keyframes", "Keyframes", "Animate a parameter"],
  ["animation", "Animation", "Timeline and playback"],
  ["live-performance", "Live Performance", "Live audio and video"],
];

function GuidedTours() {
  const dismissed = useStore(services.settings.$settings).welcomeBannerDismissed;
  const overview = useStore($exampleList).examples.find((e) => e.id === tourExample("overview"));
  if (dismissed) return null;
  return (
    <section class="home-module guided-tours" data-testid="guided-tours" aria-label="Guided tours">
      <header>
        <span>Guided tours</span>
        <button type="button" aria-label="Do not show this welcome banner again" onClick={() => services.settings.set("welcomeBannerDismissed", true)}>
          ×
        </button>
      </header>
      {overview?.thumbnail && <img src={overview.thumbnail} alt="Preview of the Overview tour's example project" width={160} />}
      <h3>
        Overview <span class="badge">Start here</span>
      </h3>
      <p>Get to know the workspace, layers, and effects in an editable example project.</p>
      <button type="button" onClick={() => void services.tours.start("overview")}>
        Start overview
      </button>
      <h4>Explore the tools</h4>
      <div class="tour-buttons">
        {TOOL_TOURS.map(([id, label, description]) => (
          <button key={id} type="button" onClick={() => void services.tours.start(id)}>
            <strong>{label}</strong> <span>{description}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

// The newest release's notes; the card opens the changelog.
function WhatsNew() {
  const visible = useStore(services.settings.$settings).landingModuleVisibility["whats-new"] !== false;
  if (!visible) return null;
  const module = whatsNewModule();
  const hide = () => services.settings.update((s) => ({ ...s, landingModuleVisibility: { ...s.landingModuleVisibility, "whats-new": false } }));
  const open = () => module.opensChangelog && services.$dialog.set("changelog");
  return (
    <section class="home-module" data-testid="whats-new" aria-label="What's new">
      <header>
        <span>What's new</span>
        <button type="button" aria-label="Hide What's new" onClick={hide}>
          ×
        </button>
      </header>
      <div
        role={module.opensChangelog ? "button" : undefined}
        tabIndex={module.opensChangelog ? 0 : undefined}
        aria-label={module.opensChangelog ? "Open changelog" : undefined}
        onClick={open}
        onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), open())}
      >
        <h3>{module.title}</h3>
        <p>{module.body}</p>
        <p class="module-meta">{module.meta}</p>
      </div>
    </section>
  );
}

export function StartScreen() {
  useEffect(() => void loadExampleList(), []);
  return (
    <main class="canvas-area start-screen" data-testid="start-screen" aria-label="Start">
      <div class="start-card">
        <h1>Start something new</h1>
        <p>Begin with an empty canvas or bring in a picture; add effects from the Effects menu.</p>
        <div class="start-actions">
          <button type="button" data-testid="start-new-canvas" onClick={() => services.$dialog.set("new-canvas")}>
            New blank canvas
          </button>
          <button type="button" data-testid="start-open-image" onClick={() => void chooseImageDocument()}>
            Open image…
          </button>
          <button type="button" data-testid="start-open-project" onClick={() => void loadProject()}>
            Open project…
          </button>
        </div>
        <RecentProjects />
        <ExampleProjects />
        <GuidedTours />
        <TipOfTheDay />
        <WhatsNew />
      </div>
    </main>
  );
}
