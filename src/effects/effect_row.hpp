// The builder of registry rows. An effect hands the registry its own functions, typed by its
// record; the builder wraps them into the row's uniform entry points, which read the record
// once and answer a reader error with the row's "Invalid <name> parameters: " text:
//
//   effect<&channel_swap_parameters_from_value>("channel_swap", "data_corruption", "channel swap")
//       .cpu<&run_channel_swap_effect>()
//       .per_pixel<&channel_swap_per_pixel_params>()
//       .resident()
//
// CPU entries take (pixels, width, height, record) -> Result<Bytes>, or (call, record) ->
// Result<CpuEffectOutput> when they need more of the call. An effect with a kernel of its own
// names its recorder with `.kernel<&record_x_kernel>()`. Per-pixel set-ups take (record,
// width, height) -> gpu::PerPixelParams, or (record, width, height, render scale) ->
// Result<PerPixelSetup> when they may decline or leave the image unchanged.
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>

#include "effects/effect_entry.hpp"
#include "effects/parameter_error.hpp"
#include "json/error.hpp"
#include "json/from_value.hpp"

namespace qv::effects {

namespace row_detail {

template <class R>
struct reader_result;
template <class T>
struct reader_result<Result<T, json::JsonError>> {
  using record = T;
};

template <auto Reader>
using record_of = typename reader_result<decltype(Reader(std::declval<const json::Value&>()))>::record;

template <auto Reader>
Status<> read(const EffectEntry& entry, const json::Value& parameters) {
  auto record = Reader(parameters);
  if (!record.ok()) return Err{invalid_parameters_error(entry.message_name, record.error())};
  return ok_unit;
}

template <auto Reader>
const json::RecordDesc& desc() {
  return json::Codec<record_of<Reader>>::desc();
}

template <auto Reader, auto Entry>
Result<CpuEffectOutput> cpu(const EffectEntry& entry, const CpuEffectCall& call) {
  auto record = Reader(call.parameters);
  if (!record.ok()) return Err{invalid_parameters_error(entry.message_name, record.error())};
  if constexpr (std::is_invocable_v<decltype(Entry), const Bytes&, std::uint32_t, std::uint32_t,
                                    const record_of<Reader>&>) {
    auto pixels = Entry(call.pixels, call.width, call.height, *record);
    if (!pixels.ok()) return Err{std::move(pixels).error()};
    return CpuEffectOutput{std::move(*pixels), call.width, call.height};
  } else {
    return Entry(call, *record);
  }
}

template <auto Reader, auto Setup>
Result<PerPixelSetup> per_pixel(const EffectEntry& entry, const json::Value& parameters, std::uint32_t width,
                                std::uint32_t height, float render_scale) {
  auto record = Reader(parameters);
  if (!record.ok()) return Err{invalid_parameters_error(entry.resident_name(), record.error())};
  if constexpr (std::is_invocable_v<decltype(Setup), const record_of<Reader>&, std::uint32_t, std::uint32_t>) {
    return PerPixelSetup{PerPixelSetup::Kind::Run, Setup(*record, width, height)};
  } else {
    return Setup(*record, width, height, render_scale);
  }
}

// `Record` answers a layer buffer, or an optional one where it may decline.
template <auto Reader, auto Record>
Result<ResidentKernelOutput> kernel(const EffectEntry& entry, const json::Value& parameters,
                                    const ResidentKernelCall& call) {
  auto record = Reader(parameters);
  if (!record.ok()) return Err{invalid_parameters_error(entry.resident_name(), record.error())};
  auto out = Record(*record, call);
  if (!out.ok()) return Err{std::move(out).error()};
  return ResidentKernelOutput(std::move(*out));
}

inline bool always(const json::Value&) { return true; }

}  // namespace row_detail

// A row under construction; `Reader` is the effect's record reader, or none for an effect
// whose record is not written yet.
template <auto Reader = nullptr>
struct EffectRow {
  EffectEntry entry;

  template <auto Entry>
  constexpr EffectRow cpu() const {
    static_assert(!std::is_null_pointer_v<decltype(Reader)>, "an effect's entry reads its record");
    return with([](EffectEntry& e) { e.cpu = &row_detail::cpu<Reader, Entry>; });
  }
  template <auto Setup>
  constexpr EffectRow per_pixel() const {
    static_assert(!std::is_null_pointer_v<decltype(Reader)>, "a per-pixel set-up reads its record");
    return with([](EffectEntry& e) { e.per_pixel = &row_detail::per_pixel<Reader, Setup>; });
  }
  // Record: (record, ResidentKernelCall) -> Result<gpu::GpuLayerBuffer>, or
  // Result<ResidentKernelOutput> for a kernel that may decline.
  template <auto Record>
  constexpr EffectRow kernel() const {
    static_assert(!std::is_null_pointer_v<decltype(Reader)>, "a kernel reads its record");
    return with([](EffectEntry& e) { e.kernel = &row_detail::kernel<Reader, Record>; });
  }
  // Resident for every parameter set, or where `eligible` says so.
  constexpr EffectRow resident(ResidentEligibleFn eligible = &row_detail::always) const {
    return with([=](EffectEntry& e) { e.resident = eligible; });
  }
  constexpr EffectRow plan(const PlanShape& shape, std::string_view only_for = {}) const {
    return with([&](EffectEntry& e) {
      e.plan = &shape;
      e.plan_only_for = only_for;
    });
  }
  constexpr EffectRow resident_message_name(std::string_view name) const {
    return with([=](EffectEntry& e) { e.resident_message_name = name; });
  }
  constexpr operator EffectEntry() const { return entry; }

 private:
  constexpr EffectRow with(auto change) const {
    EffectRow r = *this;
    change(r.entry);
    return r;
  }
};

// An effect with its record.
template <auto Reader>
constexpr EffectRow<Reader> effect(std::string_view id, std::string_view family, std::string_view message_name) {
  return {EffectEntry{.id = id,
                      .family = family,
                      .message_name = message_name,
                      .read = &row_detail::read<Reader>,
                      .record = &row_detail::desc<Reader>}};
}

// A known effect whose record is not written yet: its type is told apart from an unknown one
// and its parameter texts are settled.
constexpr EffectRow<> known(std::string_view id, std::string_view family, std::string_view message_name) {
  return {EffectEntry{.id = id, .family = family, .message_name = message_name}};
}

}  // namespace qv::effects
