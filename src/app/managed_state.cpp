/*
 * Builds the application's shared state objects and hands each to the registry under a fixed name,
 * in the order written. The local add does the work: it moves one object into manage and keeps the
 * outcome in s, which the function returns. The first failure therefore stops later registrations
 * and is the error the caller gets. No object is passed another one as it is built.
 */
#include "app/managed_state.hpp"

#include "app/crash_reporting_consent.hpp"
#include "audio/analysis_store.hpp"
#include "audio/live_session.hpp"
#include "audio/timeline_playback.hpp"
#include "control_input/service.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "mcp/control_state.hpp"
#include "output/live_clock.hpp"
#include "output/realtime_output.hpp"
#include "smart_mask/runtime.hpp"
#include "state/animation_export.hpp"
#include "state/app_exit_guard.hpp"
#include "state/asset_store.hpp"
#include "state/effect_cache.hpp"
#include "state/file_grants.hpp"
#include "state/image_state.hpp"
#include "state/key_value_stores.hpp"
#include "state/last_render.hpp"
#include "state/live_state.hpp"
#include "state/media_state.hpp"
#include "video/ffmpeg_pool.hpp"
#include "video/video_source.hpp"
#include "state/project_state.hpp"
#include "state/registry.hpp"
#include "state/service_state.hpp"
#include "state/temporal_frame.hpp"
#include "state/webview_health.hpp"
#include "utils/xdg_folders.hpp"

namespace qv {

Status<> register_managed_state(StateRegistry& r) {
  // Start-up order; each object is built right before it is registered.
  Status<> s = ok_unit;
  // Generic, so each value reaches manage with its own pointer type instead of a common base. It
  // is taken by value and moved on, so add keeps no share in a registered object. s and r are
  // captured by reference, so add must not be used after this function returns.
  auto add = [&](auto value, const char* name) {
    // Should the third call fail, s holds its error and this test keeps later calls from replacing
    // it. Their arguments are still evaluated, so those objects are built and then dropped,
    // unregistered, when add returns.
    if (s.ok()) s = r.manage(name, std::move(value));
  };
  add(std::make_shared<AppExitGuard>(), "quorvane_lib::app_exit::AppExitGuard");
  // Some types come from factory functions instead of make_shared; what the function returns is
  // registered as it comes.
  add(new_image_state_manager(), "quorvane_lib::state::image_state::ImageStateManager");
  add(new_effect_cache(), "quorvane_lib::state::effect_cache::EffectCache");
  add(std::make_shared<ProjectManager>(), "quorvane_lib::state::project_manager::ProjectManager");
  add(std::make_shared<LastRenderState>(), "quorvane_lib::state::last_render::LastRenderState");
  add(std::make_shared<LastStackState>(), "quorvane_lib::state::last_stack::LastStackState");
  add(new_temporal_frame_store(), "quorvane_lib::state::temporal_frame::TemporalFrameStore");
  add(std::make_shared<PreviewWarmState>(), "quorvane_lib::state::preview_warm::PreviewWarmState");
  add(std::make_shared<AnimationExportState>(), "quorvane_lib::state::animation_export::AnimationExportState");
  add(create_asset_store(), "quorvane_lib::state::asset_store::AssetStore");
  add(std::make_shared<VideoSourceStore>(), "quorvane_lib::state::video_source::VideoSourceStore");
  add(std::make_shared<LiveVideoState>(), "quorvane_lib::state::live_video::LiveVideoState");
  add(std::make_shared<audio::AudioAnalysisStore>(), "quorvane_lib::state::audio_analysis::AudioAnalysisStore");
  add(audio::new_timeline_audio_preparation_state(), "quorvane_lib::audio::timeline_playback::TimelineAudioPreparationState");
  add(std::make_shared<audio::LiveAudioState>(), "quorvane_lib::state::live_audio::LiveAudioState");
  add(create_realtime_output_state(), "quorvane_lib::realtime_output::RealtimeOutputState");
  add(std::make_shared<LivePerformanceClockState>(), "quorvane_lib::realtime_output::LivePerformanceClockState");
  add(std::make_shared<LiveRenderPumpRuntimeState>(),
      "quorvane_lib::live_render_pump_runtime::LiveRenderPumpRuntimeState");
  add(std::make_shared<EffectsMenuState>(), "quorvane_lib::menu::EffectsMenuState");
  add(std::make_shared<AiCreditSession>(), "quorvane_lib::commands::ai_credits::AiCreditSession");
  add(std::make_shared<AuthCredentialGate>(), "quorvane_lib::commands::auth::AuthCredentialGate");
  add(std::make_shared<smart_mask::SmartMaskRuntime>(), "quorvane_lib::commands::smart_mask::SmartMaskRuntime");
  add(std::make_shared<smart_mask::SmartMaskSamRuntime>(), "quorvane_lib::commands::smart_mask::SmartMaskSamRuntime");
  add(std::make_shared<smart_mask::SmartMaskCancellations>(), "quorvane_lib::commands::smart_mask::SmartMaskCancellations");
  add(process_ffmpeg_pool(), "quorvane_lib::state::ffmpeg_pool::FfmpegPool");
  add(std::make_shared<WebviewHealth>(), "quorvane_lib::webview_health::WebviewHealth");
  // The name is written by hand and need not follow the C++ namespace: this mcp type is registered
  // under automation_control. Renaming the C++ type therefore leaves its registered name as it
  // was.
  add(std::make_shared<mcp::AutomationControlState>(), "quorvane_lib::automation_control::AutomationControlState");
  add(std::make_shared<control_input::ControlInputState>(), "quorvane_lib::control_input::service::ControlInputState");
  add(std::make_shared<ProductAnalyticsState>(), "quorvane_lib::commands::product_analytics::ProductAnalyticsState");
  add(std::make_shared<AuthDeeplinkState>(), "quorvane_lib::auth_deeplink::AuthDeeplinkState");
  add(std::make_shared<DocumentOpenState>(), "quorvane_lib::document_open::DocumentOpenState");
  // Not one of the start-up list: the roots the user granted, which every page path is held to.
  add(std::make_shared<FileGrants>(), "quorvane::state::file_grants::FileGrants");
  // The stores of the application data folder (the shell's key-value store facility).
  add(std::make_shared<KeyValueStores>([] { return app_data_dir(kAppIdentifier); }),
      "quorvane::state::key_value_stores::KeyValueStores");
  // Objects registered before a failure are not taken out again here, so the caller may receive an
  // error along with a partly filled registry.
  return s;
}

}  // namespace qv
