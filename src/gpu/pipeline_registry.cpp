/*
 * Turns a table of compute kernels into pipelines on demand. A row gives a kernel's bindings and
 * entries; from it come one layout and a pipeline for each entry, or for a specialised entry a
 * builder that waits for its first get(). The registry keeps a slot for each row, and a lookup by
 * name builds the slot once while other callers of it block. Foreground threads held up this way
 * are counted, and a listener hears when waiting starts, when a slot's build ends under them and
 * when waiting stops. Failures are logged and kept, not retried.
 */
#include "gpu/pipeline_registry.hpp"

#include <optional>
#include <vector>

#include "gpu/brush/brush_kernel.hpp"
#include "gpu/colour/colour_kernels.hpp"
#include "gpu/colour/image_correction_kernel.hpp"
#include "gpu/data_corruption/block_sort_kernel.hpp"
#include "gpu/data_corruption/dc_block_shift_kernel.hpp"
#include "gpu/data_corruption/pixelate_kernel.hpp"
#include "gpu/data_corruption/recursive_feedback_kernel.hpp"
#include "gpu/data_corruption/sample_hold_kernel.hpp"
#include "gpu/data_corruption/wavelet_smear_kernel.hpp"
#include "gpu/dir_gather.hpp"
#include "gpu/distortion/liquify_kernel.hpp"
#include "gpu/distortion/puppet_warp_kernel.hpp"
#include "gpu/distortion/refraction_kernel.hpp"
#include "gpu/embedded_shaders.hpp"
#include "gpu/filter/airbrush_kernel.hpp"
#include "gpu/filter/kuwahara_kernel.hpp"
#include "gpu/filter/sharpen_kernel.hpp"
#include "gpu/filter/toon_kernel.hpp"
#include "gpu/filter/watercolor_kernel.hpp"
#include "gpu/generative/texture_kernels.hpp"
#include "gpu/glitch/fft_eq_kernel.hpp"
#include "gpu/glitch/fft_kernels.hpp"
#include "gpu/glitch/modulation_kernel.hpp"
#include "gpu/glitch/pixel_stretch_kernel.hpp"
#include "gpu/glitch/sonification_kernel.hpp"
#include "gpu/kernel_params.hpp"
#include "gpu/linear_rgba_field.hpp"
#include "gpu/mask_pipeline.hpp"
#include "gpu/mosh_kernels.hpp"
#include "gpu/organic/morphogenesis_kernel.hpp"
#include "gpu/organic/reaction_fusion_kernel.hpp"
#include "gpu/organic/reaction_kernels.hpp"
#include "gpu/mesh/image_plane.hpp"
#include "gpu/mesh/mesh_renderer.hpp"
#include "gpu/particle/particle_raster.hpp"
#include "gpu/particle/pixel_scatter_kernel.hpp"
#include "gpu/particle/pyro_kernel.hpp"
#include "gpu/per_pixel_kernel.hpp"
#include "gpu/pixel_sort/pixel_sort_field_kernels.hpp"
#include "gpu/pixel_sort/pixel_sort_kernels.hpp"
#include "gpu/primitive/shape_kernel.hpp"
#include "gpu/primitive/text_kernel.hpp"
#include "gpu/pixel_sort/temporal_pixel_sort_kernel.hpp"
#include "gpu/place_resize.hpp"
#include "gpu/print_kernels.hpp"
#include "gpu/rotated_scan.hpp"
#include "gpu/scalar_blur.hpp"
#include "gpu/screens/screens_kernel.hpp"
#include "gpu/surface/height_material.hpp"
#include "gpu/surface/lens_flare.hpp"
#include "gpu/surface/optics_glow.hpp"
#include "gpu/surface/wax_kernel.hpp"
#include "gpu/transform/crop_kernel.hpp"
#include "gpu/transform/translate_kernel.hpp"
#include "gpu/video_composite.hpp"
#include "gpu/temporal/temporal_data_mosh_kernel.hpp"
#include "gpu/temporal/temporal_kernels.hpp"
#include "gpu/texture_print/ascii_kernel.hpp"
#include "gpu/texture_print/dither_kernel.hpp"
#include "gpu/triangle_resize.hpp"
#include "logging/logging.hpp"

namespace qv::gpu {
namespace {

// Marks an entry whose plain pipeline is put off: build_kernel_pipelines stores a builder for it,
// which runs only when get() is called. The passes that use such an entry make pipelines with
// their own constants, so the plain one may never be needed.
KernelEntry specialised(KernelEntry entry) {
  entry.specialised = true;
  return entry;
}

// Bindings are in shader order, so in {StorageRead, StorageRead, StorageReadWrite} the written
// buffer is binding 2. The kernel's name and the entry's together name the embedded module, so
// renaming either means renaming the shader. The trailing true on per_pixel_fused and
// triangle_resize marks rows whose pipelines are made elsewhere; the registry keeps a slot for
// each of them but does not build it.
const std::vector<KernelTableRow>& kernel_table() {
  using enum Binding;
  // Built on the first call and not changed after it, so the pointers and spans handed out stay
  // valid while the process runs. A size on an entry stands in for the row's: linear_rgba_field
  // gives none for the row because its two entries read different blocks, while reaction_diffusion
  // gives `seed` and `output` their own and leaves the step entries the row's.
  static const std::vector<KernelTableRow> rows{
      // Specialised on the kernel id where it is dispatched.
      {"per_pixel",
       {StorageRead, StorageRead, StorageReadWrite},
       {specialised("main"), specialised("material_main")},
       sizeof(PerPixelParams)},
      // Runs of per-pixel passes: specialised on the kernels of each run where it is recorded.
      {"per_pixel_fused", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(PerPixelStepsHeader), true},
      // Both specialised on the blend mode.
      {"composite",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {specialised("main")},
       sizeof(CompositeParams)},
      {"composite_masked",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {specialised("main")},
       sizeof(MaskedCompositeParams)},
      {"rgba_blur", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(AxisBlurParams)},
      {"dither",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(DitherParams)},
      {"dither_grey", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(DitherGreyParams)},
      {"dither_modulated",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {{"main", 64, 1, 1}},
       sizeof(ModulatedDiffuseParams)},
      {"pixelate",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageRead, StorageReadWrite},
       {"main", "mean_blocks", "mean_fill"},
       sizeof(PixelateParams)},
      {"halftone", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(HalftoneParams)},
      {"risograph", {StorageRead, StorageRead, StorageReadWrite}, {"main", "enhanced_main"}, sizeof(RisographParams)},
      {"screens",
       {StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageReadWrite, StorageReadWrite},
       {"unpack", "copy_a_to_b", "copy_b_to_a", "geometry", "ntsc", "vhs", "chroma_bleed", "convergence", "panel_mask",
        "bloom_extract", "bloom_blur_h", "bloom_blur_v", "composite_post", "pack", "pack_a"},
       sizeof(ScreensParams)},
      {"stipple", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(StippleParams)},
      {"cross_hatching", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(CrossHatchingParams)},
      {"dir_gather", {StorageRead, StorageRead, StorageReadWrite, StorageRead}, {"main"}, sizeof(DirGatherParams)},
      {"ascii_stats", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(AsciiStatsParams)},
      {"ascii", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(AsciiParams)},
      {"place", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(PlaceParams)},
      {"image_correction",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead},
       {specialised("main")},
       sizeof(ImageCorrectionParams)},
      {"sharpen", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(SharpenParams)},
      {"temporal_effects", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(TemporalParams)},
      {"temporal_history_effects",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(TemporalHistoryParams)},
      {"temporal_pixel_sort",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageReadWrite, StorageReadWrite},
       {{"segment", 64, 1, 1}, {"merge"}, {"blend"}},
       sizeof(TemporalPixelSortParams)},
      {"temporal_data_mosh",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageReadWrite},
       {{"search", 64, 1, 1}, {"reconstruct"}},
       sizeof(TemporalDataMoshParams)},
      {"kuwahara_tensor",
       {StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageReadWrite},
       {"main"},
       sizeof(KuwaharaTensorParams)},
      {"kuwahara",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(AnisotropicParams)},
      {"toon",
       {StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageReadWrite},
       {"build_coherent_edges", "composite_toon", "pack_toon"},
       sizeof(EnhancedToonParams)},
      {"sample_hold",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead},
       {{"main", 64, 1, 1}},
       sizeof(SampleHoldParams)},
      {"dc_block_shift",
       {StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageRead},
       {{"line_totals", 64, 1, 1}, {"carry_scan", 1, 1, 1}, {"scan", 64, 1, 1}, {"recompose"}},
       sizeof(DcBlockShiftParams)},
      {"modulation",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageReadWrite},
       {{"stamp_pixel_carrier", 64, 1, 1},
        {"stamp_horizontal_pixel_carrier", 32, 1, 1},
        {"render_linear_stamped_parallel", 64, 1, 1},
        {"main", 64, 1, 1}},
       sizeof(ModulationParams)},
      {"recursive_feedback",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"feedback_step"},
       sizeof(RecursiveFeedbackParams)},
      {"gradient_map", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(GradientMapParams)},
      {"lut", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(LutParams)},
      {"crop", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(CropParams)},
      {"translate", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(TranslateParams)},
      {"video_composite",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(VideoCompositeParams)},
      {"pixel_stretch", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(PixelStretchParams)},
      {"liquify", {StorageRead, StorageRead, StorageReadWrite, StorageRead}, {"main"}, sizeof(LiquifyParams)},
      {"puppet_warp",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageRead},
       {"main"},
       sizeof(PuppetWarpParams)},
      {"refraction",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead},
       {{"main", 64, 1, 1}},
       sizeof(RefractionParams)},
      {"color_replace",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageReadWrite},
       {"build_mask", "blur_x", "blur_y", "apply"},
       sizeof(ColorReplaceParams)},
      {"surface_holdouts", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(SurfaceHoldoutsParams)},
      {"resize",
       {StorageRead, StorageRead, StorageReadWrite},
       {"downsample", "upsample", "nearest"},
       sizeof(LayerResizeParams)},
      {"resize.cell",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead},
       {"downsample", "nearest_upsample"},
       sizeof(CellResizeParams)},
      {"triangle_resize",
       {StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageRead, StorageRead},
       {"vertical", "horizontal"},
       sizeof(TriangleResizeSize),
       true},
      // Both entries share the layout, not the parameter block.
      {"linear_rgba_field",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {{"blur", 16, 16, 1, sizeof(AxisBlurParams)}, {"directional", 16, 16, 1, sizeof(DirectionalBlurParams)}}},
      {"linear_rgba_field.resize",
       {StorageRead, StorageRead, StorageReadWrite},
       {"downsample", "upsample"},
       sizeof(FieldResizeParams)},
      {"scalar_blur", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(AxisBlurParams)},
      // Equal taps by running sums (the matte feather's box passes).
      {"box_blur", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(AxisBlurParams)},
      {"scalar_dir",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"directional"},
       sizeof(DirectionalBlurParams)},
      {"scalar_resize",
       {StorageRead, StorageRead, StorageReadWrite},
       {"downsample", "upsample"},
       sizeof(FieldResizeParams)},
      // The luma or colour key's per-pixel block, the pixels, the box pass's block, the field in
      // and the output: the feather's first and last box passes.
      {"matte_feather",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"derive_luma_rows", "derive_colour_rows", "apply_columns"},
       sizeof(PerPixelParams)},
      // The same last column pass composited through the keyed alpha, with the base and the
      // masked composite's block after the output.
      {"matte_feather_composite",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageRead},
       {specialised("main")},
       sizeof(PerPixelParams)},
      // The texture generator's patterns read no image; the gradient adds its colour table.
      {"perlin_texture", {StorageRead, StorageReadWrite}, {"main"}, sizeof(PerlinTexParams)},
      {"plasma_texture", {StorageRead, StorageReadWrite}, {"main"}, sizeof(PlasmaTexParams)},
      {"checker_texture", {StorageRead, StorageReadWrite}, {"main"}, sizeof(CheckerTexParams)},
      {"white_noise_texture", {StorageRead, StorageReadWrite}, {"main"}, sizeof(WhiteNoiseTexParams)},
      {"worley_texture", {StorageRead, StorageReadWrite}, {"main"}, sizeof(WorleyTexParams)},
      {"voronoi_texture", {StorageRead, StorageReadWrite}, {"main"}, sizeof(VoronoiTexParams)},
      {"gradient_texture", {StorageRead, StorageReadWrite, StorageRead}, {"main"}, sizeof(GradientTexParams)},
      {"procedural_texture",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(ProceduralTextureParams)},
      // Scalar masks: derived from a layer, then shaped one operation a pass.
      {"mask_pipeline",
       {StorageRead, StorageRead, StorageReadWrite},
       {"derive_mask", "process_mask"},
       sizeof(MaskPipelineParams)},
      // Two masks into one, and a solid colour through a mask onto a layer.
      {"mask_pipeline.combine",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(MaskPipelineParams)},
      {"mask_pipeline.composite",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(MaskPipelineParams)},
      // A layer's alpha (or a matte's mix with the base) through the picture its mask drew.
      {"layer_mask",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(LayerMaskParams)},
      {"wax",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageRead},
       {"main", "blur_horizontal"},
       sizeof(WaxParams)},
      // The optics glows: block, layer, two linear RGBA fields, output.
      {"optics_glow",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main", "bright_pass", "highlight", "bright_mask", "accumulate", "enhanced_composite"},
       sizeof(GlowParams)},
      // The lens flare: block, layer, ghosts, highlight sample points, output.
      {"lens_flare",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(LensFlareParams)},
      // The height material: block, layer, height field, normals, the two pyramid levels, output.
      {"height_material",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageRead, StorageReadWrite},
       {"build_normals", "render_material"},
       sizeof(HeightMaterialParams)},
      // Its pyramid's levels: block, the packed layer, the level above, the level written.
      {"material_transmission",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(TransmissionReduction)},
      {"watercolor",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"enhanced_main"},
       sizeof(WatercolorParams)},
      {"airbrush",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageRead},
       {"main"},
       sizeof(AirbrushParams)},
      {"brush",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(BrushRunParams)},
      {"shape", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(ShapeParams)},
      // The layer, then the text's raster.
      {"text_composite", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(TextParams)},
      {"texture_displacement_asset",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(PerPixelParams)},
      {"segmented_sort",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {{"main", 1024, 1, 1}},
       sizeof(SortParams)},
      {"pixel_sort_segmented_kv",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {{"main", 1024, 1, 1}},
       sizeof(SortParams)},
      {"pixel_sort_iterative",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageReadWrite},
       {{"main", 256, 1, 1}},
       sizeof(CmpSwapParams)},
      {"pixel_sort_field_eval", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(FieldEvalParams)},
      {"pixel_sort_chain_claim",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageReadWrite},
       {{"init", 64, 1, 1}, {"walk", 1, 1, 1}, {"guided", 1, 1, 1}},
       sizeof(FieldEvalParams)},
      {"pixel_sort_field_eval_segments",
       {StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(FieldEvalParams)},
      {"pixel_sort_field_eval_image",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(ImageFieldParams)},
      {"pixel_sort_field_eval_segments_image",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(ImageFieldParams)},
      {"pixel_sort_keygen", {StorageRead, StorageRead, StorageReadWrite}, {{"main", 256, 1, 1}}, sizeof(KeygenParams)},
      {"pixel_sort_antialias",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(PixelSortAntialiasParams)},
      {"block_sort",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {{"main", 256, 1, 1}},
       sizeof(BlockSortParams)},
      // The global block, each pass's region, the source, two coefficient plane sets, the output.
      {"wavelet_smear",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageReadWrite},
       {"load", "fwd_row", "fwd_col", "smear", "inv_col", "inv_row", "store"},
       sizeof(WaveletSmearParams)},
      // Field and step blocks, the source, the field, the image read and the image written.
      {"data_mosh",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageReadWrite},
       {{"build_field", 8, 8, 1}, "mosh_step"},
       sizeof(DataMoshFieldParams)},
      // As data mosh, then the luma sum written and the partial sums read.
      {"bloom_mosh",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageReadWrite, StorageReadWrite,
        StorageRead},
       {"build_field", {"reduce_source_luma", 256, 1, 1}, {"reduce_luma_sums", 256, 1, 1}, "warp_step"},
       sizeof(BloomMoshFieldParams)},
      // One axis of the 2-D FFT: its block, the values read and written, the roots and chirps.
      // The mixed-radix stage is specialised per radix.
      {"fft_axis",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead},
       {{"chirp_input", 256, 1, 1},
        {"radix_stage", 256, 1, 1},
        {"chirp_multiply", 256, 1, 1},
        {"chirp_output", 256, 1, 1},
        "transpose_axis",
        specialised({"mixed_stage", 256, 1, 1})},
       sizeof(FftAxisParams)},
      {"fft_eq",
       {StorageRead, StorageRead, StorageReadWrite, StorageReadWrite},
       {"unpack_input", "band_mask", "pack_output"},
       sizeof(FftEqParams)},
      // The block, the source, the 5-word accumulator per pixel, the output.
      {"pixel_scatter",
       {StorageRead, StorageRead, StorageReadWrite, StorageReadWrite},
       {"clear", "scatter", "resolve"},
       sizeof(ScatterParams)},
      // Sonification's rack (block, stream read, words written) and its rotated scan (block, words
      // read, words written, the row runs, the picture).
      {"sonification", {StorageRead, StorageRead, StorageReadWrite}, {{"main", 256, 1, 1}}, sizeof(SonificationParams)},
      {"sonification_scan",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageRead},
       {"gather_scan", "restore_scan"},
       sizeof(ScanParams)},
      // The 3D scene's output pass: block, the layer below, the resolved texels, the environment, output.
      {"mesh_output",
       {StorageRead, StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"main"},
       sizeof(MeshOutputParams)},
      // A scene of one image plane: block, the plane's picture, output, the field's picture.
      {"image_plane", {StorageRead, StorageRead, StorageReadWrite, StorageRead}, {"main"}, sizeof(ImagePlaneParams)},
      // The particle layer over its input: block, source, the raster's RGBA16F texels, output.
      {"particle_raster",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite},
       {"composite_main"},
       sizeof(ParticleParams)},
      // Pyro: block, source, palette, output.
      {"pyro", {StorageRead, StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(PyroParams)},
      {"morphogenesis", {StorageRead, StorageRead, StorageReadWrite}, {"main"}, sizeof(MorphogenesisParams)},
      // Reaction-diffusion: block, state read, state written, source, output, seed points or colours.
      {"reaction_diffusion",
       {StorageRead, StorageRead, StorageReadWrite, StorageRead, StorageReadWrite, StorageRead},
       {{"seed", 16, 16, 1, sizeof(ReactionSeedParams)},
        "step",
        "step_multi",
        {"output", 16, 16, 1, sizeof(ReactionOutputParams)}},
       sizeof(ReactionStepParams)},
      // Reaction fusion: block, source, palette, output, field, the source's brightness and its blur.
      {"reaction_fusion",
       {StorageRead, StorageRead, StorageRead, StorageReadWrite, StorageReadWrite, StorageReadWrite, StorageReadWrite},
       {"prepare_source", "blur_x", "blur_y", "generate_field", "main"},
       sizeof(FusionPatternParams)},
  };
  return rows;
}

// Foreground threads now inside a BuildWait. The listener is told of the changes from 0 to 1 and
// from 1 to 0; a second waiter changes the number silently.
std::atomic<std::uint32_t> g_waiters{0};
std::atomic<void (*)()> g_wait_listener{nullptr};
// Per thread, so a background builder's flag never hides the waits of another thread.
thread_local bool t_background_build = false;
// Set once the shared registry is complete, so that code can look for it without creating it.
std::atomic<const GpuPipelineRegistry*> g_shared_registry{nullptr};

void notify_wait_listener() {
  // Loaded into a local so that the test and the call use the same pointer even if another thread
  // clears the listener between them. It runs on the thread that builds or waits, so a slow
  // listener holds that thread up, and during a slot's build the slot's other callers too.
  if (auto listener = g_wait_listener.load(std::memory_order_acquire)) listener();
}

// A caller that finds a build not yet done: counted while it builds or waits for another
// thread's build of the same pipeline.
class BuildWait {
 public:
  // fetch_add returns the count from before: of two threads arriving, the first gets 0 and
  // notifies, the second gets 1 and does not. A thread flagged as a background build is left out;
  // threads that wait for its build count themselves.
  BuildWait() : counted_(!t_background_build) {
    if (counted_ && g_waiters.fetch_add(1, std::memory_order_acq_rel) == 0) notify_wait_listener();
  }
  ~BuildWait() {
    // The mirror of the constructor: of two waiters the first to leave gets 2 and is silent, the
    // last gets 1 and notifies.
    if (counted_ && g_waiters.fetch_sub(1, std::memory_order_acq_rel) == 1) notify_wait_listener();
  }
  BuildWait(const BuildWait&) = delete;
  BuildWait& operator=(const BuildWait&) = delete;

 private:
  // Decided at construction and kept, so that the decrement matches the increment even if the
  // thread's flag has changed since.
  bool counted_;
};

// The `main` entry of lut is labelled quorvane.gpu.lut.pipeline, and the mean_fill of pixelate
// quorvane.gpu.pixelate.mean_fill. The label also goes into the error message when the build
// fails.
std::string pipeline_label(const KernelTableRow& row, const KernelEntry& entry) {
  const std::string label = std::string("quorvane.gpu.") + row.kernel;
  return std::string_view(entry.name) == "main" ? label + ".pipeline" : label + "." + entry.name;
}

}  // namespace

std::span<const KernelTableRow> gpu_kernel_table() { return kernel_table(); }

// Compares whole names one row after another, so resize does not find resize.cell. It needs no
// device and builds nothing; an unknown name gives null.
const KernelTableRow* find_kernel_row(std::string_view kernel) {
  for (const auto& row : kernel_table())
    if (row.kernel == kernel) return &row;
  return nullptr;
}

// Makes the row's layout, then walks its entries; the first failure ends the walk, and the shared
// pointers release what was made before it. A kernel is thus either whole or an error, save that a
// specialised entry's own build can still fail later, in get().
Result<KernelPipelines> build_kernel_pipelines(const GpuContext& ctx, const KernelTableRow& row) {
  const std::string label = std::string("quorvane.gpu.") + row.kernel;
  // One layout for all the row's entries, so a bind group made for one of them fits the others
  // too.
  auto layout = create_bind_group_layout(ctx, row.bindings, label);
  if (!layout.ok()) return Err{layout.error()};
  KernelPipelines k{*layout, {}};
  for (const auto& entry : row.entries) {
    const std::string module = kernel_module_name(row, entry);
    auto spirv = embedded_shader(module);
    // Looked up for specialised entries as well, so a missing module fails the kernel here and not
    // at the first get().
    if (spirv.empty()) return Err{"no compiled shader for " + module};
    const std::string name = pipeline_label(row, entry);
    // Captures what a later run needs: the layout by shared pointer, the span and names by value,
    // and the context by reference, so the context must outlive entries that have not been built
    // yet. The words behind the span are not copied.
    auto build = [&ctx, layout = *layout, spirv, shader = label + ".shader", name] {
      return create_compute_pipeline(ctx, layout, spirv, shader, name);
    };
    if (entry.specialised) {
      // Nothing is compiled yet. The closure is moved away here, so the loop must go on to the
      // next entry before it reaches the call below.
      k.pipelines.emplace(entry.name, std::make_shared<const EntryPipeline>(std::move(build)));
      continue;
    }
    auto pipeline = build();
    if (!pipeline.ok()) return Err{pipeline.error()};
    k.pipelines.emplace(entry.name, std::make_shared<const EntryPipeline>(*pipeline));
  }
  return k;
}

// The rule that ties the table to the embedded shaders: `main` is dropped, so dither's module is
// dither, while toon's pack_toon is toon.pack_toon. A dot in the kernel's own name stays, as in
// resize.cell.downsample.
std::string kernel_module_name(const KernelTableRow& row, const KernelEntry& entry) {
  return std::string_view(entry.name) == "main" ? std::string(row.kernel) : std::string(row.kernel) + "." + entry.name;
}

EntryPipeline::EntryPipeline(std::shared_ptr<const ComputePipeline> built) : pipeline_(std::move(built)) {}

EntryPipeline::EntryPipeline(Build build) : build_(std::move(build)) {}

// Returns the pipeline, running the builder on the first call and blocking callers that come
// during it. A failed build leaves the pointer null for good: done_ is set either way, so the
// error is logged once and later calls return null without trying again.
std::shared_ptr<const ComputePipeline> EntryPipeline::get() const {
  // An entry given a finished pipeline has no builder and returns here at once. For the others the
  // acquire load pairs with the release store below, so a thread that sees done_ also sees the
  // pipeline_ written before it.
  if (!build_ || done_.load(std::memory_order_acquire)) return pipeline_;
  // Made before call_once, so that both the thread that builds and those blocked behind it are
  // counted. A thread that comes just as the build ends is counted for a moment too.
  const BuildWait wait;
  std::call_once(once_, [&] {
    auto built = build_();
    if (built.ok())
      pipeline_ = *built;
    else
      log::error(kGpuLog, "pipeline build failed", {{"error", built.error()}});
    // Last in the build: set any earlier, the check at the top could return pipeline_ while it is
    // being written.
    done_.store(true, std::memory_order_release);
  });
  return pipeline_;
}

std::uint32_t pipeline_build_waiters() { return g_waiters.load(std::memory_order_acquire); }

// Null removes the listener. A thread that has just loaded the old one may still call it after
// this returns, so the old one must stay callable.
void set_pipeline_wait_listener(void (*listener)()) { g_wait_listener.store(listener, std::memory_order_release); }

// The flag belongs to the thread that runs the constructor, so the object must be destroyed on
// that same thread. Use one at a time on a thread: the flag is a plain bool, and the first
// destructor clears it.
BackgroundPipelineBuild::BackgroundPipelineBuild() { t_background_build = true; }
BackgroundPipelineBuild::~BackgroundPipelineBuild() { t_background_build = false; }

// Null both for a name the kernel lacks and for a pipeline that failed to build. For a specialised
// entry this call can itself compile, so it is not a plain lookup.
std::shared_ptr<const ComputePipeline> KernelPipelines::entry(std::string_view name) const {
  auto it = pipelines.find(name);
  return it == pipelines.end() ? nullptr : it->second->get();
}

// One row's build. `built` is empty until the build has run and then holds either the pipelines or
// the error. It is read after build_slot_once returns and not written again, so readers need no
// lock.
struct GpuPipelineRegistry::Slot {
  std::once_flag once;
  std::atomic<bool> done{false};
  std::optional<Result<KernelPipelines>> built;
};

// As Slot, for a triangle-resize unit. The slot owns the unit, so the pointer that unit() hands
// out is good for as long as the registry.
struct GpuPipelineRegistry::UnitSlot {
  std::once_flag once;
  std::atomic<bool> done{false};
  std::optional<Result<std::unique_ptr<TriangleResizeUnit>>> built;
};

namespace {

// The slot's build, once; a caller that finds it not done yet is a wait. The end of a build is
// counted and told to whoever waits.
template <class SlotT, class Build>
void build_slot_once(SlotT& slot, std::atomic<std::uint32_t>& done, Build build) {
  // The usual path once a slot is built: one atomic load, with the acquire making the stored
  // result visible.
  if (slot.done.load(std::memory_order_acquire)) return;
  const BuildWait wait;
  std::call_once(slot.once, [&] {
    build();
    // Set before the listener is told, so that a lookup it makes of this slot returns at the check
    // above and does not enter the same call_once again.
    slot.done.store(true, std::memory_order_release);
    // Relaxed is enough, as the result is published by slot.done and not by this count. A failed
    // build counts too, so failures do not keep the number short of the total.
    done.fetch_add(1, std::memory_order_relaxed);
    // A foreground builder counts itself, so the end of its own build is told; a background build
    // that nobody waits for is silent.
    if (g_waiters.load(std::memory_order_acquire) > 0) notify_wait_listener();
  });
}

}  // namespace

// Sets up the slots and the name index; no pipeline is built until a lookup or build_all() asks.
// Slot i belongs to row i throughout, which is what lets index_ store plain positions.
GpuPipelineRegistry::GpuPipelineRegistry(const GpuContext& ctx, std::span<const KernelTableRow> rows)
    : ctx_(ctx), table_(rows), rows_(new Slot[rows.size()]), units_(new UnitSlot[2]) {
  for (size_t i = 0; i < rows.size(); ++i) {
    index_.emplace(rows[i].kernel, i);
    // Rows marked `units` are not built here, so they stay out of the total. With kernel_table()'s
    // rows two are left out and two units are added below, so the total equals the number of rows.
    total_ += rows[i].units ? 0 : 1;
  }
  total_ += 2;  // the triangle-resize units
}

GpuPipelineRegistry::~GpuPipelineRegistry() = default;

// Builds the row's pipelines on the first call and returns the same pointer afterwards, or null
// each time if that build failed. The pipelines live in the slot, whose array is not resized, so
// the pointer is good for the registry's lifetime.
const KernelPipelines* GpuPipelineRegistry::built(size_t index) const {
  Slot& slot = rows_[index];
  const KernelTableRow& row = table_[index];
  build_slot_once(slot, done_, [&] {
    slot.built = build_kernel_pipelines(ctx_, row);
    if (!slot.built->ok())
      log::error(kGpuLog, "kernel pipelines failed to build", {{"kernel", row.kernel}, {"error", slot.built->error()}});
  });
  return slot.built->ok() ? &**slot.built : nullptr;
}

// The first lookup of a kernel may compile in the caller's thread or wait for another's build;
// later ones cost the index search and an atomic load. Null covers an unknown name, a row whose
// pipelines are made elsewhere and a failed build, and of these only the last is logged.
const KernelPipelines* GpuPipelineRegistry::find(std::string_view kernel) const {
  auto it = index_.find(kernel);
  if (it == index_.end() || table_[it->second].units) return nullptr;
  return built(it->second);
}

// Follows the same course as built(). The index must be 0 or 1, since units_ has two places and
// nothing checks it here.
TriangleResizeUnit* GpuPipelineRegistry::unit(size_t index) const {
  UnitSlot& slot = units_[index];
  build_slot_once(slot, done_, [&] {
    slot.built = create_triangle_resize_unit(ctx_);
    if (!slot.built->ok())
      log::error(kGpuLog, "triangle resize unit failed to build", {{"error", slot.built->error()}});
  });
  return slot.built->ok() ? slot.built->value().get() : nullptr;
}

// Both units come from the same builder, but each has its own slot, so the two users do not share
// one.
TriangleResizeUnit* GpuPipelineRegistry::fft_eq_triangle_resize() const { return unit(0); }
TriangleResizeUnit* GpuPipelineRegistry::reaction_diffusion_triangle_resize() const { return unit(1); }

// Fills the slots that lookups would otherwise fill one by one, in table order and then the two
// units. Slots already built are passed over, and it can run beside the lookups of other threads.
// It stops at the first failure, leaving later slots to be built on demand. Specialised entries
// still have their plain pipelines put off.
Status<> GpuPipelineRegistry::build_all() const {
  for (size_t i = 0; i < table_.size(); ++i)
    if (!table_[i].units && !built(i)) return Err{rows_[i].built->error()};
  for (size_t i = 0; i < 2; ++i)
    if (!unit(i)) return Err{units_[i].built->error()};
  return ok_unit;
}

// The static is initialised once, with other threads waiting for it. A missing device is kept as
// the error too, so later calls return it without trying again.
const Result<const GpuPipelineRegistry*>& shared_gpu_registry() {
  static const Result<const GpuPipelineRegistry*> cell = []() -> Result<const GpuPipelineRegistry*> {
    const auto& ctx = shared_gpu_device();
    if (!ctx.ok()) return Err{ctx.error()};
    auto* registry = new GpuPipelineRegistry(**ctx);  // never destroyed, as the device
    // Published after the constructor has finished; the release pairs with the acquire in
    // shared_gpu_registry_if_created().
    g_shared_registry.store(registry, std::memory_order_release);
    return registry;
  }();
  return cell;
}

// Creates the shared registry if need be. Null when there is no device, as well as when find()
// gives null.
const KernelPipelines* find_shared_kernel(std::string_view name) {
  const auto& registry = shared_gpu_registry();
  return registry.ok() ? (*registry)->find(name) : nullptr;
}

// Null until shared_gpu_registry() has succeeded; unlike that call it never creates anything.
const GpuPipelineRegistry* shared_gpu_registry_if_created() { return g_shared_registry.load(std::memory_order_acquire); }

}  // namespace qv::gpu
