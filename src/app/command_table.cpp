// Every command name, its execution mode and its owning subsystem. Areas that are not built
// yet have no handler here; their calls answer an error naming the command.
#include "app/command_table.hpp"

#include <array>

#include "commands/account_commands.hpp"
#include "commands/ai_credit_commands.hpp"
#include "commands/animation_commands.hpp"
#include "commands/app_commands.hpp"
#include "commands/asset_commands.hpp"
#include "commands/audio_analysis_commands.hpp"
#include "commands/audio_commands.hpp"
#include "commands/cache_commands.hpp"
#include "commands/canvas_commands.hpp"
#include "commands/canvas_resize.hpp"
#include "commands/control_input_commands.hpp"
#include "commands/example_projects.hpp"
#include "commands/export_commands.hpp"
#include "commands/font_commands.hpp"
#include "commands/image_commands.hpp"
#include "commands/legal_consent.hpp"
#include "commands/live_audio_commands.hpp"
#include "commands/live_render_pump_commands.hpp"
#include "commands/live_video_commands.hpp"
#include "commands/lut_commands.hpp"
#include "commands/media_probe_commands.hpp"
#include "commands/media_references.hpp"
#include "commands/model_commands.hpp"
#include "commands/scene3d_library_commands.hpp"
#include "commands/native_present_commands.hpp"
#include "commands/palette_commands.hpp"
#include "commands/preset_files.hpp"
#include "commands/presets.hpp"
#include "commands/preview_commands.hpp"
#include "commands/product_analytics_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/project_load.hpp"
#include "commands/project_relink.hpp"
#include "commands/project_relink_image.hpp"
#include "commands/project_save.hpp"
#include "commands/puppet_warp_mesh.hpp"
#include "commands/realtime_output_commands.hpp"
#include "commands/recent_files.hpp"
#include "commands/render_commands.hpp"
#include "commands/reveal_commands.hpp"
#include "commands/sparkle_commands.hpp"
#include "commands/support_commands.hpp"
#include "commands/stock_commands.hpp"
#include "commands/temp_data.hpp"
#include "commands/smart_mask_commands.hpp"
#include "commands/timeline_audio_commands.hpp"
#include "commands/user_assets.hpp"
#include "commands/video_commands.hpp"
#include "commands/virtual_camera_commands.hpp"
#include "commands/window_probe.hpp"
#include "logging/logging.hpp"
#include "mcp/control_commands.hpp"
#include "mcp/creative_document.hpp"
#include "mcp/page_commands.hpp"
#include "mcp/window_focus.hpp"
#include "menu/editor_menu.hpp"

namespace qv {
namespace {

// A change of the recent projects shows in File › Recent Projects at once (images are not listed).
template <Handler handler>
CommandResult then_recent_menu(const CommandCall& call) {
  // The handler runs before the menu is touched, because the menu is to list the recent projects
  // as they stand after the change. The handler is a template argument, so each use, such as the
  // one for add_recent_project, becomes a plain function of its own with no stored state. That
  // lets it sit in the constant table like a direct handler. If the handler fails, the menu is
  // left as it was.
  auto result = handler(call);
  if (result.ok())
    if (auto installed = install_editor_menu(call.app); !installed.ok())
      log::warn("quorvane::menu", "failed to install the menu with the recent projects",
                {{"error", installed.error()}});
  // The handler's own result goes back even when the menu could not be installed. By then the
  // change to the recent list has succeeded, so an error here would tell the page that the command
  // failed when only the menu is out of date. The log line is the sole trace of that case.
  return result;
}

using enum ExecMode;

// This is constexpr because the length index below is computed from it while compiling. Rows may
// be added, removed or reordered freely, since the index is derived again on each build and no
// position is written by hand. A new row must keep two limits: a name of 10 to 46 bytes, and no
// more than 32 names of the same length. Names must be unique: nothing here checks for a repeat,
// and a lookup would return the earlier row and never reach the later one.
constexpr CommandEntry kCommands[] = {
    {"ack_webview_alive", Sync, commands::ack_webview_alive},
    {"approve_app_exit", Sync, commands::approve_app_exit},
    {"cancel_render", Sync, commands::cancel_render},
    {"get_log_directory", Sync, commands::get_log_directory},
    {"log_from_frontend", Sync, commands::log_from_frontend},
    {"set_app_exit_guard_ready", Sync, commands::set_app_exit_guard_ready},
    {"simulate_sentry_panic", Sync, commands::simulate_sentry_panic},
    {"capture_sparkle_position_snapshot", Task, commands::capture_sparkle_position_snapshot},
    {"clear_effect_cache", Task, commands::clear_effect_cache},
    {"clear_image_state", Task, commands::clear_image_state},
    {"compute_canvas_histogram", Task, commands::compute_canvas_histogram},
    {"create_blank_canvas", Task, commands::create_blank_canvas},
    {"create_blank_project", Task, commands::create_blank_project},
    {"extract_palette_from_rgba", Task, commands::extract_palette_from_rgba},
    {"extract_palette_from_source", Task, commands::extract_palette_from_source},
    {"get_blank_canvas_asset_meta", Task, commands::get_blank_canvas_asset_meta},
    {"get_layer_mask_bytes", Task, commands::get_layer_mask_bytes},
    {"get_puppet_warp_mesh", Task, commands::get_puppet_warp_mesh},
    {"invalidate_effect_cache", Task, commands::invalidate_effect_cache},
    {"load_and_store_image", Task, commands::load_and_store_image},
    {"load_image", Task, commands::load_image},
    {"probe_cube_file", Task, commands::probe_cube_file},
    {"render_effect_stack", Task, commands::render_effect_stack},
    {"set_cache_enabled", Task, commands::set_cache_enabled},
    {"set_gpu_residency", Task, commands::set_gpu_residency},
    {"update_effect_params", Task, commands::update_effect_params},
    {"take_render_path_diagnostics", Sync, commands::take_render_path_diagnostics},
    {"generate_scene3d_library_preview", Task, commands::generate_scene3d_library_preview},
    {"add_recent_file", Task, commands::add_recent_file},
    {"add_recent_project", Task, then_recent_menu<commands::add_recent_project>},
    {"clear_quorvane_temp_data", Task, commands::clear_quorvane_temp_data},
    {"clear_recent_files", Task, then_recent_menu<commands::clear_recent_files>},
    {"close_current_project", Task, commands::close_current_project},
    {"commit_project_relink_image", Task, commands::commit_project_relink_image},
    {"create_filepath_media_asset", Task, commands::create_filepath_media_asset},
    {"create_media_path_reference", Task, commands::create_media_path_reference},
    {"create_new_project", Task, commands::create_new_project},
    {"embed_media", Task, commands::embed_media},
    {"extract_embedded_media", Task, commands::extract_embedded_media},
    {"get_current_project", Task, commands::get_current_project},
    {"get_recent_files", Task, commands::get_recent_files},
    {"grant_recent_project", Task, commands::grant_recent_project},
    {"inspect_project_media_paths", Task, commands::inspect_project_media_paths},
    {"is_project_dirty", Task, commands::is_project_dirty},
    {"load_project", Task, commands::load_project},
    {"mark_project_dirty", Task, commands::mark_project_dirty},
    {"read_project_relink_image", Task, commands::read_project_relink_image},
    {"remove_recent_file", Task, then_recent_menu<commands::remove_recent_file>},
    {"resize_canvas_extend", Task, commands::resize_canvas_extend},
    {"resolve_media_path", Task, commands::resolve_media_path},
    {"save_project", Task, commands::save_project},
    {"set_canvas_background", Task, commands::set_canvas_background},
    {"validate_project_relink", Blocking, commands::validate_project_relink},
    {"validate_project_relink_video_frames", Blocking, commands::validate_project_relink_video_frames},
    {"drain_pending_document_opens", Sync, commands::drain_pending_document_opens},
    {"cancel_animation_export", Task, commands::cancel_animation_export},
    {"discard_animation_export_artifacts", Task, commands::discard_animation_export_artifacts},
    {"estimate_animation_render_time", Task, commands::estimate_animation_render_time},
    {"estimate_export_size", Task, commands::estimate_export_size},
    {"export_animation", Task, commands::export_animation},
    {"export_image", Task, commands::export_image},
    {"get_animation_export_session", Task, commands::get_animation_export_session},
    {"get_supported_codecs", Task, commands::get_supported_codecs},
    {"get_supported_export_formats", Task, commands::get_supported_export_formats},
    {"render_animation_preview_frame", Task, commands::render_animation_preview_frame},
    {"render_animation_preview_frames", Task, commands::render_animation_preview_frames},
    {"retry_encode_animation", Task, commands::retry_encode_animation},
    {"verify_ffmpeg_available", Task, commands::verify_ffmpeg_available},
    {"clear_video_sources", Task, commands::clear_video_sources},
    {"decode_video_frame", Task, commands::decode_video_frame},
    {"get_video_working_path", Task, commands::get_video_working_path},
    {"import_video_layer", Task, commands::import_video_layer},
    {"import_video_source", Task, commands::import_video_source},
    {"list_desktop_video_sources", Task, commands::list_desktop_video_sources},
    {"probe_video_metadata", Blocking, commands::probe_video_metadata},
    {"start_desktop_video", Task, commands::start_desktop_video},
    {"start_video_prefetch", Task, commands::start_video_prefetch},
    {"stop_video_prefetch", Task, commands::stop_video_prefetch},
    {"create_live_video_session", Sync, commands::create_live_video_session},
    {"push_live_video_frame", Sync, commands::push_live_video_frame},
    {"stop_live_video", Sync, commands::stop_live_video},
    {"analyze_audio", Blocking, commands::analyze_audio},
    {"cancel_audio_analysis", Task, commands::cancel_audio_analysis},
    {"clear_audio_analyses", Task, commands::clear_audio_analyses},
    {"get_audio_waveform", Blocking, commands::get_audio_waveform},
    {"list_audio_input_devices", Blocking, commands::list_audio_input_devices},
    {"prepare_audio_mix", Blocking, commands::prepare_audio_mix},
    {"prepare_timeline_audio_playback_source", Blocking, commands::prepare_timeline_audio_playback_source},
    {"probe_audio_source", Blocking, commands::probe_audio_source},
    {"release_timeline_audio_playback_source", Blocking, commands::release_timeline_audio_playback_source},
    {"reserve_timeline_audio_playback_source_lease", Sync, commands::reserve_timeline_audio_playback_source_lease},
    {"cancel_live_audio_take_recording", Task, commands::cancel_live_audio_take_recording},
    {"configure_live_audio_performance", Task, commands::configure_live_audio_performance},
    {"finish_live_audio_take_recording", Blocking, commands::finish_live_audio_take_recording},
    {"get_live_audio_frame", Task, commands::get_live_audio_frame},
    {"get_live_audio_performance_snapshot", Task, commands::get_live_audio_performance_snapshot},
    {"set_live_audio_beat_controls", Task, commands::set_live_audio_beat_controls},
    {"set_live_audio_file_transport", Task, commands::set_live_audio_file_transport},
    {"set_live_audio_input_levels", Task, commands::set_live_audio_input_levels},
    {"set_live_audio_monitor_playback", Blocking, commands::set_live_audio_monitor_playback},
    {"set_live_audio_tempo_grid_enabled", Task, commands::set_live_audio_tempo_grid_enabled},
    {"start_live_audio", Blocking, commands::start_live_audio},
    {"start_live_audio_take_recording", Task, commands::start_live_audio_take_recording},
    {"stop_live_audio", Blocking, commands::stop_live_audio},
    {"discard_control_input_events", Sync, commands::discard_control_input_events},
    {"get_control_input_status", Sync, commands::get_control_input_status},
    {"list_control_midi_ports", Sync, commands::list_control_midi_ports},
    {"poll_control_input", Sync, commands::poll_control_input},
    {"start_control_input", Sync, commands::start_control_input},
    {"stop_control_input", Sync, commands::stop_control_input},
    {"arm_live_render_pump", Task, commands::arm_live_render_pump},
    {"clear_pending_native_frame", Task, commands::clear_pending_native_frame},
    {"get_native_present_diagnostics", Task, commands::get_native_present_diagnostics},
    {"get_native_present_health", Task, commands::get_native_present_health},
    {"init_windows_realtime_output_transport", Task, commands::init_windows_realtime_output_transport},
    {"init_windows_shared_frame_transport", Task, commands::init_windows_shared_frame_transport},
    {"prepare_live_render_pump", Task, commands::prepare_live_render_pump},
    {"set_native_present_enabled", Task, commands::set_native_present_enabled},
    {"start_windows_shared_playback_pump", Task, commands::start_windows_shared_playback_pump},
    {"stop_live_render_pump", Task, commands::stop_live_render_pump},
    {"stop_windows_shared_playback_pump", Task, commands::stop_windows_shared_playback_pump},
    {"configure_native_present_diagnostics", Sync, commands::configure_native_present_diagnostics},
    {"finalize_live_render_pump_presentation", Sync, commands::finalize_live_render_pump_presentation},
    {"get_live_render_pump_status", Sync, commands::get_live_render_pump_status},
    {"get_native_present_lifecycle", Sync, commands::get_native_present_lifecycle},
    {"native_present_frame", Sync, commands::native_present_frame},
    {"native_present_render_payload", Sync, commands::native_present_render_payload},
    {"present_pending_frame", Sync, commands::present_pending_frame},
    {"set_native_present_viewport", Sync, commands::set_native_present_viewport},
    {"settle_live_render_pump_presentation", Sync, commands::settle_live_render_pump_presentation},
    {"update_live_render_pump_audio_overrides", Sync, commands::update_live_render_pump_audio_overrides},
    {"update_live_render_pump_parameters", Sync, commands::update_live_render_pump_parameters},
    {"flush_realtime_output_presentation_metrics", Task, commands::flush_realtime_output_presentation_metrics},
    {"get_realtime_output_readiness_generation", Task, commands::get_realtime_output_readiness_generation},
    {"get_virtual_camera_status", Task, commands::get_virtual_camera_status},
    {"install_virtual_camera", Task, commands::install_virtual_camera},
    {"invalidate_realtime_output_frames", Task, commands::invalidate_realtime_output_frames},
    {"set_realtime_output_enabled", Task, commands::set_realtime_output_enabled},
    {"set_virtual_camera_enabled", Task, commands::set_virtual_camera_enabled},
    {"acknowledge_realtime_output_presentation_flush", Sync, commands::acknowledge_realtime_output_presentation_flush},
    {"acknowledge_realtime_output_readiness", Sync, commands::acknowledge_realtime_output_readiness},
    {"disable_windows_realtime_output_transport", Sync, commands::disable_windows_realtime_output_transport},
    {"get_output_diagnostics", Sync, commands::get_output_diagnostics},
    {"get_output_diagnostics_mode", Sync, commands::get_output_diagnostics_mode},
    {"get_realtime_output_enabled", Sync, commands::get_realtime_output_enabled},
    {"get_realtime_output_presentation_metrics", Sync, commands::get_realtime_output_presentation_metrics},
    {"get_realtime_output_presentation_session", Sync, commands::get_realtime_output_presentation_session},
    {"report_realtime_output_app_presentations", Sync, commands::report_realtime_output_app_presentations},
    {"resolve_realtime_output_frame", Sync, commands::resolve_realtime_output_frame},
    {"set_output_diagnostics_mode", Sync, commands::set_output_diagnostics_mode},
    {"set_realtime_output_fullscreen", Sync, commands::set_realtime_output_fullscreen},
    {"start_live_performance_clock", Sync, commands::start_live_performance_clock},
    {"stop_live_performance_clock", Sync, commands::stop_live_performance_clock},
    {"take_realtime_output_frame", Sync, commands::take_realtime_output_frame},
    {"update_live_performance_clock", Sync, commands::update_live_performance_clock},
    {"focus_automation_main_window", Task, mcp::focus_automation_main_window},
    {"get_automation_main_window_focus_state", Task, mcp::get_automation_main_window_focus_state},
    {"wait_for_automation_gpu_precompile", Blocking, mcp::wait_for_automation_gpu_precompile},
    {"automation_control_reply", Sync, mcp::automation_control_reply},
    {"begin_automation_request", Sync, mcp::begin_automation_request},
    {"finish_mcp_job", Sync, mcp::finish_mcp_job},
    {"get_automation_control_status", Sync, mcp::get_automation_control_status},
    {"get_mcp_client_config", Sync, mcp::get_mcp_client_config},
    {"pair_mcp_client", Sync, mcp::pair_mcp_client},
    {"resolve_automation_export_path", Sync, mcp::resolve_automation_export_path},
    {"retain_mcp_job", Sync, mcp::retain_mcp_job},
    {"revoke_mcp_client", Sync, mcp::revoke_mcp_client},
    {"set_automation_control_enabled", Sync, mcp::set_automation_control_enabled},
    {"set_mcp_editor_ready", Sync, mcp::set_mcp_editor_ready},
    {"validate_mcp_creative_document", Sync, mcp::validate_mcp_creative_document},
    {"smart_mask_generate", Blocking, commands::smart_mask_generate},
    {"smart_mask_sam_predict", Blocking, commands::smart_mask_sam_predict},
    {"smart_mask_sam_prepare", Blocking, commands::smart_mask_sam_prepare},
    {"cancel_smart_mask_request", Sync, commands::cancel_smart_mask_request},
    {"smart_mask_sam_status", Sync, commands::smart_mask_sam_status},
    {"smart_mask_status", Sync, commands::smart_mask_status},
    {"add_user_asset", Task, commands::add_user_asset},
    {"download_stock_media", Task, commands::download_stock_media},
    {"get_asset_meta", Task, commands::get_asset_meta},
    {"get_asset_thumbnail", Task, commands::get_asset_thumbnail},
    {"get_svg_asset_preview", Task, commands::get_svg_asset_preview},
    {"import_asset_bytes", Task, commands::import_asset_bytes},
    {"import_asset_path", Task, commands::import_asset_path},
    {"import_environment_asset_bytes", Task, commands::import_environment_asset_bytes},
    {"import_environment_asset_path", Task, commands::import_environment_asset_path},
    {"import_model_asset_bytes", Task, commands::import_model_asset_bytes},
    {"import_model_asset_path", Task, commands::import_model_asset_path},
    {"import_stock_model", Task, commands::import_stock_model},
    {"import_svg_asset_bytes", Task, commands::import_svg_asset_bytes},
    {"import_svg_asset_path", Task, commands::import_svg_asset_path},
    {"list_stock_models", Task, commands::list_stock_models},
    {"list_user_assets", Task, commands::list_user_assets},
    {"load_stock_model_preview", Task, commands::load_stock_model_preview},
    {"prepare_user_asset", Task, commands::prepare_user_asset},
    {"remove_user_asset", Task, commands::remove_user_asset},
    {"render_stock_model_preview", Task, commands::render_stock_model_preview},
    {"search_stock_media", Task, commands::search_stock_media},
    {"search_stock_models", Task, commands::search_stock_models},
    {"stock_model_variants", Task, commands::stock_model_variants},
    {"cancel_stock_model", Sync, commands::cancel_stock_model},
    {"close_stock_model_preview", Sync, commands::close_stock_model_preview},
    {"load_bundled_model_preview", Sync, commands::load_bundled_model_preview},
    {"delete_preset", Task, commands::delete_preset},
    {"export_presets_to_file", Task, commands::export_presets_to_file},
    {"generate_catalog_preview", Blocking, commands::generate_catalog_preview},
    {"generate_preset_preview", Blocking, commands::generate_preset_preview},
    {"get_example_projects", Task, commands::get_example_projects},
    {"get_preset_demo_path", Task, commands::get_preset_demo_path},
    {"get_presets", Task, commands::get_presets},
    {"get_preview_catalog", Task, commands::get_preview_catalog},
    {"import_presets_from_file", Task, commands::import_presets_from_file},
    {"list_system_fonts", Task, commands::list_system_fonts},
    {"load_example_project", Task, commands::load_example_project},
    {"measure_text_alignment_bounds", Task, commands::measure_text_alignment_bounds},
    {"save_preset", Task, commands::save_preset},
    {"update_preset", Task, commands::update_preset},
    {"ai_credit_import_asset", Task, commands::ai_credit_import_asset},
    {"ai_credit_import_video", Task, commands::ai_credit_import_video},
    {"ai_credit_request", Task, commands::ai_credit_request},
    {"ai_credit_upload_source", Task, commands::ai_credit_upload_source},
    {"complete_auth_callback", Task, commands::complete_auth_callback},
    {"refresh_auth_session", Task, commands::refresh_auth_session},
    {"sign_out_auth_session", Task, commands::sign_out_auth_session},
    {"start_auth_sign_in", Task, commands::start_auth_sign_in},
    {"drain_pending_auth_callbacks", Sync, commands::drain_pending_auth_callbacks},
    {"product_analytics_configure", Task, commands::product_analytics_configure},
    {"product_analytics_flush", Task, commands::product_analytics_flush},
    {"product_analytics_track", Task, commands::product_analytics_track},
    {"save_support_bundle", Task, commands::save_support_bundle},
    {"set_legal_consent", Task, commands::set_legal_consent},
    {"submit_support_ticket", Task, commands::submit_support_ticket},
    {"product_analytics_begin_control", Sync, commands::product_analytics_begin_control},
    {"product_analytics_set_activity_eligibility", Sync, commands::product_analytics_set_activity_eligibility},
    {"product_analytics_status", Sync, commands::product_analytics_status},
    {"set_dev_window_probe_mode", Task, commands::set_dev_window_probe_mode},
    {"install_effects_menu", Sync, install_effects_menu},
    {"reveal_recent_file", Sync, commands::reveal_recent_file},
    {"sync_menu_availability", Sync, sync_menu_availability},
};

}  // namespace

// The span views the static array itself, so it stays valid for the whole run and nobody has to
// free it. The pointers handed out by find_command point into the same array, so an entry found by
// name and one met while walking the span can be compared by address.
std::span<const CommandEntry> command_table() { return kCommands; }
namespace {

// Both bounds are inclusive and match names in the table: load_image has 10 bytes and
// acknowledge_realtime_output_presentation_flush has 46. They size the index and also decide which
// names a lookup refuses, so a command outside the range needs the bound moved here first. The
// comment on find_command in the header repeats the two numbers and has to follow.
constexpr std::size_t kMinName = 10, kMaxName = 46;

// Entries grouped by name length, so a lookup compares only names of the same length.
struct LengthIndex {
  // The row number is the name length itself, which is why there are kMaxName + 1 rows: length 46
  // needs row 46 to exist. Rows 0 to 9 stay empty, a small cost for not having to subtract
  // kMinName. The whole grid takes 47 × 32 × 2 = 3008 bytes. Each cell holds a position in
  // kCommands, not a pointer. Unused cells hold 0, which is also the real position of
  // ack_webview_alive, so a cell means nothing until the count says that it is filled.
  std::array<std::array<std::uint16_t, 32>, kMaxName + 1> by_length{};
  // Tells how many leading cells of the matching row are filled. The zero initialisation is
  // required, because the constructor reads a count before it first raises it, and reading an
  // unset value is not allowed in a constant expression. Eight bits are enough, as a row ends at
  // 32.
  std::array<std::uint8_t, kMaxName + 1> count{};

  // Fills both arrays in one pass over the table, without sorting. It has to be constexpr so that
  // kIndex can be built by the compiler, and it relies on kCommands being defined above it.
  constexpr LengthIndex() {
    // Going from front to back keeps the names within a row in table order. Row 17, for example,
    // starts with positions 0, 3, 4 and 9: ack_webview_alive, get_log_directory, log_from_frontend
    // and clear_image_state.
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
      // The length is in bytes and leaves out the terminating zero of the literal, so it agrees
      // with the size of the view that a caller passes to find_command.
      std::size_t len = kCommands[i].name.size();
      // The old count picks the free cell and is then raised by one, so the cells of a row fill
      // without gaps. For load_image, at position 20 and the first name of length 10, this stores
      // 20 in by_length[10][0] and leaves count[10] at 1. A 33rd name of one length, or a name
      // over 46 bytes, would index outside an array. During constant evaluation that is a compile
      // error, not a silent overwrite. The 16-bit cell can hold positions up to 65535.
      by_length[len][count[len]++] = std::uint16_t(i);
    }
  }
};

// Declaring the object constexpr forces the constructor to run in the compiler, which is what
// turns an overfull row into a failed build. It also means there is no work at startup and no
// dependence on the order in which static objects are set up. The index never changes afterwards,
// so lookups from several threads need no lock.
constexpr LengthIndex kIndex;

// This check matters most for names that are too short. The index would accept a name of 9 bytes
// without complaint, since row 9 exists, but find_command turns that length away, and the command
// could never be called. A name that is too long already stops the build at kIndex, because its
// row does not exist. Here both limits are stated in one place, next to the code that depends on
// them.
static_assert([] {
  // The lambda is called on the spot and needs no capture, because kCommands is a constant at
  // namespace scope. One name outside the bounds is enough to make the result false and stop the
  // build.
  for (const auto& c : kCommands)
    if (c.name.size() < kMinName || c.name.size() > kMaxName) return false;
  // Reached only when the loop has passed the whole table. It vouches for the name lengths alone:
  // repeated names and null handlers are not looked at.
  return true;
}());

}  // namespace

// Finds the group for the length of the name, then compares the few names in it, so the cost
// depends on the size of that group and not on the length of the table. The result is null for an
// unknown name. A found entry may still carry a null handler, as CommandEntry allows, so a caller
// has to test the pointer and then the handler. The entry belongs to the table and must not be
// freed.
const CommandEntry* find_command(std::string_view name) {
  // This has to come before the index is touched: a name of 47 bytes or more would otherwise read
  // past the last row. An empty name has size 0 and is refused here too, while lengths of exactly
  // 10 and 46 go on to the search.
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  // Bound by reference, so the 64-byte row is read in place and not copied on each lookup.
  const auto& slots = kIndex.by_length[name.size()];
  // The count ends the loop, not the 32 cells of the row; running on would compare against entry 0
  // again for each unused cell. A length that no command has gives a count of 0, and the loop is
  // skipped. For get_log_directory, 17 bytes long, the first cell leads to ack_webview_alive and
  // does not match, and the second leads to position 3, which is returned.
  for (std::size_t i = 0; i < kIndex.count[name.size()]; ++i)
    if (kCommands[slots[i]].name == name) return &kCommands[slots[i]];
  // Names of a permitted length that match nothing end here. Load_image with a capital L has 10
  // bytes and reaches the right group, but the comparison is exact, so it is unknown. With a
  // trailing space, load_image has 11 bytes and is searched in a different group altogether.
  return nullptr;
}

}  // namespace qv
