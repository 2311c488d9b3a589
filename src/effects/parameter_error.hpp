// The text of a failed parameter read, as both dispatchers report it.
#pragma once

#include <string>
#include <string_view>

#include "json/error.hpp"

namespace qv::effects {

// "Invalid <message name> parameters: <reader's message>".
inline std::string invalid_parameters_error(std::string_view message_name, const json::JsonError& error) {
  return "Invalid " + std::string(message_name) + " parameters: " + error.display();
}

}  // namespace qv::effects
