// Sonification: the picture run through an audio process as if it were a signal. The record holds
// the settings of every process side by side; `effectType` names the one that runs, and the
// effect, not the reader, decides which names it knows. The record only; the effect reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// No default process: `effectType` is required. An optional setting left out holds no value; the
// reader never fills one in, and the process decides what its absence means.
struct SonificationParameters {
  std::string effectType;
  std::optional<float> scanDirection;
  bool ignoreAlpha = false;
  std::optional<float> phase;
  std::string processingMode = "interleaved";
  std::optional<float> inGain;
  std::optional<float> outGain;
  std::optional<float> delay;
  std::optional<float> decay;
  std::optional<float> gain;
  std::optional<float> depth;
  std::optional<float> regen;
  std::optional<float> width;
  std::optional<float> speed;
  std::optional<std::string> shape;
  std::optional<float> freq;
  std::optional<float> levelIn;
  std::optional<float> levelOut;
  std::optional<float> amount;
  std::optional<float> tempo;
  std::optional<float> attack;
  std::optional<float> softKnee;
  std::optional<float> threshold;
  std::optional<float> ratio;
  std::optional<float> makeup;
  std::optional<float> frequency;
  std::optional<float> bits;
  std::optional<float> mix;
  std::string delayUnit = "%";
  std::string depthUnit = "%";
  std::string freqUnit = "%";
  std::string frequencyUnit = "%";
  std::string speedUnit = "%";
};
const json::RecordDesc& record_desc(const SonificationParameters*);

Result<SonificationParameters, json::JsonError> sonification_parameters_from_value(const json::Value& parameters);

// The field a key names: its position in the record, which is also the array form's order; 33
// for any other key, which the object form skips. Exact and case-sensitive.
std::size_t identify_sonification_field(std::string_view key);

// Fails with "Unknown effect type: <type>" for a process it does not know and "Sonification input
// dimensions do not match its RGBA buffer" on a wrong byte length; an empty image gives an empty
// result. With a GPU the filter rack renders it (its failure is the answer), else FFmpeg's audio
// filters (the one on PATH), whose samples differ from the rack's.
Result<Bytes> run_sonification_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                      const SonificationParameters& parameters);

}  // namespace qv::effects
