// The bridge's reading of the agent's input lines. Each line is sorted as the service loop
// sorts it; a message, written out again as a line, must read back as the same message.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/text.hpp"
#include "mcp/bridge_lines.hpp"

using qv::mcp::BridgeLine;
using qv::mcp::BridgeMessage;

namespace {

std::string as_line(const BridgeMessage& m) {
  qv::json::Value::Object o;
  o.insert_or_assign("jsonrpc", "2.0");
  if (m.kind != BridgeMessage::Kind::Notification) o.insert_or_assign("id", m.id);
  if (m.kind == BridgeMessage::Kind::Response) {
    o.insert_or_assign("result", qv::json::Value());
  } else {
    o.insert_or_assign("method", m.method);
    if (!m.params.is_null()) o.insert_or_assign("params", m.params);
  }
  return qv::json::write_compact(qv::json::Value(std::move(o)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    std::size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    BridgeLine read = qv::mcp::classify_bridge_line(line);
    if (read.outcome != BridgeLine::Outcome::Message) continue;
    if (read.message.kind == BridgeMessage::Kind::Response && read.message.id.is_null()) continue;
    BridgeLine again = qv::mcp::classify_bridge_line(as_line(read.message));
    if (again.outcome != BridgeLine::Outcome::Message || again.message.kind != read.message.kind ||
        again.message.method != read.message.method || !(again.message.id == read.message.id) ||
        !(again.message.params == read.message.params))
      std::abort();
  }
  return 0;
}
