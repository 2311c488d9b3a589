// The Properties panel of a 3D scene layer: its nodes (camera, lights, materials, meshes, fields)
// each with rows generated from its own parameters, and the scene's environment. Material and
// lighting presets are picked from the 3D library with previews rendered by the backend.
import { useRef, useState } from "preact/hooks";
import { createLogger, errorText, invoke, type Json } from "../bridge";
import { edit } from "../document_actions";
import { setScene3DNodeEnabled, updateScene3DNode, updateScene3DSettings } from "../document/scene3d";
import type { Parameters, Scene3DItem, Scene3DNode } from "../document/tree";
import { $replaceTarget, REPLACEABLE_MESHES } from "../library/add_builtin";
import { BUILTIN_ASSETS } from "../library/builtin_assets";
import { HDR_FILTER, loadHdrEnvironment } from "../library/environment_import";
import { raiseNotice } from "../notices";
import { ENVIRONMENT_PRESETS, MATERIAL_PRESETS, useLibraryPreview } from "../library/scene3d_previews";
import { services } from "../services";
import { placeOf, usePlacesLog } from "./logged_places";

const log = createLogger("quorvane::ui::scene3d");

// Keys that name other nodes or assets: shown as they are, never edited as text.
const HIDDEN_KEYS = new Set(["materialId", "target", "targetId", "fieldId", "assetId", "relatedAssetIds", "modelMaterials", "modelAnimations"]);
// Keys whose value is one of a few texts, with those texts.
const CHOICES: Readonly<Record<string, readonly string[]>> = {
  background: ["input", "transparent", "solid", "gradient", "environment"],
  materialMode: ["override_all", "override_slot", "source"],
};
const ENVIRONMENT_ROWS = ["background", "ambientIntensity", "ambientColor", "environmentPreset", "environmentIntensity", "environmentRotation", "groundShadowEnabled", "groundShadowOpacity"];

const SHAPES = BUILTIN_ASSETS.filter((a) => a.format === "shape").map((a) => a.id);
const isColour = (v: Json) => typeof v === "string" && /^#[0-9a-fA-F]{6}$/.test(v);
const words = (key: string) => key.replace(/([A-Z])/g, " $1").replace(/^./, (c) => c.toUpperCase());

function PresetPicker({ kind, value, choices, onPick }: { kind: string; value: string; choices: readonly string[]; onPick: (id: string) => void }) {
  const preview = useLibraryPreview(kind, value);
  return (
    <span class="scene3d-preset">
      {value !== "custom" &&
        (preview.state === "ready" ? (
          <img class="scene3d-preview" alt="" width={32} height={32} src={`data:image/png;base64,${preview.text}`} />
        ) : (
          <span class="scene3d-preview">
            {preview.state === "failed" ? (
              <>
                Preview unavailable{" "}
                <button type="button" onClick={preview.retry}>
                  Retry preview
                </button>
              </>
            ) : (
              "Rendering preview…"
            )}
          </span>
        ))}
      <select value={value} onChange={(e) => onPick((e.target as HTMLSelectElement).value)}>
        {choices.map((id) => (
          <option key={id} value={id}>
            {words(id.replace(/_/g, " "))}
          </option>
        ))}
      </select>
    </span>
  );
}

function ValueRow({ name, value, onChange, kind }: { name: string; value: Json; onChange: (v: Json) => void; kind?: string }) {
  let control;
  if (name === "materialPreset" && typeof value === "string")
    control = <PresetPicker kind="material" value={value} choices={MATERIAL_PRESETS} onPick={onChange} />;
  else if (name === "primitive" && typeof value === "string")
    control = <PresetPicker kind="shape" value={value} choices={SHAPES} onPick={onChange} />;
  else if (name === "environmentPreset" && typeof value === "string")
    control = <PresetPicker kind="environment" value={value} choices={ENVIRONMENT_PRESETS} onPick={onChange} />;
  else if (typeof value === "string" && CHOICES[name])
    control = (
      <select aria-label={words(name)} value={value} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
        {CHOICES[name].map((id) => (
          <option key={id} value={id}>
            {words(id)}
          </option>
        ))}
      </select>
    );
  else if (typeof value === "boolean")
    control = <input type="checkbox" aria-label={words(name)} checked={value} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} />;
  else if (typeof value === "number")
    control = (
      <input
        type="number"
        step="any"
        aria-label={words(name)}
        value={Number(value.toFixed(4))}
        onChange={(e) => {
          const v = Number((e.target as HTMLInputElement).value);
          if (Number.isFinite(v)) onChange(v);
        }}
      />
    );
  else if (isColour(value))
    control = <input type="color" aria-label={words(name)} value={value as string} onInput={(e) => onChange((e.target as HTMLInputElement).value)} />;
  else if (typeof value === "string")
    control = <input type="text" aria-label={words(name)} value={value} onChange={(e) => onChange((e.target as HTMLInputElement).value)} />;
  else return null;
  return (
    <>
      <dt data-kind={kind}>{words(name)}</dt>
      <dd>{control}</dd>
    </>
  );
}

function NodeSection({ scene, node }: { scene: Scene3DItem; node: Scene3DNode }) {
  const set = (key: string, value: Json) => edit((doc) => updateScene3DNode(doc, scene.id, node.id, { [key]: value }));
  const rows = Object.entries(node.parameters).filter(([key]) => !HIDDEN_KEYS.has(key));
  return (
    <details class="scene3d-node" data-node-type={node.nodeType} open={node.kind === "object"}>
      <summary>
        <input
          type="checkbox"
          aria-label={`Show ${node.name || words(node.nodeType)}`}
          checked={node.enabled}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => edit((doc) => setScene3DNodeEnabled(doc, scene.id, node.id, (e.target as HTMLInputElement).checked))}
        />
        {node.name || words(node.nodeType)} <span class="scene3d-node-type">{words(node.kind)}</span>
      </summary>
      {REPLACEABLE_MESHES.has(node.nodeType) && (
        <button type="button" onClick={() => ($replaceTarget.set({ sceneId: scene.id, nodeId: node.id }), services.$sidePanel.set("assets"))}>
          Replace model…
        </button>
      )}
      {rows.length === 0 ? (
        <p class="empty-hint">No settings.</p>
      ) : (
        <dl class="property-rows">
          {rows.map(([key, value]) => (
            <ValueRow key={key} name={key} value={value} onChange={(v) => set(key, v)} />
          ))}
        </dl>
      )}
    </details>
  );
}

// An HDR file chosen in the system's open dialog becomes the scene's custom environment.
async function chooseHdrEnvironment(sceneId: string): Promise<void> {
  try {
    const path = await invoke<unknown>("plugin:dialog|open", { title: "Load HDR environment", filters: [HDR_FILTER] });
    if (typeof path === "string") await loadHdrEnvironment(services.editor, sceneId, path);
  } catch (error) {
    raiseNotice({ severity: "error", title: "Couldn't load the HDR environment", detail: errorText(error), target: "quorvane::ui::assets" });
  }
}

export function Scene3DPanel({ scene }: { scene: Scene3DItem }) {
  const env: Parameters = scene.environment;
  const setEnv = (key: string, value: Json) => edit((doc) => updateScene3DSettings(doc, scene.id, "environment", { [key]: value }));
  const nodes = [...scene.children].sort((a, b) => a.order - b.order);
  const [envOpen, setEnvOpen] = useState(false);
  const root = useRef<HTMLElement>(null);
  const envSummary = useRef<HTMLElement>(null);
  const hdrButton = useRef<HTMLButtonElement>(null);
  // Where the Environment section and its HDR button are, for the logs that end-to-end tests read.
  usePlacesLog(
    root,
    () => {
      if (!envSummary.current) return;
      const panel = root.current?.closest(".panel");
      log.debug("scene3d environment", {
        open: envOpen,
        section: placeOf(envSummary.current),
        loadHdr: envOpen && hdrButton.current ? placeOf(hdrButton.current) : null,
        panel: panel ? placeOf(panel) : null,
      });
    },
    [envOpen, scene.id],
  );
  return (
    <section class="property-group scene3d-panel" data-testid="scene3d-properties" ref={root}>
      <h3>{scene.name}</h3>
      {nodes.map((node) => (
        <NodeSection key={node.id} scene={scene} node={node} />
      ))}
      <details class="scene3d-node" data-node-type="environment" onToggle={(e) => setEnvOpen(e.currentTarget.open)}>
        <summary ref={envSummary}>Environment</summary>
        <dl class="property-rows">
          {ENVIRONMENT_ROWS.filter((key) => env[key] !== undefined).map((key) => (
            <ValueRow key={key} name={key} value={env[key]} onChange={(v) => setEnv(key, v)} />
          ))}
        </dl>
        <button type="button" ref={hdrButton} onClick={() => void chooseHdrEnvironment(scene.id)}>
          Load HDR environment…
        </button>
      </details>
    </section>
  );
}
