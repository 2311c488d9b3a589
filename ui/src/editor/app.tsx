// The editor frame: title strip, layers, canvas, properties and timeline; the start screen while
// nothing is open; the one dialog or overlay on top.
import { useStore } from "@nanostores/preact";
import { useEffect } from "preact/hooks";
import { startAutomation } from "../automation/page_automation";
import { services } from "../services";
import { $dropHint } from "../dropped_files";
import { $document } from "../stores/document";
import { CanvasArea } from "./canvas_area";
import { ConsentGate } from "./consent_gate";
import { Dialogs } from "./dialogs";
import { ErrorBanner } from "./error_banner";
import { Notifications } from "./notifications";
import { LayersPanel, PropertiesPanel } from "./panels";
import { PresetsPanel } from "./presets_panel";
import { AssetsPanel } from "./assets_panel";
import { StockPanel } from "./stock_panel";
import { StartScreen } from "./start_screen";
import { Timeline } from "./timeline";
import { TitleBar } from "./title_bar";
import { TourOverlay } from "./tour_overlay";
import { UpdateBanner } from "./update_banner";

export function App() {
  const document = useStore($document);
  const dirty = useStore(services.editor.$dirty);
  const dropHint = useStore($dropHint);
  const sidePanel = useStore(services.$sidePanel);
  useEffect(() => {
    void services.updates.readVersion();
    services.updates.scheduleLaunchCheck(services.settings.$settings.get().autoCheckUpdates);
  }, []);
  useEffect(() => startAutomation(), []);
  return (
    <div class="editor" data-testid="editor">
      <TitleBar documentName={`${document.name}${dirty ? " •" : ""}`} />
      <LayersPanel document={document} />
      {sidePanel === "presets" && <PresetsPanel store={services.presets} close={() => services.$sidePanel.set(null)} />}
      {sidePanel === "assets" && <AssetsPanel store={services.userAssets} close={() => services.$sidePanel.set(null)} />}
      {sidePanel === "stock" && <StockPanel media={services.stockMedia} models={services.stockModels} close={() => services.$sidePanel.set(null)} />}
      {document.source === null ? <StartScreen /> : <CanvasArea canvas={document.canvas} />}
      <PropertiesPanel document={document} />
      <Timeline />
      <UpdateBanner />
      <div class="notice-corner">
        <ErrorBanner />
        <Notifications />
      </div>
      {dropHint && (
        <div class="drop-overlay" data-testid="drop-overlay" role="status">
          {dropHint}
        </div>
      )}
      <Dialogs />
      <TourOverlay />
      <ConsentGate />
    </div>
  );
}
