// qv-invoke: runs commands through the real dispatcher and state, headless.
//
// Reads JSON lines {"command": …, "args": {…}, "window": "main"} from standard input, runs each
// to its answer, and writes one JSON line per answer: {"ok": <value>}, {"error": "<text>"} or,
// for raw bytes, {"bytes": <length>, "sha256": "<hex>"} (with --bytes-dir D the bytes also go
// to D/<n>.bin, n counting answers from 0). With --events, every event the backend sends is
// written as {"event": <name>, "payload": <value>, "window": <label or null>} as it happens.
// --grant PATH (repeatable) grants a file, or a folder with all below it, as a user's pick in a
// dialog would. A call with "async": true is not waited for: the next line is read at once, and
// its answer, written when it comes, carries {"call": n} first (n its answer number), as does
// every answer of a call that gives "id".
#include <openssl/evp.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app/dispatcher.hpp"
#include "app/task_runtime.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "state/file_grants.hpp"
#include "state/registry.hpp"
#include "testing/fake_app.hpp"

namespace {

std::mutex out_mutex;
std::mutex pending_mutex;
std::condition_variable pending_done;
std::size_t pending = 0;  // async calls still to answer

void write_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << '\n' << std::flush;
}

std::string json_text(const std::string& text) { return qv::json::write_compact(qv::json::Value(text)); }

std::string sha256_hex(const qv::Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// One answer line; `tag` is the call's {"call": n, "id": …} prefix, or empty.
void write_answer(const qv::Answer& a, const std::string& tag, const std::string& bytes_dir, std::size_t n) {
  switch (a.kind) {
    case qv::Answer::Kind::Json:
      write_line("{" + tag + "\"ok\":" + a.text + "}");
      break;
    case qv::Answer::Kind::Error:
      write_line("{" + tag + "\"error\":" + json_text(a.text) + "}");
      break;
    case qv::Answer::Kind::Bytes:
      if (!bytes_dir.empty()) {
        std::ofstream f(bytes_dir + "/" + std::to_string(n) + ".bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(a.bytes.data()), std::streamsize(a.bytes.size()));
      }
      write_line("{" + tag + "\"bytes\":" + std::to_string(a.bytes.size()) + ",\"sha256\":\"" + sha256_hex(a.bytes) +
                 "\"}");
      break;
  }
}

int usage() {
  std::fprintf(stderr, "usage: qv-invoke [--events] [--bytes-dir DIR] [--grant PATH]... < calls.jsonl\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bytes_dir;
  bool events = false;
  std::vector<std::string> grants;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--events") {
      events = true;
    } else if (a == "--bytes-dir" && i + 1 < argc) {
      bytes_dir = argv[++i];
    } else if (a == "--grant" && i + 1 < argc) {
      grants.emplace_back(argv[++i]);
    } else {
      return usage();
    }
  }

  qv::testing::FakeApp app;
  auto& file_grants = app.state().get<qv::FileGrants>();
  for (const auto& g : grants) {
    std::error_code ec;
    std::filesystem::is_directory(g, ec) ? file_grants.grant_folder(g) : file_grants.grant_file(g);
  }
  if (events)
    app.on_event = [](const qv::testing::SentEvent& e) {
      write_line("{\"event\":" + json_text(e.name) + ",\"payload\":" + (e.payload.empty() ? "null" : e.payload) +
                 ",\"window\":" + (e.window ? json_text(*e.window) : "null") + "}");
    };
  qv::TaskRuntime runtime;
  qv::Dispatcher dispatcher(app, runtime);

  std::string line;
  std::size_t answers = 0;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = qv::json::parse(line);
    if (!request.ok() || !request->is_object()) {
      write_line("{\"error\":" +
                 json_text("qv-invoke: not a JSON object: " + (request.ok() ? line : request.error().display())) + "}");
      ++answers;
      continue;
    }
    const auto* command = request->find("command");
    const auto* args = request->find("args");
    const auto* window = request->find("window");
    if (!command || !command->as_string()) {
      write_line("{\"error\":\"qv-invoke: missing \\\"command\\\"\"}");
      ++answers;
      continue;
    }
    qv::Invocation inv;
    inv.command = *command->as_string();
    inv.window_label = window && window->as_string() ? *window->as_string() : "main";
    std::string body = args ? qv::json::write_compact(*args) : "{}";
    inv.body.assign(body.begin(), body.end());
    const auto* async = request->find("async");
    const auto* id = request->find("id");
    bool later = async && async->as_bool().value_or(false);
    std::string tag = later || id ? "\"call\":" + std::to_string(answers) + "," : "";
    if (id) tag += "\"id\":" + qv::json::write_compact(*id) + ",";
    std::size_t n = answers;
    if (later) {
      {
        std::lock_guard lock(pending_mutex);
        ++pending;
      }
      inv.respond = [tag, &bytes_dir, n](qv::Answer a) {
        write_answer(a, tag, bytes_dir, n);
        std::lock_guard lock(pending_mutex);
        --pending;
        pending_done.notify_all();
      };
      if (!dispatcher.handle_invocation(std::move(inv))) {
        write_line("{" + tag + "\"error\":" + json_text("Command " + *command->as_string() + " not found") + "}");
        std::lock_guard lock(pending_mutex);
        --pending;
      }
      ++answers;
      continue;
    }
    std::promise<qv::Answer> answered;
    auto future = answered.get_future();
    inv.respond = [&answered](qv::Answer a) { answered.set_value(std::move(a)); };
    if (!dispatcher.handle_invocation(std::move(inv))) {
      write_line("{" + tag + "\"error\":" + json_text("Command " + *command->as_string() + " not found") + "}");
      ++answers;
      continue;
    }
    write_answer(future.get(), tag, bytes_dir, n);
    ++answers;
  }
  std::unique_lock lock(pending_mutex);
  pending_done.wait(lock, [] { return pending == 0; });
  return 0;
}
