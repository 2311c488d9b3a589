// The side panels: the layer stack with the control that adds effects, and the properties of
// the document and of the selected layer.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { createLogger } from "../bridge";
import { useStore } from "@nanostores/preact";
import { setParameterValue } from "../animation_actions";
import { chooseLayer, edit } from "../document_actions";
import * as ops from "../document/layer_ops";
import { containerItems, findItem, listedItems, maskContainer, maskHostOf, type StackItem, type StackOrder } from "../document/tree";
import { portalColor } from "../document/portal_ops";
import { effectOfLayer } from "../effects/catalog";
import { services, shownStack } from "../services";
import { type EditorDocument } from "../stores/document";
import { AddEffectMenu } from "./add_effect_menu";
import { maskEntries, rowMenu } from "./row_menu";
import { DeleteBaseDialog, RowMenu, type OpenMenu } from "./row_menu_view";
import { BrushPanel } from "./brush_panel";
import { LayersIcon, SlidersIcon } from "./icons";
import { ParameterControls } from "./parameter_controls";
import { ShapePanel } from "./shape_panel";
import { Scene3DPanel } from "./scene3d_panel";
import { AiImagePanel } from "./ai_image_panel";
import { AiEditPanel } from "./ai_edit_panel";
import { AiOutpaintPanel } from "./ai_outpaint_panel";
import { AiVideoPanel } from "./ai_video_panel";
import { SelectPanel } from "./select_panel";
import { SmartSelectPanel } from "./smart_select_panel";
import { MacroKnobs } from "./macro_knobs";
import { LiveOutputsSection } from "./live_outputs_panel";
import { AudioSection } from "./audio_panel";
import { LiveCaptureSection } from "./live_capture_panel";
import { ClipTimingControls } from "./clip_timing_controls";
import { ExternalInputs } from "./external_inputs";
import { useCardDropEdge, useCardDropRows } from "./card_drop_rows";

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

// One row of the panel: an item with its container, in the settings' display order. An item with
// a mask is followed by its mask folder row (`folder`, the item being the host) and the mask's
// members.
interface Row {
  item: StackItem;
  container: string | null;
  depth: number;
  folder?: true;
}

// `folded`: the hosts whose mask folder is folded (its members not shown).
export function panelRows(items: readonly StackItem[], order: StackOrder, folded: ReadonlySet<string> = new Set(), container: string | null = null, depth = 0): Row[] {
  const rows: Row[] = [];
  for (const item of listedItems(items, order)) {
    rows.push({ item, container, depth });
    if (item.mask) {
      rows.push({ item, container, depth: depth + 1, folder: true });
      if (!folded.has(item.id)) rows.push(...panelRows(item.mask.children, order, folded, maskContainer(item.id), depth + 2));
    }
    if (item.kind === "group" && !item.collapsed) rows.push(...panelRows(item.children, order, folded, item.id, depth + 1));
  }
  return rows;
}

const rowId = (row: Row) => (row.folder ? maskContainer(row.item.id) : row.item.id);

// A drop on a row puts the dragged item into that row's container, above the row when the drag
// came from below it, else below it.
export function dropTarget(doc: EditorDocument, rows: Row[], from: number, to: number, order: StackOrder): { container: string | null; index: number } | null {
  const target = rows[to];
  const dragged = rows[from];
  if (!target || !dragged || from === to) return null;
  const siblings = (containerItems(doc.items, target.container) ?? []).filter((item) => item.id !== dragged.item.id);
  const position = siblings.findIndex((item) => item.id === target.item.id);
  if (position < 0) return null;
  // Above the target in the panel is a higher index in the container when the top is listed first.
  const index = from > to === (order === "bottom-to-top") ? position + 1 : position;
  return { container: target.container, index };
}

const DRAG_THRESHOLD = 8;

// A mask folder row: it selects the mask, where the next effect added (a brush to paint it) goes.
function MaskFolderRow({ row, doc, folded, openMenu, dropEdge }: { row: Row; doc: EditorDocument; folded: boolean; openMenu: (event: MouseEvent, row: Row) => void; dropEdge: string }) {
  const id = rowId(row);
  const mask = row.item.mask!;
  const host = row.item.id;
  const selected = doc.selectedEffectIds.includes(id);
  const state = [mask.invert ? "inverted" : "", mask.disabled ? "off" : ""].filter(Boolean).join(", ");
  return (
    <li
      class={`layer-row mask-folder${mask.disabled ? " disabled" : ""}${selected ? " selected" : ""}${dropEdge}`}
      data-testid="mask-folder-row"
      data-tour-target="mask-folder-row"
      data-layer-id={id}
      style={{ paddingLeft: `${8 + row.depth * 14}px` }}
      onClick={() => chooseLayer(id)}
      onContextMenu={(event) => openMenu(event, row)}
    >
      <button
        type="button"
        class="layer-visibility"
        data-testid="mask-fold"
        aria-label={folded ? "Unfold mask" : "Fold mask"}
        aria-expanded={!folded}
        onClick={(event) => {
          event.stopPropagation();
          setMaskFolderCollapsed(host, !folded);
        }}
      >
        {folded ? "▸" : "▾"}
      </button>
      <span class="layer-name">Mask</span>
      <span class="layer-kind">{state || `${mask.children.length} ${mask.children.length === 1 ? "layer" : "layers"}`}</span>
    </li>
  );
}

function LayerRow({ row, doc, index, drag, openMenu, dropEdge }: { row: Row; doc: EditorDocument; index: number; drag: DragControl; openMenu: (event: MouseEvent, row: Row) => void; dropEdge: string }) {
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
      class={`layer-row${item.enabled ? "" : " disabled"}${selected ? " selected" : ""}${drag.over === index ? " drop-target" : ""}${dropEdge}`}
      data-testid="layer-row"
      data-tour-target="layer-row"
      data-layer-id={item.id}
      style={{ paddingLeft: `${8 + row.depth * 14}px` }}
      onMouseDown={(event) => drag.start(event, index)}
      onClick={(event) => {
        if (drag.consumedClick()) return;
        chooseLayer(item.id, event.ctrlKey || event.metaKey ? "toggle" : "replace");
      }}
      onContextMenu={(event) => openMenu(event, row)}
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
      {item.kind === "portal" && !item.locked ? (
        <span class="layer-kind" data-testid="portal-role" style={{ color: portalColor(item.colorId) }}>
          {item.role === "input" ? "IN" : "OUT"}
        </span>
      ) : (
        <span class="layer-kind">{item.locked ? "locked" : item.kind === "group" ? "group" : item.kind === "scene3d" ? "3D" : "effect"}</span>
      )}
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
  const index = el ? rows.findIndex((row) => rowId(row) === el.dataset.layerId) : -1;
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
        const id = rowsRef.current[from]?.folder ? undefined : rowsRef.current[from]?.item.id;
        const target = to === null ? null : dropTarget(docRef.current, rowsRef.current, from, to, stackOrder());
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
const stackOrder = () => services.settings.$settings.get().layerStackOrder;

// Where each row is on screen, for the logs that end-to-end tests read.
function useRowGeometry(list: { current: HTMLUListElement | null }, rows: Row[]) {
  useLayoutEffect(() => {
    const rects = [...(list.current?.querySelectorAll<HTMLElement>("[data-layer-id]") ?? [])].map((el) => {
      const r = el.getBoundingClientRect();
      return { id: el.dataset.layerId, name: el.querySelector(".layer-name")?.textContent ?? "", x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
    });
    log.debug("layer rows", { rows: rects });
  }, [rows.map((r) => `${rowId(r)}:${r.item.name}:${r.item.enabled}`).join("|")]);
}

// A right-click selects the row unless it is part of the selection, then opens its menu.
function useRowMenu() {
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [confirmBase, setConfirmBase] = useState<StackItem | null>(null);
  const open = (event: MouseEvent, row: Row) => {
    event.preventDefault();
    event.stopPropagation();
    const id = rowId(row);
    if (!services.editor.document.selectedEffectIds.includes(id)) services.editor.select(ops.selectionOf(services.editor.document, id));
    const entries = row.folder ? maskEntries(services, row.item) : rowMenu(services, row.item, { confirmDeleteBase: setConfirmBase });
    log.debug("row menu opened", { id, entries: entries.map((e) => e.label).filter(Boolean) });
    setMenu({ x: event.clientX, y: event.clientY, entries });
  };
  const close = () => setMenu(null);
  const shown = (
    <>
      {menu && <RowMenu menu={menu} close={close} />}
      {confirmBase && <DeleteBaseDialog item={confirmBase} close={() => setConfirmBase(null)} />}
    </>
  );
  return { open, shown };
}

// Folding a mask folder is neither an edit nor recorded.
function setMaskFolderCollapsed(host: string, collapsed: boolean): void {
  const next = new Set(services.foldedMasks.get());
  if (collapsed) next.add(host);
  else next.delete(host);
  services.foldedMasks.set(next);
}

export function LayersPanel({ document }: { document: EditorDocument }) {
  const folded = useStore(services.foldedMasks);
  const order = useStore(services.settings.$settings).layerStackOrder;
  const rows = panelRows(document.items, order, folded);
  const drag = useRowDrag(document, rows);
  const list = useRef<HTMLUListElement>(null);
  const menu = useRowMenu();
  useRowGeometry(list, rows);
  const panel = useRef<HTMLElement>(null);
  useCardDropRows(panel, document, rows, order);
  const dropEdge = useCardDropEdge();
  return (
    <aside ref={panel} class="panel layers-panel" data-testid="layers-panel" data-tour-target="layers-panel" aria-label="Layers">
      <PanelHeader title="Layers">
        <div class="panel-header-tools">
          <span class="panel-count">{rows.length}</span>
          <AddEffectMenu />
        </div>
      </PanelHeader>
      {rows.length === 0 ? (
        <EmptyState icon={<LayersIcon />} title="No layers yet" hint="Open an image or add an effect to start building the stack." />
      ) : (
        <ul class={`layer-list${dropEdge(null)}`} ref={list}>
          {rows.map((row, index) =>
            row.folder ? (
              <MaskFolderRow key={rowId(row)} row={row} doc={document} folded={folded.has(row.item.id)} openMenu={menu.open} dropEdge={dropEdge(row)} />
            ) : (
              <LayerRow key={row.item.id} row={row} doc={document} index={index} drag={drag} openMenu={menu.open} dropEdge={dropEdge(row)} />
            ),
          )}
        </ul>
      )}
      {menu.shown}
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
      {p.sourceKind === "video" && typeof p.videoId === "string" && <ClipTimingControls layer={layer} />}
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
      <MacroKnobs group={group} />
    </section>
  );
}

function PortalProperties({ portal }: { portal: StackItem & { kind: "portal" } }) {
  return (
    <section class="property-group" data-testid="portal-properties">
      <h3>{portal.name}</h3>
      <dl class="property-rows">
        <dt>End</dt>
        <dd>{portal.role === "input" ? "Input: keeps the picture here" : "Output: puts the kept picture back here"}</dd>
        {portal.role === "output" && (
          <>
            <dt>Blend</dt>
            <dd>{portal.blendMode ?? "normal"}</dd>
            <dt>Opacity</dt>
            <dd>{Math.round((portal.opacity ?? 1) * 100)}%</dd>
          </>
        )}
        <dt>State</dt>
        <dd>{portal.enabled ? "Visible" : "Hidden"}</dd>
      </dl>
    </section>
  );
}

function MaskProperties({ host }: { host: StackItem }) {
  const mask = host.mask!;
  return (
    <section class="property-group" data-testid="mask-properties">
      <h3>Mask of {ops.itemLabel(host)}</h3>
      <dl class="property-rows">
        <dt>Layers</dt>
        <dd>{mask.children.length}</dd>
        <dt>Source</dt>
        <dd>{mask.source === "image" ? "Image" : "Transparent"}</dd>
        <dt>Read as</dt>
        <dd>{mask.interpretation === "alpha" ? "Alpha" : "Luminance"}</dd>
        <dt>State</dt>
        <dd>{[mask.invert ? "Inverted" : "", mask.disabled ? "Disabled" : ""].filter(Boolean).join(", ") || "Active"}</dd>
      </dl>
      <p class="empty-hint">Effects added while the mask is selected go into it: add a Brush to paint where the layer shows.</p>
    </section>
  );
}

function LayerProperties({ layer }: { layer: StackItem }) {
  if (layer.kind === "group") return <GroupProperties group={layer} />;
  if (layer.kind === "scene3d") return <Scene3DPanel key={layer.id} scene={layer} />;
  if (layer.kind === "portal") return <PortalProperties portal={layer} />;
  if (layer.type === "image" && layer.parameters.sourceKind === "live") return <LiveCaptureSection layer={layer} />;
  if (layer.type === "image") return <PictureProperties layer={layer} />;
  const effect = effectOfLayer(layer);
  if (!effect)
    return <EmptyState icon={<SlidersIcon />} title={layer.name} hint="This effect has no controls in this version." />;
  if (layer.type === "brush") return <BrushPanel layer={layer} controls={effect.controls} />;
  if (layer.type === "shape") return <ShapePanel layer={layer} controls={effect.controls} />;
  if (layer.type === "ai_image") return <AiImagePanel layer={layer} controls={effect.controls} />;
  if (layer.type === "ai_edit") return <AiEditPanel layer={layer} controls={effect.controls} />;
  if (layer.type === "ai_outpaint") return <AiOutpaintPanel layer={layer} controls={effect.controls} />;
  if (layer.type === "ai_video") return <AiVideoPanel layer={layer} controls={effect.controls} />;
  if (layer.type === "select") return <SelectPanel key={layer.id} layer={layer} controls={effect.controls} />;
  if (layer.type === "smart_mask") return <SmartSelectPanel key={layer.id} layer={layer} controls={effect.controls} />;
  return <ParameterControls layer={layer} controls={effect.controls} onChange={setParameterValue} />;
}

export function PropertiesPanel({ document }: { document: EditorDocument }) {
  const { width, height } = document.canvas;
  // In a video mode the controls show the values sampled at the playhead.
  const live = useStore(services.timeline.$previewMode) === "realtime";
  useStore(services.timeline.$transport);
  useStore(services.timeline.$livePlayhead);
  const id = document.selectedEffectId;
  const layer = id === null ? undefined : findItem(shownStack(document, services.timeline), id);
  const maskHost = findItem(document.items, maskHostOf(id) ?? "");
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
          <dd>{panelRows(document.items, "bottom-to-top").length}</dd>
        </dl>
      </section>
      {live && <LiveOutputsSection />}
      {maskHost?.mask ? (
        <MaskProperties host={maskHost} />
      ) : layer ? (
        <LayerProperties layer={layer} />
      ) : (
        <EmptyState icon={<SlidersIcon />} title="Nothing selected" hint="Select a layer to edit its parameters." />
      )}
      {/* Last, so the layer's controls keep their places when a timeline appears. */}
      {document.animation !== null ? <AudioSection /> : null}
      {/* Mappings act in Still and Live mode too, so input is reachable without a timeline. */}
      <ExternalInputs />
    </aside>
  );
}
