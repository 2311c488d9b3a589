// A controller gesture is one undo step: moves share a key until `gapMs` passes without one.
export function controllerGestures(gapMs = 300): (now: number) => string {
  let gesture = 0;
  let last = -Infinity;
  return (now) => {
    if (now - last > gapMs) gesture += 1;
    last = now;
    return `controller::${gesture}`;
  };
}
