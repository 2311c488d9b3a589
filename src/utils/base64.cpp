/*
 * Converts between bytes and Base64 text through OpenSSL's block functions, adding the strict
 * input checks and exact output sizes that those leave to the caller.
 */
#include "utils/base64.hpp"

#include <openssl/evp.h>

namespace qv {

std::string base64_encode(const Bytes& b) {
  std::string out(4 * ((b.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), int(b.size()));
  out.resize(std::size_t(n));
  return out;
}

Result<Bytes> base64_decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return Err{std::string("Invalid input length")};
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // "=" passes only as the last character or as the first of a final "==", so "ab=c" is refused
    // at offset 2.
    bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!pad && kAlphabet.find(c) == std::string::npos)
      return Err{"Invalid symbol " + std::to_string(int(c)) + ", offset " + std::to_string(i) + "."};
  }
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return Err{std::string("Invalid padding")};
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" gives n = 3, and taking off 2
  // leaves the one real byte.
  std::size_t pads = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(std::size_t(n) - pads);
  return out;
}

}  // namespace qv
