// Every effect the editor offers, as the user finds it: 13 categories of groups and endpoints.
// An endpoint names an effect type, an optional sub-effect and a parameter patch; whether the
// page can add it depends on a page entry for it (catalog.ts), never on this table.
import type { Json } from "../bridge";

export interface EffectEndpoint {
  kind: "effect";
  id: string;
  label: string;
  type: string;
  subEffectKey?: string;
  parameterPatch: { [key: string]: Json };
  visibility?: "hidden" | "search";
  // Further words the effect search finds it by (the names of the tools it gathers).
  keywords?: readonly string[];
}

export interface CommandEndpoint {
  kind: "command";
  id: string;
  label: string;
  commandId: string;
}

export interface EndpointGroup {
  kind: "sub";
  id: string;
  label: string;
  items: readonly CatalogueEntry[];
}

export type CatalogueEntry = EffectEndpoint | CommandEndpoint | EndpointGroup;

export interface Category {
  id: string;
  label: string;
  animationOnly: boolean;
  entries: readonly CatalogueEntry[];
}

// Type, sub-effect and patch from the endpoint id, with the exceptions of the id scheme.
export function endpointFromId(id: string, label: string, visibility?: "hidden"): EffectEndpoint {
  const base = { kind: "effect" as const, id, label, ...(visibility ? { visibility } : {}) };
  const parts = id.split(".");
  const renamed: Record<string, string> = {
    free_transform: "translate",
    oil_painter: "anisotropic_kuwahara",
    frequency_modulation: "modulation",
  };
  if (parts.length === 1) return { ...base, type: renamed[id] ?? id, parameterPatch: {} };
  const [head, sub, extra] = parts;
  if (head === "media") return { ...base, type: "image", subEffectKey: sub, parameterPatch: {} };
  if (head === "temporal") return { ...base, type: `temporal_${sub}`, parameterPatch: {} };
  if (head === "texture" && sub === "dither") return { ...base, type: "texture", subEffectKey: "dither", parameterPatch: { method: extra } };
  if (head === "data_corruption" && sub === "noise")
    return { ...base, type: "data_corruption", subEffectKey: "noise", parameterPatch: { noiseType: extra } };
  if (head === "generative" && sub === "procedural")
    return { ...base, type: "generative", subEffectKey: "procedural", parameterPatch: { mode: "procedural", preset: extra } };
  return { ...base, type: head, subEffectKey: sub, parameterPatch: {} };
}

const e = (id: string, label: string, visibility?: "hidden"): EffectEndpoint => endpointFromId(id, label, visibility);
const alias = (endpoint: EffectEndpoint, keywords: string[]): EffectEndpoint => ({ ...endpoint, keywords });
const c = (id: string, label: string, commandId: string): CommandEndpoint => ({ kind: "command", id, label, commandId });
const g = (label: string, items: CatalogueEntry[]): EndpointGroup => ({
  kind: "sub",
  id: label.toLowerCase().replace(/ & /g, "_").replace(/[^a-z0-9]+/g, "_").replace(/^_|_$/g, ""),
  label,
  items,
});
const cat = (id: string, label: string, entries: CatalogueEntry[], animationOnly = false): Category => ({ id, label, entries, animationOnly });

export const CATALOGUE: readonly Category[] = [
  cat("primitive", "Primitive", [
    g("Media", [e("media.image", "Image"), e("media.video", "Video"), e("media.live", "Live Video")]),
    g("Text", [e("text", "Text"), c("3d-text", "3D Text", "layer.add3dText")]),
    g("Shape", [e("shape", "Shape"), c("3d-model", "3D Model", "layer.add3dModel"), c("3d-svg", "3D SVG", "layer.add3dSvg")]),
    e("brush", "Brush"),
  ]),
  cat("genai", "GenAI", [g("Media", [e("ai_image", "AI Image"), e("ai_video", "AI Video")]), e("ai_edit", "Edit"), e("ai_outpaint", "Outpaint")]),
  cat("layer", "Layer", [
    g("Border", [e("layer_style.drop_shadow", "Drop Shadow"), e("layer_style.stroke", "Stroke"), e("layer_style.outer_glow", "Outer Glow")]),
    g("Filter", [
      g("Blur", [
        e("filter.blur", "Blur"),
        e("filter.gaussian_blur", "Gaussian Blur"),
        e("filter.box_blur", "Box Blur"),
        e("filter.motion_blur", "Motion Blur"),
        e("filter.zoom_blur", "Zoom Blur"),
        e("filter.spin_blur", "Spin Blur"),
        e("filter.tilt_shift_blur", "Tilt-Shift Blur"),
      ]),
      g("Noise & Grain", [
        e("data_corruption.noise.uniform", "Uniform"),
        e("data_corruption.noise.gaussian", "Gaussian"),
        e("data_corruption.noise.salt_pepper", "Salt & Pepper"),
        e("data_corruption.noise.speckle", "Speckle"),
        e("surface.film_grain", "Film Grain"),
      ]),
      g("Detail & Edges", [
        e("filter.sharpen", "Sharpen"),
        e("filter.sobel", "Sobel"),
        e("filter.prewitt", "Prewitt"),
        e("filter.laplace", "Laplace"),
        e("filter.edge_detection", "Edge Detection"),
        e("filter.emboss", "Emboss"),
        e("filter.wireframe", "Wireframe"),
        e("filter.triangulation", "Triangulation"),
      ]),
      g("Functional", [
        e("filter.invert", "Invert"),
        e("filter.threshold", "Threshold"),
        e("filter.solarize", "Solarize"),
        e("filter.posterize", "Posterize"),
        e("filter.color_replace", "Color Replace"),
      ]),
    ]),
  ]),
  cat("image_adjustment", "Image Adjustments", [
    alias(e("image_correction", "Image Adjustments"), [
      "Exposure ev",
      "Levels histogram",
      "Brightness / Contrast",
      "Curves gamma",
      "Shadows / Highlights",
      "Channel Mixer",
      "Hue / Saturation hsl",
      "Color Balance",
      "Selective Color cmyk",
      "Vibrance",
      "Photo Filter",
      "Black & White grayscale",
    ]),
    e("lut", "LUT"),
    e("gradient_map", "Gradient Map"),
  ]),
  cat("transform", "Transform", [
    e("free_transform", "Free Transform"),
    c("3d-canvas", "3D Canvas", "layer.add3dScene"),
    e("three_d_augment", "3D Augment"),
    e("crop", "Crop / Rotate"),
    e("resolution", "Resolution"),
  ]),
  cat("select_mask", "Select & Mask", [
    g("Select", [
      e("select.magic_wand", "Magic Wand"),
      e("select.lasso", "Lasso"),
      e("select.polygonal", "Polygonal Lasso"),
      e("select.magnetic", "Magnetic Lasso"),
      e("smart_mask", "Smart Select"),
    ]),
    g("Key", [e("matte.luma_key", "Luma Key"), e("matte.color_key", "Color Key")]),
  ]),
  cat("texture_pattern", "Texture & Pattern", [
    g("Generative", [
      g("Pattern Generator", [
        e("generative.perlin", "Perlin Noise"),
        e("generative.plasma", "Plasma"),
        e("generative.worley", "Worley / Cellular"),
        e("generative.voronoi", "Voronoi"),
        e("generative.gradient", "Gradient Ramp"),
        e("generative.checker", "Checker / Stripes"),
        e("generative.whiteNoise", "White Noise"),
      ]),
      g("Procedural", [
        e("generative.procedural.interference", "Interference Fringe"),
        e("generative.procedural.moire", "Moire"),
        e("generative.procedural.radialRings", "Radial Rings"),
        e("generative.procedural.lumaThreshold", "Luma Threshold"),
        e("generative.procedural.noiseWarp", "Perlin Noise Field"),
        e("generative.procedural.scanlines", "Scanlines"),
        e("generative.procedural.polarSwirl", "Polar Swirl"),
        e("generative.procedural.custom", "Custom"),
      ]),
    ]),
    g("Dither", [
      e("texture.dither.ordered", "Ordered"),
      e("texture.dither.error_diffusion", "Error Diffusion"),
      e("texture.dither.random", "Random"),
      e("texture.dither.procedural", "Procedural"),
      e("texture.dither.modulated_diffuse", "Modulated Diffuse"),
      e("texture.dither.none", "None"),
    ]),
    g("Print", [
      e("texture.halftone", "Halftone"),
      e("texture.risograph", "Risograph"),
      e("texture.stipple", "Stipple"),
      e("texture.cross_hatching", "Cross-hatching"),
    ]),
    g("Pixel", [e("data_corruption.pixelate", "Pixelate"), e("texture.pixel_art", "Pixel Art"), e("texture.sixteen_bit_grid", "16-bit Grid")]),
    g("Paint", [
      e("oil_painter", "Oil Painter"),
      e("filter.toon", "Toon"),
      e("filter.watercolor", "Watercolor"),
      e("filter.airbrush", "Airbrush"),
      e("texture.ink_bleed", "Ink Bleed"),
    ]),
    e("surface.sparkle", "Sparkle"),
    g("Digital", [e("texture.ascii", "ASCII"), e("texture.data_mask", "Data Mask"), e("texture.shape_grid", "Shape Grid")]),
    g("Mosaic & Tile", [e("texture.mosaic", "Mosaic"), e("distortion.kaleidoscope", "Kaleidoscope"), e("distortion.mirror_tile", "Mirror / Tile")]),
  ]),
  cat("optics", "Optics", [
    g("Light", [
      g("Glow", [
        e("surface.bloom", "Bloom"),
        e("surface.glow", "Highlight Glow"),
        e("surface.diffusion_glow", "Diffusion Glow"),
        e("surface.halation", "Halation"),
      ]),
      e("surface.spot_light", "Spot Light"),
      e("surface.long_shadow", "Long Shadow"),
      e("surface.light_elevation", "Light Elevation Map"),
      e("surface.motion_trails", "Light Trails"),
    ]),
    g("Lens", [
      g("Flare", [e("surface.lens_flare", "Lens Flare"), e("surface.anamorphic_flare", "Anamorphic Flare")]),
      e("surface.bokeh", "Bokeh"),
      e("distortion.chromatic_aberration", "Chromatic Aberration"),
      e("distortion.dimension_lens", "Dimension Lens"),
      e("surface.vignette", "Vignette"),
    ]),
    g("Display", [
      e("screens.crt", "CRT"),
      e("screens.ntsc", "NTSC"),
      e("screens.vhs", "VHS"),
      e("screens.scanlines", "Scanlines"),
      e("screens.led_lcd", "LED / LCD"),
    ]),
  ]),
  cat("distortion", "Distortion", [
    e("distortion.liquify", "Liquify"),
    e("distortion.puppet_warp", "Puppet Warp"),
    e("distortion.directional_stretch", "Directional Stretch"),
    g("Basic Distort", [
      e("distortion.wave", "Wave"),
      e("distortion.ripple", "Ripple"),
      e("distortion.swirl", "Swirl"),
      e("distortion.twirl", "Twirl"),
      e("distortion.bulge", "Bulge"),
      e("distortion.pinch", "Pinch / Punch"),
      e("distortion.fisheye", "Fisheye / Barrel"),
    ]),
    g("Warp", [
      e("distortion.starburst_warp", "Starburst Warp"),
      e("distortion.spectral_tear", "Spectral Tear"),
      e("distortion.spectral_smear", "Spectral Smear"),
      e("distortion.phoenix_flow", "Phoenix Flow"),
      e("distortion.heat_mirage", "Heat Mirage"),
      e("distortion.smear", "Smear / Melt"),
      e("distortion.flow_field", "Flow Field"),
      e("distortion.cells_displacement", "Cells Displacement"),
      e("distortion.texture_displacement", "FORM Displacement"),
      e("distortion.bloom_mosh", "Bloom Warp"),
      e("distortion.block_mosh", "Block Mosh", "hidden"),
    ]),
    e("distortion.tiny_planet", "Tiny Planet"),
    e("distortion.droste", "Droste"),
  ]),
  cat("material", "Material", [
    g("Glass", [
      e("distortion.prismatic_refraction", "Prismatic Refraction"),
      e("distortion.liquid_glass", "Liquid Glass"),
      e("surface.caustic_glass", "Caustic Glass"),
      e("surface.frosted_glass", "Frosted Glass"),
      e("surface.scratched_glass", "Scratched Glass"),
      e("distortion.glass_tiles", "Glass Tiles"),
      e("distortion.reeded_glass", "Reeded Glass"),
    ]),
    g("Damage", [
      e("surface.wax", "Wax"),
      e("surface.paper_rip", "Paper Rip"),
      e("surface.broken_glass", "Broken Glass"),
      e("surface.shatter_3d", "3D Shatter"),
      e("surface.crystal_facets", "Crystal Facets"),
      e("surface.cracked_ice", "Cracked Ice"),
      e("surface.plastic_wrap", "Plastic Wrap"),
      e("distortion.shatter", "Shatter"),
    ]),
    g("Organic", [e("reaction_diffusion", "Reaction Diffusion"), e("morphogenesis", "Morphogenesis")]),
    g("Liquid", [e("reaction_fusion", "Fusion")]),
    e("surface.holographic_foil", "Holographic Foil", "hidden"),
    e("surface.liquid_chrome", "Liquid Chrome", "hidden"),
    e("surface.topographic_relief", "Topographic Relief", "hidden"),
    e("surface.neon_tube_bloom", "Neon Tube Bloom", "hidden"),
  ]),
  cat("glitch", "Glitch", [
    e("pixel_sort", "Pixel Sorting"),
    e("pixel_stretch", "Pixel Stretch"),
    e("frequency_modulation", "Frequency Modulation"),
    e("distortion.refraction", "Scanline Refraction"),
    e("sonification", "Sonification"),
    e("fft_eq", "FFT EQ"),
    e("data_corruption.spectral_barcode", "Spectral Barcode"),
    e("slit_scan", "Slit-Scan"),
    e("data_corruption.data_mosh", "Data Mosh"),
    g("Byte & Color Damage", [
      e("data_corruption.bit_crush", "Bit Crush"),
      e("data_corruption.glitch_blocks", "Glitch Blocks"),
      e("data_corruption.compression", "Compression"),
      e("data_corruption.chroma_crush", "Chroma Crush"),
      e("data_corruption.bit_plane", "Bit-Plane Slicer"),
      e("data_corruption.byte_stride", "Byte Stride"),
      e("data_corruption.posterize_glitch", "Posterize Glitch"),
      e("data_corruption.sample_hold", "Sample & Hold"),
      e("data_corruption.dc_block_shift", "DC Block Shift"),
      e("data_corruption.teletext", "Teletext"),
      e("data_corruption.wavelet_smear", "Wavelet Smear"),
      e("data_corruption.block_sort", "Spectral Block Sort", "hidden"),
    ]),
    g("Channel Drift", [
      e("data_corruption.rgb_shift", "RGB Shift"),
      e("data_corruption.channel_swap", "Channel Swap"),
      e("data_corruption.hsv_desync", "HSV Desync"),
    ]),
    e("data_corruption.broken_scan", "Scan Tear"),
    e("data_corruption.recursive_feedback", "Recursive Feedback"),
  ]),
  cat("particle", "Particle", [
    e("particle.scatter", "Scatter"),
    e("particle.field", "Field"),
    e("particle.cymatic_sand", "Cymatic Sand"),
    e("particle.stipple_fields", "Stipple Fields"),
    e("particle.emitters", "Emitters"),
  ]),
  cat(
    "temporal",
    "Temporal",
    [
      g("Frame-to-frame", [
        alias(e("temporal.motion_trails", "Temporal Motion Trails"), ["Motion Trails"]),
        alias(e("temporal.data_mosh", "Frame Mosh"), ["Temporal Data Mosh", "Data Mosh"]),
        e("temporal.difference", "Difference"),
        e("temporal.feedback_warp", "Feedback Warp"),
        e("temporal.rgb_delay", "RGB Delay"),
        e("temporal.pixel_smear", "Pixel Smear"),
        e("temporal.pixel_sort", "Pixel Sort"),
        e("temporal.freeze_holdout", "Freeze/Holdout"),
        e("temporal.slit_scan", "Slit Scan"),
        e("temporal.long_exposure", "Long Exposure"),
        e("temporal.frame_echo", "Frame Echo"),
        e("temporal.time_shear", "Time Shear"),
        e("temporal.phosphor_persistence", "Phosphor Persistence"),
      ]),
    ],
    true,
  ),
];

// Every endpoint in catalogue order; a repeated id is a defect of this table.
export function allEndpoints(categories: readonly Category[] = CATALOGUE): (EffectEndpoint | CommandEndpoint)[] {
  const out: (EffectEndpoint | CommandEndpoint)[] = [];
  const seen = new Set<string>();
  const visit = (entry: CatalogueEntry) => {
    if (entry.kind === "sub") return entry.items.forEach(visit);
    if (seen.has(entry.id)) throw new Error(`Duplicate effect endpoint id '${entry.id}'`);
    seen.add(entry.id);
    out.push(entry);
  };
  categories.forEach((category) => category.entries.forEach(visit));
  return out;
}

export function resolveEndpoint(id: string): EffectEndpoint | undefined {
  return allEndpoints().find((entry): entry is EffectEndpoint => entry.kind === "effect" && entry.id === id);
}
