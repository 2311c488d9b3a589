/*
 * Runs a Python script as a child process and steers it over https. The constructor waits for one
 * line of JSON on the child's output, takes the port and the authority file from it, and installs
 * that authority as the transport override. Queueing answers and listing requests both go through
 * services::send_request, so they work only while that override stands. The destructor withdraws
 * it, closes the child's input and waits for the exit.
 */
#include "fake_services.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "json/text.hpp"
#include "services/http_request.hpp"
#include "services/transport_override.hpp"
#include "utils/base64.hpp"

extern char** environ;

namespace qv::testing {

FakeServices::FakeServices() {
  int in[2], out[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; only the copies dup2 makes on 0 and 1
  // survive. If the child inherited in[1], closing to_child_ would never end its input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("fake services: pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script = QV_FAKE_SERVICES;
  char* argv[] = {const_cast<char*>("python3"), script.data(), nullptr};
  if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0)
    throw std::runtime_error("fake services: cannot start python3");
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  // Read up to the newline. A child that exits early also ends the loop, since the parent's copy
  // of the write end is closed, and the partial text then fails to parse.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  auto info = json::parse(line);
  if (!info.ok()) throw std::runtime_error("fake services did not start: " + line);
  port_ = int(*info->find("port")->as_u64());
  ca_ = *info->find("ca")->as_string();
  services::set_transport_override(services::TransportOverride{ca_, {}});
}

FakeServices::~FakeServices() {
  services::set_transport_override(std::nullopt);
  ::close(to_child_);  // the fake ends when its input closes
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

namespace {

// Throws on a transport failure or any status but 200, so a test can't run on without its answer.
void queue_answer(const std::string& base_url, json::Value::Object a) {
  services::HttpRequest request;
  request.url = base_url + "/__fake/answer";
  request.body = json::write_compact(json::Value(std::move(a)));
  if (auto sent = services::send_request(request); !sent.ok() || sent->status != 200)
    throw std::runtime_error("fake services: cannot queue an answer");
}

}  // namespace

void FakeServices::answer(const std::string& path, int status, const std::string& body, double delay) {
  json::Value::Object a;
  a["path"] = json::Value(path);
  a["status"] = json::Value(status);
  a["body"] = json::Value(body);
  a["delay"] = json::Value(delay);
  queue_answer(base_url(), std::move(a));
}

void FakeServices::answer_raw(const std::string& path, int status, const std::string& body,
                              json::Value::Object headers) {
  json::Value::Object a;
  a["path"] = json::Value(path);
  a["status"] = json::Value(status);
  // Base64 carries bytes that a JSON string could not hold.
  a["bodyB64"] = json::Value(base64_encode(Bytes(body.begin(), body.end())));
  a["headers"] = json::Value(std::move(headers));
  queue_answer(base_url(), std::move(a));
}

json::Value FakeServices::requests() {
  services::HttpRequest request;
  request.method = "GET";
  request.url = base_url() + "/__fake/requests";
  auto got = services::send_request(request);
  if (!got.ok()) throw std::runtime_error("fake services: cannot list requests");
  return *json::parse(got->body);
}

}  // namespace qv::testing
