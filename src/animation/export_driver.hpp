// An animation export from the request to the finished file: the checks, the session and its
// frames folder, every frame rendered in frame order (raw RGBA piped into ffmpeg, or numbered
// PNG files that ffmpeg reads afterwards and that stay for a retry when the encode fails), the
// encode, progress events and one error record for every failure.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "animation/export_records.hpp"
#include "animation/ffmpeg_encode.hpp"
#include "document/render_animation.hpp"
#include "document/stack_item.hpp"
#include "render/render_input.hpp"
#include "utils/result.hpp"

namespace qv {

class AppHandle;

inline constexpr const char* kAnimationRenderCancelled = "__animation_render_cancelled__";

// The output and the audio source are the command's, judged and opened (`files`).
Status<AnimationExportError> run_animation_export(AppHandle& app, const document::RenderAnimationProject& project,
                                                  const std::vector<document::StackItem>& items,
                                                  const AnimationExportConfig& config, const ExportFiles& files);

// The number of output frames: the duration times the rate, rounded up. A duration or a rate
// that is not a finite positive value, a frame step of 0, or more frames than 2^32 − 1 is a
// "config" error with its text.
Result<std::uint32_t, AnimationExportError> count_output_frames(const document::RenderAnimationProject& project);
// An output size within the limits of every image, or [0, 0] (either side 0 keeps the rendered
// size).
Status<AnimationExportError> check_export_resolution(const AnimationExportConfig& config);

// Where a raw-pipe export hands each output frame, in frame order.
using FrameSink = std::function<Status<>(const RenderedPixels&)>;

// Renders the output frames exactly as a raw-pipe export does (the same parallel window, order,
// colour conversion and progress events) into `sink` instead of ffmpeg: what the export costs
// without its encoder.
Status<> render_export_frames(AppHandle& app, const document::RenderAnimationProject& project,
                              const std::vector<document::StackItem>& items, const FrameSink& sink);

// Encodes the frames a failed or cancelled frames-folder export kept, with these settings.
Status<AnimationExportError> retry_encode_animation(AppHandle& app, const AnimationExportConfig& config,
                                                    const ExportFiles& files);

// The frames folder of a project: directly inside the system temporary folder, whatever the id holds.
std::filesystem::path animation_frames_folder(std::string_view project_id);

}  // namespace qv
