// The editor page in a plain browser: every backend command answers null, the legal notice is
// taken as accepted, and `window.qvPage` lets the test open a picture and add an effect.
import "../../src/styles/editor.css";
import { boot } from "../../src/boot";
import { effectsMenuTree } from "../../src/commands/native_menu";
import * as ops from "../../src/document/layer_ops";
import { newId } from "../../src/document/tree";
import { EFFECTS, findEffect } from "../../src/effects/catalog";
import { pickerEntries } from "../../src/effects/effect_search";
import { services } from "../../src/services";
import { CONSENT_VERSION } from "../../src/settings/consent";
import { documentFromImage } from "../../src/stores/document";
import { allEndpoints, CATALOGUE } from "../../src/effects/taxonomy";

const realFetch = window.fetch.bind(window);
window.fetch = (input: RequestInfo | URL, init?: RequestInit) =>
  String(input).startsWith("ipc://")
    ? Promise.resolve(new Response("null", { status: 200, headers: { "Content-Type": "application/json" } }))
    : realFetch(input, init);

const settle = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));

const page = {
  // Every endpoint the effect picker offers in this mode, read from the catalogue.
  endpoints: (animation: boolean) => pickerEntries(animation).map((e) => e.endpoint.id),
  // Every panel the page has: each catalogue endpoint with a page entry, rendered yet or not, and
  // the entries kept only for the documents that hold them.
  panels: () => [
    ...new Set([...allEndpoints().map((e) => e.id).filter((id) => findEffect(id) !== undefined), ...EFFECTS.map((e) => e.id)]),
  ],
  async openPicture(width: number, height: number) {
    services.editor.reset(documentFromImage("/picture.png", width, height));
    await settle();
  },
  // The picture with one layer of the page entry at its defaults, selected.
  async showEffect(id: string) {
    const effect = findEffect(id)!;
    const doc = { ...services.editor.document, items: [], selectedEffectIds: [], selectedEffectId: null };
    services.editor.reset(doc);
    services.editor.dispatch(ops.addEffect(doc, { type: effect.type, label: effect.label, parameters: effect.defaults() }, newId(effect.type)));
    await settle();
  },
  // The Effects menu's name of each endpoint.
  menuLabels: (animation: boolean) =>
    Object.fromEntries(effectsMenuTree(CATALOGUE, animation).leaves.map((leaf) => [leaf.endpointId, leaf.menuPath[leaf.menuPath.length - 1]])),
  layers: () => services.editor.document.items.map((item) => (item.kind === "effect" ? item.type : item.kind)),
  async setViewMode(mode: "solo" | "upTo") {
    services.viewMode.toggle(mode, services.editor.document.selectedEffectId);
    await settle();
  },
  async setPreviewMode(mode: "still" | "animation") {
    services.timeline.$previewMode.set(mode);
    await settle();
  },
};
declare global {
  interface Window {
    qvPage: typeof page;
  }
}
window.qvPage = page;

const root = document.getElementById("root")!;
void boot(root).then(() => {
  services.settings.$settings.set({ ...services.settings.$settings.get(), legalConsentAcceptedVersion: CONSENT_VERSION });
});
