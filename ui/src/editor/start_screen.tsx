// What the canvas area shows while no picture is open: start a blank canvas or open a picture.
import { chooseImageDocument } from "../document_actions";
import { services } from "../services";

export function StartScreen() {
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
        </div>
      </div>
    </main>
  );
}
