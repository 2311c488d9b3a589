#include "document/project.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <optional>
#include <utility>

#include "json/from_value.hpp"
#include "json/record.hpp"

namespace qv::document {

using namespace qv::json;

namespace {

// Fewer layers than two runs are written by one writer: handing them out costs more.
constexpr std::size_t kLayersPerRun = 32;

// Where the value of a top-level key starts in an object's text (blanks around its colon
// skipped), found by following strings and nesting from the start; npos when the object has no
// such key. Inside strings every quote is escaped, and a text followed by ":" is a key, so only
// the object's own key matches.
std::size_t top_level_value(std::string_view text, std::string_view key) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i + 1;
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (depth != 1 || text.substr(start, i - start) != key) continue;
      std::size_t at = i + 1;
      while (at < text.size() && blank(text[at])) ++at;
      if (at >= text.size() || text[at] != ':') continue;
      for (++at; at < text.size() && blank(text[at]);) ++at;
      return at < text.size() ? at : std::string_view::npos;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
  }
  return std::string_view::npos;
}

// Shorter manifests are read by one reader: splitting them costs more than it gains.
constexpr std::size_t kSplitManifestBytes = 1u << 20;

// The layers alone, in an object of their own so they nest as deep as in the manifest and
// meet the same depth limit.
struct ManifestLayers {
  std::vector<StackItem> items;
};

const RecordDesc& record_desc(const ManifestLayers*) {
  using L = ManifestLayers;
  static const RecordDesc d = record<L>("ManifestLayers", {field<&L::items>("items")});
  return d;
}

// Where the top-level "items" list starts in `text` (its "["); the layers come early in a saved
// manifest.
std::size_t top_level_items(std::string_view text) {
  const std::size_t at = top_level_value(text, "items");
  return at != std::string_view::npos && text[at] == '[' ? at : std::string_view::npos;
}

// The layer list's text in a saved manifest: from its "[" to the "]" that the indented writer
// puts alone on a line at the top level's indent. A newline never occurs inside a JSON string,
// so when both parts read, that "]" closed the list (else the layers would not read as one
// value); any other layout is not split.
std::optional<std::pair<std::size_t, std::size_t>> layers_span(std::string_view text) {
  if (text.size() < kSplitManifestBytes) return std::nullopt;
  const std::size_t begin = top_level_items(text);
  if (begin == std::string_view::npos) return std::nullopt;
  // Closing brackets are far rarer than line breaks, so they are what is looked for.
  constexpr std::string_view indent = "\n  ";
  for (std::size_t at = begin + 1; at < text.size(); ++at) {
    const void* found = std::memchr(text.data() + at, ']', text.size() - at);
    if (!found) return std::nullopt;
    at = std::size_t(static_cast<const char*>(found) - text.data());
    if (text.substr(at - indent.size(), indent.size()) == indent) return std::pair{begin, at + 1};
  }
  return std::nullopt;
}

// Where, at or after `from`, a layer of the list's text ends with "}" alone at the elements'
// indent and a comma follows: the comma's place, or npos. A cut there that is not between two
// layers leaves a part that does not read as a list.
std::size_t element_end(std::string_view list, std::size_t from) {
  constexpr std::string_view indent = "\n    ";
  for (std::size_t at = std::max(from, indent.size()); at + 1 < list.size(); ++at) {
    const void* found = std::memchr(list.data() + at, '}', list.size() - at - 1);
    if (!found) break;
    at = std::size_t(static_cast<const char*>(found) - list.data());
    if (list[at + 1] == ',' && list.substr(at - indent.size(), indent.size()) == indent) return at + 1;
  }
  return std::string_view::npos;
}

// The text between a layer list's brackets, read as that list.
Result<ManifestLayers, JsonError> read_layers(std::string_view elements) {
  std::string t;
  t.reserve(elements.size() + 12);
  t.append("{\"items\":[").append(elements).append("]}");
  return from_text<ManifestLayers>(t);
}

}  // namespace

const RecordDesc& record_desc(const ExportConfig*) {
  using E = ExportConfig;
  static const RecordDesc d = record<E>("ExportConfig", {
                                                            field<&E::format>("format"),
                                                            field<&E::quality>("quality"),
                                                            field<&E::path>("path").omit_if_none(),
                                                            field<&E::settings>("settings").omit_if_none(),
                                                        });
  return d;
}

const RecordDesc& record_desc(const QuorvaneProject*) {
  using P = QuorvaneProject;
  static const RecordDesc d =
      record<P>("QuorvaneProject", {
                                       field<&P::version>("version"),
                                       field<&P::id>("id"),
                                       field<&P::name>("name"),
                                       field<&P::created_at>("createdAt"),
                                       field<&P::updated_at>("updatedAt"),
                                       field<&P::media>("media"),
                                       field<&P::canvas>("canvas"),
                                       field<&P::items>("items"),
                                       field<&P::animation>("animation"),
                                       field<&P::export_settings>("exportSettings").omit_if_none(),
                                       field<&P::thumbnail>("thumbnail").defaulted().omit_if_none(),
                                       field<&P::masks>("masks").defaulted().omit_if_default(),
                                       field<&P::audio>("audio").defaulted().omit_if_none(),
                                       field<&P::control_bindings>("controlBindings").defaulted().omit_if_default(),
                                       field<&P::control_input>("controlInput").defaulted().omit_if_none(),
                                   });
  return d;
}

const RecordDesc& record_desc(const CreativeDocument*) {
  using C = CreativeDocument;
  static const RecordDesc d = record<C>("CreativeDocument",
                                        {
                                            field<&C::items>("items"),
                                            field<&C::animation>("animation"),
                                            field<&C::control_bindings>("controlBindings"),
                                            field<&C::name>("name"),
                                        },
                                        {.deny_unknown = true});
  return d;
}

Result<std::size_t, JsonError> identify_creative_document_field(std::string_view key) {
  const RecordDesc& d = Codec<CreativeDocument>::desc();
  const int i = d.find(key);
  if (i < 0) return Err{unknown_field(key, d.keys)};
  return static_cast<std::size_t>(i);
}

Result<QuorvaneProject, JsonError> project_document_from_value(const Value& v) {
  return from_value<QuorvaneProject>(v);
}
Result<QuorvaneProject, JsonError> read_project_document(std::string_view text) {
  return from_text<QuorvaneProject>(text);
}
Result<QuorvaneProject, JsonError> read_project_manifest(std::string_view text) {
  const auto span = layers_span(text);
  if (!span) return read_project_document(text);
  const auto [begin, end] = *span;
  const std::string_view list = text.substr(begin + 1, end - begin - 2);  // between the brackets
  // The layers usually outweigh the rest: a first run of them is read after the rest, on the
  // same thread, so that both threads read about as much text.
  const std::size_t rest_size = text.size() - list.size();
  const std::size_t cut =
      list.size() > rest_size ? element_end(list, (list.size() - rest_size) / 2) : std::string_view::npos;
  std::optional<Result<QuorvaneProject, JsonError>> rest;
  std::optional<Result<ManifestLayers, JsonError>> first, second;
  tbb::parallel_invoke(
      [&, begin = begin, end = end] {
        std::string t;
        t.reserve(rest_size + 2);
        t.append(text.substr(0, begin)).append("[]").append(text.substr(end));
        rest = from_text<QuorvaneProject>(t);
        if (cut != std::string_view::npos) first = read_layers(list.substr(0, cut));
      },
      [&] { second = read_layers(cut == std::string_view::npos ? list : list.substr(cut + 1)); });
  // A fault is read again as one text, so its message and position are the whole text's.
  if (!rest->ok() || (first && !first->ok()) || !second->ok()) return read_project_document(text);
  auto& items = (*rest)->items;
  if (first) items = std::move((*first)->items);
  std::move((*second)->items.begin(), (*second)->items.end(), std::back_inserter(items));
  return std::move(*rest);
}
Result<std::optional<ExportConfig>, JsonError> export_config_from_value(const Value& v) {
  return from_value<std::optional<ExportConfig>>(v);
}
std::string serialize_project_document(const QuorvaneProject& p) { return to_compact(p); }

std::string serialize_project_document_in_runs(QuorvaneProject& p) {
  if (p.items.size() < 2 * kLayersPerRun) return to_compact(p);
  // A compact writer keeps no state between list elements, so runs written apart and joined
  // with commas are the text one writer gives.
  const std::size_t runs = (p.items.size() + kLayersPerRun - 1) / kLayersPerRun;
  std::vector<std::string> texts(runs);
  std::string rest;
  {
    struct Held {
      QuorvaneProject& p;
      std::vector<StackItem> items;
      ~Held() { p.items = std::move(items); }
    } held{p, std::move(p.items)};
    p.items.clear();
    const auto& items = held.items;
    // The rest (with its animation tracks, often as long as the layers) starts first.
    tbb::parallel_for(std::size_t(0), runs + 1, [&](std::size_t task) {
      if (task == 0) {
        rest = to_compact(p);
        return;
      }
      const std::size_t r = task - 1;
      const std::size_t end = std::min(items.size(), (r + 1) * kLayersPerRun);
      std::string& text = texts[r];
      Writer w(text);
      w.begin_array();
      for (std::size_t i = r * kLayersPerRun; i < end; ++i) {
        w.element();
        Codec<StackItem>::write(w, items[i]);
      }
      w.end_array();
    });
  }
  const std::size_t at = top_level_value(rest, "items");
  if (at == std::string_view::npos) return to_compact(p);
  std::size_t size = rest.size();
  for (const auto& t : texts) size += t.size() - 1;
  std::string out;
  out.reserve(size);
  out.append(rest, 0, at);
  out += '[';
  for (std::size_t r = 0; r < runs; ++r) {
    if (r) out += ',';
    out.append(texts[r], 1, texts[r].size() - 2);  // without the run's own brackets
  }
  out += ']';
  out.append(rest, at + 2);  // after the empty list's "[]"
  return out;
}
std::string write_project_manifest(const QuorvaneProject& p, std::size_t* non_finite) {
  std::string out;
  json::Writer w(out, true);
  json::Codec<QuorvaneProject>::write(w, p);
  if (non_finite) *non_finite = w.first_non_finite();
  return out;
}

}  // namespace qv::document
