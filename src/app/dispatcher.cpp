/*
 * Routes a page's call to its command handler and sends back the answer. handle_invocation applies
 * the output window's allow list, looks the name up and, by the entry's mode, runs run_command at
 * once or hands it to the task runtime. run_command parses the arguments, calls the handler and
 * turns a result, an error or an exception into an Answer. A name missing from the table is
 * reported to the caller as not handled.
 */
#include "app/dispatcher.hpp"

#include <array>
#include <exception>
#include <memory>
#include <string>

#include "app/command_table.hpp"
#include "app/task_runtime.hpp"
#include "json/text.hpp"
#include "logging/logging.hpp"
#include "utils/percent_encoding.hpp"

namespace qv {

namespace {

// The declared size must match the list: removing a name without lowering it leaves an empty
// entry.
constexpr std::array<std::string_view, 12> kOutputWindowCommands = {
    "log_from_frontend",
    "get_output_diagnostics",
    "take_realtime_output_frame",
    "get_output_diagnostics_mode",
    "set_realtime_output_fullscreen",
    "acknowledge_realtime_output_readiness",
    "init_windows_realtime_output_transport",
    "get_realtime_output_readiness_generation",
    "get_realtime_output_presentation_session",
    "report_realtime_output_app_presentations",
    "disable_windows_realtime_output_transport",
    "acknowledge_realtime_output_presentation_flush",
};

std::string args_error(std::string_view command, std::string_view why) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(why);
}

// The argument object of a call: the JSON body, or for a raw call its x-qv-args header.
Result<json::Value> read_arguments(const Invocation& inv) {
  std::string text;
  if (inv.raw) {
    auto header = inv.headers.find("x-qv-args");
    if (header != inv.headers.end()) {
      auto decoded = percent_decode(header->second);
      if (!decoded) return Err{args_error(inv.command, "malformed percent-encoding in x-qv-args")};
      text = std::move(*decoded);
    }
  } else {
    text.assign(inv.body.begin(), inv.body.end());
  }
  // Blank text counts as no arguments, so a raw call without the header gets an empty object. The
  // text null does parse, but is refused below.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return json::Value(json::Value::Object{});
  auto parsed = json::parse(text);
  if (!parsed.ok()) return Err{args_error(inv.command, parsed.error().display())};
  if (!parsed->is_object()) return Err{args_error(inv.command, "the arguments must be a JSON object")};
  return std::move(parsed).value();
}

Answer to_answer(CommandResult result) {
  if (!result.ok()) return Answer::error(std::move(result).error());
  auto& body = result->body;
  if (auto* bytes = std::get_if<Bytes>(&body)) return Answer::raw(std::move(*bytes));
  if (auto* text = std::get_if<JsonText>(&body)) return Answer::json(std::move(text->text));
  // Reached for the remaining alternative, json::Value. If the body held yet another kind,
  // std::get would throw and run_command would report the failure.
  return Answer::json(json::write_compact(std::get<json::Value>(body)));
}

// Reads the arguments, runs the handler and answers; every failure, thrown or returned,
// becomes the call's one answer.
void run_command(AppHandle& app, const CommandEntry& entry, const Invocation& inv) {
  Answer answer;
  try {
    if (!entry.handler) {
      answer = Answer::error("command " + std::string(entry.name) + " is not available in this build yet");
    } else {
      auto args = read_arguments(inv);
      if (!args.ok()) {
        answer = Answer::error(std::move(args).error());
      } else {
        // The body and header pointers lead into inv, so a handler may use them only while the
        // invocation lives. The body goes along just for raw calls, whose arguments come from the
        // header.
        CommandCall call{app, entry.name, inv.window_label, *args, inv.raw ? &inv.body : nullptr, &inv.headers};
        answer = to_answer(entry.handler(call));
      }
    }
  } catch (const std::exception& e) {
    log::error("quorvane::commands", "command failed with an exception",
               {{"command", entry.name}, {"error", e.what()}});
    answer = Answer::error("command " + std::string(entry.name) + " failed: " + e.what());
  } catch (...) {
    log::error("quorvane::commands", "command failed with an exception", {{"command", entry.name}});
    answer = Answer::error("command " + std::string(entry.name) + " failed");
  }
  // Stands outside the try block, so an exception from respond cannot lead to a second answer.
  inv.respond(std::move(answer));
}

}  // namespace

bool output_window_may_invoke(std::string_view command) {
  for (auto name : kOutputWindowCommands)
    if (name == command) return true;
  return false;
}

bool Dispatcher::handle_invocation(Invocation inv) {
  // Comes before the lookup, so this window gets an error even for an unknown name outside the
  // list, where another window would get false.
  if (inv.window_label == "realtime-output" && !output_window_may_invoke(inv.command)) {
    inv.respond(Answer::error("canvas output window is not allowed to invoke " + inv.command));
    return true;
  }
  const CommandEntry* entry = find_command(inv.command);
  if (!entry) return false;
  if (entry->mode == ExecMode::Sync) {
    run_command(app_, *entry, inv);
  } else {
    // The task may run after this call has returned, so the closure shares ownership of the moved
    // invocation. entry and app_ are held by address and must outlive the task.
    auto shared = std::make_shared<Invocation>(std::move(inv));
    auto run = [&app = app_, entry, shared] { run_command(app, *entry, *shared); };
    entry->mode == ExecMode::Blocking ? runtime_.spawn_blocking(std::move(run)) : runtime_.spawn(std::move(run));
  }
  return true;
}

}  // namespace qv
