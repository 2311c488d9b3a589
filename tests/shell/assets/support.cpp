/*
 * Loads a fixture table, opens it and joins it to the real application's configuration, so that
 * tests can serve known files under the real policy. The remaining functions take a served
 * response apart: its body as text, its policy by directive and its nonces in page order. Setup
 * problems are thrown as exceptions, because these functions run in constructors and initialisers
 * where an assertion cannot stop the test.
 */
#include "support.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace qv::shell::testing {

std::vector<std::uint8_t> read_fixture_table(std::string_view name) {
  std::string path = std::string(QV_ASSET_FIXTURES) + "/" + std::string(name) + ".bin";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture table " + path);
  // Reads through stream buffer iterators, which take each byte as it is and do not skip
  // whitespace.
  return {std::istreambuf_iterator<char>(in), {}};
}

namespace {
AssetTable open_or_throw(const std::vector<std::uint8_t>& bytes) {
  auto table = AssetTable::open(bytes);
  if (!table.ok()) throw std::runtime_error(table.error());
  return std::move(*table);
}
}  // namespace

// The members are initialised in their declared order, so bytes is filled before the table is
// opened on it.
FixtureSite::FixtureSite(std::string_view name) : bytes(read_fixture_table(name)), table(open_or_throw(bytes)) {
  auto real = build_application_context();
  if (!real.ok()) throw std::runtime_error(real.error());
  context = std::move(*real);
  // Replaces the real application's table with this object's own member. The pointer stays right
  // only while the object remains where it was built; a copied or moved one would still point into
  // the original.
  context.assets = &table;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A digest of 32 bytes encodes to 44 characters and a terminating zero, which fits the 64-byte
// buffer. n leaves out the zero, so the string ends with the base64 text.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  unsigned char base64[64];
  int n = EVP_EncodeBlock(base64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), std::size_t(n)) + "'";
}

std::vector<std::string> directive(const std::string& policy, std::string_view name) {
  std::stringstream parts(policy);
  std::string part;
  while (std::getline(parts, part, ';')) {
    std::stringstream words(part);
    std::string word;
    // The first word of a part is its directive name. Empty parts, such as one after a closing
    // semicolon, are skipped, and the first part with the right name decides the result.
    if (!(words >> word) || word != name) continue;
    std::vector<std::string> sources;
    while (words >> word) sources.push_back(word);
    return sources;
  }
  return {};
}

std::vector<std::string> nonce_attributes(const std::string& html) {
  // Group 1 is the text between the quotes, and it may be empty. The pattern is compiled once and
  // reused.
  static const std::regex attribute("nonce=\"([^\"]*)\"");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

}  // namespace qv::shell::testing
