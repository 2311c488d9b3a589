// Portal pairs: an input that keeps the picture at its place in the stack and an output that puts
// it back at its own, tied by one pair id and shown with one colour and letter.
import { edit, labelValue, placeAboveSelection, type Edit, type LayerState, type Mint } from "./layer_ops";
import { findItem, insertItem, updateItem, walkAll, type PortalItem } from "./tree";

export const PORTAL_COLORS: readonly { id: string; hex: string }[] = [
  { id: "sage", hex: "#7BA482" },
  { id: "slate", hex: "#6B8AA5" },
  { id: "amber", hex: "#DBAD6E" },
  { id: "lavender", hex: "#9B7FB8" },
  { id: "moss", hex: "#8A9664" },
  { id: "clay", hex: "#B77F63" },
  { id: "storm", hex: "#7D8E9E" },
  { id: "ochre", hex: "#C9A35E" },
  { id: "eucalyptus", hex: "#8FAE91" },
  { id: "terracotta", hex: "#C28A64" },
  { id: "olive", hex: "#A39A6B" },
  { id: "mauve", hex: "#A9848D" },
];

// An unknown colour is drawn as the first.
export const portalColor = (colorId: string) => (PORTAL_COLORS.find((c) => c.id === colorId) ?? PORTAL_COLORS[0]).hex;

// "A" to "Z" for the first 26 pairs, then the count itself.
export function portalLetter(count: number): string {
  return count < 26 ? String.fromCharCode(65 + count) : String(count + 1);
}

// The output becomes the selection.
export function addPortalPair(state: LayerState, mint: Mint): Edit | null {
  const place = placeAboveSelection(state);
  if (!place) return null;
  const pairs = new Set<string>();
  walkAll(state.items, (item) => {
    if (item.kind === "portal") pairs.add(item.pairId);
  });
  const pairId = mint("portal-pair");
  const colorId = PORTAL_COLORS[pairs.size % PORTAL_COLORS.length].id;
  const letter = portalLetter(pairs.size);
  const end = (role: "input" | "output"): PortalItem => ({
    kind: "portal",
    id: mint(`portal-${role}`),
    name: `Portal ${letter} ${role === "input" ? "Input" : "Output"}`,
    enabled: true,
    order: 0,
    role,
    pairId,
    colorId,
    ...(role === "output" ? { blendMode: "normal", opacity: 1 } : {}),
  });
  const input = end("input");
  const output = end("output");
  const { container, index } = place;
  const items = insertItem(insertItem(state.items, input, container, index), output, container, index + 1);
  return edit(state, items, "Added portal split", null, [output.id]);
}

export type PortalPatch = { name?: string; enabled?: boolean; blendMode?: string; opacity?: number };

// Merges a patch into one end; an input has no blend mode or opacity to set.
export function updatePortal(state: LayerState, id: string, patch: PortalPatch): Edit | null {
  const item = findItem(state.items, id);
  if (item?.kind !== "portal") return null;
  const clean: PortalPatch = { ...patch };
  if (item.role === "input") {
    delete clean.blendMode;
    delete clean.opacity;
  }
  if (item.locked && clean.enabled === false) delete clean.enabled;
  const keys = Object.keys(clean) as (keyof PortalPatch)[];
  if (keys.length === 0 || keys.every((key) => clean[key] === item[key])) return null;
  const items = updateItem(state.items, id, () => ({ ...item, ...clean }));
  const P = item.name || "Portal";
  if (clean.name !== undefined && clean.name !== item.name) return edit(state, items, `Renamed portal to "${clean.name}"`, `rename::${id}`);
  if (clean.enabled !== undefined && clean.enabled !== item.enabled) return edit(state, items, `${clean.enabled ? "Enabled" : "Disabled"} ${P}`);
  if (clean.blendMode !== undefined && clean.blendMode !== item.blendMode) return edit(state, items, `Set ${P} blend mode to ${clean.blendMode}`);
  if (clean.opacity !== undefined && clean.opacity !== item.opacity)
    return edit(state, items, `Changed ${P} opacity to ${labelValue(clean.opacity)}`, `param::${id}::opacity`);
  return edit(state, items, `Updated ${P}`);
}
