// The editor's own commands: the ids, labels and shortcuts the native menu bar shows, each
// with its availability and action.
import type { Services } from "../services";
import { findItem, listedItems, maskHostOf } from "../document/tree";
import * as ops from "../document/layer_ops";
import { maskOwner } from "../render/view_mode";
import type { Command } from "./registry";
import { raiseNotice } from "../notices";

export interface EditorActions {
  newCanvas: () => void;
  openProject: () => Promise<unknown>;
  save: () => Promise<boolean>;
  saveAs: () => Promise<boolean>;
  relinkMedia: () => Promise<void>;
  openImage: () => Promise<void>;
  closeDocument: () => Promise<boolean>;
  removeSelected: () => void;
  duplicateSelected: () => void;
  groupSelected: () => void;
  addEffect: (effectId: string) => Promise<void>;
  addScene3DModel: () => Promise<void>;
  addPlainScene3D: () => Promise<void>;
  addPortal: () => void;
  addTextScene3D: () => Promise<void>;
  importModel: () => Promise<void>;
  addSvgScene3D: () => Promise<void>;
  edit: (change: (doc: Services["editor"]["document"]) => ops.Edit | null) => boolean;
  renderFullQuality: () => Promise<void>;
}

export function editorCommands(s: Services, a: EditorActions): Command[] {
  const doc = () => s.editor.document;
  const hasSource = () => doc().source !== null;
  const hasSelection = () => doc().selectedEffectIds.length > 0;
  const oneGroupSelected = () => {
    const ids = doc().selectedEffectIds;
    return ids.length === 1 && findItem(doc().items, ids[0])?.kind === "group";
  };
  const history = () => s.editor.$historyState.get();
  const selected = () => doc().selectedEffectId;
  const maskToShow = () => maskOwner(doc().items, selected())?.mask != null;
  const file = (label: string) => ["File", label];
  const edit = (label: string) => ["Edit", label];
  const layer = (label: string) => ["Layer", label];
  const view = (label: string) => ["View", label];
  return [
    { id: "project.empty", label: "New project", shortcut: "CmdOrCtrl+N", menuPath: file("New project"), handler: a.newCanvas },
    { id: "project.fromMedia", label: "New from media", menuPath: file("New from media"), handler: a.openImage },
    { id: "project.open", label: "Open Project", shortcut: "CmdOrCtrl+O", menuPath: file("Open Project"), handler: a.openProject },
    { id: "project.save", label: "Save", shortcut: "CmdOrCtrl+S", menuPath: file("Save"), enabled: hasSource, handler: a.save },
    { id: "project.saveAs", label: "Save As", shortcut: "CmdOrCtrl+Shift+S", menuPath: file("Save As"), enabled: hasSource, handler: a.saveAs },
    { id: "project.relinkMedia", label: "Missing media…", menuPath: file("Missing media…"), enabled: hasSource, handler: a.relinkMedia },
    { id: "project.close", label: "Close Project", shortcut: "CmdOrCtrl+W", menuPath: file("Close Project"), enabled: hasSource, handler: a.closeDocument },
    { id: "app.about", label: "About quorvane", menuPath: ["quorvane", "About quorvane"], handler: () => s.$dialog.set("about") },
    { id: "app.settings", label: "Settings", shortcut: "CmdOrCtrl+,", menuPath: ["quorvane", "Settings"], handler: () => s.$dialog.set("settings") },
    { id: "edit.undo", label: "Undo", shortcut: "CmdOrCtrl+Z", menuPath: edit("Undo"), enabled: () => history().canUndo, handler: () => s.editor.undo() },
    { id: "edit.redo", label: "Redo", shortcut: "CmdOrCtrl+Shift+Z", menuPath: edit("Redo"), enabled: () => history().canRedo, handler: () => s.editor.redo() },
    { id: "edit.duplicate", label: "Duplicate", shortcut: "CmdOrCtrl+D", menuPath: edit("Duplicate"), enabled: hasSelection, handler: a.duplicateSelected },
    { id: "edit.delete", label: "Delete Layer", shortcut: "Delete", menuPath: edit("Delete Layer"), enabled: hasSelection, handler: a.removeSelected },
    { id: "layer.addLiveVideo", label: "Live Video", menuPath: layer("Live Video"), handler: () => a.addEffect("media.live") },
    { id: "layer.addText", label: "Text", menuPath: layer("Text"), handler: () => a.addEffect("text") },
    { id: "layer.addShape", label: "Shape", menuPath: layer("Shape"), handler: () => a.addEffect("shape") },
    { id: "layer.addBrush", label: "Brush", menuPath: layer("Brush"), handler: () => a.addEffect("brush") },
    { id: "layer.add3dScene", label: "3D Canvas", menuPath: ["Layer", "3D", "3D Canvas"], handler: a.addPlainScene3D },
    {
      id: "layer.add3dModel",
      label: "3D Model",
      menuPath: ["Layer", "3D", "3D Model"],
      handler: a.addScene3DModel,
    },
    { id: "layer.add3dText", label: "3D Text", menuPath: ["Layer", "3D", "3D Text"], handler: a.addTextScene3D },
    { id: "layer.add3dSvg", label: "3D SVG", menuPath: ["Layer", "3D", "3D SVG"], handler: a.addSvgScene3D },
    { id: "layer.import3dModel", label: "Import 3D Model…", menuPath: ["Layer", "3D", "Import 3D Model…"], handler: a.importModel },
    { id: "layer.groupSelection", label: "Group Selected Layers", menuPath: layer("Group Selected Layers"), enabled: () => hasSource() && hasSelection(), handler: a.groupSelected },
    {
      id: "layer.ungroup",
      label: "Ungroup",
      menuPath: layer("Ungroup"),
      enabled: () => hasSource() && oneGroupSelected(),
      handler: () => a.edit((d) => ops.ungroup(d, d.selectedEffectIds[0])),
    },
    {
      id: "layer.enableSelection",
      label: "Enable Selected Layers",
      menuPath: layer("Enable Selected Layers"),
      enabled: () => hasSource() && hasSelection(),
      handler: () => a.edit((d) => ops.setEffectsEnabled(d, d.selectedEffectIds, true)),
    },
    {
      id: "layer.disableSelection",
      label: "Disable Selected Layers",
      menuPath: layer("Disable Selected Layers"),
      enabled: () => hasSource() && hasSelection(),
      handler: () => a.edit((d) => ops.setEffectsEnabled(d, d.selectedEffectIds, false)),
    },
    { id: "layer.addPortalPair", label: "Portal Pair", menuPath: layer("Portal Pair"), handler: a.addPortal },
    { id: "image.canvasSize", label: "Canvas Size…", shortcut: "CmdOrCtrl+Alt+C", menuPath: ["Canvas", "Canvas Size…"], enabled: hasSource, handler: () => s.$dialog.set("canvas-size") },
    { id: "view.renderFullQuality", label: "Render at Full Quality", shortcut: "CmdOrCtrl+R", menuPath: view("Render at Full Quality"), enabled: hasSource, handler: a.renderFullQuality },
    { id: "view.fitToScreen", label: "Fit to Screen", shortcut: "CmdOrCtrl+0", menuPath: view("Fit to Screen"), enabled: hasSource, handler: () => s.view.fit(true) },
    { id: "view.zoomIn", label: "Zoom In", shortcut: "CmdOrCtrl+=", menuPath: view("Zoom In"), enabled: hasSource, handler: () => s.view.zoom(1) },
    { id: "view.zoomOut", label: "Zoom Out", shortcut: "CmdOrCtrl+-", menuPath: view("Zoom Out"), enabled: hasSource, handler: () => s.view.zoom(-1) },
    {
      id: "mask.quickMaskToggle",
      label: "Quick Mask Preview",
      shortcut: "Q",
      menuPath: view("Quick Mask Preview"),
      enabled: () => hasSource() && maskToShow(),
      handler: () => s.viewMode.$quickMask.set(!s.viewMode.$quickMask.get()),
    },
    {
      id: "view.toggleUpTo",
      label: "Preview Stack Up To Selection",
      shortcut: "\\",
      menuPath: view("Preview Stack Up To Selection"),
      enabled: () => hasSource() && hasSelection(),
      handler: () => s.viewMode.toggle("upTo", selected()),
    },
    {
      id: "view.toggleSolo",
      label: "Solo Selected Layer",
      shortcut: "I",
      menuPath: view("Solo Selected Layer"),
      enabled: () => hasSource() && hasSelection(),
      handler: () => s.viewMode.toggle("solo", selected()),
    },
    { id: "view.clearViewMode", label: "Clear View Mode", shortcut: "Escape", enabled: () => s.viewMode.$mode.get() !== "off", handler: () => s.viewMode.clear() },
    { id: "layers.selectAbove", label: "Select Layer Above", shortcut: "Alt+[", handler: () => selectNeighbour(s, 1) },
    { id: "layers.selectBelow", label: "Select Layer Below", shortcut: "Alt+]", handler: () => selectNeighbour(s, -1) },
    { id: "app.help", label: "User Guide", shortcut: "Shift+?", menuPath: ["Help", "User Guide"], handler: () => s.$dialog.set(s.$dialog.get() === "help" ? null : "help") },
    { id: "app.contactSupport", label: "Contact support…", menuPath: ["Help", "Contact support…"], handler: () => s.support.open() },
    { id: "app.reportBug", label: "Report a bug…", menuPath: ["Help", "Report a bug…"], handler: () => s.support.open("bug") },
    {
      id: "app.exportLogs",
      label: "Save diagnostic logs…",
      menuPath: ["Help", "Save diagnostic logs…"],
      handler: () =>
        void s.support.saveDiagnosticLogs().then((r) => r && raiseNotice({ severity: r.ok ? "success" : "error", title: r.text, target: "quorvane::ui::support" })),
    },
  ];
}

// Rows as the layer panel lists them, in its display order (mask members are not rows here); with
// nothing selected the first row is chosen, past either end nothing happens.
function selectNeighbour(s: Services, direction: 1 | -1): void {
  const rows: string[] = [];
  const visit = (items: readonly import("../document/tree").StackItem[]) => {
    for (const item of listedItems(items, s.settings.$settings.get().layerStackOrder)) {
      rows.push(item.id);
      if (item.kind === "group" && !item.collapsed) visit(item.children);
    }
  };
  visit(s.editor.document.items);
  if (rows.length === 0) return;
  // A selected mask folder counts as its host.
  const selected = s.editor.document.selectedEffectId;
  const at = selected === null ? -1 : rows.indexOf(maskHostOf(selected) ?? selected);
  const next = at < 0 ? 0 : at - direction;
  if (next < 0 || next >= rows.length) return;
  s.editor.select(ops.selectionOf(s.editor.document, rows[next]));
}
