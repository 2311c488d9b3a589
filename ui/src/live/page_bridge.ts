// The Live client's bridge to the backend in the page: the real commands, events and clocks.
import { invoke, listen } from "../bridge";
import type { PumpBridge } from "./pump_client";

export const pageBridge: PumpBridge = {
  invoke: (command, args) => invoke(command, args ?? {}),
  listen: (event, handler) => listen(event, (payload) => handler(payload as never)),
  now: () => performance.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms))),
};
