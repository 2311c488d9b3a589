// The editor frame: title strip, layers, canvas, properties and timeline.
import { useStore } from "@nanostores/preact";
import { $document } from "../stores/document";
import { CanvasArea } from "./canvas_area";
import { ErrorBanner } from "./error_banner";
import { LayersPanel, PropertiesPanel } from "./panels";
import { Timeline } from "./timeline";
import { TitleBar } from "./title_bar";

export function App() {
  const document = useStore($document);
  return (
    <div class="editor" data-testid="editor">
      <TitleBar documentName={document.name} />
      <LayersPanel document={document} />
      <CanvasArea canvas={document.canvas} />
      <PropertiesPanel document={document} />
      <Timeline />
      <ErrorBanner />
    </div>
  );
}
