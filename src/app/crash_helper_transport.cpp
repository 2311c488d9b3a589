/*
 * Posts one envelope with a fresh libcurl handle and turns the ending into a SendResult. One
 * callback swallows the response body, the other asks `stop` whether to end early. A transfer that
 * does not complete becomes Retry; a completed one is judged by its HTTP status alone.
 */
#include "app/crash_helper_transport.hpp"

#include <curl/curl.h>

#include <cstdlib>

namespace qv {

namespace {

// Claims the whole body as taken: a smaller count would make libcurl fail the transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero answer makes libcurl abort, which ends as Retry below, so the report is kept. `stop`
// must hold a callable.
int progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(stop))() ? 1 : 0;
}

}  // namespace

SendResult send_envelope(const ReportingAddress& address, std::string_view envelope,
                         const std::function<bool()>& stop) {
  CURL* curl = curl_easy_init();
  if (!curl) return {SendOutcome::Retry, "libcurl could not start a transfer"};
  std::string url = address.envelope_url();
  std::string client = std::string("quorvane/") + QV_VERSION;
  std::string auth =
      "X-Sentry-Auth: Sentry sentry_version=7, sentry_key=" + address.public_key + ", sentry_client=" + client;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, auth.c_str());
  // A header without a value removes it: libcurl could otherwise add Expect to larger posts and
  // wait for a 100 answer before sending the body.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, client.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, and a string_view need not end in a null byte, so
  // the size is set explicitly.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (code != CURLE_OK) return {SendOutcome::Retry, curl_easy_strerror(code)};
  if (status >= 200 && status < 300) return {SendOutcome::Sent, {}};
  std::string detail = "the service answered HTTP " + std::to_string(status);
  // 429 and 503 give Retry; 400 gives Rejected, and so does 302, since redirects are not followed.
  if (status == 429 || status >= 500) return {SendOutcome::Retry, detail};
  return {SendOutcome::Rejected, detail};
}

}  // namespace qv
