// The side panels: the layer stack with the control that adds effects, and the properties of
// the document and of the selected layer.
import type { ComponentChildren } from "preact";
import { chooseLayer } from "../document_actions";
import { effectOfLayer } from "../effects/catalog";
import { selectedLayer, type EditorDocument } from "../stores/document";
import { AddEffectMenu } from "./add_effect_menu";
import { LayersIcon, SlidersIcon } from "./icons";
import { ParameterControls } from "./parameter_controls";

function PanelHeader({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <div class="panel-header">
      <h2>{title}</h2>
      {children}
    </div>
  );
}

function EmptyState({ icon, title, hint }: { icon: ComponentChildren; title: string; hint: string }) {
  return (
    <div class="empty-state">
      <div class="empty-icon">{icon}</div>
      <p class="empty-title">{title}</p>
      <p class="empty-hint">{hint}</p>
    </div>
  );
}

export function LayersPanel({ document }: { document: EditorDocument }) {
  const layers = document.layers;
  return (
    <aside class="panel layers-panel" data-testid="layers-panel" aria-label="Layers">
      <PanelHeader title="Layers">
        <div class="panel-header-tools">
          <span class="panel-count">{layers.length}</span>
          <AddEffectMenu />
        </div>
      </PanelHeader>
      {layers.length === 0 ? (
        <EmptyState
          icon={<LayersIcon />}
          title="No layers yet"
          hint="Open an image or add an effect to start building the stack."
        />
      ) : (
        <ul class="layer-list">
          {[...layers].reverse().map((layer) => (
            <li
              key={layer.id}
              class={`layer-row${layer.enabled ? "" : " disabled"}${layer.id === document.selectedId ? " selected" : ""}`}
              data-testid="layer-row"
              onClick={() => chooseLayer(layer.id)}
            >
              <span class="layer-name">{layer.name}</span>
              <span class="layer-kind">{layer.kind}</span>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}

export function PropertiesPanel({ document }: { document: EditorDocument }) {
  const { width, height } = document.canvas;
  const layer = selectedLayer(document);
  const controls = layer ? effectOfLayer(layer)?.controls : undefined;
  return (
    <aside class="panel properties-panel" data-testid="properties-panel" aria-label="Properties">
      <PanelHeader title="Properties" />
      <section class="property-group">
        <h3>Document</h3>
        <dl class="property-rows">
          <dt>Canvas</dt>
          <dd>
            {width} × {height} px
          </dd>
          <dt>Background</dt>
          <dd>Transparent</dd>
          <dt>Layers</dt>
          <dd>{document.layers.length}</dd>
        </dl>
      </section>
      {layer && controls ? (
        <ParameterControls layer={layer} controls={controls} />
      ) : (
        <EmptyState icon={<SlidersIcon />} title="Nothing selected" hint="Select a layer to edit its parameters." />
      )}
    </aside>
  );
}
