// Thumbnails of one JPEG through our store (read reduced, and read whole as before) against
// libvips' thumbnailer, the preset listing, and a preset save against the plain atomic write of
// the same bytes.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cmath>
#include <filesystem>

#include "commands/asset_thumbnail.hpp"
#include "commands/preset_content.hpp"
#include "commands/presets.hpp"
#include "image/export_codec.hpp"
#include "json/from_value.hpp"
#include "state/store.hpp"
#include "text/svg_asset.hpp"
#include "utils/atomic_file.hpp"

namespace qv {
namespace {

// Each benchmark times one way of doing a job, and a step that fails ends that benchmark through
// SkipWithError, so no figure is reported for work that was not done. The three thumbnail
// benchmarks share one synthetic photograph, encoded on first use. The two save benchmarks share
// the presets of catalogue 0 and a scratch folder named after the process. main has to start
// libvips before the benchmarks run, and deletes the folder once they have finished with it.
constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kThumb = 256;

// A failed encode leaves an empty buffer here instead of stopping the program, so callers rely on
// their own import, load or decode check.
const Bytes& photo_jpeg() {
  static const Bytes jpeg = [] {
    Bytes rgba(std::size_t(kWidth) * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        // Widening y before the multiplication keeps the whole index in size_t. Pixel x = 10, y =
        // 2 starts at byte (2 * 1920 + 10) * 4 = 15400.
        std::uint8_t* p = &rgba[(std::size_t(y) * kWidth + x) * 4];
        // An amplitude of 100 around 128 stays within 28 to 228, so the narrowing to 8 bits cannot
        // overflow. One wave takes about 628 pixels.
        p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.01));
        p[1] = std::uint8_t(128 + 100 * std::cos(y * 0.013));
        // Blue changes from pixel to pixel (x = 5, y = 3 gives 6), which puts fine detail over the
        // smooth red and green waves.
        p[2] = std::uint8_t((x ^ y) & 0xff);
        p[3] = 255;
      }
    auto bytes = image::encode_export_image(rgba, kWidth, kHeight, image::ImageExportFormat::Jpeg, 90,
                                            CanvasColorSpace::Srgb);
    return bytes.ok() ? std::move(*bytes) : Bytes{};
  }();
  return jpeg;
}

// What the asset panel's thumbnail does: the import, then a read reduced to cover the box;
// argument 1 picks each row's filter from all five, as the encoder did before.
void BM_ThumbnailOurs(benchmark::State& state) {
  const auto rows = state.range(0) ? image::PngRowFilter::adaptive : image::PngRowFilter::paeth;
  for (auto _ : state) {
    // A new store for each pass keeps anything the previous pass left in its store out of this
    // one's time.
    auto store = create_asset_store();
    auto meta = import_image_asset_bytes(*store, photo_jpeg(), "photo.jpg");
    if (!meta.ok()) return state.SkipWithError("the photograph did not import");
    auto png = commands::asset_thumbnail_png(*store, meta->assetId, kThumb, rows);
    // The call can succeed and still hold no picture, so both layers are tested.
    if (!png.ok() || !*png) return state.SkipWithError("the photograph did not decode");
    benchmark::DoNotOptimize(png);
  }
}

// The earlier way, kept as the peer: the whole picture decoded, then averaged down.
void BM_ThumbnailWholeDecode(benchmark::State& state) {
  for (auto _ : state) {
    auto store = create_asset_store();
    auto meta = import_image_asset_bytes(*store, photo_jpeg(), "photo.jpg");
    // A failed import becomes a null image too, so the one check below covers both steps.
    const SharedAssetImage image = meta.ok() ? load_decoded_asset_image(*store, meta->assetId) : nullptr;
    if (!image) return state.SkipWithError("the photograph did not decode");
    const auto [w, h] = commands::thumbnail_fit(image->width, image->height, kThumb);
    auto png = commands::encode_thumbnail_png(*image, w, h);
    benchmark::DoNotOptimize(png);
  }
}

void BM_ThumbnailVips(benchmark::State& state) {
  const Bytes& jpeg = photo_jpeg();
  for (auto _ : state) {
    VipsImage* out = nullptr;
    // The cast is there because the C call takes a non-const pointer, and the nullptr ends its
    // option list. With only a width given, the box is square: 1920 x 1080 comes out as 256 x 144.
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(jpeg.data()), jpeg.size(), &out, int(kThumb), nullptr))
      return state.SkipWithError(vips_error_buffer());
    void* png = nullptr;
    std::size_t size = 0;
    // libvips computes pixels on demand, so much of the thumbnail's work happens during this save.
    // It has to stay inside the timed loop for the figure to mean anything.
    if (vips_pngsave_buffer(out, &png, &size, "compression", 6, nullptr)) return state.SkipWithError(vips_error_buffer());
    benchmark::DoNotOptimize(png);
    // The PNG buffer and the image belong to the caller. Without these two releases every pass
    // would leak both.
    g_free(png);
    g_object_unref(out);
  }
}

// What get_presets does apart from the store: both catalogues parsed and written compact.
void BM_PresetListing(benchmark::State& state) {
  for (auto _ : state) {
    commands::PresetList all;
    for (int i = 0; i < 2; ++i) {
      auto file = document::parse_builtin_presets_file(commands::builtin_catalogue(i));
      if (!file.ok()) return state.SkipWithError("a catalogue did not parse");
      // The parsed file is dropped at the end of this pass, so its presets can be moved out
      // instead of copied.
      for (auto& p : file->presets) all.push_back(std::move(p));
    }
    benchmark::DoNotOptimize(commands::serialize_preset_list(all));
  }
}

// The process id keeps two runs at the same time out of each other's files. The folder is made on
// the first call, and later calls return the same path.
std::filesystem::path bench_folder() {
  static const auto dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qv-bench-assets-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

commands::PresetList sample_presets() {
  auto file = document::parse_builtin_presets_file(commands::builtin_catalogue(0));
  return file.ok() ? file->presets : commands::PresetList{};
}

void BM_PresetSave(benchmark::State& state) {
  const auto presets = sample_presets();
  auto store = Store::open((bench_folder() / "effect-presets.json").string(), Store::Damaged::ReadAsEmpty);
  if (!store.ok()) return state.SkipWithError("the store did not open");
  for (auto _ : state) {
    // The presets are turned into a value again on every pass, so that conversion is part of the
    // save's figure.
    store->set(std::string(document::user_presets_key), document::user_presets_to_value(presets));
    if (!store->save().ok()) return state.SkipWithError("the store did not save");
  }
}

void BM_PlainAtomicWrite(benchmark::State& state) {
  const auto presets = sample_presets();
  json::Value::Object all;
  all[document::user_presets_key] = document::user_presets_to_value(presets);
  // The text is built once before the loop, leaving only the file write to be timed.
  const std::string text = json::write_compact(json::Value(std::move(all)));
  const std::string path = (bench_folder() / "plain.json").string();
  for (auto _ : state)
    if (!write_file_atomically(path, text).ok()) return state.SkipWithError("the write failed");
}

// Wall time is used because the processor time of the benchmark's own thread would miss waits on
// the disk and work done on other threads.
BENCHMARK(BM_ThumbnailOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailWholeDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThumbnailVips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PresetListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainAtomicWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // If no benchmark asked for the folder, this call creates it and then removes it.
  std::filesystem::remove_all(qv::bench_folder());
  vips_shutdown();
  return 0;
}
