// The page-wide registry of running AI generations (layer id → request id and activity, one per
// layer; the panels show "Cancel" while their layer has one) and the failure notice every panel raises.
import { atom } from "nanostores";
import { errorText } from "../bridge";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { aiFailureMessage } from "../settings/ai_credits";

export interface Run {
  requestId: number;
  activity: string; // "Generating image…", shown in the panel while it runs
}

export const $generating = atom<Readonly<Record<string, Run>>>({});

function setRunning(layerId: string, run: Run | null): void {
  const { [layerId]: _gone, ...rest } = $generating.get();
  $generating.set(run === null ? rest : { ...rest, [layerId]: run });
}

export function cancelGeneration(layerId: string): void {
  const run = $generating.get()[layerId];
  if (run !== undefined) void services.generation.cancel(run.requestId);
}

const RESULT_IN_ACTIVITY = "Your AI result is ready in Settings → Generative AI → Activity.";
const CONTEXT_LOST = /^AI_CREDITS_(CONTEXT|ACCOUNT)_CHANGED/;

// One generation of a layer, registered with its activity until it ends however it ends. A job
// made for a project, account or layer that is no longer current keeps its result in the AI
// activity, and the user is told where to find it instead of being shown a failure.
export async function runGeneration(
  layerId: string,
  activity: string,
  target: string,
  task: (run: { requestId: number; jobMade: () => void }) => Promise<void>,
  failed: (failure: string) => void,
): Promise<void> {
  if ($generating.get()[layerId] !== undefined) return;
  const requestId = services.generation.newRequestId();
  setRunning(layerId, { requestId, activity });
  let made = false;
  try {
    await task({ requestId, jobMade: () => void (made = true) });
  } catch (e) {
    const failure = errorText(e);
    if (made && CONTEXT_LOST.test(failure)) raiseNotice({ severity: "info", title: RESULT_IN_ACTIVITY, target });
    else failed(failure);
  } finally {
    setRunning(layerId, null);
  }
}

const shortText = (t: string) => t.replace(/data:image\/[^;]+;base64,[A-Za-z0-9+/=]+/g, "[image data elided]").slice(0, 600);

export interface FailureScope {
  scope: string; // "ai-image-generate", …
  title: string; // the panel's own title for an unexpected failure
  target: string;
  fatal?: boolean; // outpaint raises its failures as fatal notices
}

export function reportGenerationFailure(failure: string, model: string | null, s: FailureScope): void {
  if (failure.startsWith("GENAI_CANCELLED:")) return;
  const managed = failure.startsWith("AI_CREDITS_");
  const detail = shortText(managed ? aiFailureMessage(failure) : failure);
  const title = managed ? "quorvane AI" : s.title;
  const kind = managed ? "managed" : "unknown";
  raiseNotice({
    severity: s.fatal ? "fatal" : "error",
    title,
    detail,
    remediation: managed ? undefined : "An unexpected error occurred. Please try again.",
    dedupeKey: `${s.fatal ? "" : "genai::"}${s.scope}::${kind}::${shortText(failure)}`,
    target: s.target,
    fields: { source: s.scope, genaiKind: kind, genaiMessage: detail, genaiTarget: s.target, genaiTitle: title, model },
  });
}
