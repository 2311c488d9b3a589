// The side panels: the layer stack with the control that adds effects, and the properties of
// the document and of the selected layer.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { useStore } from "@nanostores/preact";
import { setParameterValue } from "../animation_actions";
import { chooseLayer, edit } from "../document_actions";
import * as ops from "../document/layer_ops";
import { containerItems, findItem, type StackItem } from "../document/tree";
import { effectOfLayer } from "../effects/catalog";
import { services, shownStack } from "../services";
import { type EditorDocument } from "../stores/document";
import { AddEffectMenu } from "./add_effect_menu";
import { BrushPanel } from "./brush_panel";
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

// One row of the panel: an item with its container, shown top first.
interface Row {
  item: StackItem;
  container: string | null;
  depth: number;
}

export function panelRows(items: readonly StackItem[], container: string | null = null, depth = 0): Row[] {
  const rows: Row[] = [];
  for (const item of [...items].reverse()) {
    rows.push({ item, container, depth });
    if (item.kind === "group" && !item.collapsed) rows.push(...panelRows(item.children, item.id, depth + 1));
  }
  return rows;
}

// A drop on a row puts the dragged item into that row's container, above the row when the drag
// came from below it, else below it. The panel lists containers top first: index = count − position.
export function dropTarget(doc: EditorDocument, rows: Row[], from: number, to: number): { container: string | null; index: number } | null {
  const target = rows[to];
  const dragged = rows[from];
  if (!target || !dragged || from === to) return null;
  const siblings = (containerItems(doc.items, target.container) ?? []).filter((item) => item.id !== dragged.item.id);
  const position = siblings.findIndex((item) => item.id === target.item.id);
  if (position < 0) return null;
  // Above the target in the panel is a higher index in the container.
  const index = from > to ? position + 1 : position;
  return { container: target.container, index };
}

const DRAG_THRESHOLD = 8;

function LayerRow({ row, doc, index, drag }: { row: Row; doc: EditorDocument; index: number; drag: DragControl }) {
  const { item } = row;
  const [renaming, setRenaming] = useState(false);
  const selected = doc.selectedEffectIds.includes(item.id);
  const visibilityLocked = item.locked === true && item.enabled;
  const commitName = (value: string) => {
    setRenaming(false);
    edit((d) => ops.renameItem(d, item.id, value));
  };
  return (
    <li
      class={`layer-row${item.enabled ? "" : " disabled"}${selected ? " selected" : ""}${drag.over === index ? " drop-target" : ""}`}
      data-testid="layer-row"
      data-tour-target="layer-row"
      data-layer-id={item.id}
      style={{ paddingLeft: `${8 + row.depth * 14}px` }}
      onMouseDown={(event) => drag.start(event, index)}
      onClick={(event) => {
        if (drag.consumedClick()) return;
        chooseLayer(item.id, event.ctrlKey || event.metaKey ? "toggle" : "replace");
      }}
    >
      <button
        type="button"
        class="layer-visibility"
        data-testid="layer-visibility"
        data-tour-target="layer-visibility-toggle"
        aria-label={item.enabled ? "Hide layer" : "Show layer"}
        data-tip={visibilityLocked ? "Layer visibility locked" : item.enabled ? "Hide layer" : "Show layer"}
        disabled={visibilityLocked}
        onMouseDown={(event) => event.stopPropagation()}
        onClick={(event) => {
          event.stopPropagation();
          edit((d) => (selected && d.selectedEffectIds.length > 1 ? ops.setEffectsEnabled(d, d.selectedEffectIds, !item.enabled) : ops.toggleEffect(d, item.id)));
        }}
      >
        {item.enabled ? "●" : "○"}
      </button>
      {renaming ? (
        <input
          class="layer-rename"
          value={item.name}
          ref={(el) => el?.focus()}
          onMouseDown={(event) => event.stopPropagation()}
          onKeyDown={(event) => {
            if (event.key === "Enter") commitName((event.currentTarget as HTMLInputElement).value);
            if (event.key === "Escape") setRenaming(false);
          }}
          onBlur={(event) => renaming && commitName((event.currentTarget as HTMLInputElement).value)}
        />
      ) : (
        <span class="layer-name" onDblClick={() => setRenaming(true)}>
          {item.name}
        </span>
      )}
      <span class="layer-kind">{item.locked ? "locked" : item.kind === "group" ? "group" : "effect"}</span>
      <button
        type="button"
        class="layer-visibility layer-lock"
        data-testid="layer-lock"
        // Out of the tab order, so Tab still walks each row's visibility toggle to the controls.
        tabIndex={-1}
        aria-label={item.locked ? "Unlock layer" : "Lock layer"}
        data-tip={item.locked ? "Unlock layer" : "Lock layer"}
        aria-pressed={item.locked === true}
        onMouseDown={(event) => event.stopPropagation()}
        onClick={(event) => {
          event.stopPropagation();
          edit((d) => ops.setLockedForItem(d, item.id, !item.locked));
        }}
      >
        {item.locked ? "◆" : "◇"}
      </button>
    </li>
  );
}

interface DragControl {
  over: number | null;
  start: (event: MouseEvent, index: number) => void;
  consumedClick: () => boolean;
}

// The row under a point of the window, as its index in the panel.
function rowAt(rows: Row[], x: number, y: number): number | null {
  const el = (document.elementFromPoint(x, y) as HTMLElement | null)?.closest<HTMLElement>("[data-layer-id]");
  const index = el ? rows.findIndex((row) => row.item.id === el.dataset.layerId) : -1;
  return index < 0 ? null : index;
}

// Pointer dragging of rows: it starts once the pointer moved 8 pixels and drops on release over
// a row.
function useRowDrag(doc: EditorDocument, rows: Row[]): DragControl {
  const [over, setOver] = useState<number | null>(null);
  const justDropped = useRef(false);
  const docRef = useRef(doc);
  docRef.current = doc;
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  return {
    over,
    start(event, from) {
      if (event.button !== 0) return;
      justDropped.current = false;
      const origin = { x: event.clientX, y: event.clientY };
      let moving = false;
      const move = (e: MouseEvent) => {
        if (!moving && Math.hypot(e.clientX - origin.x, e.clientY - origin.y) >= DRAG_THRESHOLD) moving = true;
        if (moving) setOver(rowAt(rowsRef.current, e.clientX, e.clientY));
      };
      const up = (e: MouseEvent) => {
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
        setOver(null);
        if (!moving) return;
        justDropped.current = true;
        const to = rowAt(rowsRef.current, e.clientX, e.clientY);
        const id = rowsRef.current[from]?.item.id;
        const target = to === null ? null : dropTarget(docRef.current, rowsRef.current, from, to);
        if (target && id) edit((d) => ops.moveItem(d, id, target.container, target.index));
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    },
    consumedClick() {
      const dropped = justDropped.current;
      justDropped.current = false;
      return dropped;
    },
  };
}

const log = createLogger("quorvane::ui::layers");

// Where each row is on screen, for the logs that end-to-end tests read.
function useRowGeometry(list: { current: HTMLUListElement | null }, rows: Row[]) {
  useLayoutEffect(() => {
    const rects = [...(list.current?.querySelectorAll<HTMLElement>("[data-layer-id]") ?? [])].map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.layerId, name: el.querySelector(".layer-name")?.textContent ?? "", x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    });
    log.debug("layer rows", { rows: rects });
  }, [rows.map((r) => `${r.item.id}:${r.item.name}:${r.item.enabled}`).join("|")]);
}

export function LayersPanel({ document }: { document: EditorDocument }) {
  const rows = panelRows(document.items);
  const drag = useRowDrag(document, rows);
  const list = useRef<HTMLUListElement>(null);
  useRowGeometry(list, rows);
  return (
    <aside class="panel layers-panel" data-testid="layers-panel" data-tour-target="layers-panel" aria-label="Layers">
      <PanelHeader title="Layers">
        <div class="panel-header-tools">
          <span class="panel-count">{rows.length}</span>
          <AddEffectMenu />
        </div>
      </PanelHeader>
      {rows.length === 0 ? (
        <EmptyState icon={<LayersIcon />} title="No layers yet" hint="Open an image or add an effect to start building the stack." />
      ) : (
        <ul class="layer-list" ref={list}>
          {rows.map((row, index) => (
            <LayerRow key={row.item.id} row={row} doc={document} index={index} drag={drag} />
          ))}
        </ul>
      )}
    </aside>
  );
}

function PictureProperties({ layer }: { layer: StackItem & { kind: "effect" } }) {
  const p = layer.parameters;
  return (
    <section class="property-group" data-testid="picture-properties">
      <h3>{layer.name}</h3>
      <dl class="property-rows">
        <dt>File</dt>
        <dd>{String(p.assetFilename ?? "—")}</dd>
        <dt>Size</dt>
        <dd>
          {String(p.assetWidth ?? "?")} × {String(p.assetHeight ?? "?")} px
        </dd>
        <dt>Type</dt>
        <dd>{String(p.assetMime ?? "—")}</dd>
        <dt>Blend</dt>
        <dd>{layer.blendMode}</dd>
        <dt>Opacity</dt>
        <dd>{Math.round(layer.opacity * 100)}%</dd>
        <dt>State</dt>
        <dd>{layer.locked ? "Locked base layer" : layer.enabled ? "Visible" : "Hidden"}</dd>
      </dl>
    </section>
  );
}

function GroupProperties({ group }: { group: StackItem & { kind: "group" } }) {
  return (
    <section class="property-group" data-testid="group-properties">
      <h3>{group.name}</h3>
      <dl class="property-rows">
        <dt>Layers</dt>
        <dd>{group.children.length}</dd>
        <dt>Mode</dt>
        <dd>{group.selfContained ? "Self-contained" : "Pass-through"}</dd>
        <dt>Opacity</dt>
        <dd>{Math.round(group.opacity * 100)}%</dd>
      </dl>
    </section>
  );
}

function LayerProperties({ layer }: { layer: StackItem }) {
  if (layer.kind === "group") return <GroupProperties group={layer} />;
  if (layer.type === "image") return <PictureProperties layer={layer} />;
  const effect = effectOfLayer(layer);
  if (!effect)
    return <EmptyState icon={<SlidersIcon />} title={layer.name} hint="This effect has no controls in this version." />;
  if (layer.type === "brush") return <BrushPanel layer={layer} controls={effect.controls} />;
  return <ParameterControls layer={layer} controls={effect.controls} onChange={setParameterValue} />;
}

export function PropertiesPanel({ document }: { document: EditorDocument }) {
  const { width, height } = document.canvas;
  // In a video mode the controls show the values sampled at the playhead.
  useStore(services.timeline.$previewMode);
  useStore(services.timeline.$transport);
  useStore(services.timeline.$livePlayhead);
  const id = document.selectedEffectId;
  const layer = id === null ? undefined : findItem(shownStack(document, services.timeline), id);
  return (
    <aside class="panel properties-panel" data-testid="properties-panel" data-tour-target="effect-panel" aria-label="Properties">
      <PanelHeader title="Properties" />
      <section class="property-group">
        <h3>Document</h3>
        <dl class="property-rows">
          <dt>Canvas</dt>
          <dd>
            {width} × {height} px
          </dd>
          <dt>Background</dt>
          <dd>{document.canvasBackground ?? "Transparent"}</dd>
          <dt>Layers</dt>
          <dd>{panelRows(document.items).length}</dd>
        </dl>
      </section>
      {layer ? (
        <LayerProperties layer={layer} />
      ) : (
        <EmptyState icon={<SlidersIcon />} title="Nothing selected" hint="Select a layer to edit its parameters." />
      )}
    </aside>
  );
}
