// Builders for the controls that family declarations write most often.
import type { ParameterControl } from "./catalog";

export const slider = (
  key: string,
  label: string,
  min: number,
  max: number,
  step = 0.01,
  visibleWhen?: ParameterControl["visibleWhen"],
): ParameterControl => ({
  key,
  label,
  control: "slider",
  min,
  max,
  step,
  ...(visibleWhen ? { visibleWhen } : {}),
});
