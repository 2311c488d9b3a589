// Signing in against the fake account service as the page does: start, then complete with a
// callback the fake accepts.
#pragma once

#include <string>

#include "app/support.hpp"
#include "json/text.hpp"

namespace qv::testing {

// The answer of complete_auth_callback.
inline Answer sign_in_with_fake(Harness& h) {
  auto start = json::parse(h.call("start_auth_sign_in")->text);
  if (!start.ok() || !start->find("flowId") || !start->find("state")) return Answer::error("test: start failed");
  return *h.call("complete_auth_callback", "{\"flowId\":" + json::write_compact(*start->find("flowId")) +
                                               ",\"state\":" + json::write_compact(*start->find("state")) +
                                               ",\"callback\":\"quorvane://auth/callback?code=good&state=s\"}");
}

}  // namespace qv::testing
