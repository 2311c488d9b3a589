// The side panels. Until the document holds layers both show what the user can do next.
import type { ComponentChildren } from "preact";
import type { EditorDocument } from "../stores/document";
import { LayersIcon, SlidersIcon } from "./icons";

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
        <span class="panel-count">{layers.length}</span>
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
            <li key={layer.id} class={`layer-row${layer.enabled ? "" : " disabled"}`}>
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
      <EmptyState icon={<SlidersIcon />} title="Nothing selected" hint="Select a layer to edit its parameters." />
    </aside>
  );
}
