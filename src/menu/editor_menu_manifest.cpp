// The editor menu manifest: the Layer, Canvas, Audio and Playback menus, compiled in as the JSON
// text the menu builder reads.
#include "menu/editor_menu.hpp"

namespace qv {

// Supplies the JSON text that manifest() parses once, on first use, into a list of EditorMenuSpec.
// An item with children becomes a submenu, and one without becomes a command whose id is sent to
// the page when chosen. The order of the menus here does not matter: build_editor_menu looks each
// one up by title, so Audio stands before Playback in this text but after it on the bar. A menu
// whose title is not in that list would not appear.
std::string_view editor_menu_manifest() {
  // The view points at a string literal and stays valid for the whole run. The id "layer.3d" never
  // reaches the bar, since node_item takes only the label of a node with children.
  return R"json([
  {
    "title": "Layer",
    "items": [
      { "id": "layer.addImage", "label": "Image" },
      { "id": "layer.addVideo", "label": "Video" },
      { "id": "layer.addLiveVideo", "label": "Live Video" },
      { "id": "layer.addText", "label": "Text" },
      { "id": "layer.addShape", "label": "Shape" },
      { "id": "layer.addBrush", "label": "Brush" },
      { "id": "layer.groupSelection", "label": "Group Selected Layers" },
      { "id": "layer.ungroup", "label": "Ungroup" },
      { "id": "layer.enableSelection", "label": "Enable Selected Layers" },
      { "id": "layer.disableSelection", "label": "Disable Selected Layers" },
      { "id": "layer.addPortalPair", "label": "Portal Pair" },
      {
        "id": "layer.3d",
        "label": "3D",
        "children": [
          { "id": "layer.add3dScene", "label": "3D Canvas" },
          { "id": "layer.add3dModel", "label": "3D Model" },
          { "id": "layer.add3dText", "label": "3D Text" },
          { "id": "layer.add3dSvg", "label": "3D SVG" },
          { "id": "layer.import3dModel", "label": "Import 3D Model…" }
        ]
      }
    ]
  },
  {
    "title": "Canvas",
    "items": [
      { "id": "image.canvasSize", "label": "Canvas Size…", "accelerator": "CmdOrCtrl+Alt+C" },
      { "id": "canvas.outputPanel", "label": "Canvas Output Controls" },
      { "id": "canvas.openOutput", "label": "Open Output Window" },
      { "id": "canvas.closeOutput", "label": "Close Output Window" },
      { "id": "canvas.toggleEditorPreview", "label": "Toggle Editor Canvas" },
      { "id": "canvas.toggleHandles", "label": "Toggle On-Canvas Handles" }
    ]
  },
  {
    "title": "Audio",
    "items": [
      { "id": "audio.controls", "label": "Audio Controls" },
      { "id": "audio.addFiles", "label": "Add Audio Files…" },
      { "id": "audio.addBaseVideo", "label": "Add Base Video Audio" },
      { "id": "audio.addSelectedVideo", "label": "Add Selected Layer Audio" },
      { "id": "audio.remove", "label": "Remove Audio" }
    ]
  },
  {
    "title": "Playback",
    "items": [
      { "id": "playback.toggle", "label": "Play / Pause" },
      { "id": "playback.stop", "label": "Stop" },
      { "id": "playback.previousFrame", "label": "Previous Frame" },
      { "id": "playback.nextFrame", "label": "Next Frame" },
      { "id": "playback.toggleLoop", "label": "Toggle Timeline Loop" }
    ]
  }
]
)json";
}

}  // namespace qv
