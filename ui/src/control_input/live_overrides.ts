// The values input regions hold in Live mode, laid over the timeline's sample where the page
// renders Live frames itself and streamed into a run of the native pump; null while none has
// taken over.
import { atom } from "nanostores";
import type { TrackValues } from "../animation/sampling";

export const $inputOverrides = atom<TrackValues | null>(null);
