// A running guided tour: it prepares the editor, then moves through the steps whose view can be
// prepared and whose marked element is on screen. The editor and the screen are reached through
// the host, so the rules run without a page.
import { atom } from "nanostores";
import { errorText } from "../bridge";
import type { Items, StackItem } from "../document/tree";
import { nextTour, settleStep, tourExample, tourPreviewMode, TOURS, type TourId, type TourPosition, type TourStep, type TourView } from "./tours";

export interface TourHost {
  hasDocument(): boolean;
  openExample(exampleId: string): Promise<void>;
  stopPlayback(): void;
  setPreviewMode(mode: "live" | "animation"): void;
  items(): Items;
  selectedId(): string | null;
  select(id: string): void;
  // Two display frames, so a prepared view is laid out before its target is looked for.
  settle(): Promise<void>;
  // Whether an element marked with this target id is visible.
  targetVisible(targetId: string): boolean;
  warn(title: string, detail: string): void;
}

// The tour's example, opened as an automatic open: a tour opens one only while nothing is open,
// so there is no unsaved work to ask about. `open` answers the failure's text, or null.
export async function openTourExample(exampleId: string, open: (id: string, options: { asked: boolean }) => Promise<string | null>): Promise<void> {
  const failure = await open(exampleId, { asked: true });
  if (failure !== null) throw new Error(failure);
}

export interface ActiveTour extends TourPosition {
  tour: TourId;
}

function firstItem(items: Items, test: (item: StackItem) => boolean): StackItem | undefined {
  for (const item of items) {
    if (test(item)) return item;
    if (item.kind === "group") {
      const inner = firstItem(item.children, test);
      if (inner) return inner;
    }
  }
  return undefined;
}

export class TourRunner {
  readonly $tour = atom<ActiveTour | null>(null);
  readonly $targetId = atom<string | null>(null);
  private startedWith: string | null = null;

  constructor(private readonly host: TourHost) {}

  async start(tour: TourId = "overview"): Promise<void> {
    this.end();
    try {
      if (!this.host.hasDocument()) await this.host.openExample(tourExample(tour));
      this.host.stopPlayback();
      const mode = tourPreviewMode(tour);
      if (mode) this.host.setPreviewMode(mode);
      const items = this.host.items();
      if (tour !== "canvas" && this.host.selectedId() === null && items.length > 0) this.host.select(items[0].id);
      this.startedWith = this.host.selectedId();
      await this.host.settle();
    } catch (error) {
      this.host.warn("Could not start tour", errorText(error));
      return;
    }
    await this.show({ tour, steps: TOURS[tour], index: 0 }, false);
  }

  next(): Promise<void> {
    const t = this.$tour.get();
    return t ? this.show({ ...t, index: t.index + 1 }, false) : Promise.resolve();
  }

  previous(): Promise<void> {
    const t = this.$tour.get();
    return t && t.index > 0 ? this.show({ ...t, index: t.index - 1 }, true) : Promise.resolve();
  }

  // The following tour in the order, offered on the last step.
  following(): TourId | null {
    const t = this.$tour.get();
    return t && t.index === t.steps.length - 1 ? nextTour(t.tour) : null;
  }

  end(): void {
    this.$tour.set(null);
    this.$targetId.set(null);
  }

  // Selects what the step's view asks for; false when the view cannot be prepared here.
  private prepare(view: TourView | undefined): boolean {
    if (!view) return true;
    const items = this.host.items();
    let found: StackItem | undefined;
    if (view.kind === "group") found = firstItem(items, (i) => i.kind === "group");
    else if (view.kind === "layer" && view.name) found = firstItem(items, (i) => i.name === view.name);
    else if (view.kind === "layer" && view.effectType)
      found = firstItem(items, (i) => i.kind === "effect" && i.type === view.effectType && (!view.subEffectType || i.parameters.effectType === view.subEffectType));
    else if (view.kind === "layer") {
      // A plain layer view takes the layer selected when the tour started, else the first.
      const id = this.startedWith ?? items[0]?.id;
      if (id) this.host.select(id);
      return true;
    } else return false; // masks, keyframes, audio drivers and the audio and output panels are not on this page yet
    if (!found) return false;
    this.host.select(found.id);
    return true;
  }

  private async show(position: ActiveTour, backwards: boolean): Promise<void> {
    try {
      let run: ActiveTour | null = position;
      while (run) {
        const step: TourStep | undefined = run.steps[run.index];
        if (!step) break;
        this.$targetId.set(step.targetId);
        const prepared = this.prepare(step.view);
        if (prepared && step.view) await this.host.settle();
        if (prepared && this.host.targetVisible(step.targetId)) {
          this.$tour.set(run);
          return;
        }
        // Drop only this step; the rule decides where the run goes on.
        const settled = settleStep(run, backwards, (s) => s !== step);
        run = settled ? { ...run, ...settled } : null;
      }
      this.end();
    } catch (error) {
      this.host.warn("Could not show tour step", errorText(error));
      this.end();
    }
  }
}
