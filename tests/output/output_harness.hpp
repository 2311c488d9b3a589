// Calls the Canvas Output commands as the editor page and the output page do; the output page's
// side of the readiness handshake runs on a thread of its own whenever its window opens a page.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../app/support.hpp"
#include "output/realtime_output.hpp"

namespace qv::testing {

struct OutputPage {
  std::string document = "document-1";
  std::uint64_t nonce = 7;
};

class OutputHarness : public Harness {
 public:
  OutputHarness() {
    app.on_page = [this](std::string_view, const std::string& address) {
      if (!page_answers) return;
      std::uint64_t g = std::stoull(address.substr(address.find("activationGeneration=") + 21));
      std::lock_guard lock(pages_mutex_);
      pages_.emplace_back([this, g] { handshake(g, page); });
    };
  }
  ~OutputHarness() {
    std::lock_guard lock(pages_mutex_);
    for (auto& t : pages_) t.join();
  }

  RealtimeOutputState& output() { return app.state().get<RealtimeOutputState>(); }

  std::string identity(std::uint64_t activation, const OutputPage& p) {
    return R"("activationGeneration":)" + std::to_string(activation) + R"(,"documentGeneration":")" + p.document +
           R"(","transportNonce":)" + std::to_string(p.nonce);
  }

  // The page's handshake; answers whether its acknowledgement was accepted.
  bool handshake(std::uint64_t activation, const OutputPage& p) {
    auto r = call("get_realtime_output_readiness_generation", "{" + identity(activation, p) + "}", "realtime-output");
    if (!r || r->kind != Answer::Kind::Json) return false;
    auto ack = call("acknowledge_realtime_output_readiness",
                    "{" + identity(activation, p) + R"(,"readinessGeneration":)" + r->text + "}", "realtime-output");
    return ack && ack->text == "true";
  }

  // Canvas Output on, its page ready and frames accepted (the editor page invalidates once).
  std::uint64_t activate() {
    auto on = call("set_realtime_output_enabled", R"({"enabled":true})");
    EXPECT_EQ(on->text, "true");
    auto reopened = call("invalidate_realtime_output_frames");
    EXPECT_EQ(reopened->text, R"({"enabled":true})");
    return (*output().main.lock())->activation_generation;
  }

  std::size_t count(std::string_view event, std::optional<std::string> window = std::nullopt) {
    std::size_t n = 0;
    for (const auto& e : app.events()) n += e.name == event && (!window || e.window == window);
    return n;
  }

  std::atomic<bool> page_answers{true};
  OutputPage page;

 private:
  std::mutex pages_mutex_;
  std::vector<std::thread> pages_;
};

}  // namespace qv::testing
