// The procedural texture's expression language: one channel's text compiled on the host into
// the stack bytecode its GPU evaluator interprets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace qv::effects {

struct ProceduralExprOp {
  // 0 number, 1 variable, 2 add, 3 subtract, 4 multiply, 5 divide, 6 remainder, 7 power,
  // 8 negate, 9..11 a function of one, two or three arguments.
  std::uint8_t kind = 0;
  std::uint8_t arg = 0;  // the variable slot, or the function's id within its arity
  double value = 0;      // the literal
  bool operator==(const ProceduralExprOp&) const = default;
};

inline constexpr std::size_t kProceduralMaxBytes = 4096;
inline constexpr std::size_t kProceduralMaxOps = 128;
inline constexpr std::size_t kProceduralMaxDepth = 64;  // of both the stack and the nesting

// `label` ("R", "G", "B" or "A") names the channel in every message.
Result<std::vector<ProceduralExprOp>> compile_procedural_expression(std::string_view text, std::string_view label);

}  // namespace qv::effects
