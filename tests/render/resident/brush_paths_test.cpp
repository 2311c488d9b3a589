// The brush kernel on the resident path and in the CPU entry's GPU round trip, against the CPU
// composite of the same runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "effects/brush/brush.hpp"
#include "json/text.hpp"
#include "render/cpu_dispatch.hpp"
#include "render/resident_dispatch.hpp"
#include "resident_fixture.hpp"

namespace qv {
namespace {

using gpu::testing::GpuTest;

// Every mode, both shapes, overlapping dabs of one stroke and repeated strokes, sizes in both units.
constexpr const char* kStrokes =
    R"({"strokes":[)"
    R"({"strokeId":"a","x":0.3,"y":0.4,"size":6,"sizeUnit":"px","hardness":0.3,"color":"#ff8000","opacity":0.8},)"
    R"({"strokeId":"a","x":0.36,"y":0.45,"size":6,"sizeUnit":"px","hardness":0.3,"color":"#ff8000","opacity":0.8},)"
    R"({"strokeId":"b","x":0.6,"y":0.5,"size":20,"hardness":0,"mode":"burn","opacity":0.9},)"
    R"({"strokeId":"c","x":0.5,"y":0.3,"size":5,"sizeUnit":"px","shape":"square","angle":30,"mode":"dodge",)"
    R"("color":"#ffffffc0","opacity":0.7,"hardness":0.5},)"
    R"({"strokeId":"d","x":0.2,"y":0.7,"size":7,"sizeUnit":"px","mode":"sponge","hardness":0.8},)"
    R"({"strokeId":"e","x":0.32,"y":0.42,"size":8,"sizeUnit":"px","mode":"eraser","opacity":0.75,"hardness":0.6},)"
    R"({"strokeId":"a","x":1.2,"y":0.9,"size":12,"sizeUnit":"px","shape":"square","angle":45,"color":"#2040ff80",)"
    R"("opacity":0.5,"hardness":0.2}]})";

// The loop runs over a's length, so b must be at least as long. Two empty buffers give 0.
int most_apart(const Bytes& a, const Bytes& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

TEST_F(GpuTest, BrushKernelAgreesWithTheCpuComposite) {
  // The empty stroke list goes through the same steps as the full one, to show that having nothing
  // to paint still yields an image on both paths.
  for (const char* params : {kStrokes, R"({"strokes":[]})"}) {
    const json::Value parameters = json::parse(params).value();
    const auto record = effects::brush_parameters_from_value(parameters).value();
    // Two odd, unequal sides would show up swapped dimensions or a wrong row length, which a
    // square image could hide. The 1x1 image is the smallest case.
    for (const auto& [w, h] : {std::pair{53u, 37u}, std::pair{1u, 1u}}) {
      const LayerImage image = testing::cpu_image(w, h, 4);
      const Bytes input = testing::image_bytes(image);
      // The runs are encoded at scale 0.5, and both dispatches below must get the same scale: they
      // encode the strokes themselves from the parameters, and another scale would make the
      // comparison meaningless.
      auto runs = effects::encode_brush(record.strokes, w, h, 0.5f);
      ASSERT_TRUE(runs.ok()) << runs.error();
      // This composite is the reference for both the resident result and the CPU entry.
      const Bytes cpu = effects::composite_brush_runs_cpu(input, w, h, *runs);

      // Cache and batch are new for each size and stroke list, so no result can come from an
      // earlier round.
      EffectCache cache;
      ResidentBatch batch;
      auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "brush",
                                                             .input = image,
                                                             .parameters = parameters,
                                                             .effect_id = "e",
                                                             .render_scale = 0.5f,
                                                             .batch = batch,
                                                             .effect_cache = &cache});
      ASSERT_EQ(out.kind, ResidentOutcome::Kind::Image) << out.error;
      // The batch has to be flushed before the image is read back, as the dispatch only adds its
      // work to it.
      ASSERT_TRUE(flush_resident_batch(batch, &cache).ok());
      const Bytes resident = testing::image_bytes(out.image);
      ASSERT_EQ(resident.size(), cpu.size());
      // One step per channel is allowed for rounding differences between the kernel and the CPU
      // code.
      EXPECT_LE(most_apart(resident, cpu), 1) << w << "x" << h;

      // The same parameters go through the CPU entry, which takes and returns plain bytes and
      // needs no batch or flush from its caller.
      auto entry = dispatch_effect_cpu(CpuEffectCall{.effect_type = "brush",
                                                     .pixels = input,
                                                     .width = w,
                                                     .height = h,
                                                     .render_scale = 0.5f,
                                                     .parameters = parameters,
                                                     .effect_id = "e"});
      ASSERT_TRUE(entry.ok()) << entry.error();
      EXPECT_LE(most_apart(entry->pixels, cpu), 1) << w << "x" << h;
      // With no runs the match must be exact, not merely within one step. With runs the larger
      // image must change, or two paths that both did nothing would pass; the single pixel is
      // exempt from that check.
      if (runs->empty()) EXPECT_EQ(resident, input);
      if (w > 1 && !runs->empty()) EXPECT_NE(resident, input);
    }
  }
}

TEST_F(GpuTest, BrushShapeErrorOnTheResidentPath) {
  const json::Value parameters = json::parse(R"({"strokes":[{"strokeId":"a","shape":"Round"}]})").value();
  const LayerImage image = testing::cpu_image(4, 4, 1);
  EffectCache cache;
  ResidentBatch batch;
  auto out = dispatch_effect_resident(ResidentEffectCall{.effect_type = "brush",
                                                         .input = image,
                                                         .parameters = parameters,
                                                         .effect_id = "e",
                                                         .batch = batch,
                                                         .effect_cache = &cache});
  // A bad shape is an Error, not Declined: the resident path reports it itself instead of leaving
  // the effect to another path. The message is searched for, not compared whole, so text around it
  // is allowed.
  EXPECT_EQ(out.kind, ResidentOutcome::Kind::Error);
  EXPECT_NE(out.error.find("Brush: unsupported shape 'Round'"), std::string::npos) << out.error;
}

}  // namespace
}  // namespace qv
