/*
 * Turns a user's report into a multipart request to the support service and the service's answer
 * into receipt JSON or a message. submit_support_ticket drives the rest: it normalises the report,
 * derives the endpoint, loads the sign-in token, then gathers and validates attachments, so a
 * failure in any of these steps ends before the report is posted. The validated records become the
 * JSON `files` list while the same attachments become the body parts, in the same order. Once the
 * request has been tried, an unclear outcome is reported as unknown delivery, so that the user
 * retries under the same request ID.
 */
#include "commands/support_ticket.hpp"

#include <cctype>

#include "json/record.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"
#include "services/account_signin.hpp"
#include "services/account_store.hpp"
#include "services/http_request.hpp"
#include "utils/digest.hpp"
#include "utils/random.hpp"
#include "utils/try.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace qv::commands {

namespace {

// Caps how much of the service's answer is accepted, as a receipt or an error code needs little
// room.
constexpr std::uint64_t kTicketAnswerLimit = 65536;
// Above this bound a double can no longer tell all neighbouring whole numbers apart, so a ticket
// number read from one would be uncertain.
constexpr std::uint64_t kTicketNumberMax = 9007199254740991ull;  // 2^53 - 1

// Returned when the project or log file that was selected is not among the attachments.
constexpr std::string_view kSupportAttachmentsUnprepared = "The selected project or log file could not be prepared.";

// The enum value is the index, so this order must follow the declaration of SupportTicketKind, and
// the names must match those in enum_desc.
std::string_view ticket_kind_text(SupportTicketKind kind) {
  static constexpr std::string_view texts[] = {"bug", "question", "account", "feature"};
  return texts[static_cast<int>(kind)];
}

std::string_view category_text(SupportAttachmentCategory c) {
  return c == SupportAttachmentCategory::Project ? "project" : c == SupportAttachmentCategory::Logs ? "logs" : "media";
}

// The count of scalar values, or nothing when one is a control character not in `allowed`.
std::optional<std::size_t> ticket_text_length(std::string_view text, std::string_view allowed) {
  // Counts code points, not bytes, so an accented letter stored in two bytes counts as one
  // character towards the limits. The cast below is lossless because it is reached only for values
  // under 0x80.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto [c, len] = utf8_code_point(text, i);
    i += len;
    if ((c < 0x20 || c == 0x7f) && allowed.find(static_cast<char>(c)) == std::string_view::npos) return std::nullopt;
  }
  return count;
}

// Checks the shape alone: 36 characters, hyphens at 8, 13, 18 and 23, hex digits elsewhere. The
// version digits of the UUID are not examined.
bool hyphenated_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// isalnum follows the C locale, which may accept bytes above 127; the second test keeps the answer
// to ASCII.
bool ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128; }

// A NUL is valid UTF-8, so it needs its own test. With `object` set, the text must also parse as a
// JSON object, not merely as some JSON value.
bool valid_text_document(const Bytes& bytes, bool object) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string why;
  if (!valid_utf8(text, why) || text.find('\0') != std::string_view::npos) return false;
  if (!object) return true;
  auto v = json::parse(text);
  return v.ok() && v->is_object();
}

void append_record(std::string& out, const SupportAttachmentRecord& r) {
  out += "{\"name\":";
  json::append_quoted(out, r.name);
  out += ",\"mimeType\":";
  json::append_quoted(out, r.mime_type);
  // The hash is hex and the category a fixed word, so neither needs escaping, unlike the name and
  // type above.
  out += ",\"bytes\":" + std::to_string(r.bytes) + ",\"sha256\":\"" + r.sha256 + "\",\"category\":\"" +
         std::string(category_text(r.category)) + "\"}";
}

// Optional members are left out when absent, not written as null. `records` must describe the
// files sent in the same request, in their order.
std::string ticket_data_json(const SupportTicketReport& report, const SupportAttachmentSelection& sel,
                             const std::optional<std::string>& token,
                             const std::vector<SupportAttachmentRecord>& records) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\"requestId\":";
  json::append_quoted(out, report.request_id);
  out += ",\"kind\":\"" + std::string(ticket_kind_text(report.kind)) + "\",\"subject\":";
  json::append_quoted(out, report.subject);
  out += ",\"message\":";
  json::append_quoted(out, report.message);
  if (report.reply_email) {
    out += ",\"replyEmail\":";
    json::append_quoted(out, *report.reply_email);
  }
  out += std::string(",\"attachments\":{\"project\":") + flag(sel.project) + ",\"logs\":" + flag(sel.logs) +
         ",\"media\":" + flag(sel.media) + "}";
  if (token) {
    out += ",\"refreshToken\":";
    json::append_quoted(out, *token);
  }
  out += ",\"files\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    append_record(out, records[i]);
  }
  return out + "]}";
}

// RFC 7578: the report as the "data" part, then one "attachment" part per file. The names
// passed validation, so they need no quoting beyond the quotes themselves.
std::string ticket_multipart_body(const std::string& boundary, const std::string& data,
                                  const std::vector<SupportAttachment>& files) {
  // The body is only unambiguous if the boundary occurs in none of the parts; the caller makes it
  // from random bytes for that reason.
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + data + "\r\n";
  for (const auto& f : files) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"" + f.name +
            "\"\r\nContent-Type: " + f.mime_type + "\r\n\r\n";
    // The explicit length keeps zero bytes inside binary files, where a C string would end early.
    body.append(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    body += "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

}  // namespace

// The pointer argument carries no data; its type selects the overload for this enum. The names are
// listed in declaration order.
const json::EnumDesc& enum_desc(const SupportTicketKind*) {
  static const json::EnumDesc d = json::make_enum("SupportTicketKind", {"bug", "question", "account", "feature"});
  return d;
}

// Ties each request member to its JSON key; the descriptor is built on the first call and shared
// afterwards.
const json::RecordDesc& record_desc(const SupportTicketRequest*) {
  using R = SupportTicketRequest;
  static const json::RecordDesc d =
      json::record<R>("SupportTicketRequest", {json::field<&R::request_id>("requestId"), json::field<&R::kind>("kind"),
                                               json::field<&R::subject>("subject"), json::field<&R::message>("message"),
                                               json::field<&R::reply_email>("replyEmail")});
  return d;
}

// Accepts plain ASCII addresses with exactly one @. The local part may not begin or end with a dot
// or contain two in a row, and quoted local parts are refused because the quote is not in the
// permitted set.
bool is_valid_reply_email(std::string_view a) {
  if (a.size() > 254) return false;
  for (unsigned char c : a)
    if (c >= 128 || c <= 0x20 || c == 0x7f) return false;
  const auto at = a.find('@');
  if (at == std::string_view::npos || a.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
  if (local.empty() || domain.empty()) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (char c : local)
    if (!ascii_alnum(c) && std::string_view(".!#$%&'*+-/=?^_`{|}~").find(c) == std::string_view::npos) return false;
  // Ends up as the number of dots, since the loop breaks before counting the last label. A domain
  // of a.example gives 1 and passes; a bare localhost gives 0 and is refused.
  std::size_t labels = 0;
  for (std::size_t start = 0;; ++labels) {
    const auto dot = domain.find('.', start);
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty label covers a leading, trailing or doubled dot in the domain.
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!ascii_alnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 1;
}

// Trimming comes before measuring, so surrounding space neither helps reach the minimum nor counts
// against the maximum. The first failing check decides the message.
Result<SupportTicketReport> check_support_ticket_request(const SupportTicketRequest& request) {
  SupportTicketReport r;
  // Lower case first, so retries that spell the same ID differently send one identical text.
  r.request_id = ascii_lower(request.request_id);
  if (!hyphenated_uuid(r.request_id)) return Err{"This report has an invalid ID. Start a new report."};
  r.kind = request.kind;
  r.subject = std::string(trim_unicode_space(request.subject));
  // No control character is permitted in a subject, so a line break inside it is refused; the
  // message below may hold tabs and line breaks.
  const auto subject = ticket_text_length(r.subject, "");
  if (!subject || *subject < 2 || *subject > 200)
    return Err{"Enter a subject between 2 and 200 characters without control characters."};
  r.message = std::string(trim_unicode_space(request.message));
  const auto message = ticket_text_length(r.message, "\t\n\r");
  if (!message || *message < 2 || *message > 30000)
    return Err{"Enter a report between 2 and 30,000 characters without unsupported control characters."};
  if (request.reply_email) {
    const std::string email(trim_unicode_space(*request.reply_email));
    // A blank address counts as none here. Whether one is required depends on the sign-in, which
    // submit_support_ticket checks later.
    if (!email.empty()) {
      if (!is_valid_reply_email(email)) return Err{"Enter a valid reply email address."};
      r.reply_email = email;
    }
  }
  return r;
}

Result<std::string> support_ticket_endpoint(std::string_view base) {
  // The raw text is searched for ? and # as well, because a bare trailing mark parses to an empty
  // query or fragment and would otherwise pass. An @ in the host means user information, which is
  // refused too.
  const auto url = parse_url(base);
  if (!url || !url->has_authority || url->host.empty() || url->host.find('@') != std::string::npos ||
      !url->query.empty() || !url->fragment.empty() || base.find('?') != std::string_view::npos ||
      base.find('#') != std::string_view::npos)
    return Err{std::string(kSupportUnavailable)};
  // Strips the port for the loopback comparison alone: localhost:3000 becomes localhost and
  // [::1]:3000 becomes [::1]. The brackets need their own branch because an IPv6 address contains
  // colons.
  std::string host = url->host;
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (url->scheme != "https" && !(url->scheme == "http" && loopback)) return Err{std::string(kSupportUnavailable)};
  // Uses the host with its port, and drops any path the base address had.
  return url->scheme + "://" + url->host + "/v1/support/tickets";
}

// The two fixed entry names decide the category; everything else is taken as media.
std::vector<SupportAttachment> support_ticket_attachments(std::vector<SupportEntry> entries) {
  std::vector<SupportAttachment> out;
  for (auto& e : entries) {
    SupportAttachment a{std::move(e.name), "text/plain", std::move(e.bytes), SupportAttachmentCategory::Media};
    if (a.name == kSupportLogEntry) {
      a.category = SupportAttachmentCategory::Logs;
    } else if (a.name == kSupportProjectEntry) {
      a.category = SupportAttachmentCategory::Project;
    } else {
      // An unrecognised file gets an empty type, which validate_ticket_attachments then refuses,
      // because sniffing it again yields nothing to match.
      a.mime_type = sniff_attachment_type(a.name, a.bytes).value_or("");
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Checks attachments against the selection and returns one record per file in list order. The
// multipart writer relies on the name rules here when it puts names between quotes.
Result<std::vector<SupportAttachmentRecord>> validate_ticket_attachments(const std::vector<SupportAttachment>& list,
                                                                         const SupportAttachmentSelection& sel) {
  if (list.size() > kSupportTicketFileLimit) return Err{std::string(kSupportTicketFileLimitText)};
  std::vector<SupportAttachmentRecord> records;
  std::uint64_t total = 0;
  std::size_t projects = 0, logs = 0;
  for (const auto& a : list) {
    // Names must start with a letter or digit, which excludes hidden-file names and a leading
    // hyphen. Comparing with the earlier records catches duplicates.
    bool name_ok = !a.name.empty() && a.name.size() <= kSupportNameLimit && ascii_alnum(a.name.front());
    for (char c : a.name) name_ok = name_ok && (ascii_alnum(c) || c == '-' || c == '.' || c == '_');
    for (const auto& r : records) name_ok = name_ok && r.name != a.name;
    if (!name_ok) return Err{"A selected attachment has an invalid or duplicate filename."};
    // The running total is tested before the file is inspected or hashed, so work stops at the
    // file that crosses the limit.
    total += a.bytes.size();
    if (total > kSupportTicketByteLimit) return Err{std::string(kSupportTicketSizeText)};
    bool fits = false;
    switch (a.category) {
      case SupportAttachmentCategory::Project:
        fits = a.name == kSupportProjectEntry && sel.project && a.mime_type == "text/plain" &&
               valid_text_document(a.bytes, true);
        projects += 1;
        break;
      case SupportAttachmentCategory::Logs:
        fits = a.name == kSupportLogEntry && sel.logs && a.mime_type == "text/plain" &&
               valid_text_document(a.bytes, false);
        logs += 1;
        break;
      case SupportAttachmentCategory::Media:
        // The type is worked out again from name and content and must equal the stated one, so a
        // mislabelled file fails.
        fits = sel.media && sniff_attachment_type(a.name, a.bytes) == std::optional<std::string>(a.mime_type);
        break;
    }
    if (!fits) return Err{"Attachment " + a.name + " is not a supported file for the selected diagnostics."};
    records.push_back({a.name, a.mime_type, a.bytes.size(), sha256_hex(a.bytes), a.category});
  }
  // Files of an unselected category were refused above, so this catches a selected project or log
  // that is missing.
  if (projects != (sel.project ? 1u : 0u) || logs != (sel.logs ? 1u : 0u))
    return Err{std::string(kSupportAttachmentsUnprepared)};
  // Reached with an empty list only when neither project nor logs was selected. Media chosen
  // alongside either of them may yield no files and still pass.
  if (list.empty() && sel.media) return Err{"No project media files are available to attach."};
  return records;
}

// A body that is not JSON, or whose `error` is missing or unfamiliar, ends as unknown delivery:
// such an answer does not show whether the ticket was created.
std::string map_support_error_body(std::string_view body) {
  auto v = json::parse(body);
  const json::Value* error = v.ok() ? v->find("error") : nullptr;
  const std::string code = error && error->as_string() ? *error->as_string() : "";
  if (code == "too_large" || code == "support_attachment_too_large") return std::string(kSupportTicketSizeText);
  if (code == "auth_failed") return "Your sign-in could not be verified. Sign in again before sending this report.";
  if (code == "support_rate_limited")
    return "Too many reports were sent recently. Wait a few minutes before trying again.";
  if (code == "invalid_support_request") return "Check the subject, report and reply email, then try again.";
  if (code == "support_request_conflict")
    return "This report ID belongs to different report details. Start a new report.";
  if (code == "support_attachment_invalid")
    return "The selected attachments could not be accepted. Review your attachment selections.";
  if (code == "support_unavailable" || code == "support_not_configured")
    return "Support is temporarily unavailable. Keep this report and try again later.";
  return std::string(kSupportDeliveryUnknown);
}

Result<std::string> read_support_ticket_receipt(std::string_view body) {
  auto v = json::parse(body);
  const json::Value* id = v.ok() ? v->find("ticketId") : nullptr;
  const json::Value* number = v.ok() ? v->find("ticketNumber") : nullptr;
  const std::string* id_text = id ? id->as_string() : nullptr;
  bool id_ok = id_text && !id_text->empty() && id_text->size() <= 128;
  for (char c : id_text ? *id_text : std::string()) id_ok = id_ok && (ascii_alnum(c) || c == '-' || c == '_');
  std::optional<std::uint64_t> n = number ? number->as_u64() : std::nullopt;
  // A whole number may arrive in floating form. 42.0 is accepted as 42, while 42.5 truncates to
  // 42, differs and is refused. The range is tested before the cast because converting an
  // out-of-range double is undefined.
  if (!n && number)
    if (auto d = number->as_f64();
        d && *d >= 1 && *d <= double(kTicketNumberMax) && *d == static_cast<double>(std::uint64_t(*d)))
      n = static_cast<std::uint64_t>(*d);
  // The service has already reported success at this point, so a malformed receipt is treated as
  // unconfirmed, not as a refusal.
  if (!id_ok || !n || *n < 1 || *n > kTicketNumberMax) return Err{std::string(kSupportDeliveryUnknown)};
  std::string out = "{\"ticketId\":";
  json::append_quoted(out, *id_text);
  return out + ",\"ticketNumber\":" + std::to_string(*n) + "}";
}

Result<std::string> submit_support_ticket(const SupportTicketCall& call, const SupportSources& sources) {
  QV_TRY(report, check_support_ticket_request(call.request));
  auto base = services::auth_backend_base_url();
  if (!base.ok()) return Err{std::string(kSupportUnavailable)};
  QV_TRY(endpoint, support_ticket_endpoint(*base));

  // Two cases differ here: a failed load stops the report, while a successful load without a token
  // means no one is signed in and the report may go ahead with a reply address.
  auto token = services::load_refresh_token();
  if (!token.ok()) return Err{"Could not access your sign-in. Sign in again before sending this report."};
  const auto& sel = call.selection;
  std::vector<SupportAttachment> files;
  if (sel.project || sel.logs || sel.media) {
    SupportCollection in{true, sel, call.project, call.project_path, {}};
    QV_TRY(entries, collect_support_entries(in, sources));
    files = support_ticket_attachments(std::move(*entries));
  }
  // Runs even when nothing was selected; an empty list then gives no records and no error.
  QV_TRY(records, validate_ticket_attachments(files, sel));
  if (!*token && !report->reply_email) return Err{"Enter a reply email address so support can reach you."};

  Bytes nonce(16);
  fill_random(nonce.data(), nonce.size());
  // Hashing 16 random bytes and keeping 32 hex digits gives a 41-character boundary, within the 70
  // that multipart allows and far too unlikely to appear in a file by chance.
  const std::string boundary = "quorvane-" + sha256_hex(nonce).substr(0, 32);
  services::HttpRequest request;
  request.url = *endpoint;
  request.headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
  request.body = ticket_multipart_body(boundary, ticket_data_json(*report, sel, *token, *records), files);
  // Plain http to a loopback service only for a report without the refresh token: the token
  // goes over TLS or not at all.
  request.loopback_http = !*token;
  request.body_limit = kTicketAnswerLimit;
  request.connect_timeout_seconds = 15;
  request.timeout_seconds = 120;
  auto answer = services::send_request(request);
  // The body carries the refresh token: it does not outlive the request.
  std::fill(request.body.begin(), request.body.end(), '\0');
  if (!answer.ok()) {
    // Address and Client failures are reported as support being unavailable. Other failures may
    // have happened after the service received the report, so they ask the user to keep the same
    // report ID.
    const auto kind = answer.error().kind;
    if (kind == services::HttpFailure::Address || kind == services::HttpFailure::Client)
      return Err{std::string(kSupportUnavailable)};
    return Err{std::string(kSupportDeliveryUnknown)};
  }
  // Any status outside 2xx, redirects included, is read as a refusal through its error code.
  if (answer->status >= 200 && answer->status <= 299) return read_support_ticket_receipt(answer->body);
  return Err{map_support_error_body(answer->body)};
}

}  // namespace qv::commands
