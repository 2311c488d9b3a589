// The editor frame: title strip, layers, canvas, properties and timeline; the start screen while
// nothing is open; the one dialog or overlay on top.
import { useStore } from "@nanostores/preact";
import { useEffect } from "preact/hooks";
import { services } from "../services";
import { $documentCanvas, $documentName, $documentOpen } from "../stores/document";
import { CanvasArea } from "./canvas_area";
import { ConsentGate } from "./consent_gate";
import { Dialogs } from "./dialogs";
import { ErrorBanner } from "./error_banner";
import { Notifications } from "./notifications";
import { LayersPanel, PropertiesPanel } from "./panels";
import { StartScreen } from "./start_screen";
import { Timeline } from "./timeline";
import { TitleBar } from "./title_bar";
import { TourOverlay } from "./tour_overlay";
import { UpdateBanner } from "./update_banner";

// The frame reads only the document's name, canvas and whether one is open; the panels read the
// rest themselves, so an edit renders only what shows it.
export function App() {
  const name = useStore($documentName);
  const canvas = useStore($documentCanvas);
  const open = useStore($documentOpen);
  const dirty = useStore(services.editor.$dirty);
  useEffect(() => {
    void services.updates.readVersion();
    services.updates.scheduleLaunchCheck(services.settings.$settings.get().autoCheckUpdates);
  }, []);
  return (
    <div class="editor" data-testid="editor">
      <TitleBar documentName={`${name}${dirty ? " •" : ""}`} />
      <LayersPanel />
      {open ? <CanvasArea canvas={canvas} /> : <StartScreen />}
      <PropertiesPanel />
      <Timeline />
      <UpdateBanner />
      <div class="notice-corner">
        <ErrorBanner />
        <Notifications />
      </div>
      <Dialogs />
      <TourOverlay />
      <ConsentGate />
    </div>
  );
}
