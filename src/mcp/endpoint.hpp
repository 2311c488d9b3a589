// The loopback endpoint the bridge posts every forwarded call to: one listening socket on
// 127.0.0.1, a thread "quorvane-mcp" that serves it asynchronously, one request per connection.
#pragma once

#include <cstdint>
#include <memory>

#include "utils/result.hpp"

namespace qv {
class AppHandle;
}

namespace qv::mcp {

class AutomationControlState;
class AutomationListener;

// Binds 127.0.0.1 on a port the system picks; nothing is served until `start`.
Result<std::shared_ptr<AutomationListener>> bind_automation_listener(AppHandle& app, AutomationControlState& state);
std::uint16_t automation_listener_port(const AutomationListener& listener);
Status<> start_automation_listener(const std::shared_ptr<AutomationListener>& listener);
// Stops accepting and closes the port; requests already read are still answered.
void stop_automation_listener(AutomationListener& listener);

}  // namespace qv::mcp
