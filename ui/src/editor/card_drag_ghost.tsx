// The label that follows a library card while it is dragged.
import { useStore } from "@nanostores/preact";
import { $cardDrag } from "./card_drag";

export function CardDragGhost() {
  const drag = useStore($cardDrag);
  if (!drag) return null;
  return (
    <div class="card-drag-ghost" style={{ left: `${drag.x + 12}px`, top: `${drag.y + 12}px` }}>
      {drag.label}
    </div>
  );
}
