// Run before every test file: a booted page starts repeating timers (the activity sampler reads
// the document every 5 s) that nothing stops, so they are stopped after each case; one firing
// once the file's test environment is gone fails the whole run.
import { afterEach } from "vitest";

const started = new Set<ReturnType<typeof setInterval>>();
const realSetInterval = globalThis.setInterval;
const realClearInterval = globalThis.clearInterval;
globalThis.setInterval = ((...args: Parameters<typeof setInterval>) => {
  const id = realSetInterval(...args);
  started.add(id);
  return id;
}) as typeof setInterval;
globalThis.clearInterval = ((id?: ReturnType<typeof setInterval>) => {
  if (id !== undefined) started.delete(id);
  realClearInterval(id);
}) as typeof clearInterval;

afterEach(() => {
  for (const id of started) realClearInterval(id);
  started.clear();
});
