// Documents handed over by the system: the backend queues their paths and announces
// "quorvane:document-open"; the page drains the queue after every announcement and once right
// after it starts listening, one drain at a time, so nothing queued early is lost. `open` opens
// each one, in queue order.
import { createLogger, errorText, invoke, listen } from "./bridge";
import { raiseNotice } from "./notices";

const log = createLogger("quorvane::ui::document-open");

export type OpenDocument = (path: string) => void | Promise<void>;

export function listenForOpenedDocuments(open: OpenDocument): () => void {
  let chain: Promise<void> = Promise.resolve();
  const drain = () => {
    chain = chain.then(async () => {
      try {
        const paths = await invoke<string[]>("drain_pending_document_opens");
        for (const path of paths) await open(path);
      } catch (error) {
        log.warn("draining opened documents failed", { error: errorText(error) });
      }
    });
    return chain;
  };
  const unlisten = listen<{ pendingCount?: number }>("quorvane:document-open", (payload) => {
    log.info("document-open announced", { pendingCount: payload?.pendingCount ?? null });
    void drain();
  });
  // Files the backend would not queue are named, so a hand-over never fails without a word.
  const unlistenRefused = listen<{ names?: string[] }>("quorvane:document-open-refused", (payload) => {
    const names = (payload?.names ?? []).map((name) => `“${name}”`).join(", ");
    raiseNotice({
      severity: "error",
      title: "Unsupported quorvane document",
      detail: `${names} cannot be opened: the editor opens projects, pictures and videos.`,
      dedupeKey: "document-open-refused",
      target: "quorvane::ui::document-open",
    });
  });
  void drain();
  return () => {
    unlisten();
    unlistenRefused();
  };
}
