// Support tickets: the local checks of the report, the attachments and the service's answers,
// and the multipart request as the fake support service receives it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "commands/support_ticket.hpp"
#include "fake_services.hpp"
#include "fake_sign_in.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "services/account_signin.hpp"
#include "services/account_store.hpp"
#include "services/keychain.hpp"
#include "support_fixture.hpp"
#include "utils/digest.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using commands::SupportTicketRequest;

// Written in capitals on purpose: the checks turn it into lower case, so tests can see from the
// result that the id was normalised and not just passed on.
constexpr const char* kTicketId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Fixes the kind to a bug report and moves the other fields straight into the checker, so each
// case shows only the field it is about.
Result<commands::SupportTicketReport> ticket_check(std::string id, std::string subject, std::string message,
                                                   std::optional<std::string> email = std::nullopt) {
  return commands::check_support_ticket_request(SupportTicketRequest{
      std::move(id), commands::SupportTicketKind::Bug, std::move(subject), std::move(message), std::move(email)});
}

// The result is a cleaned copy: the id in lower case, and the subject, message and email without
// surrounding white space. The line break inside the message stays as CR LF, because only the ends
// are trimmed.
TEST(SupportTicketChecks, TheReportIsCheckedAndNormalisedBeforeAnythingIsRead) {
  auto good =
      ticket_check(kTicketId, "  Export fails ", "\tIt stops.\r\nEvery time.\n", "  ada.l+x@mail.example.test ");
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->request_id, "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(good->subject, "Export fails");
  EXPECT_EQ(good->message, "It stops.\r\nEvery time.");
  EXPECT_EQ(good->reply_email, std::optional<std::string>("ada.l+x@mail.example.test"));
  // An address of blanks is the same as none once trimmed, so it becomes an absent value and not
  // an invalid address.
  EXPECT_EQ(ticket_check(kTicketId, "ok", "ok", "   ")->reply_email, std::nullopt);
  EXPECT_TRUE(ticket_check(kTicketId, std::string(200, 's'), "ok").ok());
  // Characters are counted, not bytes.
  std::string accented;
  // Each "é" takes two bytes in UTF-8. The 200 letters are 400 bytes and still pass, and one
  // letter more is refused, so the limit of 200 applies to characters.
  for (int i = 0; i < 200; ++i) accented += "é";
  EXPECT_TRUE(ticket_check(kTicketId, accented, "ok").ok());
  EXPECT_FALSE(ticket_check(kTicketId, accented + "é", "ok").ok());

  const std::string bad_id = "This report has an invalid ID. Start a new report.";
  const std::string bad_subject = "Enter a subject between 2 and 200 characters without control characters.";
  const std::string bad_message =
      "Enter a report between 2 and 30,000 characters without unsupported control characters.";
  const std::string bad_email = "Enter a valid reply email address.";
  // Each row spoils one field and keeps the rest valid, so its message can come from that field
  // alone. Lengths count after trimming: "  x  " and " m " shrink to one character, under the
  // minimum of two. The id must have the plain hyphenated form; braces, a URN prefix or missing
  // hyphens are refused even with the right digits.
  struct Case {
    std::string id, subject, message;
    std::optional<std::string> email;
    std::string error;
  } cases[] = {
      {"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", "ok", "ok", {}, bad_id},
      {"urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff", "ok", "ok", {}, bad_id},
      {"6f9619ff8b86d011b42d00c04fc964ff", "ok", "ok", {}, bad_id},
      {"6f9619ff-8b86-d011-b42d-00c04fc964fg", "ok", "ok", {}, bad_id},
      {kTicketId, "  x  ", "ok", {}, bad_subject},
      {kTicketId, std::string(201, 's'), "ok", {}, bad_subject},
      {kTicketId, "a\tb", "ok", {}, bad_subject},
      {kTicketId, "ab\x7f", "ok", {}, bad_subject},
      {kTicketId, "ok", "page\fbreak", {}, bad_message},
      {kTicketId, "ok", std::string(30001, 'm'), {}, bad_message},
      {kTicketId, "ok", " m ", {}, bad_message},
      {kTicketId, "ok", "ok", "ada@localhost", bad_email},
      {kTicketId, "ok", "ok", "ada..l@example.test", bad_email},
      {kTicketId, "ok", "ok", ".ada@example.test", bad_email},
      {kTicketId, "ok", "ok", "ada@-mail.example.test", bad_email},
      {kTicketId, "ok", "ok", "ada@b@example.test", bad_email},
      {kTicketId, "ok", "ok", "ada l@example.test", bad_email},
      {kTicketId, "ok", "ok", "adé@example.test", bad_email},
      {kTicketId, "ok", "ok", "ada@example..test", bad_email},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ticket_check(c.id, c.subject, c.message, c.email).error(), c.error)
        << c.id << c.subject << c.email.value_or("");
  // The last accepted length, beside the row of 30,001 characters that was refused.
  EXPECT_TRUE(ticket_check(kTicketId, "ok", std::string(30000, 'm')).ok());
}

// The ticket path replaces whatever path the base address has, so "/api/v2" disappears. Plain http
// is accepted for loopback hosts alone, and the host has to match as a whole:
// "127.0.0.1.example.test" begins like a loopback address but is an ordinary name.
TEST(SupportTicketChecks, TheEndpointIsHttpsOrLoopbackHttpWithTheTicketPath) {
  struct Case {
    std::string base;
    std::optional<std::string> url;
  } cases[] = {
      {"https://support.example.test/api/v2", "https://support.example.test/v1/support/tickets"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/v1/support/tickets"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/support/tickets"},
      {"http://localhost:1", "http://localhost:1/v1/support/tickets"},
      {"http://[::1]:9", "http://[::1]:9/v1/support/tickets"},
      {"http://example.test", std::nullopt},
      {"http://127.0.0.1.example.test", std::nullopt},
      {"https://user:pw@example.test", std::nullopt},
      {"https://example.test?x=1", std::nullopt},
      {"https://example.test#f", std::nullopt},
      {"ftp://example.test", std::nullopt},
      {"not a url", std::nullopt},
  };
  // Taking the value or else the error lets one comparison serve both outcomes, and a failure
  // prints what came back. Bad addresses share one message, so nothing about the faulty setting
  // reaches the user.
  for (const auto& c : cases) {
    auto got = commands::support_ticket_endpoint(c.base);
    if (c.url) {
      EXPECT_EQ(got.ok() ? *got : got.error(), *c.url) << c.base;
    } else {
      EXPECT_EQ(got.ok() ? *got : got.error(), commands::kSupportUnavailable) << c.base;
    }
  }
}

// Checks the finished list once more against the switches: names, types, categories, sizes and
// whether what was selected is really there. An accepted list yields one record per attachment for
// the request to carry.
TEST(SupportTicketChecks, AttachmentsAreCheckedAgainstTheSelection) {
  using commands::SupportAttachment;
  using C = commands::SupportAttachmentCategory;
  const Bytes png(testing::kSupportPng.begin(), testing::kSupportPng.end());
  const Bytes state{'{', '}'};
  const Bytes log{'l', 'o', 'g'};
  const std::string not_supported = " is not a supported file for the selected diagnostics.";
  // The bytes must fit the declared type and role: PNG data declared as JPEG is refused, the
  // project state must be a JSON object and not an array, and a log with a NUL byte is not text. A
  // selected project with no attachment is an error, while an empty list passes when nothing was
  // selected.
  struct Case {
    std::vector<SupportAttachment> list;
    commands::SupportAttachmentSelection sel;
    std::string error;  // empty: accepted
  } cases[] = {
      {{{"project-state.txt", "text/plain", state, C::Project},
        {"latest-log.txt", "text/plain", log, C::Logs},
        {"media-0-a.png", "image/png", png, C::Media}},
       {true, true, true},
       ""},
      {{{"a.png", "image/png", png, C::Media}, {"a.png", "image/png", png, C::Media}},
       {false, false, true},
       "A selected attachment has an invalid or duplicate filename."},
      {{{"-a.png", "image/png", png, C::Media}},
       {false, false, true},
       "A selected attachment has an invalid or duplicate filename."},
      {{{"a b.png", "image/png", png, C::Media}},
       {false, false, true},
       "A selected attachment has an invalid or duplicate filename."},
      {{{"a.png", "image/jpeg", png, C::Media}}, {false, false, true}, "Attachment a.png" + not_supported},
      {{{"a.png", "image/png", png, C::Media}}, {false, true, false}, "Attachment a.png" + not_supported},
      {{{"project-state.txt", "text/plain", Bytes{'[', ']'}, C::Project}},
       {true, false, false},
       "Attachment project-state.txt" + not_supported},
      {{{"latest-log.txt", "text/plain", Bytes{'a', 0}, C::Logs}},
       {false, true, false},
       "Attachment latest-log.txt" + not_supported},
      {{{"latest-log.txt", "text/plain", log, C::Logs}},
       {true, true, false},
       "The selected project or log file could not be prepared."},
      {{}, {false, false, true}, "No project media files are available to attach."},
      {{}, {false, false, false}, ""},
      {{{"a.png", "image/png", Bytes(commands::kSupportTicketByteLimit + 1, 0), C::Media}},
       {false, false, true},
       std::string(commands::kSupportTicketSizeText)},
  };
  // In the oversized row the bytes are all zero and so are no PNG, yet the size message comes
  // back: the size is checked before the content is matched with the type.
  for (const auto& c : cases) {
    auto got = commands::validate_ticket_attachments(c.list, c.sel);
    EXPECT_EQ(got.ok() ? "" : got.error(), c.error) << (c.list.empty() ? "(none)" : c.list[0].name);
  }
  std::vector<SupportAttachment> eleven;
  // The names are all different and eleven files of 16 bytes make 176, so neither the duplicate
  // rule nor the byte limit can cause this refusal, only the count.
  for (int i = 0; i < 11; ++i) eleven.push_back({"m" + std::to_string(i) + ".png", "image/png", png, C::Media});
  EXPECT_EQ(commands::validate_ticket_attachments(eleven, {false, false, true}).error(),
            commands::kSupportTicketFileLimitText);
  auto records = commands::validate_ticket_attachments({{"a.png", "image/png", png, C::Media}}, {false, false, true});
  // The digest and the length are computed from the bytes during validation, so the record
  // describes what is attached and not what a caller claims about it.
  EXPECT_EQ(records->at(0).sha256, sha256_hex(png));
  EXPECT_EQ(records->at(0).bytes, png.size());
}

// Two readers turn the service's answer into something the user can be shown: one maps known error
// codes to advice, the other accepts a receipt only if it is well formed. Both fall back to the
// same delivery-unknown text.
TEST(SupportTicketChecks, TheServicesAnswersBecomeAReceiptOrTheirMessages) {
  const std::string unknown(commands::kSupportDeliveryUnknown);
  struct ErrorCase {
    std::string body, message;
  } errors[] = {
      {R"({"error":"too_large"})", std::string(commands::kSupportTicketSizeText)},
      {R"({"error":"support_attachment_too_large"})", std::string(commands::kSupportTicketSizeText)},
      {R"({"error":"auth_failed"})", "Your sign-in could not be verified. Sign in again before sending this report."},
      {R"({"error":"support_rate_limited"})",
       "Too many reports were sent recently. Wait a few minutes before trying again."},
      {R"({"error":"invalid_support_request"})", "Check the subject, report and reply email, then try again."},
      {R"({"error":"support_request_conflict"})",
       "This report ID belongs to different report details. Start a new report."},
      {R"({"error":"support_attachment_invalid"})",
       "The selected attachments could not be accepted. Review your attachment selections."},
      {R"({"error":"support_unavailable"})",
       "Support is temporarily unavailable. Keep this report and try again later."},
      {R"({"error":"support_not_configured"})",
       "Support is temporarily unavailable. Keep this report and try again later."},
      {R"({"error":"teapot"})", unknown},
      {R"({"error":""})", unknown},
      {R"({"error":7})", unknown},
      {"<html>oops</html>", unknown},
      {"[]", unknown},
  };
  // The body is not trusted to be JSON, an object or to hold a string. An unknown code, an empty
  // one, a number, an HTML page and an array end in the same fallback text, because none tells
  // whether the report was taken.
  for (const auto& c : errors) EXPECT_EQ(commands::map_support_error_body(c.body), c.message) << c.body;

  // An accepted receipt is written anew with its two known fields, so "extra" disappears and 42.0
  // becomes 42. Ticket numbers run from 1 to 9007199254740991, the largest integer up to which a
  // double is exact; one more is refused. The id takes letters, digits, hyphen and underscore, and
  // 129 characters are too many.
  struct ReceiptCase {
    std::string body, result;
  } receipts[] = {
      {R"({"ticketId":"tk_1-A","ticketNumber":42,"extra":true})", R"({"ticketId":"tk_1-A","ticketNumber":42})"},
      {R"({"ticketId":"tk","ticketNumber":9007199254740991})", R"({"ticketId":"tk","ticketNumber":9007199254740991})"},
      {R"({"ticketId":"tk","ticketNumber":42.0})", R"({"ticketId":"tk","ticketNumber":42})"},
      {R"({"ticketId":"tk","ticketNumber":0})", unknown},
      {R"({"ticketId":"tk","ticketNumber":9007199254740992})", unknown},
      {R"({"ticketId":"tk","ticketNumber":4.5})", unknown},
      {R"({"ticketId":"tk","ticketNumber":-1})", unknown},
      {R"({"ticketId":"tk 1","ticketNumber":1})", unknown},
      {R"({"ticketId":"","ticketNumber":1})", unknown},
      {R"({"ticketId":")" + std::string(129, 't') + R"(","ticketNumber":1})", unknown},
      {R"({"ticketNumber":1})", unknown},
      {"not json", unknown},
  };
  // A refused receipt returns the delivery-unknown text as its error, so the body of a faulty
  // answer is not passed on to the caller.
  for (const auto& c : receipts) {
    auto got = commands::read_support_ticket_receipt(c.body);
    EXPECT_EQ(got.ok() ? *got : got.error(), c.result) << c.body;
  }
}

// Tickets sent through the dispatcher to the fake support service.
class SupportTicketService : public ::testing::Test {
 protected:
  // The service address is read from the environment, so it is pointed at the fake before anything
  // is sent. A token left in the keychain by an earlier test is deleted, as it would make the
  // reports signed-in ones and add a refreshToken to their bodies.
  void SetUp() override {
    ::setenv(std::string(services::kAccountServiceSetting).c_str(), fake.base_url().c_str(), 1);
    if (!std::getenv("QV_TEST_NO_SECRET_SERVICE")) {
      ASSERT_TRUE(services::delete_keychain_refresh_token(services::kAuthKeychainService).ok());
    }
    testing::write_support_file(dir.root / "media/a.png", testing::kSupportPng);
    testing::write_support_file(dir.root / "media/b.wav", testing::kSupportWav);
    // A type that tickets do not take, so a test can have an attachment refused although the file
    // exists and is granted.
    testing::write_support_file(dir.root / "media/c.mov", "moov");
    h.grant(dir.root / "media", true);
    testing::ensure_support_log();
  }
  // The variable belongs to the whole process. Left set, it would point later tests at the address
  // of a fake that has been destroyed.
  void TearDown() override { ::unsetenv(std::string(services::kAccountServiceSetting).c_str()); }

  // A project whose one layer links `media`, or none.
  std::string project_arg(const std::vector<std::string>& media) {
    // Each file gets an effect layer of its own, with ids e0, e1 and so on, in the order given,
    // which is also the order the attachments are numbered in. The result is JSON text ready to be
    // placed in the arguments.
    auto doc = json::parse(h.call("create_new_project", R"({"name":"Ticket"})")->text);
    json::Value::Array items;
    for (std::size_t i = 0; i < media.size(); ++i)
      items.push_back(*json::parse(R"({"kind":"effect","id":"e)" + std::to_string(i) +
                                   R"(","type":"image","enabled":true,"order":0,"parameters":{"customPath":")" +
                                   (dir.root / "media" / media[i]).string() + R"("}})"));
    doc->as_object()->insert_or_assign("items", json::Value(std::move(items)));
    return json::write_compact(*doc);
  }
  // The project, email and selection are raw JSON, so an email needs its own quotes and can also
  // be null. The padded subject shows that trimming happens on this route too, and the extra key
  // "ignored" that unknown request fields are tolerated.
  Answer submit(const std::string& selection, const std::string& project = "null",
                const std::string& email = "\"ada@example.test\"", const std::string& id = kTicketId) {
    return *h.call("submit_support_ticket",
                   R"({"request":{"requestId":")" + id +
                       R"(","kind":"bug","subject":" Export fails ","message":"It stops.","replyEmail":)" + email +
                       R"(,"ignored":1},"project":)" + project + R"(,"selection":)" + selection + "}");
  }
  // Searches from the end because the fake records its other requests as well, such as those of
  // signing in. When no ticket has arrived the result is null.
  json::Value last_ticket() {
    auto all = fake.requests();
    for (auto it = all.as_array()->rbegin(); it != all.as_array()->rend(); ++it)
      if (*it->find("path")->as_string() == "/v1/support/tickets") return *it;
    return json::Value();
  }

  testing::SupportFolder dir;
  testing::FakeServices fake;
  testing::Harness h;
};

// Follows one report from the command to the parts the service received: the form data first, then
// each attachment, with the list of files in the data matching the parts in number, order and
// content.
TEST_F(SupportTicketService, ATicketCarriesTheReportAndOnlyTheAllowedAttachments) {
  auto answer = submit(R"({"project":true,"logs":true,"media":true})", project_arg({"a.png", "b.wav"}));
  ASSERT_EQ(answer.kind, Answer::Kind::Json) << answer.text;
  const auto receipt = *json::parse(answer.text);
  EXPECT_TRUE(receipt.find("ticketId")->as_string()->starts_with("tk_"));
  EXPECT_EQ(*receipt.find("ticketNumber")->as_u64(), 1042u);

  const auto sent = last_ticket();
  EXPECT_EQ(*sent.find("method")->as_string(), "POST");
  // Checked while signed out here, and again for a signed-in account further down: the request has
  // no authorization header in either case.
  EXPECT_EQ(sent.find("headers")->find("authorization"), nullptr);
  EXPECT_TRUE(sent.find("headers")->find("content-type")->as_string()->starts_with("multipart/form-data; boundary="));
  const auto& parts = *sent.find("parts")->as_array();
  // One part of form data plus four attachments: two media files, the project state and the log.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(*parts[0].find("name")->as_string(), "data");
  EXPECT_TRUE(parts[0].find("contentType")->is_null());
  const std::string& data = *parts[0].find("text")->as_string();
  // Compared as raw text to pin the order of the keys as sent, and to show the id, subject and
  // email already normalised. The size of 16 is the 8-byte PNG signature plus the 8 characters of
  // "png-body". The text stops just before the digest, which is checked separately.
  EXPECT_TRUE(
      data.starts_with(R"({"requestId":"6f9619ff-8b86-d011-b42d-00c04fc964ff","kind":"bug","subject":"Export fails",)"
                       R"("message":"It stops.","replyEmail":"ada@example.test",)"
                       R"("attachments":{"project":true,"logs":true,"media":true},"files":[{"name":"media-0-a.png",)"
                       R"("mimeType":"image/png","bytes":16,"sha256":")"))
      << data;
  std::vector<std::string> names, types;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    names.push_back(*parts[i].find("filename")->as_string());
    types.push_back(*parts[i].find("contentType")->as_string());
    EXPECT_EQ(*parts[i].find("name")->as_string(), "attachment");
  }
  // The media come first, then the project state, then the log, whatever the order of the switches
  // in the selection.
  EXPECT_EQ(names, (std::vector<std::string>{"media-0-a.png", "media-1-b.wav", "project-state.txt", "latest-log.txt"}));
  EXPECT_EQ(types, (std::vector<std::string>{"image/png", "audio/wav", "text/plain", "text/plain"}));
  // Every record's digest is that of the bytes that arrived.
  const auto files = *json::parse(data)->find("files");
  // Part 0 is the form data, so record i belongs to part i + 1. With two media files, index 2 is
  // the project state and index 3 the log.
  for (std::size_t i = 0; i < files.as_array()->size(); ++i) {
    EXPECT_EQ(*files.as_array()->at(i).find("sha256")->as_string(), *parts[i + 1].find("sha256")->as_string());
    EXPECT_EQ(*files.as_array()->at(i).find("category")->as_string(), i < 2 ? "media" : i == 2 ? "project" : "logs");
  }

  // Nothing selected: no attachments, three false switches.
  ASSERT_EQ(submit(R"([false,false,false])").kind, Answer::Kind::Json);
  // Parsing and rewriting puts the keys in alphabetical order, so this shows the values of the
  // switches but not the order in which they were sent.
  const auto bare = *json::parse(*last_ticket().find("parts")->as_array()->at(0).find("text")->as_string());
  EXPECT_EQ(json::write_compact(*bare.find("attachments")), R"({"logs":false,"media":false,"project":false})");
  EXPECT_TRUE(bare.find("files")->as_array()->empty());
  EXPECT_EQ(bare.find("refreshToken"), nullptr);
}

TEST_F(SupportTicketService, RefusalsBeforeSendingAndTheServicesAnswers) {
  // Taken before the first refusal and compared after the last, so a single request slipping out
  // in any of the local refusals would change the count.
  const auto before = fake.requests().as_array()->size();
  EXPECT_EQ(
      submit(R"({"project":false,"logs":false,"media":true})", project_arg({"c.mov"})).text,
      "Project media media-0-c.mov is not a supported attachment. Supported types are PNG, JPEG, WebP, GIF and WAV. "
      "Deselect Project media to send this report without it.");
  // Signed out, a reply address is required, and one of blanks counts as missing.
  EXPECT_EQ(submit(R"([false,true,false])", "null", "\"   \"").text,
            "Enter a reply email address so support can reach you.");
  // The email is null as well, which would be refused while signed out, but the message is about
  // the id: the report's fields are checked before the need for an address.
  EXPECT_EQ(submit(R"([false,false,false])", "null", "null", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}").text,
            "This report has an invalid ID. Start a new report.");
  // The id "x" is invalid too, yet the error is about the arguments: an unknown kind already fails
  // when the request is read, before the report's own checks run.
  auto bad_kind = *h.call(
      "submit_support_ticket",
      R"({"request":{"requestId":"x","kind":"praise","subject":"s","message":"m"},"selection":[false,false,false]})");
  EXPECT_TRUE(bad_kind.text.starts_with("invalid args `request` for command `submit_support_ticket`: "))
      << bad_kind.text;
  ::setenv(std::string(services::kAccountServiceSetting).c_str(), "http://example.test", 1);
  // Plain http to a host that is not loopback is refused from the address alone, with nothing
  // sent.
  EXPECT_EQ(submit(R"([false,false,false])").text, commands::kSupportUnavailable);
  EXPECT_EQ(fake.requests().as_array()->size(), before);

  ::setenv(std::string(services::kAccountServiceSetting).c_str(), fake.base_url().c_str(), 1);
  const std::string unknown(commands::kSupportDeliveryUnknown);
  // Known codes keep their advice whatever the status, and anything else becomes the
  // delivery-unknown text, even with status 200 or 201 when the receipt is malformed. The last row
  // is a good receipt with 70,000 characters of padding. Extra keys are allowed, so it fails for
  // its length alone.
  struct Case {
    int status;
    std::string body, result;
  } cases[] = {
      {429, R"({"error":"support_rate_limited"})",
       "Too many reports were sent recently. Wait a few minutes before trying again."},
      {409, R"({"error":"support_request_conflict"})",
       "This report ID belongs to different report details. Start a new report."},
      {500, "<html><body>Internal error</body></html>", unknown},
      {200, R"({"ticketId":"tk","ticketNumber":0})", unknown},
      {201, R"({"ticketId":"tk 1","ticketNumber":3})", unknown},
      {200, R"({"ticketId":"tk","ticketNumber":3,"pad":")" + std::string(70000, 'p') + "\"}", unknown},
  };
  for (const auto& c : cases) {
    fake.answer("/v1/support/tickets", c.status, c.body);
    EXPECT_EQ(submit(R"([false,false,false])").text, c.result) << c.status;
  }
  // No answer at all: the report may or may not have arrived.
  ::setenv(std::string(services::kAccountServiceSetting).c_str(), "https://127.0.0.1:1", 1);
  // Nothing is expected to listen on port 1, so the connection itself fails. The user sees the
  // same text as for an unreadable answer.
  EXPECT_EQ(submit(R"([false,false,false])").text, unknown);
}

// A plain listener on loopback that takes whatever reaches it and hangs up, so a request sent
// to it ends at once; `reached` tells whether anything connected.
class PlainLoopbackListener {
 public:
  // The port is left at zero so that the system picks a free one, and getsockname then reads it
  // back. The socket is listening before the constructor returns, so a client can connect at once
  // without waiting for the thread.
  PlainLoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("listener set-up failed");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      // The thread waits on two descriptors: the listening socket and a pipe that the destructor
      // writes to. It ends on that byte, on a poll error, or after 30 seconds without any event,
      // so a stuck test cannot keep it for good.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      while (::poll(fds, 2, 30000) > 0 && !(fds[1].revents & POLLIN)) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Set before the connection is closed. A client that returns because of the hang-up can
        // therefore rely on the flag being set already.
        reached_ = true;
        // One read that does not wait is enough, since what was sent does not matter; a client
        // that connects and sends nothing cannot hold the thread up.
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, MSG_DONTWAIT);
        ::close(c);
      }
    });
  }
  ~PlainLoopbackListener() {
    (void)::write(wake_[1], "x", 1);
    // The byte in the pipe wakes the poll, and the join must come before the descriptors are
    // closed. Otherwise the thread could poll a closed number, or one that has since been reused
    // for another file.
    thread_.join();
    for (int fd : {fd_, wake_[0], wake_[1]}) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool reached() const { return reached_; }

 private:
  int fd_ = -1, wake_[2] = {-1, -1};
  int port_ = 0;
  // Written by the listener's thread and read by the test's, hence atomic.
  std::atomic<bool> reached_{false};
  std::thread thread_;
};

// Signed in, the report carries the refresh token: a loopback http service address is refused
// before anything is sent, while a report without it may still use one.
TEST_F(SupportTicketService, TheRefreshTokenNeverGoesOverPlainHttp) {
  // Without a Secret Service there is nowhere to keep the refresh token, so a signed-in state
  // cannot be set up.
  if (std::getenv("QV_TEST_NO_SECRET_SERVICE")) GTEST_SKIP() << "this run has no Secret Service";
  ASSERT_EQ(testing::sign_in_with_fake(h).kind, Answer::Kind::Json);
  {
    // The listener is real, so the unavailable text cannot stem from a failed connection, and the
    // flag proves that not even a connection was opened. The inner scope ends it before the second
    // half starts its own.
    PlainLoopbackListener plain;
    ::setenv(std::string(services::kAccountServiceSetting).c_str(), plain.url().c_str(), 1);
    EXPECT_EQ(submit(R"([false,false,false])").text, commands::kSupportUnavailable);
    EXPECT_FALSE(plain.reached());
  }
  // Deleting the stored token signs the account out locally, without a request to the service
  // address, which still points at the plain listener.
  ASSERT_TRUE(services::delete_keychain_refresh_token(services::kAuthKeychainService).ok());
  PlainLoopbackListener plain;
  ::setenv(std::string(services::kAccountServiceSetting).c_str(), plain.url().c_str(), 1);
  // The same kind of address is now accepted. The listener hangs up without an answer, which gives
  // the delivery-unknown text instead of the unavailable one, and the flag confirms that the
  // request got that far.
  EXPECT_EQ(submit(R"([false,false,false])").text, commands::kSupportDeliveryUnknown);
  EXPECT_TRUE(plain.reached());
}

// Signed in, the account goes in the report's body only; neither the bundle nor its log,
// nor any file of the run (run_in_private_session.sh), holds the token.
TEST_F(SupportTicketService, ASignedInAccountIsNamedInTheBodyAndNowhereElse) {
  if (std::getenv("QV_TEST_NO_SECRET_SERVICE")) GTEST_SKIP() << "this run has no Secret Service";
  ASSERT_EQ(testing::sign_in_with_fake(h).kind, Answer::Kind::Json);
  // Sent without a reply email, which a signed-out report could not do; the account stands in for
  // it.
  auto answer = submit(R"({"project":false,"logs":true,"media":false})", "null", "null");
  ASSERT_EQ(answer.kind, Answer::Kind::Json) << answer.text;
  const auto sent = last_ticket();
  const auto data = *json::parse(*sent.find("parts")->as_array()->at(0).find("text")->as_string());
  const std::string token = *data.find("refreshToken")->as_string();
  // The fake's tokens contain "fake-secret", which gives the later checks a marker to search for
  // besides the full token.
  EXPECT_NE(token.find("fake-secret"), std::string::npos);
  // An email that was not given is left out of the data altogether and not sent as null.
  EXPECT_EQ(data.find("replyEmail"), nullptr);
  EXPECT_EQ(sent.find("headers")->find("authorization"), nullptr);
  // Once in the whole request: the log attachment does not carry it.
  const std::string& raw = *sent.find("body")->as_string();
  // The first and the last occurrence are at the same place, so there is just one, and the data
  // part above already accounts for it.
  EXPECT_EQ(raw.find(token), raw.rfind(token));

  h.grant(dir.root / "out", true);
  fs::create_directories(dir.root / "out");
  // The same account is still signed in, so a bundle saved now would show whether the token or its
  // field name leaks into a file the user may pass on.
  auto bundle = *h.call("save_support_bundle", R"({"path":")" + (dir.root / "out/b").string() +
                                                   R"(","selection":[false,true,false],"report":"r"})");
  ASSERT_EQ(bundle.kind, Answer::Kind::Json) << bundle.text;
  const auto members = testing::python_zip_members(dir.root / "out/b.zip");
  ASSERT_TRUE(members.is_array());
  for (const auto& m : *members.as_array()) {
    // Searches for the marker and not the full token, so another token from the fake, or a part of
    // this one, would be found as well.
    EXPECT_EQ(m.find("text")->as_string()->find("fake-secret"), std::string::npos) << *m.find("name")->as_string();
    EXPECT_EQ(m.find("text")->as_string()->find("refreshToken"), std::string::npos) << *m.find("name")->as_string();
  }
  // The logs themselves never held it.
  for (const auto& e : fs::directory_iterator(log::resolve_log_dir())) {
    // Reads each file whole and in binary, so a token would be found wherever it stands and
    // whatever bytes surround it.
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(token), std::string::npos) << e.path();
  }
  // Signs out at the end so that the account does not stay signed in after the test. The fixture's
  // SetUp also clears the token, which covers a run that stopped before this line.
  h.call("sign_out_auth_session");
}

}  // namespace
}  // namespace qv
