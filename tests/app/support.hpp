// Calls commands the way the page does: a name, a JSON argument text, the calling window.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "app/task_runtime.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "testing/fake_app.hpp"

namespace qv::testing {

struct Harness {
  FakeApp app;
  TaskRuntime runtime{2, 2};
  Dispatcher dispatcher{app, runtime};

  // Grants a path as the user's pick in a dialog would; answers it for use in arguments.
  std::string grant(const std::filesystem::path& p, bool folder = false) {
    auto& grants = app.state().get<FileGrants>();
    folder ? grants.grant_folder(p.string()) : grants.grant_file(p.string());
    return p.string();
  }

  // The answer, or nothing when the dispatcher did not handle the name.
  std::optional<Answer> call(std::string command, std::string args = "{}", std::string window = "main") {
    Invocation inv;
    inv.command = std::move(command);
    inv.window_label = std::move(window);
    inv.body.assign(args.begin(), args.end());
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    inv.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    if (!dispatcher.handle_invocation(std::move(inv))) return std::nullopt;
    // Generous: a loaded two-core machine renders and encodes slowly, and a test that gives up
    // early leaves the command running against a harness that is about to go away.
    if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) return Answer::error("test: no answer");
    return future.get();
  }
};

}  // namespace qv::testing
