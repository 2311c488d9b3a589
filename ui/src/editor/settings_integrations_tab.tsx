// The AI control section: the switch, the server's status, pairing a local AI client, the paired
// clients and the page's recent automation calls. Every action goes to the backend; a failure is
// an error notice.
import { useStore } from "@nanostores/preact";
import { useEffect, useState } from "preact/hooks";
import { automationRequests } from "../automation/page_automation";
import { createLogger, errorText, invoke } from "../bridge";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { logDialogControls } from "./screen_log";

interface Client {
  clientId: string;
  name: string;
  edit: boolean;
  readRoots: string[];
  writeRoots: string[];
}

interface Status {
  enabled: boolean;
  clients: Client[];
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

function readStatus(v: unknown): Status {
  const s = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  const list = (x: unknown) => (Array.isArray(x) ? x.filter((e): e is Record<string, unknown> => typeof e === "object" && e !== null) : []);
  return {
    enabled: s.enabled === true,
    clients: list(s.clients).map((c) => ({ clientId: String(c.clientId ?? c.id ?? ""), name: String(c.name ?? ""), edit: c.edit === true, readRoots: strings(c.readRoots), writeRoots: strings(c.writeRoots) })),
  };
}

const words = (method: string) => method.replace(/_/g, " ");
const log = createLogger("quorvane::ui::automation");

function fail(error: unknown) {
  raiseNotice({ severity: "error", title: errorText(error), dedupeKey: `ai-control:${errorText(error)}`, target: "quorvane::ui::automation" });
}

async function pickFolders(title: string): Promise<string[] | null> {
  const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { title, directory: true, multiple: true });
  return chosen === null ? null : strings(Array.isArray(chosen) ? chosen : [chosen]);
}

export function IntegrationsTab() {
  const enabled = useStore(services.settings.$settings).aiToolControlEnabled;
  const activity = useStore(automationRequests.$activity);
  const [status, setStatus] = useState<Status | null>(null);
  const [name, setName] = useState("");
  const [edit, setEdit] = useState(false);
  const [readRoots, setReadRoots] = useState<string[]>([]);
  const [writeRoots, setWriteRoots] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const reload = () =>
    invoke("get_automation_control_status").then(
      (v) => setStatus(readStatus(v)),
      (error) => fail(error),
    );
  // The rows move as clients and messages come and go: tests click them where they now are.
  const clientCount = status?.clients.length ?? 0;
  useEffect(() => logDialogControls("settings-dialog"), [clientCount, message, edit]);
  useEffect(() => {
    void reload();
    const timer = setInterval(() => void reload(), 2000);
    return () => clearInterval(timer);
  }, []);

  const act = async (action: () => Promise<string | null | void>) => {
    setMessage(null);
    setRunning(true);
    try {
      setMessage((await action()) ?? null);
    } catch (error) {
      fail(error);
    } finally {
      setRunning(false);
      void reload();
    }
  };
  // WebKit lets a page write the clipboard only within the click itself: the item is handed over
  // at once and its text follows when the backend answers.
  const copy = (value: Promise<unknown>): Promise<void> => {
    const text = value.then((v) => JSON.stringify(v, null, 2));
    if (typeof ClipboardItem === "undefined") return text.then((t) => navigator.clipboard.writeText(t));
    return navigator.clipboard.write([new ClipboardItem({ "text/plain": text.then((t) => new Blob([t], { type: "text/plain" })) })]);
  };
  const copied = async (what: string, value: Promise<unknown>) => {
    await Promise.all([value, copy(value)]);
    log.info("client setup copied", { what });
  };

  return (
    <div data-testid="settings-integrations">
      <label class="settings-row">
        <span>AI control (MCP)</span>
        <input
          type="checkbox"
          data-setting="aiToolControlEnabled"
          checked={enabled}
          onChange={(e) => {
            // The page's control follows the setting (and tells the server).
            services.settings.set("aiToolControlEnabled", (e.currentTarget as HTMLInputElement).checked);
          }}
        />
      </label>
      <p data-testid="ai-control-status">{status?.enabled ? "Ready for local AI clients" : "Off"}</p>
      <p class="settings-note">
        Connections stay on this computer. An AI client may send project information and previews to its provider. Turning AI control off stops connected clients and their running work.
      </p>
      <label class="settings-row">
        <span>Client name</span>
        <input type="text" aria-label="Client name" maxLength={80} value={name} onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)} />
      </label>
      <label class="settings-row">
        <span>Allow editing</span>
        <input type="checkbox" aria-label="Allow editing" checked={edit} onChange={(e) => setEdit((e.currentTarget as HTMLInputElement).checked)} />
      </label>
      <div class="settings-row">
        <button type="button" onClick={() => void pickFolders("Allow reading from folders").then((f) => f && setReadRoots(f), fail)}>
          Read folders ({readRoots.length})
        </button>
        <button type="button" disabled={!edit} onClick={() => void pickFolders("Allow saving in folders").then((f) => f && setWriteRoots(f), fail)}>
          Save folders ({writeRoots.length})
        </button>
      </div>
      {readRoots.length > 0 && <p>Read: {readRoots.join(", ")}</p>}
      {edit && writeRoots.length > 0 && <p>Save: {writeRoots.join(", ")}</p>}
      <button
        type="button"
        disabled={name.trim() === "" || running}
        onClick={() =>
          void act(async () => {
            const paired = invoke<{ config: unknown }>("pair_mcp_client", { name: name.trim(), edit, readRoots, writeRoots: edit ? writeRoots : [] });
            await copied("new client", paired.then((p) => p.config));
            setName("");
            return "Client created. Paste the copied configuration into your AI client's MCP settings.";
          })
        }
      >
        Add client and copy setup
      </button>
      {message && <p role="status">{message}</p>}
      {status?.clients.map((c) => (
        <div class="settings-row" key={c.clientId}>
          <span>
            {c.name} · {c.edit ? "Edit" : "Inspect"}
          </span>
          <button
            type="button"
            onClick={() =>
              void act(async () => {
                await copied("client", invoke("get_mcp_client_config", { clientId: c.clientId }));
                return "Setup copied";
              })
            }
          >
            Copy setup
          </button>
          <button type="button" onClick={() => void act(async () => void (await invoke("revoke_mcp_client", { clientId: c.clientId })))}>
            Revoke
          </button>
          <small>{[...c.readRoots.map((r) => `Read: ${r}`), ...c.writeRoots.map((w) => `Save: ${w}`)].join(" · ")}</small>
        </div>
      ))}
      {activity.active && <p>Running: {words(activity.active)}</p>}
      {activity.recent.slice(0, 4).map((r, i) => (
        <p key={i}>
          {new Date(r.at).toLocaleTimeString()} · {words(r.method)} · {r.ok ? "Done" : "Failed"}
        </p>
      ))}
    </div>
  );
}
