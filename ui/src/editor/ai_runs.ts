// The page-wide registry of running AI generations (layer id → request id, one per layer; the
// panels show "Cancel" while their layer has one) and the failure notice every panel raises.
import { atom } from "nanostores";
import { raiseNotice } from "../notices";
import { services } from "../services";
import { aiFailureMessage } from "../settings/ai_credits";

export const $generating = atom<Readonly<Record<string, number>>>({});

export function setRunning(layerId: string, requestId: number | null): void {
  const { [layerId]: _gone, ...rest } = $generating.get();
  $generating.set(requestId === null ? rest : { ...rest, [layerId]: requestId });
}

export function cancelGeneration(layerId: string): void {
  const id = $generating.get()[layerId];
  if (id !== undefined) void services.generation.cancel(id);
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
