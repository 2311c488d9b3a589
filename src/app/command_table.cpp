// Every command name, its execution mode and its owning subsystem. Areas that are not built
// yet have no handler here; their calls answer an error naming the command.
#include "app/command_table.hpp"

#include <array>

#include "commands/app_commands.hpp"
#include "commands/asset_commands.hpp"
#include "commands/cache_commands.hpp"
#include "commands/image_commands.hpp"
#include "commands/render_commands.hpp"

namespace qv {
namespace {

using enum ExecMode;

constexpr CommandEntry kCommands[] = {
    {"ack_webview_alive", Sync, 1, commands::ack_webview_alive},
    {"approve_app_exit", Sync, 1, commands::approve_app_exit},
    {"cancel_render", Sync, 1, commands::cancel_render},
    {"get_log_directory", Sync, 1, commands::get_log_directory},
    {"log_from_frontend", Sync, 1, commands::log_from_frontend},
    {"set_app_exit_guard_ready", Sync, 1, commands::set_app_exit_guard_ready},
    {"simulate_sentry_panic", Sync, 1, commands::simulate_sentry_panic},
    {"capture_sparkle_position_snapshot", Task, 11, nullptr},
    {"clear_effect_cache", Task, 11, commands::clear_effect_cache},
    {"clear_image_state", Task, 11, commands::clear_image_state},
    {"compute_canvas_histogram", Task, 11, nullptr},
    {"create_blank_canvas", Task, 11, commands::create_blank_canvas},
    {"create_blank_project", Task, 11, commands::create_blank_project},
    {"extract_palette_from_rgba", Task, 11, nullptr},
    {"extract_palette_from_source", Task, 11, nullptr},
    {"get_blank_canvas_asset_meta", Task, 11, commands::get_blank_canvas_asset_meta},
    {"get_layer_mask_bytes", Task, 11, nullptr},
    {"get_puppet_warp_mesh", Task, 11, nullptr},
    {"invalidate_effect_cache", Task, 11, commands::invalidate_effect_cache},
    {"load_and_store_image", Task, 11, commands::load_and_store_image},
    {"load_image", Task, 11, commands::load_image},
    {"probe_cube_file", Task, 11, nullptr},
    {"render_effect_stack", Task, 11, commands::render_effect_stack},
    {"set_cache_enabled", Task, 11, commands::set_cache_enabled},
    {"set_gpu_residency", Task, 11, commands::set_gpu_residency},
    {"update_effect_params", Task, 11, commands::update_effect_params},
    {"take_render_path_diagnostics", Sync, 11, nullptr},
    {"generate_scene3d_library_preview", Task, 17, nullptr},
    {"add_recent_file", Task, 18, nullptr},
    {"add_recent_project", Task, 18, nullptr},
    {"clear_quorvane_temp_data", Task, 18, nullptr},
    {"clear_recent_files", Task, 18, nullptr},
    {"close_current_project", Task, 18, nullptr},
    {"commit_project_relink_image", Task, 18, nullptr},
    {"create_filepath_media_asset", Task, 18, nullptr},
    {"create_media_path_reference", Task, 18, nullptr},
    {"create_new_project", Task, 18, nullptr},
    {"embed_media", Task, 18, nullptr},
    {"extract_embedded_media", Task, 18, nullptr},
    {"get_current_project", Task, 18, nullptr},
    {"get_recent_files", Task, 18, nullptr},
    {"inspect_project_media_paths", Task, 18, nullptr},
    {"is_project_dirty", Task, 18, nullptr},
    {"load_project", Task, 18, nullptr},
    {"mark_project_dirty", Task, 18, nullptr},
    {"read_project_relink_image", Task, 18, nullptr},
    {"remove_recent_file", Task, 18, nullptr},
    {"resize_canvas_extend", Task, 18, nullptr},
    {"resolve_media_path", Task, 18, nullptr},
    {"save_project", Task, 18, nullptr},
    {"set_canvas_background", Task, 18, nullptr},
    {"validate_project_relink", Task, 18, nullptr},
    {"validate_project_relink_video_frames", Task, 18, nullptr},
    {"drain_pending_document_opens", Sync, 18, commands::drain_pending_document_opens},
    {"cancel_animation_export", Task, 19, nullptr},
    {"discard_animation_export_artifacts", Task, 19, nullptr},
    {"estimate_animation_render_time", Task, 19, nullptr},
    {"estimate_export_size", Task, 19, nullptr},
    {"export_animation", Task, 19, nullptr},
    {"export_image", Task, 19, nullptr},
    {"get_animation_export_session", Task, 19, nullptr},
    {"get_supported_codecs", Task, 19, nullptr},
    {"get_supported_export_formats", Task, 19, nullptr},
    {"render_animation_preview_frame", Task, 19, nullptr},
    {"render_animation_preview_frames", Task, 19, nullptr},
    {"retry_encode_animation", Task, 19, nullptr},
    {"verify_ffmpeg_available", Task, 19, nullptr},
    {"clear_video_sources", Task, 20, nullptr},
    {"decode_video_frame", Task, 20, nullptr},
    {"get_video_working_path", Task, 20, nullptr},
    {"import_video_layer", Task, 20, nullptr},
    {"import_video_source", Task, 20, nullptr},
    {"list_desktop_video_sources", Task, 20, nullptr},
    {"probe_video_metadata", Task, 20, nullptr},
    {"start_desktop_video", Task, 20, nullptr},
    {"start_video_prefetch", Task, 20, nullptr},
    {"stop_video_prefetch", Task, 20, nullptr},
    {"create_live_video_session", Sync, 20, nullptr},
    {"push_live_video_frame", Sync, 20, nullptr},
    {"stop_live_video", Sync, 20, nullptr},
    {"analyze_audio", Task, 21, nullptr},
    {"cancel_audio_analysis", Task, 21, nullptr},
    {"clear_audio_analyses", Task, 21, nullptr},
    {"get_audio_waveform", Task, 21, nullptr},
    {"list_audio_input_devices", Task, 21, nullptr},
    {"prepare_audio_mix", Task, 21, nullptr},
    {"prepare_timeline_audio_playback_source", Task, 21, nullptr},
    {"probe_audio_source", Task, 21, nullptr},
    {"release_timeline_audio_playback_source", Task, 21, nullptr},
    {"reserve_timeline_audio_playback_source_lease", Sync, 21, nullptr},
    {"cancel_live_audio_take_recording", Task, 22, nullptr},
    {"configure_live_audio_performance", Task, 22, nullptr},
    {"finish_live_audio_take_recording", Task, 22, nullptr},
    {"get_live_audio_frame", Task, 22, nullptr},
    {"get_live_audio_performance_snapshot", Task, 22, nullptr},
    {"set_live_audio_beat_controls", Task, 22, nullptr},
    {"set_live_audio_file_transport", Task, 22, nullptr},
    {"set_live_audio_input_levels", Task, 22, nullptr},
    {"set_live_audio_monitor_playback", Task, 22, nullptr},
    {"set_live_audio_tempo_grid_enabled", Task, 22, nullptr},
    {"start_live_audio", Task, 22, nullptr},
    {"start_live_audio_take_recording", Task, 22, nullptr},
    {"stop_live_audio", Task, 22, nullptr},
    {"discard_control_input_events", Sync, 22, nullptr},
    {"get_control_input_status", Sync, 22, nullptr},
    {"list_control_midi_ports", Sync, 22, nullptr},
    {"poll_control_input", Sync, 22, nullptr},
    {"start_control_input", Sync, 22, nullptr},
    {"stop_control_input", Sync, 22, nullptr},
    {"arm_live_render_pump", Task, 23, nullptr},
    {"clear_pending_native_frame", Task, 23, nullptr},
    {"get_native_present_diagnostics", Task, 23, nullptr},
    {"get_native_present_health", Task, 23, nullptr},
    {"init_windows_realtime_output_transport", Task, 23, nullptr},
    {"init_windows_shared_frame_transport", Task, 23, nullptr},
    {"prepare_live_render_pump", Task, 23, nullptr},
    {"set_native_present_enabled", Task, 23, nullptr},
    {"start_windows_shared_playback_pump", Task, 23, nullptr},
    {"stop_live_render_pump", Task, 23, nullptr},
    {"stop_windows_shared_playback_pump", Task, 23, nullptr},
    {"configure_native_present_diagnostics", Sync, 23, nullptr},
    {"finalize_live_render_pump_presentation", Sync, 23, nullptr},
    {"get_live_render_pump_status", Sync, 23, nullptr},
    {"get_native_present_lifecycle", Sync, 23, nullptr},
    {"native_present_frame", Sync, 23, nullptr},
    {"native_present_render_payload", Sync, 23, nullptr},
    {"present_pending_frame", Sync, 23, nullptr},
    {"set_native_present_viewport", Sync, 23, nullptr},
    {"settle_live_render_pump_presentation", Sync, 23, nullptr},
    {"update_live_render_pump_audio_overrides", Sync, 23, nullptr},
    {"update_live_render_pump_parameters", Sync, 23, nullptr},
    {"flush_realtime_output_presentation_metrics", Task, 24, nullptr},
    {"get_realtime_output_readiness_generation", Task, 24, nullptr},
    {"get_virtual_camera_status", Task, 24, nullptr},
    {"install_virtual_camera", Task, 24, nullptr},
    {"invalidate_realtime_output_frames", Task, 24, nullptr},
    {"set_realtime_output_enabled", Task, 24, nullptr},
    {"set_virtual_camera_enabled", Task, 24, nullptr},
    {"acknowledge_realtime_output_presentation_flush", Sync, 24, nullptr},
    {"acknowledge_realtime_output_readiness", Sync, 24, nullptr},
    {"disable_windows_realtime_output_transport", Sync, 24, nullptr},
    {"get_output_diagnostics", Sync, 24, nullptr},
    {"get_output_diagnostics_mode", Sync, 24, nullptr},
    {"get_realtime_output_enabled", Sync, 24, nullptr},
    {"get_realtime_output_presentation_metrics", Sync, 24, nullptr},
    {"get_realtime_output_presentation_session", Sync, 24, nullptr},
    {"report_realtime_output_app_presentations", Sync, 24, nullptr},
    {"resolve_realtime_output_frame", Sync, 24, nullptr},
    {"set_output_diagnostics_mode", Sync, 24, nullptr},
    {"set_realtime_output_fullscreen", Sync, 24, nullptr},
    {"start_live_performance_clock", Sync, 24, nullptr},
    {"stop_live_performance_clock", Sync, 24, nullptr},
    {"take_realtime_output_frame", Sync, 24, nullptr},
    {"update_live_performance_clock", Sync, 24, nullptr},
    {"focus_automation_main_window", Task, 26, nullptr},
    {"get_automation_main_window_focus_state", Task, 26, nullptr},
    {"wait_for_automation_gpu_precompile", Task, 26, nullptr},
    {"automation_control_reply", Sync, 26, nullptr},
    {"begin_automation_request", Sync, 26, nullptr},
    {"finish_mcp_job", Sync, 26, nullptr},
    {"get_automation_control_status", Sync, 26, nullptr},
    {"get_mcp_client_config", Sync, 26, nullptr},
    {"pair_mcp_client", Sync, 26, nullptr},
    {"resolve_automation_export_path", Sync, 26, nullptr},
    {"retain_mcp_job", Sync, 26, nullptr},
    {"revoke_mcp_client", Sync, 26, nullptr},
    {"set_automation_control_enabled", Sync, 26, nullptr},
    {"set_mcp_editor_ready", Sync, 26, nullptr},
    {"validate_mcp_creative_document", Sync, 26, nullptr},
    {"smart_mask_generate", Task, 27, nullptr},
    {"smart_mask_sam_predict", Task, 27, nullptr},
    {"smart_mask_sam_prepare", Task, 27, nullptr},
    {"cancel_smart_mask_request", Sync, 27, nullptr},
    {"smart_mask_sam_status", Sync, 27, nullptr},
    {"smart_mask_status", Sync, 27, nullptr},
    {"add_user_asset", Task, 28, nullptr},
    {"download_stock_media", Task, 28, nullptr},
    {"get_asset_meta", Task, 28, commands::get_asset_meta},
    {"get_asset_thumbnail", Task, 28, nullptr},
    {"get_svg_asset_preview", Task, 28, nullptr},
    {"import_asset_bytes", Task, 28, commands::import_asset_bytes},
    {"import_asset_path", Task, 28, commands::import_asset_path},
    {"import_environment_asset_bytes", Task, 28, nullptr},
    {"import_environment_asset_path", Task, 28, nullptr},
    {"import_model_asset_bytes", Task, 28, nullptr},
    {"import_model_asset_path", Task, 28, nullptr},
    {"import_stock_model", Task, 28, nullptr},
    {"import_svg_asset_bytes", Task, 28, nullptr},
    {"import_svg_asset_path", Task, 28, nullptr},
    {"list_stock_models", Task, 28, nullptr},
    {"list_user_assets", Task, 28, nullptr},
    {"load_stock_model_preview", Task, 28, nullptr},
    {"prepare_user_asset", Task, 28, nullptr},
    {"remove_user_asset", Task, 28, nullptr},
    {"render_stock_model_preview", Task, 28, nullptr},
    {"search_stock_media", Task, 28, nullptr},
    {"search_stock_models", Task, 28, nullptr},
    {"stock_model_variants", Task, 28, nullptr},
    {"cancel_stock_model", Sync, 28, nullptr},
    {"close_stock_model_preview", Sync, 28, nullptr},
    {"load_bundled_model_preview", Sync, 28, nullptr},
    {"delete_preset", Task, 29, nullptr},
    {"export_presets_to_file", Task, 29, nullptr},
    {"generate_catalog_preview", Task, 29, nullptr},
    {"generate_preset_preview", Task, 29, nullptr},
    {"get_example_projects", Task, 29, nullptr},
    {"get_preset_demo_path", Task, 29, nullptr},
    {"get_presets", Task, 29, nullptr},
    {"get_preview_catalog", Task, 29, nullptr},
    {"import_presets_from_file", Task, 29, nullptr},
    {"list_system_fonts", Task, 29, nullptr},
    {"load_example_project", Task, 29, nullptr},
    {"measure_text_alignment_bounds", Task, 29, nullptr},
    {"save_preset", Task, 29, nullptr},
    {"update_preset", Task, 29, nullptr},
    {"ai_credit_import_asset", Task, 30, nullptr},
    {"ai_credit_import_video", Task, 30, nullptr},
    {"ai_credit_request", Task, 30, nullptr},
    {"ai_credit_upload_source", Task, 30, nullptr},
    {"complete_auth_callback", Task, 30, nullptr},
    {"refresh_auth_session", Task, 30, nullptr},
    {"sign_out_auth_session", Task, 30, nullptr},
    {"start_auth_sign_in", Task, 30, nullptr},
    {"drain_pending_auth_callbacks", Sync, 30, commands::drain_pending_auth_callbacks},
    {"product_analytics_configure", Task, 31, nullptr},
    {"product_analytics_flush", Task, 31, nullptr},
    {"product_analytics_track", Task, 31, nullptr},
    {"save_support_bundle", Task, 31, nullptr},
    {"set_legal_consent", Task, 31, nullptr},
    {"submit_support_ticket", Task, 31, nullptr},
    {"product_analytics_begin_control", Sync, 31, nullptr},
    {"product_analytics_set_activity_eligibility", Sync, 31, nullptr},
    {"product_analytics_status", Sync, 31, nullptr},
    {"set_dev_window_probe_mode", Task, 32, nullptr},
    {"install_effects_menu", Sync, 32, nullptr},
    {"reveal_recent_file", Sync, 32, nullptr},
    {"sync_menu_availability", Sync, 32, nullptr},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }
namespace {

constexpr std::size_t kMinName = 10, kMaxName = 46;

// Entries grouped by name length, so a lookup compares only names of the same length.
struct LengthIndex {
  std::array<std::array<std::uint16_t, 32>, kMaxName + 1> by_length{};
  std::array<std::uint8_t, kMaxName + 1> count{};

  constexpr LengthIndex() {
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
      std::size_t len = kCommands[i].name.size();
      by_length[len][count[len]++] = std::uint16_t(i);
    }
  }
};

constexpr LengthIndex kIndex;

static_assert([] {
  for (const auto& c : kCommands)
    if (c.name.size() < kMinName || c.name.size() > kMaxName) return false;
  return true;
}());

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  const auto& slots = kIndex.by_length[name.size()];
  for (std::size_t i = 0; i < kIndex.count[name.size()]; ++i)
    if (kCommands[slots[i]].name == name) return &kCommands[slots[i]];
  return nullptr;
}

}  // namespace qv
