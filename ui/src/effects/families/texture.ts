// The texture family's members as the page offers them.
import type { EffectDefinition } from "../catalog";

export const TEXTURE_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "texture.sixteen_bit_grid",
    type: "texture",
    label: "16-Bit Grid",
    defaults: () => ({
      effectType: "sixteen_bit_grid",
      bitGridColumns: 64,
      bitGridRows: 48,
      bitGridThickness: 0.08,
      bitGridQuantMode: "rgb565",
      bitGridLevels: 8,
      bitGridEdgeColor: "#101018",
      bitGridAntialias: true,
      bitGridRelief: 0.18,
      bitGridLightAngle: 135,
    }),
    controls: [
      { key: "bitGridColumns", label: "Columns", control: "slider", min: 1, max: 256, step: 1 },
      { key: "bitGridRows", label: "Rows", control: "slider", min: 1, max: 256, step: 1 },
      { key: "bitGridThickness", label: "Line thickness", control: "slider", min: 0, max: 0.45, step: 0.01 },
      {
        key: "bitGridQuantMode",
        label: "Colour depth",
        control: "select",
        options: [
          { value: "rgb565", label: "RGB565" },
          { value: "levels", label: "Levels" },
          { value: "none", label: "None" },
        ],
      },
      { key: "bitGridLevels", label: "Levels", control: "slider", min: 2, max: 64, step: 1 },
      { key: "bitGridRelief", label: "Relief", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "bitGridLightAngle", label: "Light angle", control: "slider", min: 0, max: 360, step: 1 },
    ],
  },
];
