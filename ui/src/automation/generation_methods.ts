// The automation methods of AI generation: the model catalogue with the smart-mask models, and a
// generation through the page's own flow (quote, credit cap, job, import). An agent never stands
// in for the user's AI consent: without it the call is refused and no review is opened for it.
import { errorText, type Json } from "../bridge";
import { ACCESS_TEXT, readConsentStatus } from "../settings/ai_consent";
import type { CreditsStore } from "../settings/ai_credits";
import type { GenerationFlow, GenerationInput } from "../settings/ai_generation";
import { objectArgument, optionalText } from "./arguments";
import { whileRecorded } from "./generation_records";
import type { MethodHost } from "./methods";
import type { Params, RequestContext } from "./requests";

type Method = (host: MethodHost, params: Params, context: RequestContext) => Promise<unknown>;

export interface AiHost {
  credits: CreditsStore;
  flow: GenerationFlow;
}

export const CONSENT_MISSING_TEXT = "AI_CONSENT_REQUIRED: Review the AI terms for this account and confirm your eligibility in quorvane before an agent generates";

async function creativeModels(host: MethodHost): Promise<unknown> {
  const { credits } = host.ai;
  const signedIn = credits.account() !== null;
  const catalog = signedIn ? await credits.loadCatalog() : null;
  const error = signedIn ? (catalog ? null : credits.$state.get().catalogError) : "AI_CREDITS_AUTH_REQUIRED";
  const [matte, points] = await Promise.all([host.invoke("smart_mask_status", {}), host.invoke("smart_mask_sam_status", {})]);
  return { ai: { signedIn, catalog: catalog as unknown as Json, error }, masks: [matte, points] };
}

// The consent the user gave, read fresh; a missing one refuses rather than opening the review.
async function requireConsent(credits: CreditsStore, accountId: string): Promise<void> {
  let accepted: boolean;
  try {
    const status = readConsentStatus(await credits.request("GET", "/v1/ai/consent", accountId), accountId);
    accepted = status.accepted && status.adultAttested;
  } catch {
    throw ACCESS_TEXT;
  }
  if (!accepted) throw CONSENT_MISSING_TEXT;
}

function generationInput(params: Params): GenerationInput {
  const input = objectArgument(params, "input");
  if (typeof input.operation !== "string" || typeof input.modelId !== "string") throw "input needs an operation and a modelId";
  return input as GenerationInput;
}

async function generateCreativeAsset(host: MethodHost, params: Params, context: RequestContext): Promise<unknown> {
  const input = generationInput(params);
  const cap = params.maxCredits;
  if (typeof cap !== "number" || !Number.isInteger(cap) || cap < 1 || cap > 1_000_000) throw "maxCredits must be an integer from 1 to 1000000";
  const { credits, flow } = host.ai;
  const accountId = credits.account();
  if (accountId === null) throw "AI_CREDITS_AUTH_REQUIRED";
  await requireConsent(credits, accountId);
  await host.begin(context);
  const source = host.editor.document.source;
  const requestId = flow.newRequestId();
  const sourceImageB64 = optionalText(params, "imageB64");
  const contextChanged = () => host.editor.document.source !== source || credits.account() !== accountId;
  const record = { id: requestId, kind: "ai" as const, clientId: context.clientId, cancel: () => flow.cancel(requestId) };
  try {
    return await whileRecorded(context.requestId, record, () => flow.run({ input, requestId, creditCap: cap, contextChanged, ...(sourceImageB64 ? { sourceImageB64 } : {}) }));
  } catch (error) {
    throw errorText(error);
  }
}

export const GENERATION_METHODS: Readonly<Record<string, Method>> = {
  get_creative_models: creativeModels,
  generate_creative_asset: generateCreativeAsset,
};
