// The canvas view's state: its transform, the size of the view and of the picture at scale 1,
// and whether it follows the fit. Commands and gestures call its operations; the canvas area
// reports sizes.
import { atom } from "nanostores";
import { fitTransform, panBy, zoomAbout, zoomStep, type Size, type ViewTransform } from "./view";

export interface ViewState {
  transform: ViewTransform;
  view: Size;
  content: Size;
  fitted: boolean; // refit when the view or the picture changes size
}

const EMPTY: ViewState = { transform: { scale: 1, x: 0, y: 0 }, view: { width: 0, height: 0 }, content: { width: 0, height: 0 }, fitted: true };

export class ViewStore {
  readonly $view = atom<ViewState>(EMPTY);

  get state(): ViewState {
    return this.$view.get();
  }

  // The view or the picture changed size: a fitted view fits again.
  measure(view: Size, content: Size): void {
    const s = this.state;
    if (s.view.width === view.width && s.view.height === view.height && s.content.width === content.width && s.content.height === content.height)
      return;
    const contentChanged = s.content.width !== content.width || s.content.height !== content.height;
    const next = { ...s, view, content };
    const fit = next.fitted || contentChanged ? fitTransform(view, content) : null;
    this.$view.set(fit ? { ...next, transform: fit, fitted: true } : next);
  }

  // The zoom a picture of this size is shown at. One of another size than the view measured is
  // fitted once the view measures it, so a render asked for before then takes that fit already;
  // before the view has any size, `window` (which holds the view) stands in for it.
  scaleFor(content: Size, window: Size): number {
    const s = this.state;
    const measured = s.view.width > 0 && s.view.height > 0;
    if (measured && s.content.width === content.width && s.content.height === content.height) return s.transform.scale;
    return fitTransform(measured ? s.view : window, content)?.scale ?? s.transform.scale;
  }

  fit(fillWhenAlreadyFit = false): void {
    const s = this.state;
    const fit = fitTransform(s.view, s.content, s.transform, fillWhenAlreadyFit);
    if (fit) this.$view.set({ ...s, transform: fit, fitted: true });
  }

  zoom(direction: 1 | -1): void {
    const s = this.state;
    this.$view.set({ ...s, transform: zoomStep(s.transform, s.view, direction), fitted: false });
  }

  zoomAt(factor: number, x: number, y: number): void {
    const s = this.state;
    this.$view.set({ ...s, transform: zoomAbout(s.transform, factor, x, y), fitted: false });
  }

  pan(dx: number, dy: number): void {
    const s = this.state;
    this.$view.set({ ...s, transform: panBy(s.transform, dx, dy), fitted: false });
  }
}
