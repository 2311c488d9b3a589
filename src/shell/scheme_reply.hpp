// Finishing a request of one of the shell's schemes with a status, a type, headers and a body.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::shell {

struct SchemeReply {
  guint status = 200;
  std::string mime = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
};

// Main thread only.
void finish_request(WebKitURISchemeRequest* request, const SchemeReply& reply, std::vector<std::uint8_t> body);
// Takes no reference from `body`; the response holds its own.
void finish_request(WebKitURISchemeRequest* request, const SchemeReply& reply, GInputStream* body, gint64 length);
// A text/plain answer, e.g. an error text.
void finish_with_text(WebKitURISchemeRequest* request, guint status, std::string_view text,
                      std::vector<std::pair<std::string, std::string>> headers = {});

}  // namespace qv::shell
