// The glitch category's own effect types (not members of an umbrella family) as the page offers them.
import type { Json } from "../../bridge";
import type { EffectDefinition, ParameterControl } from "../catalog";

// Band i of n on a ramp from a to b; a single band takes the midpoint.
function ramp(n: number, a: number, b: number): number[] {
  return Array.from({ length: n }, (_, i) => (n === 1 ? (a + b) / 2 : a + (i / (n - 1)) * (b - a)));
}


const SONIFICATION_PROCESSES = [
  { value: "echo", label: "Echo" },
  { value: "bass", label: "Bass Boost" },
  { value: "treble", label: "Treble Boost" },
  { value: "phaser", label: "Phaser" },
  { value: "flanger", label: "Flanger" },
  { value: "chorus", label: "Chorus" },
  { value: "vibrato", label: "Vibrato" },
  { value: "tremolo", label: "Tremolo" },
  { value: "distortion", label: "Distortion" },
  { value: "acrusher", label: "Bit Crusher" },
  { value: "time_stretch", label: "Time Stretch" },
  { value: "compressor", label: "Compressor" },
  { value: "highpass", label: "High-pass Filter" },
  { value: "lowpass", label: "Low-pass Filter" },
] as const;

// The values a process starts from, each length and rate with its unit.
const PROCESS_DEFAULTS: { [process: string]: { [key: string]: Json } } = {
  echo: { inGain: 0.8, outGain: 0.9, delay: 6, delayUnit: "%", decay: 0.3 },
  bass: { gain: 5 },
  treble: { gain: 5 },
  phaser: { inGain: 0.8, outGain: 0.7, delay: 1.5, delayUnit: "%", decay: 0.4 },
  flanger: { delay: 0, delayUnit: "px", depth: 3, depthUnit: "%", regen: 0.5, width: 71, speed: 20, speedUnit: "%", shape: "sine" },
  chorus: { inGain: 0.7, outGain: 0.9, delay: 8, delayUnit: "%", decay: 0.4, speed: 20, speedUnit: "%", depth: 3, depthUnit: "%" },
  vibrato: { freq: 20, freqUnit: "%", depth: 1, depthUnit: "%" },
  tremolo: { freq: 20, freqUnit: "%", depth: 0.5 },
  distortion: { levelIn: 1, levelOut: 1, amount: 0.5 },
  acrusher: { levelIn: 1, levelOut: 1, bits: 8 },
  time_stretch: { tempo: 0.5 },
  compressor: { attack: 0.2, decay: 0.8, softKnee: 0.01, threshold: -20, ratio: 20, makeup: 8 },
  highpass: { frequency: 1, frequencyUnit: "%" },
  lowpass: { frequency: 0.1, frequencyUnit: "%" },
};

// A new process keeps how the picture is scanned and replaces the old process's values by its
// own: a value one process reads means something else to another (a compressor's decay is a
// release time).
function chooseProcess(parameters: { [key: string]: Json }, process: Json): { [key: string]: Json } {
  const kept: { [key: string]: Json } = { ignoreAlpha: parameters.ignoreAlpha ?? true };
  for (const key of ["scanDirection", "phase", "processingMode"]) if (parameters[key] !== undefined) kept[key] = parameters[key];
  return { effectType: process, ...kept, ...(typeof process === "string" ? PROCESS_DEFAULTS[process] : undefined) };
}

type Slider = ParameterControl & { control: "slider" };

// One control per process that reads the key, each shown only while that process is chosen.
function forProcesses(processes: readonly string[], control: Omit<Slider, "visibleWhen">): Slider[] {
  return processes.map((effectType) => ({ ...control, visibleWhen: { effectType } }));
}

const TIME_UNIT = { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 500, step: 1 } } as const;
const LENGTH_UNIT = { basis: "min", defaultUnit: "%", pxRange: { min: 0, max: 500, step: 1 } } as const;
const RATE_UNIT = { basis: "min", defaultUnit: "%", pxRange: { min: 1, max: 500, step: 1 } } as const;

export const GLITCH_EFFECTS: readonly EffectDefinition[] = [
  {
    id: "slit_scan",
    type: "slit_scan",
    label: "Slit-Scan",
    defaults: () => ({
      axis: "linear",
      angle: 0,
      controlSource: "luma_gradient",
      amount: 10,
      amountUnit: "%",
      phase: 0,
      noiseScale: 5,
      noiseSeed: 0,
      boundary: "clamp",
      bilinear: true,
    }),
    controls: [
      {
        key: "axis",
        label: "Axis",
        control: "select",
        options: [
          { value: "linear", label: "Linear" },
          { value: "radial", label: "Radial" },
        ],
      },
      { key: "angle", label: "Angle", control: "slider", min: 0, max: 360, step: 1, visibleWhen: { axis: "linear" } },
      {
        key: "controlSource",
        label: "Control",
        control: "select",
        options: [
          { value: "luma_gradient", label: "Luminance" },
          { value: "perlin", label: "Perlin Noise" },
          { value: "radial", label: "Radial" },
        ],
      },
      { key: "amount", label: "Amount", control: "slider", min: 0, max: 50, step: 0.1, unit: TIME_UNIT },
      { key: "phase", label: "Phase", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "noiseScale", label: "Noise Scale", control: "slider", min: 0.1, max: 100, step: 0.1, visibleWhen: { controlSource: "perlin" } },
      { key: "noiseSeed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1, visibleWhen: { controlSource: "perlin" } },
      {
        key: "boundary",
        label: "Edges",
        control: "select",
        options: [
          { value: "clamp", label: "Clamp" },
          { value: "wrap", label: "Wrap" },
          { value: "mirror", label: "Mirror" },
        ],
      },
      { key: "bilinear", label: "Smooth Sampling", control: "switch" },
    ],
  },
  {
    // The quad's corners, handles, base edge and twist are edited on the canvas.
    id: "pixel_stretch",
    type: "pixel_stretch",
    label: "Pixel Stretch",
    defaults: () => ({
      corners: [
        { x: 0.35, y: 0.25 },
        { x: 0.65, y: 0.25 },
        { x: 0.65, y: 0.75 },
        { x: 0.35, y: 0.75 },
      ],
      baseEdge: 2,
      extent: 1,
      sampleOffset: 0,
      sampleOffsetUnit: "%",
      feather: 0,
      featherUnit: "%",
      // No start or end feather: each end takes the side feather until it is given its own.
      band: 0,
      bandUnit: "%",
      bandTaps: 1,
      bilinear: true,
      twistStops: [],
      twistInterp: "linear",
    }),
    controls: [
      { key: "extent", label: "Extent", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "sampleOffset", label: "Sample Offset", control: "slider", min: -20, max: 20, step: 0.1, unit: { ...LENGTH_UNIT, pxRange: { min: -500, max: 500, step: 1 } } },
      { key: "feather", label: "Side Feather", control: "slider", min: 0, max: 20, step: 0.1, unit: LENGTH_UNIT },
      { key: "startFeather", label: "Start Feather", control: "slider", min: 0, max: 20, step: 0.1, unit: LENGTH_UNIT },
      { key: "endFeather", label: "End Feather", control: "slider", min: 0, max: 20, step: 0.1, unit: LENGTH_UNIT },
      { key: "band", label: "Band", control: "slider", min: 0, max: 10, step: 0.05, unit: LENGTH_UNIT },
      { key: "bandTaps", label: "Band Samples", control: "slider", min: 0, max: 8, step: 1 },
      {
        key: "twistInterp",
        label: "Twist",
        control: "select",
        options: [
          { value: "linear", label: "Linear" },
          { value: "smooth", label: "Smooth" },
        ],
      },
      { key: "bilinear", label: "Smooth Sampling", control: "switch" },
    ],
  },
  {
    id: "fft_eq",
    type: "fft_eq",
    label: "FFT EQ",
    defaults: () => ({
      preset: "vintage",
      bandCount: 10,
      bandGains: ramp(10, 1.4, 0.6),
      gain: 1,
      phaseScramble: 0,
      phaseLowBand: 1,
      phaseHighBand: 10,
      phaseSeed: 0,
      windowFalloff: 0.05,
      useLogSpacing: true,
    }),
    controls: [
      {
        key: "preset",
        label: "Preset",
        control: "select",
        options: [
          { value: "flat", label: "Flat" },
          { value: "bright_sharp", label: "Bright + Sharp" },
          { value: "soft_smooth", label: "Soft + Smooth" },
          { value: "wireframe", label: "Wireframe" },
          { value: "phase_mosh", label: "Phase Mosh" },
          { value: "vintage", label: "Vintage Tilt" },
          { value: "custom", label: "Custom" },
        ],
      },
      { key: "bandCount", label: "Bands", control: "slider", min: 1, max: 24, step: 1 },
      { key: "gain", label: "Gain", control: "slider", min: 0, max: 4, step: 0.01 },
      { key: "windowFalloff", label: "Band falloff", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "useLogSpacing", label: "Logarithmic bands", control: "switch" },
      { key: "phaseScramble", label: "Phase scramble", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { preset: "custom" } },
      { key: "phaseLowBand", label: "Scramble from band", control: "slider", min: 1, max: 24, step: 1, visibleWhen: { preset: "custom" } },
      { key: "phaseHighBand", label: "Scramble to band", control: "slider", min: 1, max: 24, step: 1, visibleWhen: { preset: "custom" } },
      { key: "phaseSeed", label: "Seed", control: "slider", min: 0, max: 9999, step: 1 },
    ],
  },
  {
    id: "frequency_modulation",
    type: "modulation",
    label: "Frequency Modulation",
    defaults: () => ({
      lineCount: 2.4,
      lineDensity: 0.3,
      warpStrength: 0.9,
      phase: 0,
      phaseScale: 1,
      lineAngle: 70,
      scanDirection: 70,
      lineSharpness: 6,
      carrierShape: "pixels",
      broadcastMode: "linear",
      centerX: 0.5,
      centerY: 0.5,
      pixelsPerLine: 112,
      pixelSize: 0.5,
      pixelSizeUnit: "%",
      lumaFloor: 0.02,
      maskToAlpha: false,
      colorMode: "gradientPalette",
      palette: "risoInkTealPinkYellow",
      colorSource: "luma",
      colorPhase: 0,
      colorScale: 1,
      colorContrast: 0.8,
      rgbChromaOffset: 0,
    }),
    controls: [
      {
        key: "carrierShape",
        label: "Carrier",
        control: "select",
        options: [
          { value: "lines", label: "Lines" },
          { value: "pixels", label: "Pixels" },
          { value: "segments", label: "Segments" },
        ],
      },
      {
        key: "broadcastMode",
        label: "Broadcast",
        control: "select",
        options: [
          { value: "linear", label: "Linear" },
          { value: "radial", label: "Radial" },
        ],
      },
      { key: "centerX", label: "Center X", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { broadcastMode: "radial" } },
      { key: "centerY", label: "Center Y", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { broadcastMode: "radial" } },
      { key: "lineCount", label: "Line count", control: "slider", min: 0.05, max: 24, step: 0.05 },
      { key: "lineDensity", label: "Line density", control: "slider", min: -2, max: 2, step: 0.01 },
      { key: "warpStrength", label: "Warp", control: "slider", min: 0, max: 5, step: 0.01 },
      { key: "lineSharpness", label: "Sharpness", control: "slider", min: 1, max: 220, step: 1 },
      { key: "lineAngle", label: "Line angle", control: "slider", min: -180, max: 180, step: 1 },
      { key: "scanDirection", label: "Scan direction", control: "slider", min: -180, max: 180, step: 1 },
      { key: "phase", label: "Phase", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "pixelsPerLine", label: "Pixels per line", control: "slider", min: 1, max: 512, step: 1 },
      {
        key: "pixelSize",
        label: "Pixel size",
        control: "slider",
        min: 0.1,
        max: 10,
        step: 0.1,
        unit: { basis: "min", defaultUnit: "%", pxRange: { min: 1, max: 128, step: 1 } },
      },
      { key: "lumaFloor", label: "Luma floor", control: "slider", min: 0, max: 1, step: 0.01 },
      { key: "rgbChromaOffset", label: "RGB offset", control: "slider", min: 0, max: 64, step: 0.5 },
      {
        key: "colorMode",
        label: "Colour",
        control: "select",
        options: [
          { value: "duotone", label: "Duotone" },
          { value: "gradientPalette", label: "Gradient palette" },
        ],
      },
      {
        key: "colorSource",
        label: "Colour from",
        control: "select",
        options: [
          { value: "luma", label: "Luma" },
          { value: "lineMask", label: "Line mask" },
          { value: "scan", label: "Scan position" },
          { value: "carrier", label: "Carrier phase" },
        ],
        visibleWhen: { colorMode: "gradientPalette" },
      },
      { key: "colorPhase", label: "Colour phase", control: "slider", min: 0, max: 1, step: 0.01, visibleWhen: { colorMode: "gradientPalette" } },
      { key: "colorScale", label: "Colour scale", control: "slider", min: 0.05, max: 12, step: 0.05, visibleWhen: { colorMode: "gradientPalette" } },
      { key: "colorContrast", label: "Colour contrast", control: "slider", min: 0, max: 4, step: 0.01, visibleWhen: { colorMode: "gradientPalette" } },
      { key: "maskToAlpha", label: "Lines only", control: "switch" },
    ],
  },
  {
    id: "sonification",
    type: "sonification",
    label: "Sonification",
    defaults: () => ({
      effectType: "echo",
      scanDirection: 0,
      processingMode: "interleaved",
      ignoreAlpha: true,
      phase: 0,
      inGain: 1,
      outGain: 1,
      delay: 6,
      delayUnit: "%",
      decay: 0.3,
      ...PROCESS_DEFAULTS.echo,
    }),
    choose: { effectType: chooseProcess },
    controls: [
      { key: "effectType", label: "Process", control: "select", options: SONIFICATION_PROCESSES },
      { key: "scanDirection", label: "Scan direction", control: "slider", min: 0, max: 360, step: 1 },
      {
        key: "processingMode",
        label: "Channels",
        control: "select",
        options: [
          { value: "interleaved", label: "Interleaved" },
          { value: "per_channel", label: "Per channel" },
        ],
      },
      { key: "ignoreAlpha", label: "Keep alpha", control: "switch", visibleWhen: { processingMode: "interleaved" } },
      ...forProcesses(["echo", "phaser", "chorus"], { key: "inGain", label: "In gain", control: "slider", min: 0, max: 1, step: 0.01 }),
      ...forProcesses(["echo", "phaser", "chorus"], { key: "outGain", label: "Out gain", control: "slider", min: 0, max: 1, step: 0.01 }),
      ...forProcesses(["echo", "phaser", "chorus", "flanger"], { key: "delay", label: "Delay", control: "slider", min: 0, max: 100, step: 0.1, unit: TIME_UNIT }),
      ...forProcesses(["echo", "phaser", "chorus"], { key: "decay", label: "Decay", control: "slider", min: 0, max: 1, step: 0.01 }),
      ...forProcesses(["compressor"], { key: "decay", label: "Release (s)", control: "slider", min: 0.01, max: 9, step: 0.01 }),
      ...forProcesses(["bass", "treble"], { key: "gain", label: "Gain (dB)", control: "slider", min: -20, max: 20, step: 0.5 }),
      ...forProcesses(["flanger", "chorus", "vibrato"], { key: "depth", label: "Depth", control: "slider", min: 0, max: 100, step: 0.1, unit: TIME_UNIT }),
      ...forProcesses(["tremolo"], { key: "depth", label: "Depth", control: "slider", min: 0, max: 1, step: 0.01 }),
      ...forProcesses(["flanger"], { key: "regen", label: "Regeneration", control: "slider", min: 0, max: 1, step: 0.01 }),
      ...forProcesses(["flanger"], { key: "width", label: "Width (%)", control: "slider", min: 0, max: 100, step: 1 }),
      ...forProcesses(["flanger", "chorus"], { key: "speed", label: "Speed", control: "slider", min: 0.1, max: 100, step: 0.1, unit: RATE_UNIT }),
      ...forProcesses(["vibrato", "tremolo"], { key: "freq", label: "Rate", control: "slider", min: 0.1, max: 100, step: 0.1, unit: RATE_UNIT }),
      ...forProcesses(["distortion", "acrusher"], { key: "levelIn", label: "Level in", control: "slider", min: 0.015625, max: 64, step: 0.01 }),
      ...forProcesses(["distortion", "acrusher"], { key: "levelOut", label: "Level out", control: "slider", min: 0.015625, max: 64, step: 0.01 }),
      ...forProcesses(["distortion"], { key: "amount", label: "Amount", control: "slider", min: 0, max: 1, step: 0.01 }),
      ...forProcesses(["acrusher"], { key: "bits", label: "Bits", control: "slider", min: 1, max: 16, step: 1 }),
      ...forProcesses(["time_stretch"], { key: "tempo", label: "Tempo", control: "slider", min: 0.5, max: 2, step: 0.01 }),
      ...forProcesses(["compressor"], { key: "attack", label: "Attack (s)", control: "slider", min: 0.01, max: 2, step: 0.01 }),
      ...forProcesses(["compressor"], { key: "threshold", label: "Threshold (dB)", control: "slider", min: -60, max: 0, step: 0.5 }),
      ...forProcesses(["compressor"], { key: "ratio", label: "Ratio", control: "slider", min: 1, max: 20, step: 0.5 }),
      ...forProcesses(["compressor"], { key: "softKnee", label: "Knee", control: "slider", min: 0.01, max: 8, step: 0.01 }),
      ...forProcesses(["compressor"], { key: "makeup", label: "Make-up (dB)", control: "slider", min: 0, max: 36, step: 0.5 }),
      ...forProcesses(["highpass", "lowpass"], { key: "frequency", label: "Cutoff", control: "slider", min: 0.1, max: 100, step: 0.1, unit: RATE_UNIT }),
    ],
  },
];
