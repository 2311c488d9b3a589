// A Live render pump driven as the page drives it: a canvas, a native presentation session
// the run can hand frames to, and the requests the page sends.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../app/process_threads.hpp"
#include "../app/support.hpp"
#include "json/text.hpp"
#include "live/live_render_pump_runtime.hpp"
#include "live/native_present_handoff.hpp"
#include "state/image_state.hpp"
#include "state/registry.hpp"

namespace qv::testing {

struct LiveSession {
  std::uint64_t session = 0, epoch = 0, nonce = 1;
};

// A presentation session with a presenter taking frames, as an enabled native view has.
inline LiveSession open_live_session() {
  LiveSession s;
  s.session = begin_native_present_session();
  EXPECT_TRUE(admit_native_present_handoff(s.session, s.nonce));
  s.epoch = native_present_lifecycle().epoch.load();
  publish_native_presenter(s.session);
  return s;
}

inline std::string live_project(double duration = 4, double rate = 60) {
  return R"({"id":"p","name":"P","duration":)" + std::to_string(duration) + R"(,"frameRate":)" +
         std::to_string(rate) + R"(,"frameStep":1,"tracks":[],"createdAt":"","updatedAt":""})";
}

inline std::string live_request(const LiveSession& s, std::string_view effects = "[]", double fps = 60,
                                std::string_view extra = "") {
  return R"({"request":{"project":)" + live_project() + R"(,"effects":)" + std::string(effects) +
         R"(,"scale":1,"startTimeSeconds":0,"targetFps":)" + std::to_string(fps) +
         R"(,"nativePresentSession":)" + std::to_string(s.session) + R"(,"nativePresentEpoch":)" +
         std::to_string(s.epoch) + R"(,"nativePresentHandoffNonce":)" + std::to_string(s.nonce) +
         std::string(extra) + "}}";
}

inline std::string answer_text(Harness& h, const std::string& command, const std::string& args,
                               const std::string& window = "main") {
  auto a = h.call(command, args, window);
  return a ? a->text : "no answer";
}

inline json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

inline std::uint64_t u64_at(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->as_u64() ? *f->as_u64() : 0;
}

// A raw call as the page's frame commands send it: a byte body and request headers.
inline Answer raw_call(Harness& h, std::string command, Bytes body, std::map<std::string, std::string> headers) {
  Invocation inv;
  inv.command = std::move(command);
  inv.window_label = "main";
  inv.body = std::move(body);
  inv.raw = true;
  inv.headers = std::move(headers);
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  inv.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  if (!h.dispatcher.handle_invocation(std::move(inv))) return Answer::error("not handled");
  return future.get();
}

// Ends every run and joins the pump's threads while the harness still stands.
inline void end_live_runs(Harness& h) {
  auto& pump = h.app.state().get<LiveRenderPumpRuntimeState>();
  (void)stop_all_live_render_pump_runs(pump);
  pump.join_threads(std::chrono::seconds(10));
}

}  // namespace qv::testing
