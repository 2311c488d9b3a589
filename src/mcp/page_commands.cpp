/*
 * Serves the commands with which the main window's page works through automation requests: asking
 * whether one may begin, answering it, keeping it as a background job, ending that job and
 * choosing an export path. They share two locked maps in AutomationControlState, `pending` by
 * request id and `jobs` by job id. An answer removes the pending entry, so a job has to be
 * retained before its request is answered. After that the job id can stand where a request id is
 * expected, because lookups fall back to `jobs`.
 */
#include "mcp/page_commands.hpp"

#include <filesystem>

#include "mcp/artifacts.hpp"
#include "mcp/automation_image.hpp"
#include "mcp/client_store.hpp"
#include "mcp/control_commands.hpp"
#include "mcp/dispatch.hpp"
#include "mcp/path_check.hpp"
#include "mcp/tool_manifest.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "utils/random.hpp"

namespace qv::mcp {
namespace {

constexpr std::string_view kPendingMapPoisoned = "MCP pending map poisoned";
// Six hours. An expired job stays in the map until the next retain sweeps it out.
constexpr auto kJobLifetime = std::chrono::seconds(21600);
// Each job is a background export or generation the page runs; more than this at once is a
// runaway page, not a user.
constexpr std::size_t kJobLimit = 64;

AutomationControlState& automation_state(const CommandCall& call) {
  return call.app.state().get<AutomationControlState>();
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The pending call under this id, or the retained job; nothing when neither holds it.
Result<std::optional<PendingAutomationRequest>> find_request(AutomationControlState& state, const std::string& id) {
  // This lock is held until the function returns, so `jobs` is locked while `pending` still is.
  // Code that needs both at once must take them in the same order, or the two can deadlock.
  auto pending = state.pending.lock();
  if (!pending.ok()) return Err{std::string(kPendingMapPoisoned)};
  if (auto found = (*pending)->find(id); found != (*pending)->end())
    return std::optional<PendingAutomationRequest>(found->second);
  auto jobs = state.jobs.lock();
  // A failed lock here reads as "not found", unlike a failed lock on `pending`, which is an error.
  if (jobs.ok())
    if (auto found = (*jobs)->find(id); found != (*jobs)->end())
      return std::optional<PendingAutomationRequest>(found->second);
  return std::optional<PendingAutomationRequest>();
}

}  // namespace

// The id may also be that of a retained job. Being found is not enough: `check_pending_request`
// has the last word on the entry, which is a copy used after the locks are released.
Status<> check_request_may_begin(AutomationControlState& state, const std::string& request_id) {
  auto found = find_request(state, request_id);
  if (!found.ok()) return Err{found.error()};
  if (!*found) return Err{"CONTROL_STOPPED: Request is no longer pending"};
  return check_pending_request(state, **found);
}

// Takes the entry out of the map first and settles the answer outside the lock. Once the entry is
// out, nobody else can find it to answer, so each path from there on has to reach `set_value`.
Status<> deliver_automation_reply(AutomationControlState& state, const std::string& request_id,
                                  const json::Value* result, const std::optional<std::string>& error) {
  std::optional<PendingAutomationRequest> entry;
  {
    auto pending = state.pending.lock();
    if (!pending.ok()) return Err{std::string(kPendingMapPoisoned)};
    if (auto found = (*pending)->find(request_id); found != (*pending)->end()) {
      // Moving and erasing under one lock means that of two replies for the same id only one gets
      // the entry; the other is told it is no longer pending.
      entry = std::move(found->second);
      (*pending)->erase(found);
    }
  }
  if (!entry) return Err{"MCP request " + request_id + " is no longer pending"};
  AutomationReply reply;
  Status<> attached = ok_unit;
  // An error from the page is passed on without checking the request again.
  if (error) {
    reply.error = *error;
  } else if (auto valid = check_pending_request(state, *entry); !valid.ok()) {
    // The waiting side receives this error, while the page's own command still succeeds because
    // `attached` stays ok.
    reply.error = valid.error();
  } else {
    // A reply without a result is delivered as a default JSON value, so the waiting side still
    // gets an answer.
    reply.result = result ? *result : json::Value();
    // A capture that cannot be attached fails the call for the agent too, rather than leaving
    // it to wait for an answer that never comes.
    if (result && is_capture_method(entry->method)) attached = attach_mcp_image(*reply.result);
    if (!attached.ok()) reply = AutomationReply{std::nullopt, attached.error()};
  }
  try {
    // A promise takes one value; a second attempt throws, which becomes an error here instead of
    // escaping into the command handler.
    entry->reply->set_value(std::move(reply));
  } catch (const std::future_error&) {
    return Err{"MCP request receiver closed"};
  }
  return attached;
}

// Copies the pending entry rather than moving it, so the original call can still be answered. The
// copy keeps the client and method but gets its own deadline and promise, and lives under the job
// id.
Status<> retain_automation_job(AutomationControlState& state, const std::string& request_id, const std::string& job_id) {
  std::optional<PendingAutomationRequest> copy;
  {
    auto pending = state.pending.lock();
    if (!pending.ok()) return Err{pending.error()};
    if (auto found = (*pending)->find(request_id); found != (*pending)->end()) copy = found->second;
  }
  if (!copy) return Err{"Request no longer pending"};
  if (auto valid = check_pending_request(state, *copy); !valid.ok()) return valid;
  // Only methods whose tool is marked as background may outlive their call this way.
  const ToolSpec* tool = find_tool_by_method(copy->method);
  if (!tool || !tool->background) return Err{"This command is not a background job"};
  auto now = std::chrono::steady_clock::now();
  copy->deadline = now + kJobLifetime;
  copy->reply = std::make_shared<std::promise<AutomationReply>>();  // a job is never answered
  auto jobs = state.jobs.lock();
  if (!jobs.ok()) return Err{jobs.error()};
  // Expired jobs go before the count, so they do not use up the limit.
  std::erase_if(**jobs, [&](const auto& job) { return job.second.deadline <= now; });
  // A known job id may be retained again even when the map is full: with 64 live jobs a new id is
  // refused, but an existing one is replaced.
  if ((*jobs)->size() >= kJobLimit && !(*jobs)->contains(job_id))
    return Err{"Too many background jobs are running; finish one first"};
  (*jobs)->insert_or_assign(job_id, std::move(*copy));
  return ok_unit;
}

// Only ASCII letters, digits, '_' and '-' come out, so the result holds no dot or path separator.
// "my clip.é" becomes "my-clip--": one hyphen each for the blank, the dot and the two-byte letter.
std::string sanitize_export_basename(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (ascii_alnum(char(c)) || c == '_' || c == '-') {
      out += char(c);
    } else {
      out += '-';
      // one hyphen for a whole UTF-8 character
      if (c >= 0xc0)
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) ++i;
    }
  }
  return out;
}

// Drops other characters instead of replacing them: "tar.GZ" becomes "targz". The result can be
// empty, which the caller has to handle.
std::string sanitize_export_extension(std::string_view text) {
  std::string out;
  for (char c : text)
    if (ascii_alnum(c)) out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

CommandResult begin_automation_request(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  if (auto r = check_request_may_begin(automation_state(call), *request_id); !r.ok()) return Err{r.error()};
  return Reply();
}

CommandResult automation_control_reply(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  QV_TRY(error, arg<std::optional<std::string>>(call, "error"));
  // `find` gives a null pointer when the page sent no "result", and `deliver_automation_reply`
  // accepts that.
  auto r = deliver_automation_reply(automation_state(call), *request_id, call.args.find("result"), *error);
  if (!r.ok()) return Err{r.error()};
  return Reply();
}

CommandResult retain_mcp_job(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  QV_TRY(job_id, arg<std::string>(call, "jobId"));
  if (auto r = retain_automation_job(automation_state(call), *request_id, *job_id); !r.ok()) return Err{r.error()};
  return Reply();
}

CommandResult finish_mcp_job(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(job_id, arg<std::string>(call, "jobId"));
  // Export paths resolved under the job id have their write grants filed under it. Withdrawing
  // comes before the lock, so the grants go even if the lock fails.
  call.app.state().get<FileGrants>().withdraw_single_uses(*job_id);
  auto jobs = automation_state(call).jobs.lock();
  if (!jobs.ok()) return Err{jobs.error()};
  (*jobs)->erase(*job_id);
  return Reply();
}

CommandResult resolve_automation_export_path(const CommandCall& call) {
  QV_TRY(main_only, from_main_window(call));
  QV_TRY(request_id, arg<std::string>(call, "requestId"));
  QV_TRY(path, arg<std::optional<std::string>>(call, "path"));
  QV_TRY(basename, arg<std::optional<std::string>>(call, "basename"));
  QV_TRY(extension, arg<std::string>(call, "extension"));
  auto& state = automation_state(call);
  if (auto may = check_request_may_begin(state, *request_id); !may.ok()) return Err{may.error()};
  // The check above returns only a status, so the entry is looked up again for its client. It may
  // have been answered in between, hence the second test for nothing.
  auto found = find_request(state, *request_id);
  if (!found.ok()) return Err{found.error()};
  if (!*found) return Err{"Request is no longer pending"};
  const document::Client client = (*found)->client;
  auto resolved = with_client_store(state, [&](McpClientStore& store) -> Result<std::string> {
    auto artifacts = mcp_client_artifact_dir(store, client.id);
    if (!artifacts.ok()) return Err{artifacts.error()};
    // A path given by the caller wins: basename and extension are then unused, though the
    // extension argument must still be present.
    if (*path) return authorize_mcp_output_path(client, **path, true, *artifacts);
    // A generated name adds a file to the client's folder, which holds a bounded amount.
    if (auto room = check_artifact_quota(*artifacts); !room.ok()) return Err{room.error()};
    // For " My clip! " and ".MP4" the base is "My-clip-", the stem "My-clip" and the name
    // "My-clip-", a UUID and ".mp4". `stem` is a view into `base`, which must stay unchanged until
    // the name is built.
    std::string base = sanitize_export_basename(trim(basename->value_or("quorvane")));
    std::string_view stem(base);
    while (!stem.empty() && stem.front() == '-') stem.remove_prefix(1);
    while (!stem.empty() && stem.back() == '-') stem.remove_suffix(1);
    std::string_view ext = trim(*extension);
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    std::string clean_ext = sanitize_export_extension(ext);
    if (clean_ext.empty()) return Err{"automation export extension must be non-empty"};
    // A basename of symbols only, such as "***", is all hyphens and leaves an empty stem, so the
    // fixed name steps in. The UUID keeps repeated exports with one basename apart.
    std::string name = (stem.empty() ? std::string("quorvane-export") : std::string(stem)) + "-" + uuid_v4() + "." + clean_ext;
    return (std::filesystem::path(*artifacts) / name).string();
  });
  if (!resolved.ok()) return Err{resolved.error()};
  // The writers refuse paths the user did not grant: this one may be written once, as a new
  // file, while the call lasts.
  call.app.state().get<FileGrants>().grant_single_write(*resolved, *request_id);
  // The path is moved out last, because the grant above still reads it.
  return Reply(json::Value(std::move(resolved).value()));
}

}  // namespace qv::mcp
