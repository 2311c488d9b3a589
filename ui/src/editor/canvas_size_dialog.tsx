// The canvas size dialog: dimensions with presets, ratio and anchor, the fill and background,
// the read-outs; Apply hands the change to the backend as one history step.
import { useState } from "preact/hooks";
import { errorText } from "../bridge";
import * as cs from "../canvas/canvas_size";
import { applyCanvasSize } from "../canvas_size_actions";
import { services } from "../services";
import { Dialog } from "./dialog_frame";

const numberOf = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);

async function clipboardImageSize(): Promise<{ width: number; height: number } | null> {
  for (const item of await navigator.clipboard.read()) {
    const type = item.types.find((t) => t.startsWith("image/"));
    if (!type) continue;
    const bitmap = await createImageBitmap(await item.getType(type));
    return { width: bitmap.width, height: bitmap.height };
  }
  return null;
}

export function CanvasSizeDialog() {
  const doc = services.editor.document;
  const [state, setState] = useState(() => cs.initialCanvasSize(doc.canvas.width > 0 ? doc.canvas : null, doc.canvasBackground));
  // The typed texts, so an out-of-range value can be named before it is clamped.
  const [typed, setTyped] = useState<{ width: number; height: number }>({ width: state.width, height: state.height });
  const [error, setError] = useState<string | null>(null);
  const close = () => services.$dialog.set(null);
  const update = (next: cs.CanvasSizeState) => {
    setState(next);
    setTyped({ width: next.width, height: next.height });
  };
  const invalid = cs.sizeError(typed.width, typed.height);
  const out = cs.readouts(state);

  const chooseSize = async (id: string) => {
    const preset = cs.SIZE_PRESETS.find((p) => p.id === id);
    if (preset) return update(cs.chooseSize(state, preset));
    if (id !== "clipboard") return;
    try {
      update(cs.chooseSize(state, cs.clipboardSize(await clipboardImageSize())));
      setError(null);
    } catch (e) {
      setError("Couldn't read clipboard size: " + errorText(e));
    }
  };
  const apply = async () => {
    const failed = await applyCanvasSize(services, state);
    if (failed === null) close();
    else setError(failed);
  };

  return (
    <Dialog title="Canvas Size" testid="canvas-size-dialog" onClose={close}>
      <section>
        <h3>Dimensions</h3>
        <label>
          Size preset{" "}
          <select value="custom" onChange={(e) => void chooseSize((e.currentTarget as HTMLSelectElement).value)}>
            <option value="custom">Custom</option>
            {cs.SIZE_PRESETS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
            <option value="clipboard">Clipboard image</option>
          </select>
        </label>
        <label>
          Aspect ratio{" "}
          <select value={state.aspect} onChange={(e) => update(cs.chooseAspect(state, (e.currentTarget as HTMLSelectElement).value as cs.AspectPreset))}>
            {cs.ASPECT_PRESETS.map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          Orientation{" "}
          <select value={state.orientation} onChange={(e) => update(cs.switchOrientation(state, (e.currentTarget as HTMLSelectElement).value as cs.Orientation))}>
            <option value="landscape">Landscape</option>
            <option value="portrait">Portrait</option>
          </select>
        </label>
        <label>
          Width{" "}
          <input
            type="number"
            data-testid="canvas-width"
            value={typed.width}
            onInput={(e) => {
              const v = numberOf(e);
              setState(cs.editWidth(state, v));
              setTyped({ width: v, height: cs.editWidth(state, v).height });
            }}
          />
        </label>
        <label>
          Height{" "}
          <input
            type="number"
            data-testid="canvas-height"
            value={typed.height}
            onInput={(e) => {
              const v = numberOf(e);
              setState(cs.editHeight(state, v));
              setTyped({ width: cs.editHeight(state, v).width, height: v });
            }}
          />
        </label>
        <label>
          <input type="checkbox" checked={state.locked} onChange={(e) => update(cs.setLocked(state, (e.currentTarget as HTMLInputElement).checked))} /> Lock aspect ratio
        </label>
        <div class="anchor-grid" role="group" aria-label="Anchor">
          {cs.ANCHORS.map((a) => (
            <button key={a} type="button" aria-pressed={state.anchor === a} data-anchor={a} onClick={() => update({ ...state, anchor: a })} />
          ))}
        </div>
      </section>
      <section>
        <h3>Canvas</h3>
        <label>
          Fill mode{" "}
          <select value={state.fillMode} onChange={(e) => update({ ...state, fillMode: (e.currentTarget as HTMLSelectElement).value as cs.FillMode })}>
            {cs.FILL_MODES.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
        {state.fillMode === "solid" && (
          <label>
            Fill colour <input type="color" value={state.fillColor} onInput={(e) => update({ ...state, fillColor: (e.currentTarget as HTMLInputElement).value })} />
          </label>
        )}
        <label>
          Background{" "}
          <select value={state.background} onChange={(e) => update({ ...state, background: (e.currentTarget as HTMLSelectElement).value as "transparent" | "solid" })}>
            <option value="transparent">Transparent</option>
            <option value="solid">Solid colour</option>
          </select>
        </label>
        {state.background === "solid" && (
          <label>
            Background colour <input type="color" value={state.backgroundColor} onInput={(e) => update({ ...state, backgroundColor: (e.currentTarget as HTMLInputElement).value })} />
          </label>
        )}
      </section>
      <dl class="canvas-size-readouts">
        <dt>Aspect ratio</dt>
        <dd>{out.aspect}</dd>
        <dt>Output</dt>
        <dd data-testid="canvas-output">{out.output}</dd>
        <dt>Delta</dt>
        <dd>{out.delta}</dd>
      </dl>
      {out.heavy && <p class="warning">This canvas is heavy: preview rendering is visibly slower past about 16 megapixels.</p>}
      {(invalid ?? error) && <p class="error">{invalid ?? error}</p>}
      <div class="dialog-actions">
        <button type="button" onClick={close}>Cancel</button>
        <button type="button" data-testid="canvas-size-apply" disabled={invalid !== null} onClick={() => void apply()}>
          Apply
        </button>
      </div>
    </Dialog>
  );
}
