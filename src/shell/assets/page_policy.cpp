/*
 * Gives each HTML response its own nonces and a policy header that names them. fill_nonces()
 * rewrites the page and returns the numbers it wrote; page_policy() must then get that same
 * result, because the browser compares the nonce in a tag with those in the header. Both places
 * print the number in decimal, so the texts match.
 */
#include "shell/assets/page_policy.hpp"

#include <algorithm>
#include <string_view>

#include "shell/protocol.hpp"
#include "utils/random.hpp"

namespace qv::shell {

namespace {

void add_sources(std::vector<CspDirective>& policy, std::string_view name, const std::vector<std::uint64_t>& nonces,
                 const std::vector<std::string>& hashes) {
  // With nothing to add, a missing directive is not created, since its presence would end the
  // fallback to default-src.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const CspDirective& d) { return d.first == name; });
  if (it == policy.end()) it = policy.insert(policy.end(), CspDirective{std::string(name), {}});
  auto& sources = it->second;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  for (std::uint64_t n : nonces) sources.push_back("'nonce-" + std::to_string(n) + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

PageNonces fill_nonces(std::vector<std::uint8_t>& html) {
  PageNonces nonces;
  std::string out;
  out.reserve(html.size());
  std::string_view rest(reinterpret_cast<const char*>(html.data()), html.size());
  while (!rest.empty()) {
    std::size_t script_at = rest.find(kScriptNoncePlaceholder);
    std::size_t style_at = rest.find(kStyleNoncePlaceholder);
    // npos is the largest size_t, so the minimum is the earlier placeholder present, and npos only
    // when neither is left.
    std::size_t at = std::min(script_at, style_at);
    if (at == std::string_view::npos) break;
    bool script = at == script_at;
    std::uint64_t nonce = random_u64();
    (script ? nonces.script : nonces.style).push_back(nonce);
    out.append(rest.substr(0, at));
    out += std::to_string(nonce);
    rest.remove_prefix(at + (script ? kScriptNoncePlaceholder : kStyleNoncePlaceholder).size());
  }
  // No placeholder was found, so html keeps its bytes and the empty out is dropped.
  if (nonces.script.empty() && nonces.style.empty()) return nonces;
  out.append(rest);
  html.assign(out.begin(), out.end());
  return nonces;
}

std::string page_policy(const std::vector<CspDirective>& configured, const PageNonces& nonces,
                        const std::vector<std::string>& script_hashes) {
  std::vector<CspDirective> policy = configured;
  add_sources(policy, "script-src", nonces.script, script_hashes);
  add_sources(policy, "style-src", nonces.style, {});
  std::string text;
  for (const auto& [name, sources] : policy) {
    if (!text.empty()) text += "; ";
    text += name;
    for (const auto& source : sources) text += " " + source;
  }
  return text;
}

}  // namespace qv::shell
