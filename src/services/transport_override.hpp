// What the tests change about the transport: the certificate authority they made and where a
// host name really connects. The editor never sets it; it is not read from the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::services {

struct TransportOverride {
  std::string ca_file;                  // PEM bundle trusted instead of the system's
  std::vector<std::string> connect_to;  // libcurl CONNECT_TO entries "host:port:addr:port"
};

void set_transport_override(std::optional<TransportOverride> override);

}  // namespace qv::services
