// Reading a document type from content that a tagged union's reader set aside: the rules of
// buffered content hold (surplus elements counted "in sequence", unit variants also as {}).
#pragma once

#include "json/codec.hpp"

namespace qv::document {

template <class T>
Result<T, json::JsonError> from_content(const json::Content& c) {
  T out{};
  if (auto st = json::Codec<T>::read(c, out, json::Ctx::Buffered); !st) return Err{std::move(st).error()};
  return out;
}

}  // namespace qv::document
