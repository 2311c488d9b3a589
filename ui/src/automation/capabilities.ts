// What an agent can do here: the server's own tool list (taken from its manifest when the page
// is built), the document's parts and where to discover more.
import tools from "virtual:tool-manifest";

export function creativeCapabilities() {
  return {
    methods: tools.map((t) => ({ ...t })),
    document: {
      items: "Complete editable stack: every effect parameter, brushes, paths, masks, groups/macros, portals, scenes and all scene nodes",
      animation: "Complete tracks, keyframes (including custom Bezier), preset instances and timeline metadata",
      controlBindings: "Global MIDI/OSC parameter and transport mappings",
      name: "Composition name",
    },
    discovery: {
      effects: "get_effect_catalog / get_effect_details",
      parameters: "get_parameter_details",
      animation: "get_driver_catalog",
      devices: "list_creative_devices",
      document: "get_creative_document",
    },
    excluded: ["accounts", "subscriptions", "credentials", "privacy settings", "MCP grants"],
  };
}
