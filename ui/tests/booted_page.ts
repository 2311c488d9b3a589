// The booted page over the fake backend with a 64×48 picture open, the legal terms accepted
// before so the consent gate holds nothing. Each test boots fresh modules; the console is quiet.
import { vi } from "vitest";
import { installFakeBackend, settle } from "./fake_backend";

export function freshPage(): void {
  vi.resetModules();
  installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  document.body.innerHTML = '<div id="root"></div>';
}

export async function bootWithPicture() {
  window.__QV_OS__ = { type: "linux" };
  const { CONSENT_VERSION } = await import("../src/settings/consent");
  localStorage.setItem("quorvane-settings", JSON.stringify({ legalConsentAcceptedVersion: CONSENT_VERSION }));
  const { boot } = await import("../src/boot");
  await boot(document.getElementById("root")!);
  const { services } = await import("../src/services");
  const { documentFromImage } = await import("../src/stores/document");
  services.editor.reset(documentFromImage("/p.png", 64, 48));
  await settle();
  const actions = await import("../src/document_actions");
  return { services, actions };
}
