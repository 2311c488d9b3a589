/*
 * Answers requests of the shell's schemes. A text becomes a byte vector, the vector a memory
 * stream, and the stream overload builds the response with status, type and headers, so all
 * replies end there. Each step drops its own reference once the next object holds one.
 */
#include "shell/scheme_reply.hpp"

namespace qv::shell {

void finish_request(WebKitURISchemeRequest* request, const SchemeReply& reply, GInputStream* body, gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, reply.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers; the response's own type does not show there.
  soup_message_headers_replace(headers, "Content-Type", reply.mime.c_str());
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of the headers here, so only the response itself is unreferenced
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_request(WebKitURISchemeRequest* request, const SchemeReply& reply, std::vector<std::uint8_t> body) {
  // The bytes move into the stream without a copy.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  // The lambda receives `owned`, not the data pointer, and deletes the vector when the last
  // reference to the bytes goes, which may be long after this function returns.
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  gint64 length = gint64(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_request(request, reply, stream, length);
  g_object_unref(stream);
}

void finish_with_text(WebKitURISchemeRequest* request, guint status, std::string_view text,
                      std::vector<std::pair<std::string, std::string>> headers) {
  SchemeReply reply{status, "text/plain", std::move(headers)};
  finish_request(request, reply, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace qv::shell
