// The screens effect: the look of a display (tube, video signal, tape, flat panel) with its
// geometry, scanlines, mask, moire, bloom and signal artefacts.
#pragma once

#include <cstdint>
#include <string>

#include "effects/effect_entry.hpp"
#include "gpu/screens/screens_kernel.hpp"
#include "json/error.hpp"
#include "json/record_desc.hpp"
#include "json/value.hpp"
#include "utils/result.hpp"

namespace qv::effects {

// Read as given: texts are free and kept exactly, numbers are not held to a range and the ten
// lengths keep their unit texts; only the seed is rounded.
struct ScreensParameters {
  std::string effectType = "crt";  // the display model: "ntsc", "vhs", "led_lcd", "scanlines"; anything else crt
  float intensity = 1;
  std::uint32_t seed = 0;
  float curvature = 0.25f;
  float cornerRadius = 0.06f;
  float overscan = 0;
  float centerX = 0.5f;
  float centerY = 0.5f;
  float vignette = 0.3f;
  float convergence = 0;
  std::string convergenceUnit = "%";
  float scanlineIntensity = 0.4f;
  float beamWidth = 0.5f;
  std::string maskType = "aperture";
  float maskPitch = 0.5f;
  std::string maskPitchUnit = "%";
  float maskStrength = 0.5f;
  float maskMoireDepth = 0;
  float maskMoirePitch = 0.6f;
  std::string maskMoirePitchUnit = "%";
  float maskMoireAngle = 90;
  float chromaMoireStrength = 0;
  float chromaMoireSize = 8;
  std::string chromaMoireSizeUnit = "%";
  float chromaMoireAngle = 45;
  float chromaMoireHighlights = 0.35f;
  float chromaMoireSaturation = 0.3f;
  std::string scanlineDirection = "horizontal";
  float scanlineSpacing = 4;
  std::string scanlineSpacingUnit = "px";  // the one length counted in pixels by default
  float bloom = 0.3f;
  float bloomRadius = 0.4f;
  std::string bloomRadiusUnit = "%";
  float bloomThreshold = 0.55f;
  float bloomSoftKnee = 0.15f;
  float bloomSaturation = 1;
  std::string bloomTint = "#FFFFFF";  // a hexadecimal colour text
  float persistence = 0;
  float glare = 0;
  float compositeBleed = 0.6f;
  float dotCrawl = 0.4f;
  float chromaCrosstalk = 0.3f;
  float ringing = 0.3f;
  float ghosting = 0.2f;
  float ghostDelay = 0.4f;
  std::string ghostDelayUnit = "%";
  float signalNoise = 0.15f;
  float trackingError = 0.4f;
  float wobble = 0.3f;
  float headSwitching = 0.5f;
  float headSwitchHeight = 4;
  std::string headSwitchHeightUnit = "%";
  float tapeNoise = 0.25f;
  float dropouts = 0.2f;
  float tapePhase = 0;
  float dropoutPhase = 0;
  float chromaDelay = 0.6f;
  std::string chromaDelayUnit = "%";
  float generationLoss = 0.4f;
  std::string panelType = "led";
  float pixelPitch = 1;
  std::string pixelPitchUnit = "%";
  std::string emitterShape = "round";
  float cellGap = 0.3f;
  float backlightBleed = 0.15f;
  float responseGhosting = 0.3f;
};
const json::RecordDesc& record_desc(const ScreensParameters*);

Result<ScreensParameters, json::JsonError> screens_parameters_from_value(const json::Value& parameters);

// The display model's device id: "ntsc" 1, "vhs" 2, "led_lcd" 3, "scanlines" 4, else 0 (a tube).
std::uint32_t screens_device_id(const std::string& effect_type);

// The chain's block at this size: lengths in pixels, ids, clamps, the stage flags of the device
// and the geometry scale that keeps the curved picture's corners on the screen.
gpu::ScreensParams build_screens_gpu_params(const ScreensParameters& parameters, std::uint32_t width,
                                            std::uint32_t height);

// GPU only: without a device, "Screens requires a GPU adapter (<reason>)".
Result<Bytes> run_screens_effect(const Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                 const ScreensParameters& parameters);
Result<gpu::GpuLayerBuffer> record_screens_kernel(const ScreensParameters& parameters, const ResidentKernelCall& call);

}  // namespace qv::effects
