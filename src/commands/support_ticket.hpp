// Support tickets: the report checked locally, its attachments gathered and checked, and one
// multipart POST to the account service's ticket endpoint, whose answer becomes a receipt or
// a message the page shows as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/support_collect.hpp"
#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace qv::json {
struct RecordDesc;
struct EnumDesc;
}  // namespace qv::json

namespace qv::commands {

inline constexpr std::string_view kSupportDeliveryUnknown =
    "SUPPORT_DELIVERY_UNKNOWN:We could not confirm whether your report was sent. It may already exist. Keep this "
    "report open so another attempt uses the same report ID.";
inline constexpr std::string_view kSupportUnavailable = "Support is unavailable. Try again later.";

enum class SupportTicketKind { Bug, Question, Account, Feature };
const json::EnumDesc& enum_desc(const SupportTicketKind*);

struct SupportTicketRequest {
  std::string request_id;
  SupportTicketKind kind = SupportTicketKind::Bug;
  std::string subject;
  std::string message;
  std::optional<std::string> reply_email;
};
const json::RecordDesc& record_desc(const SupportTicketRequest*);

// The request after its checks: the identifier in lower case, the texts trimmed, an empty
// reply email taken as none.
struct SupportTicketReport {
  std::string request_id;
  SupportTicketKind kind = SupportTicketKind::Bug;
  std::string subject;
  std::string message;
  std::optional<std::string> reply_email;
};
Result<SupportTicketReport> check_support_ticket_request(const SupportTicketRequest& request);
bool is_valid_reply_email(std::string_view address);
// "<scheme>://<host>/v1/support/tickets" from the base address, https or loopback http only
// (a report that carries the refresh token is sent over https only).
Result<std::string> support_ticket_endpoint(std::string_view base);

enum class SupportAttachmentCategory { Project, Logs, Media };
struct SupportAttachment {
  std::string name;
  std::string mime_type;
  Bytes bytes;
  SupportAttachmentCategory category;
};
struct SupportAttachmentRecord {
  std::string name;
  std::string mime_type;
  std::uint64_t bytes = 0;
  std::string sha256;
  SupportAttachmentCategory category;
};
// Ticket entries as attachments: the log and the project state as text, the rest by type.
std::vector<SupportAttachment> support_ticket_attachments(std::vector<SupportEntry> entries);
Result<std::vector<SupportAttachmentRecord>> validate_ticket_attachments(const std::vector<SupportAttachment>& list,
                                                                         const SupportAttachmentSelection& selection);
// The message for a service's refusal, by the `error` code of its body.
std::string map_support_error_body(std::string_view body);
// A 2xx body as the receipt {"ticketId","ticketNumber"}; anything out of range is unconfirmed.
Result<std::string> read_support_ticket_receipt(std::string_view body);

struct SupportTicketCall {
  SupportTicketRequest request;
  const document::QuorvaneProject* project = nullptr;
  std::optional<std::string> project_path;
  SupportAttachmentSelection selection;
};
// The whole command: checks, collection, the request and its answer as JSON text.
Result<std::string> submit_support_ticket(const SupportTicketCall& call, const SupportSources& sources);

}  // namespace qv::commands
